/*
 * Tests the ASN.1 element tree and the streaming DER writer from the encoding side. It covers
 * shortest-form length octets, content written before children, and tag-0 containers that write no
 * header. It also covers bounds-checked encoding into a caller's buffer, child insertion and
 * detaching with cycle refusal, deep cloning that keeps the element subclasses, and the integer
 * and text readers. The DerWriter tests build a structure through Begin, Add and End calls, and
 * Finish must give the same bytes as the equivalent tree encoded with Encode. Any misuse makes the
 * writer fail from then on. TlvParser supplies the parsed trees and checks that the writer's
 * output parses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asn1/der_writer.h"
#include "asn1/hex.h"
#include "asn1/tlv_parser.h"

using asn1_test::Hex;
using asn1_test::ToBytes;
using Asn1::Element;
using zorvo::Bytes;

namespace {

// Builds an INTEGER child with one content byte, so small distinct values make each child easy to
// spot in the encoded bytes.
std::unique_ptr<Element> Int(uint8_t value) { return std::make_unique<Element>(Asn1::kIdInteger, Bytes{value}); }

// Returns the first count bytes; count must not exceed bytes.size().
Bytes Prefix(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)); }

}  // namespace

TEST(DerEncode, LengthUsesTheShortestForm) {
  struct Case {
    size_t length;
    const char* header;
  } const cases[] = {
      {0, "04 00"}, {127, "04 7F"}, {128, "04 81 80"}, {130, "04 81 82"},
      {255, "04 81 FF"}, {256, "04 82 01 00"}, {300, "04 82 01 2C"}, {65536, "04 83 01 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The 0x5A filler is never checked; only the header and the total size are compared.
    Element e(Asn1::kIdOctetString, Bytes(c.length, 0x5A));
    const Bytes header = Hex(c.header);
    // GetEncodedSize must predict exactly what Encode writes. Lengths up to 127 take one octet,
    // 128 takes 81 80, and 256 takes 82 01 00.
    EXPECT_EQ(e.GetEncodedSize(), header.size() + c.length);
    const Bytes encoded = e.Encode();
    ASSERT_EQ(encoded.size(), header.size() + c.length);
    EXPECT_EQ(Prefix(encoded, header.size()), header);
  }
}

TEST(DerEncode, ContentThenChildrenAndContainersHaveNoHeader) {
  // The element's own content 01 02 is written first, then the child 02 01 05. The length 05 in
  // the header covers both.
  Element mixed(0x30, Hex("01 02"));
  mixed.AppendChild(Int(5));
  EXPECT_EQ(mixed.Encode(), Hex("30 05 01 02 02 01 05"));

  Element container(0, Hex("FF FF"));  // its own content is not encoded
  container.AppendChild(Int(1));
  container.AppendChild(std::make_unique<Element>(Asn1::kIdNull));
  // With tag 0 the element writes neither identifier nor length and drops its own content. Its
  // size is therefore only its children's, 3 + 2 bytes.
  EXPECT_EQ(container.GetEncodedSize(), 5u);
  EXPECT_EQ(container.Encode(), Hex("02 01 01 05 00"));
}

TEST(DerEncode, EncodeToRespectsTheBufferEndAtEveryPosition) {
  Element seq(0x30);
  seq.AppendChild(Int(1));
  seq.AppendChild(Int(2));
  const size_t size = seq.GetEncodedSize();  // 8
  // The element fits the buffer as a whole but not from position 4 on.
  Bytes buffer(size + 4 + 8, 0xEE);
  // bufferSize is the end position, not the free space. From position 4 only 7 bytes remain, one
  // fewer than the 8 needed.
  const size_t bufferSize = size + 3;
  size_t position = 4;
  // On failure position is not advanced, and no byte at or beyond the limit is touched.
  EXPECT_FALSE(seq.EncodeTo(buffer.data(), position, bufferSize));
  EXPECT_EQ(position, 4u);
  for (size_t i = bufferSize; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;

  position = 3;  // exact fit
  // From position 3 exactly 8 bytes remain, so the element fits and position ends at the limit.
  ASSERT_TRUE(seq.EncodeTo(buffer.data(), position, bufferSize));
  EXPECT_EQ(position, bufferSize);
  EXPECT_EQ(Bytes(buffer.begin() + 3, buffer.begin() + 3 + static_cast<std::ptrdiff_t>(size)),
            Hex("30 06 02 01 01 02 01 02"));

  position = bufferSize + 1;  // a position already past the end
  // A start past the limit must be refused, not wrap around.
  EXPECT_FALSE(seq.EncodeTo(buffer.data(), position, bufferSize));
}

TEST(DerEncode, InsertAppendAndDetachKeepTheListConsistent) {
  Element seq(0x30);
  seq.AppendChild(Int(1));
  seq.AppendChild(Int(2));
  // Index 0 prepends and index GetChildCount appends. Index 2 then lands between 1 and 2, giving
  // 0, 1, 9, 2, 3.
  ASSERT_TRUE(seq.InsertChild(0, Int(0)));
  ASSERT_TRUE(seq.InsertChild(seq.GetChildCount(), Int(3)));
  ASSERT_TRUE(seq.InsertChild(2, Int(9)));
  EXPECT_EQ(seq.Encode(), Hex("30 0F 02 01 00 02 01 01 02 01 09 02 01 02 02 01 03"));
  // After every insertion, each child's parent must point back at seq.
  for (Element* c = seq.firstChild(); c != nullptr; c = c->nextSibling()) EXPECT_EQ(c->parent(), &seq);

  // A position past the end or a null child changes nothing and leaves the child with the caller.
  auto spare = Int(7);
  // With five children the valid indexes are 0 to 5, so 6 is refused.
  EXPECT_FALSE(seq.InsertChild(6, std::move(spare)));
  ASSERT_NE(spare, nullptr);
  EXPECT_FALSE(seq.InsertChild(0, nullptr));
  EXPECT_EQ(seq.GetChildCount(), 5u);

  // Detaching hands ownership back and clears the child's parent and sibling links.
  std::unique_ptr<Element> nine = seq.DetachChild(seq.GetChild(2));
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->parent(), nullptr);
  EXPECT_EQ(nine->nextSibling(), nullptr);
  EXPECT_EQ(seq.DetachChild(nine.get()), nullptr);  // no longer a child
  // Four three-byte children remain, so the length is 0C, which is 12.
  EXPECT_EQ(seq.Encode(), Hex("30 0C 02 01 00 02 01 01 02 01 02 02 01 03"));
}

TEST(DerEncode, AnAncestorCannotBecomeItsOwnDescendant) {
  auto root = std::make_unique<Element>(0x30);
  Element* inner = root->AppendChild(std::make_unique<Element>(0x31));
  ASSERT_NE(inner, nullptr);
  // Appending root under its own child would form a cycle, so the call refuses and returns null.
  EXPECT_EQ(inner->AppendChild(std::move(root)), nullptr);
  ASSERT_NE(root, nullptr);  // still the caller's, tree intact
  // 31 00 is the inner element, now with no children.
  EXPECT_EQ(root->Encode(), Hex("30 02 31 00"));
}

TEST(DerEncode, CloneCopiesTheSubtreeWithItsClasses) {
  Asn1::TlvParser parser;
  const Bytes der = Hex("30 0C 06 03 55 04 03 0C 01 41 03 02 07 80");
  auto tree = parser.ParseWhole(der);
  ASSERT_NE(tree, nullptr);
  // The clone is deep: it must still encode after the source tree is freed.
  auto copy = tree->Clone();
  tree.reset();
  EXPECT_EQ(copy->Encode(), der);
  // Offsets are copied too. The BIT STRING began at byte 10 of der, after the 2-byte header, the
  // 5-byte OID and the 3-byte string.
  EXPECT_EQ(copy->GetChild(2)->offset(), 10);
  // Each child keeps the subclass the parser chose for it, not just the base Element.
  EXPECT_NE(dynamic_cast<Asn1::ObjectIdentifier*>(copy->GetChild(0)), nullptr);
  EXPECT_NE(dynamic_cast<Asn1::Asn1String*>(copy->GetChild(1)), nullptr);
  EXPECT_NE(dynamic_cast<Asn1::BitString*>(copy->GetChild(2)), nullptr);
}

TEST(DerEncode, IntValueIsUnsignedBigEndianUpToFourBytes) {
  struct Case {
    const char* content;
    uint32_t value;
  } const cases[] = {{"", 0}, {"05", 5}, {"80", 128}, {"01 02 03 04", 0x01020304}, {"FF FF FF FF", 0xFFFFFFFF},
                     {"01 02 03 04 05", 0}};
  // Content is read as unsigned big-endian: 80 gives 128, not -128. Empty content gives 0, and
  // more than four bytes also gives 0.
  for (const Case& c : cases) {
    Element e(Asn1::kIdInteger, Hex(c.content));
    EXPECT_EQ(e.GetIntValue(), c.value) << c.content;
    EXPECT_EQ(e.GetUIntValue(), c.value) << c.content;
  }
}

TEST(DerEncode, ToStringRendersTheTree) {
  Asn1::TlvParser parser;
  auto tree = parser.ParseWhole(Hex("30 0C 02 01 05 0C 03 61 62 63 80 02 01 FF"));
  ASSERT_NE(tree, nullptr);
  std::string text;
  // With true, children are rendered one per line, indented four spaces per level and separated by
  // CRLF. The tag-80 child shows as context-specific and implicit, with its content in hex.
  tree->ToString(text, true, 0);
  EXPECT_EQ(text,
            "SEQUENCE {\r\n"
            "    INTEGER 05 \r\n"
            "    UTF8String \"abc\"\r\n"
            "    [CONTEXT_SPECIFIC 0] IMPLICIT 01 FF \r\n"
            "}");
  // With false, children are left out, level 1 adds four spaces, and the text is replaced rather
  // than appended to.
  tree->ToString(text, false, 1);
  EXPECT_EQ(text, "    SEQUENCE ");
}

TEST(DerWriter, LengthsArePatchedWhenElementsClose) {
  // Outer SEQUENCE > inner SEQUENCE holding 200 content bytes: both need the long form,
  // the inner one patched first, the outer one after it.
  Asn1::DerWriter writer;
  ASSERT_TRUE(writer.Begin(0x30));
  // AddUnsigned writes 0x80 as 00 80, so the value stays positive; the tree below builds that
  // content by hand.
  ASSERT_TRUE(writer.AddUnsigned(Asn1::kIdInteger, 0x80));
  ASSERT_TRUE(writer.Begin(0xA1));
  ASSERT_TRUE(writer.Add(Asn1::kIdOctetString, Bytes(200, 0x33)));
  ASSERT_TRUE(writer.End());
  ASSERT_TRUE(writer.Add(Asn1::kIdNull, {}));
  ASSERT_TRUE(writer.End());
  Bytes out;
  // Finish succeeds only with every Begin closed and no earlier error.
  ASSERT_TRUE(writer.Finish(out));

  // The same structure built as a tree encodes identically.
  Element seq(0x30);
  seq.AppendChild(std::make_unique<Element>(Asn1::kIdInteger, Hex("00 80")));
  Element* tagged = seq.AppendChild(std::make_unique<Element>(0xA1));
  tagged->AppendChild(std::make_unique<Element>(Asn1::kIdOctetString, Bytes(200, 0x33)));
  seq.AppendChild(std::make_unique<Element>(Asn1::kIdNull));
  EXPECT_EQ(out, seq.Encode());
  // The OCTET STRING is 04 81 C8 plus 200 bytes, 203 in all, so A1 gets the length 81 CB. The
  // outer content is 4 + 206 + 2 = 212, hence 30 81 D4.
  EXPECT_EQ(Prefix(out, 8), Hex("30 81 D4 02 02 00 80 A1"));
  // The writer's output must parse as one element spanning the whole buffer.
  EXPECT_NE(Asn1::TlvParser().ParseWhole(out), nullptr);
}

TEST(DerWriter, MisuseFailsAndSticks) {
  Bytes out;
  {
    Asn1::DerWriter unbalanced;
    unbalanced.Begin(0x30);
    // A Begin left open makes Finish fail.
    EXPECT_FALSE(unbalanced.Finish(out));
  }
  {
    Asn1::DerWriter extraEnd;
    // End with nothing open fails.
    EXPECT_FALSE(extraEnd.End());
    EXPECT_FALSE(extraEnd.Add(Asn1::kIdNull, {}));  // the first error sticks
    EXPECT_FALSE(extraEnd.Finish(out));
  }
  // 0x1F and 0xBF have all five low tag bits set, the marker for a multi-octet tag number, and
  // 0x00 is refused as well.
  for (uint8_t badTag : {uint8_t{0x00}, uint8_t{0x1F}, uint8_t{0xBF}}) {
    Asn1::DerWriter writer;
    EXPECT_FALSE(writer.Add(badTag, Hex("01"))) << int{badTag};
    // Ok reports the failure after the call.
    EXPECT_FALSE(writer.Ok());
  }
}
