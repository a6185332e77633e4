// FCI answers of SELECT, well-formed and hostile.
#include <gtest/gtest.h>

#include <cstring>

#include "card/file_info.h"
#include "scripted_card.h"

namespace zorvo {
namespace {

using testing::H;

TEST(Fci, FieldsOfAWellFormedTemplate) {
  // Tags in an unusual order, an unknown tag, a two-byte tag and a long-form length.
  const Bytes answer = H(
      "6F 81 2A"
      "86 03 01 10 00"
      "83 02 50 15"
      "82 01 38"
      "81 02 08 00"
      "85 02 00 E0"
      "8A 01 05"
      "84 04 6D 73 63 70"
      "C7 01 FF"
      "5F 21 02 AA BB"
      "A5 03 01 02 03");
  FileInfo info;
  ASSERT_TRUE(ParseFci(answer, info));
  EXPECT_EQ(info.fid[0], 0x50);
  EXPECT_EQ(info.fid[1], 0x15);
  EXPECT_EQ(info.fileType, kFileTypeDf);
  EXPECT_EQ(info.size, 0x0800u);
  EXPECT_EQ(info.proprietary, 0xE0u);
  EXPECT_EQ(info.lifeCycle, 5u);
  EXPECT_EQ(Bytes(info.securityAttributes, info.securityAttributes + 4), H("01 10 00 00"));
  EXPECT_STREQ(info.dfName, "mscp");
}

TEST(Fci, OversizedOptionalValuesAreClipped) {
  // 86 with 6 bytes keeps 4; 84 with 20 bytes keeps 16 and stays terminated.
  Bytes body = H("86 06 11 22 33 44 55 66 84 14");
  for (int i = 0; i < 20; ++i) body.push_back('A');
  Bytes answer = {0x6F, static_cast<uint8_t>(body.size())};
  answer.insert(answer.end(), body.begin(), body.end());
  FileInfo info;
  ASSERT_TRUE(ParseFci(answer, info));
  EXPECT_EQ(Bytes(info.securityAttributes, info.securityAttributes + 4), H("11 22 33 44"));
  EXPECT_EQ(std::strlen(info.dfName), 16u);
}

TEST(Fci, ShortTemplatesAreEmptyButValid) {
  for (const char* hex : {"6F 00", "6F 02 80 00", "6F 81 01 00", "6F 00 FF FF"}) {
    FileInfo info;
    info.size = 99;
    EXPECT_TRUE(ParseFci(H(hex), info)) << hex;
    EXPECT_EQ(info.size, 0u) << hex;
  }
}

TEST(Fci, InvalidTemplates) {
  const char* cases[] = {
      "",                                 // nothing
      "6F",                               // no length
      "62 03 80 01 10",                   // not an FCI
      "6F 10 80 02 00 10 82 01 01 83 02 44 00 86 03 01",  // template runs past the answer
      "6F 05 80 02 00 10",                // one byte short
      "6F 80 80 01 10 00 00",             // indefinite length
      "6F 83 00 00 05 80 01 10 00 00",    // three length octets
      "6F 84 FF FF FF FF 80 01 10",       // four length octets
      "6F 82 FF FF 80 01 10",             // 65535
      "6F 04 80 05 00 00",                // value runs past the template
      "6F 03 82 01 05",                   // file type 05
      "6F 03 82 01 39",                   // file type above 38
      "6F 03 82 00 00",                   // empty file type
      "6F 04 82 02 01 21",                // file type 0121
      "6F 03 83 01 44",                   // FID of one byte
      "6F 05 83 03 44 00 01",             // FID of three bytes
      "6F 07 80 05 01 00 00 00 00",       // size of five bytes
      "6F 07 85 05 01 00 00 00 00",       // proprietary of five bytes
      "6F 07 8A 05 01 00 00 00 00",       // life cycle of five bytes
      "6F 03 80 82 01",                   // long-form length cut off
      "6F 03 9F FF FF",                   // multi-byte tag never ends
      "6F 03 80 02 00",                   // inner value cut off by the template end
      "6F 03 80 81 01",                   // value missing after a long-form length
  };
  for (const char* hex : cases) {
    FileInfo info;
    info.size = 77;
    EXPECT_FALSE(ParseFci(H(hex), info)) << hex;
    EXPECT_EQ(info.size, 0u) << "left zeroed: " << hex;
  }
}

TEST(Fci, TemplateEndsWhereItsLengthSays) {
  // Bytes after the template are not part of it, even when they would be invalid.
  FileInfo info;
  ASSERT_TRUE(ParseFci(H("6F 04 80 02 01 00 82 01 05"), info));
  EXPECT_EQ(info.size, 0x100u);
  EXPECT_EQ(info.fileType, 0u);
}

}  // namespace
}  // namespace zorvo
