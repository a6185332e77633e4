/*
 * Exercises the file logger end to end: each LogFile test installs a Config through
 * SetConfigForTesting that names a log file in a per-test TempDir and sets a log level, calls Log,
 * LogHexDump or LogWide, then reads the file back, usually through Body, which strips the first
 * line's prefix. TearDown puts back a default Config, and the TempDir then removes the files. The
 * LogFileName tests call FormatLogFileName directly to see which conversion in a name template
 * receives the thread id and how the output is cut to the buffer.
 */
#include "runtime/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "runtime/config.h"
#include "temp_dir.h"

namespace zorvo {
namespace {

using ::testing::HasSubstr;

class LogFile : public ::testing::Test {
 protected:
  // Restores the default Config so one test's file template and level do not carry over into the
  // next test.
  void TearDown() override { SetConfigForTesting(Config{}); }

  void Configure(const std::string& nameTemplate, uint32_t level) {
    Config config;
    // Printing through "%s" copies the template unchanged, so its own conversions such as %d reach
    // the logger intact; snprintf cuts an over-long template to the array size.
    std::snprintf(config.logFile, sizeof config.logFile, "%s", nameTemplate.c_str());
    config.logLevel = level;
    SetConfigForTesting(config);
  }
  // An unopened file reads as an empty string, so a missing log shows up as a failed comparison.
  std::string Read(const std::string& name = "zorvo.log") { return testing::ReadFile(dir_.File(name)); }
  // The log text without the "[date time][tid]" prefix of the first line.
  std::string Body(const std::string& name = "zorvo.log") {
    std::string text = Read(name);
    // The prefix looks like "[date time][000042]"; "][" is found first, then the ']' that closes
    // the thread id, so "[d t][000042]second\n" yields "second\n". Only the first line has such a
    // prefix.
    size_t end = text.find("][");
    end = end == std::string::npos ? 0 : text.find(']', end + 2);
    return end == std::string::npos ? text : text.substr(end + 1);
  }

