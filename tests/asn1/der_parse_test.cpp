/*
 * Tests TlvParser on the reading side: each malformed input must yield no element and the matching
 * DerError, and good input must parse into a tree that re-encodes byte for byte. Fixtures come
 * from Hex and from Nested, which wraps a body in definite-length SEQUENCEs to reach the depth
 * limit. Parse either reads one element and ignores what follows, or reads a list of records ended
 * by 00 or FF padding under a tag-0 root whose offset is -1. ParseWhole requires one element
 * spanning the whole input, and ParseNode parses within a bounded stretch of a larger buffer. The
 * last test sends the log to a temporary file through the test config and restores the default
 * config before reading it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/hex.h"
#include "asn1/tlv_parser.h"
#include "runtime/config.h"

using asn1_test::Hex;
using asn1_test::ToBytes;
using Asn1::DerError;
using zorvo::Bytes;

namespace {

// a is taken by value, so the result is built on a copy and both operands stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Wraps innermost in depth SEQUENCEs, working outwards. Each level uses a one-octet length while
// the body is under 128 bytes, and after that the 82 form with two length octets. Depth 0 returns
// innermost unchanged.
Bytes Nested(size_t depth, const Bytes& innermost) {
  Bytes out = innermost;
  for (size_t i = 0; i < depth; ++i) {
    Bytes outer = {0x30};
    if (out.size() < 0x80) {
      outer.push_back(static_cast<uint8_t>(out.size()));
    } else {
      outer.push_back(0x82);
      outer.push_back(static_cast<uint8_t>(out.size() >> 8));
      outer.push_back(static_cast<uint8_t>(out.size()));
    }
    outer.insert(outer.end(), out.begin(), out.end());
    out = outer;
  }
  return out;
}

struct Malformed {
  const char* reason;
  Bytes input;
  DerError error;      // from ParseWhole
  bool listAccepts;    // Parse as a list of records succeeds (the flaw is only trailing bytes)
};

std::vector<Malformed> MalformedCases() {
  // 200 pairs of 30 80: constructed elements of indefinite length, with no end. The expected error
  // is kIndefiniteLength, not kTooDeep, so the indefinite form is refused before depth matters.
  Bytes deepIndefinite;
  for (int i = 0; i < 200; ++i) deepIndefinite.insert(deepIndefinite.end(), {0x30, 0x80});
  // listAccepts is true only for flaws that lie after a complete element.
  return {
      {"identifier only", Hex("30"), DerError::kTruncated, false},
      {"length octets cut off", Hex("04 82 01"), DerError::kTruncated, false},
      {"content cut off", Hex("04 05 01 02"), DerError::kLengthPastEnd, false},
      {"length of 2^32-1 on a short buffer", Hex("04 84 FF FF FF FF"), DerError::kLengthPastEnd, false},
      {"five length octets", Hex("04 85 01 00 00 00 00"), DerError::kLengthTooLong, false},
      {"indefinite length, constructed", Hex("30 80 02 01 05 00 00"), DerError::kIndefiniteLength, false},
      {"indefinite length, primitive", Hex("04 80 00 00"), DerError::kIndefiniteLength, false},
      {"200 nested indefinite SEQUENCEs", deepIndefinite, DerError::kIndefiniteLength, false},
      {"long form for a short length", Hex("04 81 05 01 02 03 04 05"), DerError::kNonMinimalLength, false},
      {"leading zero length octet", Hex("04 82 00 81") + Bytes(0x81, 0xAB), DerError::kNonMinimalLength, false},
      {"multi-octet tag", Hex("1F 01 00"), DerError::kHighTagNumber, false},
      {"child runs past its parent though not past the buffer", Hex("30 03 04 03 AA BB CC"),
       DerError::kLengthPastEnd, false},
      {"child length past the end, two levels down", Hex("30 06 30 04 04 09 01 02"), DerError::kLengthPastEnd, false},
      {"SEQUENCE claims more than present", Hex("30 06 02 01 05"), DerError::kLengthPastEnd, false},
      {"zero byte where a child must stand", Hex("30 02 00 00"), DerError::kPaddingInside, false},
      {"FF byte where a child must stand", Hex("30 03 FF 01 05"), DerError::kPaddingInside, false},
      {"nested one level too deep", Nested(Asn1::kMaxDepth, Hex("05 00")), DerError::kTooDeep, false},
      {"bytes after the element", Hex("02 01 05 00"), DerError::kTrailingBytes, true},
      {"a second element after the first", Hex("02 01 05 02 01 06"), DerError::kTrailingBytes, true},
  };
}

}  // namespace

TEST(DerParse, MalformedInputGivesNoElementAndTheReason) {
  Asn1::TlvParser parser;
  for (const Malformed& c : MalformedCases()) {
    SCOPED_TRACE(c.reason);
    // An exactly sized heap copy, so a sanitizer build catches any read past the end.
    const Bytes input = c.input;
    DerError error = DerError::kNone;
    EXPECT_EQ(parser.ParseWhole(input, &error), nullptr);
    EXPECT_EQ(error, c.error) << Asn1::DerErrorText(error);

    // In list mode, 02 01 05 00 passes because the 00 ends the list as padding. A second element
    // there is simply another record.
    auto list = parser.Parse(input.data(), input.size(), false, &error);
    EXPECT_EQ(list != nullptr, c.listAccepts);
  }
}

TEST(DerParse, DepthLimitIsInclusive) {
  Asn1::TlvParser parser;
  // kMaxDepth - 1 wrappers plus the innermost NULL give kMaxDepth levels, the most allowed; one
  // more wrapper gives kTooDeep in MalformedCases.
  const Bytes deepest = Nested(Asn1::kMaxDepth - 1, Hex("05 00"));
  auto root = parser.ParseWhole(deepest);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Encode(), deepest);
}

TEST(DerParse, NullOrEmptyInputReturnsNoElementWithoutThrowing) {
  Asn1::TlvParser parser;
  const uint8_t byte = 0x30;
  DerError error = DerError::kNone;
  // A null pointer with a nonzero size reports kInvalidArgument. Zero length, an empty vector and
  // a null ParseNode buffer each return no element.
  EXPECT_NO_THROW({
    EXPECT_EQ(parser.Parse(nullptr, 5, false, &error), nullptr);
    EXPECT_EQ(error, DerError::kInvalidArgument);
    EXPECT_EQ(parser.Parse(&byte, 0, true), nullptr);
    EXPECT_EQ(parser.ParseWhole({}), nullptr);
    EXPECT_EQ(parser.ParseNode(nullptr, 0, 0, 4), nullptr);
  });
}

TEST(DerParse, ListEndsAtPaddingAndRecordsKeepTheirOffsets) {
  Asn1::TlvParser parser;
  // Two records, then zero padding: the second record starts at the first one's size.
  const Bytes file = Hex("30 03 02 01 05  A1 06 30 04 04 02 44 00  00 00 00");
  auto list = parser.Parse(file, false);
  ASSERT_NE(list, nullptr);
  // The root is the headerless tag-0 container. Its offset is -1 because it stands for no bytes of
  // the input.
  EXPECT_EQ(list->tag(), 0);
  EXPECT_EQ(list->offset(), -1);
  ASSERT_EQ(list->GetChildCount(), 2u);

  const Asn1::Element* first = list->GetChild(0);
  EXPECT_EQ(first->offset(), 0);
  ASSERT_NE(first->firstChild(), nullptr);
  EXPECT_EQ(first->firstChild()->GetIntValue(), 5u);
  // 02 01 05 begins at 2, just after the 30 03 header.
  EXPECT_EQ(first->firstChild()->offset(), 2);

  const Asn1::Element* second = list->GetChild(1);
  EXPECT_EQ(second->offset(), static_cast<int32_t>(first->GetEncodedSize()));
  // 5 + 2 (A1 06) + 2 (30 04) puts the OCTET STRING at offset 9.
  EXPECT_EQ(second->firstChild()->firstChild()->offset(), 9);
  EXPECT_EQ(ToBytes(second->firstChild()->firstChild()->Content()), Hex("44 00"));
  EXPECT_EQ(second->firstChild()->firstChild()->parent(), second->firstChild());

  // FF padding ends a list the same way; an empty list is still a list.
  auto ff = parser.Parse(Hex("02 01 07 FF FF"), false);
  ASSERT_NE(ff, nullptr);
  EXPECT_EQ(ff->GetChildCount(), 1u);
  // Padding at the very start gives an empty list rather than a failure.
  auto none = parser.Parse(Hex("00 00"), false);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetChildCount(), 0u);
}

TEST(DerParse, MalformedRecordFailsTheWholeList) {
  // A list cut short at a bad record would later be rewritten without the records after it.
  Asn1::TlvParser parser;
  // 30 05 holds 02 01 02 and then 01 06, which claims six bytes beyond its parent's end. The whole
  // list is therefore refused rather than cut short after the first record.
  EXPECT_EQ(parser.Parse(Hex("02 01 05  30 05 02 01  02 01 06"), false), nullptr);
}

TEST(DerParse, SingleElementIgnoresWhatFollowsIt) {
  // A fixed-size card file holds the element, then padding or older bytes.
  Asn1::TlvParser parser;
  // Only the first element is taken; the bytes DE AD BE EF after it are left alone.
  auto element = parser.Parse(Hex("30 03 02 01 05 DE AD BE EF"), true);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->Encode(), Hex("30 03 02 01 05"));
  // In single-element mode a leading 00 is not skipped as padding, so no element is returned.
  EXPECT_EQ(parser.Parse(Hex("00 30 03 02 01 05"), true), nullptr);
}

TEST(DerParse, ParseNodeStaysInsideItsStretch) {
  Asn1::TlvParser parser;
  const Bytes buffer = Hex("AA BB 04 02 01 02 04 03 01 02 03");
  // The element at base 2, position 4 sits at absolute offset 6.
  auto inside = parser.ParseNode(buffer.data(), 2, 4, 9);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->offset(), 6);
  EXPECT_EQ(ToBytes(inside->Content()), Hex("01 02 03"));
  // The same element with a stretch one byte short: it would end past the stretch.
  DerError error = DerError::kNone;
  // An end of 8 stops at absolute offset 10, one byte short of the element's last byte.
  EXPECT_EQ(parser.ParseNode(buffer.data(), 2, 4, 8, &error), nullptr);
  EXPECT_EQ(error, DerError::kLengthPastEnd);
  EXPECT_EQ(parser.ParseNode(buffer.data(), 2, 9, 9), nullptr);  // position at the end
}

TEST(DerParse, ElementClassFollowsTheWholeIdentifierOctet) {
  struct Case {
    const char* input;
    bool bitString, oid, text;
  };
  const Case cases[] = {
      {"03 02 07 80", true, false, false},      // BIT STRING
      {"06 03 55 04 03", false, true, false},   // OBJECT IDENTIFIER
      {"0C 02 41 42", false, false, true},      // UTF8String
      {"13 01 41", false, false, true},         // PrintableString
      {"16 01 41", false, false, true},         // IA5String
      {"1E 02 00 41", false, false, false},     // BMPString stays plain
      {"83 02 07 80", false, false, false},     // implicitly tagged: plain
      {"23 04 03 02 07 80", false, false, false},  // constructed BIT STRING: plain
  };
  Asn1::TlvParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto e = parser.ParseWhole(Hex(c.input));
    ASSERT_NE(e, nullptr);
    // The subclass depends on the whole identifier octet. Universal primitive 03, 06 and some
    // string tags get one, while context tag 83, constructed 23 and BMPString stay plain Element.
    EXPECT_EQ(dynamic_cast<Asn1::BitString*>(e.get()) != nullptr, c.bitString);
    EXPECT_EQ(dynamic_cast<Asn1::ObjectIdentifier*>(e.get()) != nullptr, c.oid);
    EXPECT_EQ(dynamic_cast<Asn1::Asn1String*>(e.get()) != nullptr, c.text);
  }
}

TEST(DerParse, SampleStructuresRoundTripByteForByte) {
  // A PrKDF-style RSA record, a TokenInfo-style record with a long-form length, and an
  // element with a 300-byte content (two length octets).
  Bytes longContent(300);
  // i * 7 truncated to a byte fills the content with varying values, so a misplaced byte shows up
  // in the comparison.
  for (size_t i = 0; i < longContent.size(); ++i) longContent[i] = static_cast<uint8_t>(i * 7);
  const Bytes samples[] = {
      Hex("30 2C 30 0A 0C 04 4B 65 79 31 03 02 06 40 30 0F 04 01 45 03 03 06 20 00 03 02 03 B8 02 01 01"
          "A1 0D 30 0B 30 06 04 04 3F 00 50 15 02 01 00"),
      Hex("30 81 82 02 01 00 04 0A 01 02 03 04 05 06 07 08 09 0A 0C 05 5A 6F 72 76 6F"
          "80 08 5A 6F 72 76 6F 20 31 32 03 02 04 30 04 5C") + Bytes(0x5C, 0x11),
      Hex("30 82 01 30 04 82 01 2C") + longContent,
  };
  Asn1::TlvParser parser;
  for (const Bytes& sample : samples) {
    // Size prediction and re-encoding must both match the input exactly, including the long-form
    // lengths 81 82 and 82 01 30.
    auto root = parser.ParseWhole(sample);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetEncodedSize(), sample.size());
    EXPECT_EQ(root->Encode(), sample);
  }
}

TEST(DerParse, MalformedChildIsLogged) {
  const auto path = std::filesystem::temp_directory_path() / "zorvo_asn1_parse_test.log";
  // Removing the file first means only this run's text is searched.
  std::filesystem::remove(path);
  zorvo::Config config;
  // snprintf keeps the path within the fixed-size logFile field.
  std::snprintf(config.logFile, sizeof config.logFile, "%s", path.string().c_str());
  config.logLevel = 1;
  zorvo::SetConfigForTesting(config);

  Asn1::TlvParser parser;
  // 30 05 holds 30 03, whose child 04 05 claims five bytes though only one follows, so the inner
  // parse fails and the failure is logged.
  EXPECT_EQ(parser.ParseWhole(Hex("30 05 30 03 04 05 01")), nullptr);
  // The default config is restored before the file is read, so logging goes back to its normal
  // target.
  zorvo::SetConfigForTesting(zorvo::Config{});

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("TlvParser::ParseNode - Malformed DER structure! (a child node was found but could not be parsed)"),
            std::string::npos);
  // Offset 4 is the position of the 04 byte within the whole input.
  EXPECT_NE(text.str().find("length runs past the end at offset 4"), std::string::npos);
  std::filesystem::remove(path);
}
