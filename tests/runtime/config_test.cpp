/*
 * Checks how the configuration reader turns text into Config fields. Single name/value pairs go
 * through ApplyConfigValue, each on a fresh default Config, so no case sees another's effects. The
 * ConfigFile fixture writes a file, points ZORVODRV_CONFIG at it and calls LoadConfig, then reads
 * the shared result through GetConfig. TearDown clears the variable and resets the shared Config
 * to defaults, so later tests start clean.
 */
#include "runtime/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "temp_dir.h"

namespace zorvo {
namespace {

// One row per value: the name and text handed to ApplyConfigValue, a predicate over the resulting
// Config, and a note printed when the predicate fails.
struct ValueCase {
  const char* name;
  std::string text;
  std::function<bool(const Config&)> holds;
  const char* what;
};

TEST(ConfigValue, ParsesEachValueByItsOwnRule) {
  // Each row fixes one rule. For example, a LogLevel text of '7' plus 254 spaces is 255 bytes, one
  // too many, so it reads as empty and gives 0. A LogFile of 260 characters is kept whole, while
  // 261 leaves the file name empty.
  const ValueCase cases[] = {
      {"PinChallengeLength", "12", [](auto& c) { return c.pinChallengeLength == 16; }, "12 leaves 16"},
      {"PinChallengeLength", "8", [](auto& c) { return c.pinChallengeLength == 8; }, "8 gives 8"},
      {"PinChallengeLength", "  +8 bytes", [](auto& c) { return c.pinChallengeLength == 8; }, "leading decimal"},
      {"UseFileCache", "5", [](auto& c) { return c.useFileCache; }, "5 leaves on"},
      {"UseFileCache", "0", [](auto& c) { return !c.useFileCache; }, "0 turns off"},
      {"ReadOnly", "10", [](auto& c) { return c.readOnly; }, "first character 1"},
      {"ReadOnly", "true", [](auto& c) { return !c.readOnly; }, "true is not 1"},
      {"DisableAutoCleanup", "0", [](auto& c) { return c.autoCleanup; }, "0 turns cleanup on"},
      {"DisableAutoCleanup", "1", [](auto& c) { return !c.autoCleanup; }, "1 leaves it off"},
      {"DisableAutoCleanup", "", [](auto& c) { return c.autoCleanup; }, "empty reads as 0"},
      {"MsrootsCompatibilityMode", "2", [](auto& c) { return !c.msrootsCompatibilityMode; }, "only 1"},
      {"MsrootsCompatibilityMode", "1", [](auto& c) { return c.msrootsCompatibilityMode; }, "1 on"},
      {"ForceExternalPins", "1", [](auto& c) { return c.forceExternalPins; }, "1 on"},
      {"MaxRSAKeyLength", "4096", [](auto& c) { return c.maxRsaKeyLength == 4096; }, "positive"},
      {"MaxRSAKeyLength", "-2048", [](auto& c) { return c.maxRsaKeyLength == 0; }, "negative ignored"},
      {"AvoidDoubleDigestInfo", "0", [](auto& c) { return !c.avoidDoubleDigestInfo; }, "0 off"},
      {"AvoidDoubleDigestInfo", "no", [](auto& c) { return c.avoidDoubleDigestInfo; }, "only 0 turns off"},
      {"CacheMode", "3", [](auto& c) { return c.cacheMode == 3; }, "decimal"},
      {"LogLevel", "-1", [](auto& c) { return c.logLevel == 0xFFFFFFFFu; }, "all bits"},
      {"LogLevel", "99999999999", [](auto& c) { return c.logLevel == 0x7FFFFFFFu; }, "saturates"},
      {"LogLevel", "x1", [](auto& c) { return c.logLevel == 0; }, "non-numeric is 0"},
      {"loglevel", "4", [](auto& c) { return c.logLevel == 4; }, "names ignore case"},
      {"LogLevel", "7" + std::string(254, ' '), [](auto& c) { return c.logLevel == 0; },
       "255 bytes do not fit: empty"},
      {"LogFile", std::string(260, 'f'), [](auto& c) { return std::string(c.logFile).size() == 260; },
       "260 characters fit"},
      {"LogFile", std::string(261, 'f'), [](auto& c) { return c.logFile[0] == '\0'; },
       "261 do not: empty"},
      {"NoSuchValue", "1", [](auto& c) { return c.logLevel == 0 && c.useFileCache; }, "ignored"},
  };
  for (const ValueCase& v : cases) {
    Config config;
    ApplyConfigValue(config, v.name, v.text.c_str());
    // Only the first 20 characters of the text are printed, since some rows carry hundreds of
    // bytes.
    EXPECT_TRUE(v.holds(config)) << v.name << "=\"" << v.text.substr(0, 20) << "\": " << v.what;
  }
}

class ConfigFile : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("ZORVODRV_CONFIG");
    SetConfigForTesting(Config{});
  }
  const Config& Load(const std::string& content) {
    testing::WriteFile(dir_.File("zorvodrv.conf"), content);
    ::setenv("ZORVODRV_CONFIG", dir_.File("zorvodrv.conf").c_str(), 1);
    LoadConfig();
    return GetConfig();
  }
  testing::TempDir dir_;
};

