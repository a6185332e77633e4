/*
 * Registers a gtest global environment that calls LibraryProcessAttach once before any test, with
 * the address of a static byte as its argument. Each LayersTest resets the settings to a default
 * Config on both set-up and tear-down. It also drains the tracking allocator's error list, so each
 * test is held only to its own errors.
 */
#include "support/layers_test.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "host/test_host.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"

namespace zorvo::testing {
namespace {

// Plays the library's load once for the whole test program.
class LoadedLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static, so the address passed in stays valid for the whole program.
    static char module;
    LibraryProcessAttach(&module);
  }
};
// The environment is registered during static initialisation, and gtest then owns and deletes it.
const auto* const g_loaded = ::testing::AddGlobalTestEnvironment(new LoadedLibrary);

}  // namespace

void LayersTest::SetUp() {
  (void)g_loaded;
  SetConfigForTesting(Config{});
  // Errors left by earlier code are dropped here, so the check in TearDown sees only this test's.
  testhost::TrackingAllocator::Instance().TakeErrors();
}

void LayersTest::TearDown() {
  SetConfigForTesting(Config{});
  EXPECT_EQ(testhost::TrackingAllocator::Instance().TakeErrors(), std::vector<std::string>{});
}

void SimSessionTest::SetUp() {
  // The cache directory lives under this fixture's temporary directory and is set before the base
  // set-up; TearDown undoes the steps in reverse order.
  setenv("ZORVODRV_CACHE_DIR", (dir_.path() / "cache").c_str(), 1);
  LayersTest::SetUp();
}

void SimSessionTest::TearDown() {
  unsetenv("ZORVODRV_CACHE_DIR");
  LayersTest::TearDown();
}

}  // namespace zorvo::testing
