/*
 * Checks the runtime string helpers against worked values: hex formatting with optional spacing
 * and line breaks, padded decimal and bare lowercase hex, DER length decoding with its failure
 * result, hex parsing, UTF-8 and UTF-16 conversion of broken input, and ReverseBuffer and
 * SecureWipe. Each test calls the helpers directly; only the ReverseBuffer test needs a logging
 * Config, which it installs and removes itself.
 */
#include "runtime/strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/config.h"
#include "temp_dir.h"

namespace zorvo {
namespace {

TEST(Strings, ToHexString) {
  const uint8_t bytes[] = {0x00, 0x1F, 0xA0, 0xFF, 0x5C};
  EXPECT_EQ(ToHexString(bytes, 5), "001FA0FF5C");
  EXPECT_EQ(ToHexString(ByteView(bytes, 2)), "001F");
  EXPECT_EQ(ToHexString(bytes, 3, true), "00 1F A0 ");
  // With two bytes per row and an indent of 3, rows are joined by "\r\n" plus three spaces, with
  // nothing after the last row.
  EXPECT_EQ(ToHexString(bytes, 5, false, 2, 3), "001F\r\n   A0FF\r\n   5C");
  // In spaced form every byte, including the last of a row, is followed by a space before the
  // break.
  EXPECT_EQ(ToHexString(bytes, 4, true, 2, 1), "00 1F \r\n A0 FF ");
  // Null data gives an empty string whatever the count.
  EXPECT_EQ(ToHexString(nullptr, 4), "");
}

TEST(Strings, DecimalAndHexFormatting) {
  // The width is a minimum: 123 at width 2 stays "123", and 0 at width 0 still prints "0".
  // FormatHex adds neither padding nor prefix.
  EXPECT_EQ(FormatDecimalPadded(3, 2), "03");
  EXPECT_EQ(FormatDecimalPadded(10, 2), "10");
  EXPECT_EQ(FormatDecimalPadded(123, 2), "123");
  EXPECT_EQ(FormatDecimalPadded(0, 0), "0");
  EXPECT_EQ(FormatHex(0), "0");
  EXPECT_EQ(FormatHex(0xABC), "abc");
  EXPECT_EQ(FormatHex(0xFFFFFFFF), "ffffffff");
}

// Failure is reported as 65535 in both value and octets. Short form is one byte below 0x80; 0x81
// and 0x82 take one or two length bytes (0x82 01 00 gives 256 over 3 octets); 0x83, the indefinite
// 0x80, truncated input and an offset at or past the end, SIZE_MAX included, all fail.
TEST(Strings, DecodeDerLength) {
  struct Case {
    Bytes data;
    size_t offset;
    uint32_t value, octets;
  } cases[] = {
      {{0x30, 0x05}, 1, 5, 1},
      {{0x7F}, 0, 0x7F, 1},
      {{0x81, 0x80}, 0, 0x80, 2},
      {{0x81, 0x05}, 0, 5, 2},  // not minimal, but readable
      {{0x82, 0x01, 0x00}, 0, 256, 3},
      {{0x83, 0x01, 0x00, 0x00}, 0, 65535, 65535},
      {{0x80, 0x05}, 0, 65535, 65535},  // indefinite form has no length
      {{0x81}, 0, 65535, 65535},        // too few bytes
      {{0x82, 0x01}, 0, 65535, 65535},
      {{0x05}, 1, 65535, 65535},  // offset at the end
      {{}, 0, 65535, 65535},
      {{0x05}, SIZE_MAX, 65535, 65535},
  };
  for (const Case& c : cases) {
    DerLength length = DecodeDerLength(c.data, c.offset);
    EXPECT_EQ(length.value, c.value) << ToHexString(c.data) << " @" << c.offset;
    EXPECT_EQ(length.octets, c.octets) << ToHexString(c.data) << " @" << c.offset;
  }
}

TEST(Strings, ParseHexString) {
  // Starting with one byte shows that parsing replaces the contents rather than appending.
  Bytes out{9};
  EXPECT_TRUE(ParseHexString("00a1FF", out));
  EXPECT_EQ(out, (Bytes{0x00, 0xA1, 0xFF}));
  EXPECT_TRUE(ParseHexString("", out));
  EXPECT_TRUE(out.empty());
  // Odd length, a non-hex digit, an embedded space and a trailing '-' each fail and leave the
  // output emptied.
  for (const char* bad : {"ABC", "0G", "12 3", "1-"}) {
    out = {9};
    EXPECT_FALSE(ParseHexString(bad, out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
  }
}

TEST(Strings, WideAndNarrowConversion) {
  std::u16string wide = u"kxc00 \u00e9\u20ac \U0001F511";
  std::string narrow = ToNarrowString(wide);
  EXPECT_EQ(narrow, "kxc00 \xC3\xA9\xE2\x82\xAC \xF0\x9F\x94\x91");
  EXPECT_EQ(ToWideString(narrow), wide);
  EXPECT_EQ(ToWideString(""), u"");
  // Broken input never crashes and never drops the rest of the text.
  EXPECT_EQ(ToWideString("a\xC3(\xF0\x9F\x94"), u"a\uFFFD(\uFFFD\uFFFD\uFFFD");
  // The narrow direction turns each unpaired surrogate into a single '?', while the wide direction
  // above gives one U+FFFD per undecodable byte, so the truncated three-byte tail yields three.
  EXPECT_EQ(ToNarrowString(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y");
  EXPECT_EQ(ToNarrowString(std::u16string(1, char16_t(0xDC00))), "?");
}

TEST(Strings, ReverseBufferReversesAndLogsItsSize) {
  testing::TempDir dir;
  Config config;
  std::snprintf(config.logFile, sizeof config.logFile, "%s", dir.File("zorvo.log").c_str());
  config.logLevel = 1;
  // Logging is switched on here so the size lines can be checked.
  SetConfigForTesting(config);
  uint8_t odd[] = {1, 2, 3};
  uint8_t even[] = {1, 2, 3, 4};
  ReverseBuffer(odd, 3);
  ReverseBuffer(even, 4);
  // A null buffer of length 0 is accepted.
  ReverseBuffer(nullptr, 0);
  // The default Config goes back before any check, so the logging set above cannot reach later
  // tests.
  SetConfigForTesting(Config{});
  EXPECT_THAT(odd, ::testing::ElementsAre(3, 2, 1));
  EXPECT_THAT(even, ::testing::ElementsAre(4, 3, 2, 1));
  std::string text = testing::ReadFile(dir.File("zorvo.log"));
  EXPECT_THAT(text, ::testing::HasSubstr("]ReverseBuffer size=3\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("]ReverseBuffer size=4\n"));
}

TEST(Strings, SecureWipeZeroes) {
  uint8_t secret[] = {'1', '2', '3', '4'};
  SecureWipe(secret, sizeof secret);
  EXPECT_THAT(secret, ::testing::Each(0));
  // A null pointer with a nonzero size is accepted.
  SecureWipe(nullptr, 4);
}

}  // namespace
}  // namespace zorvo