TEST_F(ConfigFile, ReadsNameValueLinesWithCrLfBlanksAndComments) {
  const Config& c = Load(
      "# settings\r\n"
      "\r\n"
      "  LogLevel = 144 \r\n"
      "LogFile=/var/log/zorvo %d.log\r\n"
      "ReadOnly\r\n"            // no '=': ignored
      "; PinChallengeLength=8\r\n"
      "PinChallengeLength=12\r\n"
      "PinChallengeLength=8\r\n"  // the last line wins
      "MaxRSAKeyLength=3072");    // no final newline
  // LogLevel gets 144 despite the leading spaces and the spaces around '=' and the value, and the
  // bare 'ReadOnly' line sets nothing, so readOnly keeps its default.
  EXPECT_EQ(c.logLevel, 144u);
  EXPECT_STREQ(c.logFile, "/var/log/zorvo %d.log");
  EXPECT_FALSE(c.readOnly);
  EXPECT_EQ(c.pinChallengeLength, 8u);
  EXPECT_EQ(c.maxRsaKeyLength, 3072u);
}

TEST_F(ConfigFile, OverlongValuesReadAsEmptyAndDoNotDisturbOtherLines) {
  // Each overlong value is emptied rather than cut short: 300 fours leave cacheMode at 0 and 3000
  // ones leave cleanup on, while the short LogLevel line between them still applies.
  const Config& c = Load("LogFile=" + std::string(5000, 'x') + "\nLogLevel=2\nCacheMode=" +
                         std::string(300, '4') + "\nDisableAutoCleanup=" + std::string(3000, '1') +
                         "\n");
  EXPECT_EQ(c.logFile[0], '\0');
  EXPECT_EQ(c.logLevel, 2u);
  EXPECT_EQ(c.cacheMode, 0);
  EXPECT_TRUE(c.autoCleanup);  // an empty DisableAutoCleanup reads as 0
}

TEST_F(ConfigFile, MissingOrGarbledFileLeavesDefaults) {
  Config defaults;
  ::setenv("ZORVODRV_CONFIG", dir_.File("absent.conf").c_str(), 1);
  LoadConfig();
  EXPECT_EQ(GetConfig().pinChallengeLength, defaults.pinChallengeLength);
  EXPECT_TRUE(GetConfig().useFileCache);

  // Binary bytes (no '='), then a line spoilt by a NUL.
  std::string garbage;
  // Bytes that would be '=' become NUL, so no line of this binary noise can name a value.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>(i * 7 % 256 == '=' ? 0 : i * 7 % 256);
  // The explicit length of 32 keeps the embedded NUL and the text after it; that line must then
  // set neither LogLevel nor ForceExternalPins.
  garbage += std::string("\nLogLevel=5\0ForceExternalPins=1\n", 32);
  const Config& c = Load(garbage);
  EXPECT_EQ(c.logLevel, 0u);
  EXPECT_FALSE(c.forceExternalPins);
  EXPECT_TRUE(c.useFileCache);
  EXPECT_TRUE(c.avoidDoubleDigestInfo);
  EXPECT_EQ(c.logFile[0], '\0');
}

TEST_F(ConfigFile, ReloadStartsFromDefaults) {
  // The second Load must not inherit readOnly or the disabled file cache from this one.
  Load("ReadOnly=1\nUseFileCache=0\n");
  ASSERT_TRUE(GetConfig().readOnly);
  const Config& c = Load("LogLevel=1\n");
  EXPECT_FALSE(c.readOnly);
  EXPECT_TRUE(c.useFileCache);
}

}  // namespace
}  // namespace zorvo
