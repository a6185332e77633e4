#pragma once
// Shared set-up of the minidriver tests that link the layers: the library is
// "loaded" once for the test program, every test starts from the default settings
// and a fresh scripted card, and ends with no host allocator errors.
#include <gtest/gtest.h>

#include "host/log_file.h"
#include "host/test_host.h"
#include "minidriver/acquire.h"
#include "minidriver/scripted_card.h"
#include "runtime/config.h"
#include "zorvodrv/cardmod.h"

namespace zorvo::testing {

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings in force for this test; logging goes to log_.
  void Configure(void (*change)(Config&));
  void EnableLog(uint32_t level = 1);

  DWORD Acquire(testhost::HostRecord& record, DWORD flags = 0) {
    return CardAcquireContext(record.get(), flags);
  }

  testhost::LogFile log_;
  Config config_;
};

}  // namespace zorvo::testing
