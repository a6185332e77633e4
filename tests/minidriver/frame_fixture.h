#pragma once
// Shared set-up of the minidriver tests that link the layers: LayersTest, plus a
// fresh scripted card for every test and the settings it changes.
#include <gtest/gtest.h>

#include "host/log_file.h"
#include "host/test_host.h"
#include "minidriver/acquire.h"
#include "minidriver/scripted_card.h"
#include "runtime/config.h"
#include "support/layers_test.h"
#include "zorvodrv/cardmod.h"

namespace zorvo::testing {

class FrameTest : public LayersTest {
 protected:
  void SetUp() override;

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
