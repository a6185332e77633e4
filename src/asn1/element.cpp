/*
 * Implements the DER element tree, in which each Element owns its content bytes and a singly
 * linked list of children, and parent_ serves the cycle checks and detaching. Encoding takes two
 * passes: GetEncodedSize sums header, content and children recursively, then Write emits the same
 * layout depth first. Subclasses add typed accessors and override CloneNode so that Clone keeps
 * their class, and CreateElement picks the class by identifier octet.
 */
#include "asn1/element.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "runtime/strings.h"

namespace Asn1 {

namespace {

// Indexed by universal tag number 0 to 30; UniversalTagName maps anything higher to "(undefined)".
constexpr std::array<const char*, 31> kUniversalNames = {
    "EOC",           "BOOLEAN",         "INTEGER",          "BIT_STRING",      "OCTET_STRING",
    "NULL",          "OBJECT_IDENTIFIER", "ObjectDescriptor", "INSTANCE_OF",   "REAL",
    "ENUMERATED",    "EMBEDDED_PDV",    "UTF8String",       "RELATIVE_OID",    "(undefined)",
    "(undefined)",   "SEQUENCE",        "SET",              "NumericString",   "PrintableString",
    "TeletexString", "VideotexString",  "IA5String",        "UTCTime",         "GeneralizedTime",
    "GraphicString", "VisibleString",   "GeneralString",    "UniversalString", "CHARACTER_STRING",
    "BMPString"};

// Number of octets after the identifier that carry content length c.
size_t LengthOctets(size_t c) {
  // Same form the writers use: 0x7F needs 1 octet, while 0x100 needs 1 + 2 = 3 (82 01 00).
  if (c < 0x80) return 1;
  size_t k = 0;
  for (size_t v = c; v != 0; v >>= 8) ++k;
  return 1 + k;
}

void AppendSpaces(std::string& out, int count) {
  if (count > 0) out.append(static_cast<size_t>(count), ' ');
}

}  // namespace

const char* UniversalTagName(uint8_t tagNumber) {
  return tagNumber < kUniversalNames.size() ? kUniversalNames[tagNumber] : "(undefined)";
}

Asn1Exception::Asn1Exception(std::u16string message) : message_(std::move(message)) {
  narrow_.reserve(message_.size());
  // what() must return a char string, so each UTF-16 unit outside ASCII becomes '?'.
  for (char16_t c : message_) narrow_.push_back(c < 0x80 ? static_cast<char>(c) : '?');
}

// ---- Element ---------------------------------------------------------------------------

Element::Element(uint8_t tag, ByteView content) : content_(content.begin(), content.end()), tag_(tag) {}

Element::Element(uint8_t tag, const uint8_t* content, size_t length) : tag_(tag) {
  if (content != nullptr && length != 0) content_.assign(content, content + length);
}

// Deletes each child in sibling order, and each child's destructor frees its own subtree, so the
// recursion is as deep as the tree.
Element::~Element() {
  Element* child = firstChild_;
  while (child != nullptr) {
    Element* next = child->nextSibling_;
    delete child;
    child = next;
  }
}

uint32_t Element::GetIntValue() const {
  // Big-endian with no sign handling, so content 01 00 gives 256 and FF gives 255.
  if (content_.empty() || content_.size() > 4) return 0;
  uint32_t value = 0;
  for (uint8_t b : content_) value = (value << 8) | b;
  return value;
}

uint32_t Element::GetUIntValue() const { return Element::GetIntValue(); }

void Element::SetContent(ByteView content) {
  Bytes copy(content.begin(), content.end());  // `content` may point into content_
  content_.swap(copy);
}

void Element::SetContent(const uint8_t* content, size_t length) {
  if (content == nullptr || length == 0) {
    content_.clear();
    return;
  }
  SetContent(ByteView(content, length));
}

size_t Element::GetChildCount() const {
  size_t count = 0;
  for (const Element* c = firstChild_; c != nullptr; c = c->nextSibling_) ++count;
  return count;
}

Element* Element::GetChild(size_t index) {
  Element* c = firstChild_;
  while (c != nullptr && index-- > 0) c = c->nextSibling_;
  return c;
}

const Element* Element::GetChild(size_t index) const {
  return const_cast<Element*>(this)->GetChild(index);
}

bool Element::CanAdopt(const Element* child) const {
  // A child that has a parent is still owned by that tree, so adopting it would give it two
  // owners.
  if (child == nullptr || child->parent_ != nullptr) return false;
  // Adopting this element or one of its ancestors would make a cycle.
  for (const Element* e = this; e != nullptr; e = e->parent_) {
    if (e == child) return false;
  }
  return true;
}

void Element::Adopt(Element* previous, Element* child) {
  child->parent_ = this;
  if (previous == nullptr) {
    child->nextSibling_ = firstChild_;
    firstChild_ = child;
  } else {
    child->nextSibling_ = previous->nextSibling_;
    previous->nextSibling_ = child;
  }
}

Element* Element::AppendChild(std::unique_ptr<Element>&& child) {
  if (!CanAdopt(child.get())) return nullptr;
  Element* last = firstChild_;
  while (last != nullptr && last->nextSibling_ != nullptr) last = last->nextSibling_;
  Element* raw = child.release();
  Adopt(last, raw);
  return raw;
}

bool Element::InsertChild(size_t position, std::unique_ptr<Element>&& child) {
  if (!CanAdopt(child.get())) return false;
  Element* previous = nullptr;
  // Position p links the child after child p - 1, so p equal to the count appends: with 2
  // children, position 2 looks up child 1 and links after it.
  if (position > 0) {
    previous = GetChild(position - 1);
    if (previous == nullptr) return false;  // position beyond the last child
  }
  Adopt(previous, child.release());
  return true;
}

std::unique_ptr<Element> Element::DetachChild(Element* child) {
  // The parent_ check makes a node from another tree return null instead of being unlinked from
  // the wrong list.
  if (child == nullptr || child->parent_ != this) return nullptr;
  if (firstChild_ == child) {
    firstChild_ = child->nextSibling_;
  } else {
    Element* previous = firstChild_;
    while (previous != nullptr && previous->nextSibling_ != child) previous = previous->nextSibling_;
    if (previous == nullptr) return nullptr;
    previous->nextSibling_ = child->nextSibling_;
  }
  child->parent_ = nullptr;
  child->nextSibling_ = nullptr;
  return std::unique_ptr<Element>(child);
}

std::unique_ptr<Element> Element::CloneNode() const {
  // Copies the content but not the children; the offset is kept so a clone still reports where it
  // was parsed.
  auto copy = std::make_unique<Element>(tag_, Content());
  copy->offset_ = offset_;
  return copy;
}

std::unique_ptr<Element> Element::Clone() const {
  // CloneNode is virtual, so each copied node keeps its subclass; each child is linked after the
  // previous copy so the order is kept.
  std::unique_ptr<Element> copy = CloneNode();
  Element* last = nullptr;
  for (const Element* c = firstChild_; c != nullptr; c = c->nextSibling_) {
    Element* child = c->Clone().release();
    copy->Adopt(last, child);
    last = child;
  }
  return copy;
}

// ---- Encoding --------------------------------------------------------------------------

size_t Element::ContentSize() const {
  size_t size = content_.size();
  for (const Element* c = firstChild_; c != nullptr; c = c->nextSibling_) size += c->GetEncodedSize();
  return size;
}

size_t Element::GetEncodedSize() const {
  // A container adds no header, so its size is only the sum of its children's sizes.
  if (tag_ == 0) {
    size_t size = 0;
    for (const Element* c = firstChild_; c != nullptr; c = c->nextSibling_) size += c->GetEncodedSize();
    return size;
  }
  const size_t c = ContentSize();
  return 1 + LengthOctets(c) + c;
}

bool Element::Write(uint8_t* buffer, size_t& position, size_t bufferSize) const {
  if (position > bufferSize) return false;
  if (tag_ != 0) {
    const size_t c = ContentSize();
    const size_t header = 1 + LengthOctets(c);
    if (c > std::numeric_limits<uint32_t>::max()) return false;  // at most four length octets
    // Split into two comparisons so that header + c cannot overflow; both sides stay within
    // bufferSize - position.
    if (header > bufferSize - position || c > bufferSize - position - header) return false;
    buffer[position++] = tag_;
    if (c < 0x80) {
      buffer[position++] = static_cast<uint8_t>(c);
    } else {
      // header is 1 tag octet + 1 count octet + k length octets; for c = 300, k = 2 and the bytes
      // written are 82 01 2C.
      const size_t k = header - 2;
      buffer[position++] = static_cast<uint8_t>(0x80 | k);
      for (size_t i = k; i-- > 0;) buffer[position++] = static_cast<uint8_t>(c >> (8 * i));
    }
    if (!content_.empty()) {
      std::memcpy(buffer + position, content_.data(), content_.size());
      position += content_.size();
    }
  }
  for (const Element* c = firstChild_; c != nullptr; c = c->nextSibling_) {
    if (!c->Write(buffer, position, bufferSize)) return false;
  }
  return true;
}

bool Element::EncodeTo(uint8_t* buffer, size_t& position, size_t bufferSize) const {
  if (buffer == nullptr) return false;
  // Writes against a copy of position, so the caller's position stays put on failure, though bytes
  // written before the failing element may already be in the buffer.
  size_t p = position;
  if (!Write(buffer, p, bufferSize)) return false;
  position = p;
  return true;
}

Bytes Element::Encode() const {
  Bytes out(GetEncodedSize());
  if (out.empty()) return out;
  size_t position = 0;
  // A final position short of the size would mean the two passes disagree, and then nothing is
  // returned.
  if (!EncodeTo(out.data(), position, out.size()) || position != out.size()) return {};
  return out;
}

// ---- Rendering -------------------------------------------------------------------------

void Element::ToString(std::string& out, bool recursive, int indent) const {
  out.clear();
  Render(out, recursive, indent);
}

void Element::Render(std::string& out, bool recursive, int indent) const {
  if (indent < 0) indent = 0;
  AppendSpaces(out, indent * 4);
  const uint8_t cls = TagClass();
  if (cls != kClassUniversal) {
    out += cls == kClassApplication ? "[APPLICATION " : cls == kClassContextSpecific ? "[CONTEXT_SPECIFIC " : "[PRIVATE ";
    out += std::to_string(TagNumber());
    out += "]";
  } else if (tag_ != 0) {
    out += UniversalTagName(TagNumber());
  }
  out += ' ';

  // A container renders like a constructed element, so a parsed list shows its records.
  if (recursive && (IsConstructed() || tag_ == 0)) {
    out += "{\r\n";
    for (const Element* c = firstChild_; c != nullptr; c = c->nextSibling_) {
      c->Render(out, true, indent + 1);
      out += "\r\n";
    }
    AppendSpaces(out, indent * 4);
    out += "}";
    return;
  }
  const auto hex = [&] {
    out += zorvo::ToHexString(content_.data(), content_.size(), true, 16, static_cast<size_t>(indent) * 4 + 4);
  };
  if (cls != kClassUniversal) {
    out += "IMPLICIT ";
    hex();
  } else if ((TagNumber() == kTagUtf8String || TagNumber() == kTagPrintableString) && !content_.empty()) {
    out += '"';
    for (uint8_t b : content_) {
      if (b == 0) break;
      out += static_cast<char>(b);
    }
    out += '"';
  } else {
    hex();
  }
}

// ---- BitString -------------------------------------------------------------------------

BitString::BitString(const Element& other) : Element(other.tag(), other.Content()) { SetOffset(other.offset()); }

std::unique_ptr<Element> BitString::CloneNode() const {
  auto copy = std::make_unique<BitString>(Content(), tag());
  copy->SetOffset(offset());
  return copy;
}

bool BitString::IsBitSet(int n) const {
  const ByteView c = Content();
  if (c.size() < 2 || n < 0) return false;
  const size_t index = 1 + static_cast<size_t>(n) / 8;
  if (index >= c.size()) return false;
  const unsigned bit = static_cast<unsigned>(n) % 8;
  // Only the last byte has unused bits: with content 03 FF, bits 0 to 4 are set, and bit 5 is
  // refused since 5 >= 8 - 3.
  if (index == c.size() - 1) {
    const unsigned unused = c[0] > 8 ? 8u : c[0];
    if (bit >= 8 - unused) return false;
  }
  return (c[index] & (0x80u >> bit)) != 0;
}

bool BitString::SetBit(int n) {
  if (n < 0 || n >= kMaxBits) return false;
  Bytes c(Content().begin(), Content().end());
  const size_t index = 1 + static_cast<size_t>(n) / 8;
  // Growing pads with zero bytes; content shorter than two bytes gains a byte 0 as well.
  if (c.size() < index + 1) c.resize(index + 1, 0);
  c[index] = static_cast<uint8_t>(c[index] | (0x80u >> (static_cast<unsigned>(n) % 8)));
  // Unused bits always describe the last byte, whichever byte changed, so a bit set
  // out of order never hides a later one.
  const uint8_t last = c.back();
  // The unused bits are the trailing zeros of the last byte: setting bit 0 gives 80 and a count of
  // 7, then bit 9 appends 40 and the count becomes 6.
  c[0] = last == 0 ? 0 : static_cast<uint8_t>(std::countr_zero(last));
  SetContent(c);
  return true;
}

// ---- ObjectIdentifier ------------------------------------------------------------------

std::unique_ptr<Element> ObjectIdentifier::CloneNode() const {
  auto copy = std::make_unique<ObjectIdentifier>(Content(), tag());
  copy->SetOffset(offset());
  return copy;
}

std::string ObjectIdentifier::ToDottedString() const {
  const ByteView c = Content();
  std::string out;
  uint64_t arc = 0;
  bool inArc = false;
  bool first = true;
  for (uint8_t b : c) {
    // A sub-identifier cannot start with 80, which would only add leading zero bits.
    if (!inArc && b == 0x80) return {};                       // non-minimal sub-identifier
    if (arc > (std::numeric_limits<uint64_t>::max() >> 7)) return {};  // beyond 64 bits
    // Seven bits per octet, most significant first: 86 48 gives 6 * 128 + 72 = 840.
    arc = (arc << 7) | (b & 0x7Fu);
    inArc = true;
    if ((b & 0x80) != 0) continue;
    if (first) {
      // The first sub-identifier holds two arcs: X * 40 + Y, X at most 2.
      const uint64_t x = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      out = std::to_string(x) + "." + std::to_string(arc - x * 40);
      first = false;
    } else {
      out += '.';
      out += std::to_string(arc);
    }
    arc = 0;
    inArc = false;
  }
  if (inArc) return {};  // last sub-identifier truncated
  return out;
}

bool ObjectIdentifier::FromDottedString(const std::string& text) {
  std::vector<uint64_t> arcs;
  size_t i = 0;
  // The <= lets the piece after the last dot be read; find returns npos there and min clamps it to
  // the end.
  while (i <= text.size()) {
    const size_t dot = std::min(text.find('.', i), text.size());
    if (dot > i) {
      uint64_t value = 0;
      for (size_t j = i; j < dot; ++j) {
        const char ch = text[j];
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<uint64_t>(ch - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
      }
      arcs.push_back(value);
    }
    i = dot + 1;
  }
  if (arcs.size() < 3) return false;
  if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return false;
  // Keeps arcs[0] * 40 + arcs[1] from overflowing: arcs[0] is at most 2 here, which adds at most
  // 80.
  if (arcs[1] > std::numeric_limits<uint64_t>::max() - 80) return false;
  arcs[1] += arcs[0] * 40;

  Bytes out;
  // The first two arcs now share one sub-identifier, so encoding starts at index 1: 1.2.840 gives
  // 2A 86 48.
  for (size_t a = 1; a < arcs.size(); ++a) {
    uint8_t groups[10];
    size_t count = 0;
    uint64_t v = arcs[a];
    // Collects 7-bit groups least significant first; up to ten of them cover 64 bits, and the loop
    // below emits them reversed with the high bit set on all but the last.
    do {
      groups[count++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (count-- > 0) out.push_back(static_cast<uint8_t>(groups[count] | (count != 0 ? 0x80 : 0x00)));
  }
  SetContent(out);
  return true;
}

// ---- Asn1String ------------------------------------------------------------------------

std::unique_ptr<Element> Asn1String::CloneNode() const {
  auto copy = std::make_unique<Asn1String>(tag(), Content());
  copy->SetOffset(offset());
  return copy;
}

void Asn1String::SetString(std::string_view text) {
  // No terminator is stored, and a zero byte inside text is kept even though GetString stops
  // there.
  SetContent(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Asn1String::GetString() const {
  const ByteView c = Content();
  std::string out;
  for (uint8_t b : c) {
    if (b == 0) break;
    out += static_cast<char>(b);
  }
  return out;
}

// ---- Factory ---------------------------------------------------------------------------

bool IsStringTag(uint8_t tag) {
  // Matches the whole identifier octet, so a constructed or context-tagged string falls through to
  // Element.
  switch (tag) {
    case 0x0C: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16:
    case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<Element> CreateElement(uint8_t tag, ByteView content) {
  // Only the exact universal identifiers get a subclass; an implicitly tagged BIT STRING becomes a
  // plain Element, which the BitString(const Element&) constructor can convert.
  if (tag == kIdBitString) return std::make_unique<BitString>(content, tag);
  if (tag == kIdObjectIdentifier) return std::make_unique<ObjectIdentifier>(content, tag);
  if (IsStringTag(tag)) return std::make_unique<Asn1String>(tag, content);
  return std::make_unique<Element>(tag, content);
}

}  // namespace Asn1
