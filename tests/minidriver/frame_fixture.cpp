/*
 * Resets the shared scripted card and the settings before each FrameTest, and hands every settings
 * change to the library at once through SetConfigForTesting.
 */
#include "minidriver/frame_fixture.h"

#include <cstring>

namespace zorvo::testing {

void FrameTest::SetUp() {
  LayersTest::SetUp();
  ResetCard();
  config_ = Config{};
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