  testing::TempDir dir_;
};

TEST_F(LogFile, LineHasDateTimeAndThreadPrefix) {
  Configure(dir_.File("zorvo.log"), 1);
  Log("+ CardReadFile(%s, %d)", "mscp", 7);
  char tid[32];
  // Builds the expected thread id the way the logger prints it, zero-padded to six digits, e.g. 42
  // becomes "000042".
  std::snprintf(tid, sizeof tid, "%06d", static_cast<int>(platform::CurrentThreadId()));
  // regex_match must cover the whole file, so exactly one line may have been written.
  std::regex line(R"(\[\d{1,2}\.\d{1,2}\.\d{4} \d{2}:\d{2}:\d{2}:\d{4}\]\[)" + std::string(tid) +
                  R"(\]\+ CardReadFile\(mscp, 7\)\n)");
  EXPECT_TRUE(std::regex_match(Read(), line)) << Read();

  Log("second");
  // The second call appends to the same file instead of replacing it.
  EXPECT_THAT(Read(), ::testing::EndsWith("]second\n"));
}

TEST_F(LogFile, HexDumpOfThreeBytes) {
  Configure(dir_.File("zorvo.log"), 1);
  const uint8_t data[] = {0x41, 0x00, 0x42};
  LogHexDump("- ATR: ", data, sizeof data);
  // Each byte takes three columns ("41 "), and the 11 unused slots of a 14-byte row are padded
  // with three spaces each; a one-row dump gets 6 spaces where longer dumps print their "0000: "
  // offset. 0x00 shows as '.'.
  EXPECT_EQ(Body(), "- ATR: Size = 3 ,value = OK\n" + std::string(34 + 6, ' ') + "41 00 42 " +
                        std::string(11 * 3, ' ') + " | A.B\n");
}

TEST_F(LogFile, HexDumpOfFourteenAndFifteenBytes) {
  Configure(dir_.File("zorvo.log"), 1);
  uint8_t data[15];
  for (uint8_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(0x30 + i);
  LogHexDump("T", data, 14);
  EXPECT_EQ(Body(), "TSize = 14 ,value = OK\n" + std::string(34, ' ') +
                        "0000: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D  | 0123456789:;<=\n");

  // Removing the file lets Body see only the second dump, because the logger appends.
  std::filesystem::remove(dir_.File("zorvo.log"));
  data[14] = 0x7F;
  LogHexDump("T", data, 15);
  // The 15th byte starts a second row at offset 000E (14); 0x7F prints as '.' in the text column.
  EXPECT_EQ(Body(), "TSize = 15 ,value = OK\n" + std::string(34, ' ') +
                        "0000: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D  | 0123456789:;<=\n" +
                        std::string(34, ' ') + "000E: 7F " + std::string(13 * 3, ' ') + " | .\n");
}

TEST_F(LogFile, HexDumpWithoutData) {
  Configure(dir_.File("zorvo.log"), 1);
  LogHexDump("T ", nullptr, 5);
  // With null data only the header is written, saying NULL despite the size of 5.
  EXPECT_EQ(Body(), "T Size = 5 ,value = NULL\n");
}

TEST_F(LogFile, WideMessageIsWrittenInTheNarrowCodePage) {
  Configure(dir_.File("zorvo.log"), 1);
  LogWide(u"Karte f\u00fcr %s \U0001F511");
  // The UTF-16 text is written as UTF-8, the surrogate pair becoming one four-byte sequence, and
  // "%s" stays literal, so the wide message is not used as a format string.
  EXPECT_EQ(Body(), "Karte f\xC3\xBCr %s \xF0\x9F\x94\x91\n");
}

TEST_F(LogFile, LevelZeroWritesNothing) {
  Configure(dir_.File("zorvo.log"), 0);
  EXPECT_FALSE(LogEnabled());
  Log("line");
  LogHexDump("T", "ab", 2);
  LogWide(u"wide");
  // At level 0 not even an empty log file is created.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("zorvo.log")));
}

TEST_F(LogFile, LevelBitsNeedLoggingOn) {
  // 0x84 sets two level bits; kLogCache is not one of them.
  Configure(dir_.File("zorvo.log"), 0x84);
  EXPECT_TRUE(LogLevelHas(kLogAllocations));
  EXPECT_TRUE(LogLevelHas(kLogDumpFiles));
  EXPECT_FALSE(LogLevelHas(kLogCache));
  Configure("", 0x84);
  // With an empty file template the same bits report false.
  EXPECT_FALSE(LogLevelHas(kLogAllocations));
}

TEST_F(LogFile, TemplateWithThreadIdGivesOneFilePerThread) {
  Configure(dir_.File("zorvo_%d.log"), 1);
  uint32_t ids[2] = {};
  auto work = [&ids](int slot) {
    ids[slot] = platform::CurrentThreadId();
    Log("from thread %d", slot);
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  // Distinct ids are needed, or both threads would write to one file.
  ASSERT_NE(ids[0], ids[1]);
  for (int slot = 0; slot < 2; ++slot) {
    std::string text = Read("zorvo_" + std::to_string(ids[slot]) + ".log");
    EXPECT_THAT(text, HasSubstr("from thread " + std::to_string(slot) + "\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("from thread " + std::to_string(1 - slot))));
  }
}

TEST_F(LogFile, TemplateWithOtherConversionsIsTakenLiterally) {
  Configure(dir_.File("z%s%n%p_%d_%d%%.log"), 1);
  Log("safe");
  // Only the first %d becomes the thread id; %s, %n, %p and the second %d stay as written, and %%
  // turns into a single %.
  std::string name = "z%s%n%p_" + std::to_string(platform::CurrentThreadId()) + "_%d%.log";
  EXPECT_THAT(Read(name), HasSubstr("safe\n"));
}

// FormatLogFileName returns the length of what it wrote. The cases show the 0 and - flags and
// widths honoured, %i and %x also taking the id, %u printing 0xFFFFFFFF as 4294967295 while %d
// prints it as -1 (and %06d as "-00001", the sign counting in the width), and %1234d, %ld and a
// trailing lone % kept literally.
TEST(LogFileName, SubstitutesOnlyTheFirstIntegerConversion) {
  struct Case {
    const char* nameTemplate;
    uint32_t tid;
    const char* expected;
  } cases[] = {
      {"log.txt", 5, "log.txt"},
      {"log_%d.txt", 42, "log_42.txt"},
      {"%s%n%d%d", 7, "%s%n7%d"},
      {"100%%_%d", 7, "100%_7"},
      {"%05d", 42, "00042"},
      {"%-4d|", 7, "7   |"},
      {"%4i|", 7, "   7|"},
      {"%x.%X", 255, "ff.%X"},
      {"%u", 0xFFFFFFFFu, "4294967295"},
      {"%d", 0xFFFFFFFFu, "-1"},
      {"%06d", 0xFFFFFFFFu, "-00001"},
      {"%1234d", 7, "%1234d"},
      {"%ld_%d", 7, "%ld_7"},
      {"end%", 7, "end%"},
  };
  for (const Case& c : cases) {
    char out[512];
    size_t n = FormatLogFileName(c.nameTemplate, c.tid, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.nameTemplate;
    EXPECT_EQ(n, std::string(c.expected).size());
  }
}

TEST(LogFileName, OutputIsBoundedByTheBuffer) {
  std::string longTemplate(600, 'a');
  longTemplate += "%999d";
  char out[512];
  // The 600 letters are cut to 511 so the terminator fits in 512; the return value is the
  // truncated length, not the full one.
  EXPECT_EQ(FormatLogFileName(longTemplate.c_str(), 1, out, sizeof out), 511u);
  EXPECT_EQ(std::string(out), std::string(511, 'a'));

  char small[4];
  // A width of 999 is still honoured; its padding is cut to three spaces plus the terminator.
  EXPECT_EQ(FormatLogFileName("%999d", 1, small, sizeof small), 3u);
  EXPECT_STREQ(small, "   ");
}

}  // namespace
}  // namespace zorvo
