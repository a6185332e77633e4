#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "asn1/element.h"
#include "asn1/hex.h"

using asn1_test::Hex;
using asn1_test::ToBytes;
using zorvo::Bytes;

TEST(ObjectIdentifier, DottedTextAndBytesConvertBothWays) {
  struct Case {
    const char* text;
    const char* bytes;
  } const cases[] = {
      {"1.2.840.113549.1.1.1", "2A 86 48 86 F7 0D 01 01 01"},
      {"2.5.4.3", "55 04 03"},
      {"1.3.6.1.4.1.311.20.2.2", "2B 06 01 04 01 82 37 14 02 02"},
      {"1.2.840.10045.3.1.7", "2A 86 48 CE 3D 03 01 07"},
      {"0.9.2342", "09 92 26"},
      // A first sub-identifier above 127 needs two octets (second arc >= 48 under arc 2).
      {"2.100.3", "81 34 03"},
      // Arcs beyond 32 bits.
      {"1.2.4294967296", "2A 90 80 80 80 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Asn1::ObjectIdentifier oid;
    ASSERT_TRUE(oid.FromDottedString(c.text));
    EXPECT_EQ(ToBytes(oid.Content()), Hex(c.bytes));
    EXPECT_EQ(Asn1::ObjectIdentifier(Hex(c.bytes)).ToDottedString(), c.text);
  }
  // The first octet alone carries two arcs; 81 decimal is 2.1.
  EXPECT_EQ(Asn1::ObjectIdentifier(Hex("51")).ToDottedString(), "2.1");
  EXPECT_EQ(Asn1::ObjectIdentifier().ToDottedString(), "");
}

TEST(ObjectIdentifier, MalformedContentRendersEmpty) {
  for (const char* bytes : {"2A 86", "2A 86 48 86", "2A 80 01", "80 01",
                            "2A FF FF FF FF FF FF FF FF FF 7F"}) {
    EXPECT_EQ(Asn1::ObjectIdentifier(Hex(bytes)).ToDottedString(), "") << bytes;
  }
}

TEST(ObjectIdentifier, BadTextFailsAndKeepsTheContent) {
  for (const char* text : {"1.2", "", "1", "1.x.3", "1.2.-3", "3.1.2", "1.40.1", "0.41.5",
                           "1.2.99999999999999999999999"}) {
    Asn1::ObjectIdentifier oid(Hex("55 04 03"));
    EXPECT_FALSE(oid.FromDottedString(text)) << text;
    EXPECT_EQ(ToBytes(oid.Content()), Hex("55 04 03")) << text;
  }
  // Empty pieces are skipped.
  Asn1::ObjectIdentifier oid;
  ASSERT_TRUE(oid.FromDottedString("2..5.4.3."));
  EXPECT_EQ(ToBytes(oid.Content()), Hex("55 04 03"));
}

TEST(BitString, SetBitGrowsTheStringAndCountsUnusedBits) {
  struct Case {
    std::initializer_list<int> bits;
    const char* content;
  } const cases[] = {
      {{0, 1, 2, 4, 5}, "02 EC"},
      {{0, 1, 2, 3, 9}, "06 F0 40"},
      {{8}, "07 00 80"},
      {{7}, "00 01"},
      // Out of order: the unused-bit count still describes the last byte, so bit 9 stays visible.
      {{9, 0}, "06 80 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Asn1::BitString bits;
    for (int n : c.bits) ASSERT_TRUE(bits.SetBit(n));
    EXPECT_EQ(ToBytes(bits.Content()), Hex(c.content));
    for (int n : c.bits) EXPECT_TRUE(bits.IsBitSet(n)) << n;
  }
  Asn1::BitString bits;
  EXPECT_FALSE(bits.SetBit(-1));
  EXPECT_FALSE(bits.SetBit(Asn1::BitString::kMaxBits));
  EXPECT_EQ(bits.length(), 0u);
}

TEST(BitString, IsBitSetHonoursUnusedBitsAndBounds) {
  struct Case {
    const char* content;
    int bit;
    bool set;
  } const cases[] = {
      {"02 FF", 5, true},  {"02 FF", 6, false},  // the last two bits are unused
      {"00 FF", 7, true},  {"07", 0, false},     // one byte: no bits at all
      {"00 80", 8, false}, {"00 80", -1, false}, {"00 01 80", 8, true}, {"00 01 80", 7, true},
      {"09 FF", 0, false},  // a count above 8 hides the whole last byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Asn1::BitString(Hex(c.content)).IsBitSet(c.bit), c.set) << c.content << " bit " << c.bit;
  }
  // A copy of an implicitly tagged element reads the same bits.
  Asn1::Element tagged(0x83, Hex("02 EC"));
  tagged.SetOffset(12);
  Asn1::BitString copy(tagged);
  EXPECT_EQ(copy.tag(), 0x83);
  EXPECT_EQ(copy.offset(), 12);
  EXPECT_TRUE(copy.IsBitSet(4));
  EXPECT_FALSE(copy.IsBitSet(3));
}

TEST(Asn1String, SetAndReadText) {
  Asn1::Asn1String text;
  text.SetString("Key 1");
  EXPECT_EQ(text.Encode(), Hex("0C 05 4B 65 79 20 31"));
  Asn1::Asn1String padded(Asn1::kIdUtf8String, Hex("41 42 00 43"));
  EXPECT_EQ(padded.GetString(), "AB");
}
