#pragma once
// Test fixtures for programs that link the library's layers: the library is "loaded"
// once for the test program, every test starts from the default settings and ends
// with no host allocator errors. SimSessionTest adds a disk cache of its own.
#include <gtest/gtest.h>

#include "runtime/temp_dir.h"

namespace zorvo::testing {

class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

class SimSessionTest : public LayersTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir dir_;
};

}  // namespace zorvo::testing
