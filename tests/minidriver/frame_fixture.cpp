#include "minidriver/frame_fixture.h"

#include <cstring>

#include "minidriver/lifecycle.h"

namespace zorvo::testing {
namespace {

// Plays the library's load once for the whole test program.
class LoadedLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    static char module;
    LibraryProcessAttach(&module);
  }
};
const auto* const g_loaded = ::testing::AddGlobalTestEnvironment(new LoadedLibrary);

}  // namespace

void FrameTest::SetUp() {
  (void)g_loaded;
  ResetCard();
  config_ = Config{};
  SetConfigForTesting(config_);
  testhost::TrackingAllocator::Instance().TakeErrors();
}

void FrameTest::TearDown() {
  SetConfigForTesting(Config{});
  EXPECT_EQ(testhost::TrackingAllocator::Instance().TakeErrors(), std::vector<std::string>{});
}

void FrameTest::Configure(void (*change)(Config&)) {
  change(config_);
  SetConfigForTesting(config_);
}

void FrameTest::EnableLog(uint32_t level) {
  std::strncpy(config_.logFile, log_.path().c_str(), sizeof(config_.logFile) - 1);
  config_.logLevel = level;
  SetConfigForTesting(config_);
}

}  // namespace zorvo::testing
