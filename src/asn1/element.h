#pragma once
// The DER element tree. One Element is one TLV element and one node of a tree: it owns
// its content bytes and its children. PKCS#15 code walks and edits these trees in place
// and writes them back with EncodeTo / Encode.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/bytes.h"

namespace Asn1 {

using zorvo::Bytes;
using zorvo::ByteView;

// Parts of the identifier octet. Tags are always one octet; tag numbers 0 to 30.
inline constexpr uint8_t kClassMask = 0xC0;
inline constexpr uint8_t kClassUniversal = 0x00;
inline constexpr uint8_t kClassApplication = 0x40;
inline constexpr uint8_t kClassContextSpecific = 0x80;
inline constexpr uint8_t kClassPrivate = 0xC0;
inline constexpr uint8_t kConstructed = 0x20;
inline constexpr uint8_t kTagNumberMask = 0x1F;

// Universal tag numbers (compare with Element::TagNumber()).
inline constexpr uint8_t kTagBoolean = 1;
inline constexpr uint8_t kTagInteger = 2;
inline constexpr uint8_t kTagBitString = 3;
inline constexpr uint8_t kTagOctetString = 4;
inline constexpr uint8_t kTagNull = 5;
inline constexpr uint8_t kTagObjectIdentifier = 6;
inline constexpr uint8_t kTagUtf8String = 12;
inline constexpr uint8_t kTagSequence = 16;
inline constexpr uint8_t kTagSet = 17;
inline constexpr uint8_t kTagPrintableString = 19;

// Whole identifier octets for the common universal types.
inline constexpr uint8_t kIdInteger = 0x02;
inline constexpr uint8_t kIdBitString = 0x03;
inline constexpr uint8_t kIdOctetString = 0x04;
inline constexpr uint8_t kIdNull = 0x05;
inline constexpr uint8_t kIdObjectIdentifier = 0x06;
inline constexpr uint8_t kIdUtf8String = 0x0C;
inline constexpr uint8_t kIdSequence = 0x30;
inline constexpr uint8_t kIdSet = 0x31;

// Name of a universal tag number for diagnostics ("SEQUENCE", "UTF8String", ...).
const char* UniversalTagName(uint8_t tagNumber);

// A DER error carried as an exception, with a UTF-16 message. The parse functions never
// throw it: they return no element and log the message instead, so it cannot cross an
// entry point by accident.
class Asn1Exception : public std::exception {
 public:
  explicit Asn1Exception(std::u16string message);
  const char* what() const noexcept override { return narrow_.c_str(); }
  const std::u16string& Message() const noexcept { return message_; }

 private:
  std::u16string message_;
  std::string narrow_;
};

class Element {
 public:
  // A new element with a copy of `content`; offset -1, no parent, no children.
  // Tag 0 makes a container: no header of its own, encoded as its children only.
  explicit Element(uint8_t tag, ByteView content = {});
  Element(uint8_t tag, const uint8_t* content, size_t length);
  virtual ~Element();

  // Copying a node copies content, not children; use Clone() for a whole subtree.
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // The content as an unsigned big-endian number; 0 when empty or longer than 4 bytes.
  virtual uint32_t GetIntValue() const;
  virtual uint32_t GetUIntValue() const;
  // Readable rendering for logs; `recursive` renders constructed elements' children.
  virtual void ToString(std::string& out, bool recursive, int indent) const;

  // Identifier octet.
  uint8_t tag() const { return tag_; }
  void SetTag(uint8_t tag) { tag_ = tag; }
  uint8_t TagNumber() const { return static_cast<uint8_t>(tag_ & kTagNumberMask); }
  uint8_t TagClass() const { return static_cast<uint8_t>(tag_ & kClassMask); }
  bool IsConstructed() const { return (tag_ & kConstructed) != 0; }
  bool IsContainer() const { return tag_ == 0; }

  // Own content bytes (children come after them when encoded). data() is null when empty.
  const uint8_t* data() const { return content_.empty() ? nullptr : content_.data(); }
  uint32_t length() const { return static_cast<uint32_t>(content_.size()); }
  ByteView Content() const { return ByteView(content_.data(), content_.size()); }
  void SetContent(ByteView content);
  void SetContent(const uint8_t* content, size_t length);

  // Position of the identifier octet in the parsed buffer; -1 when built in memory.
  int32_t offset() const { return offset_; }
  void SetOffset(int32_t offset) { offset_ = offset; }

  // Tree links. The parent owns its children.
  Element* parent() { return parent_; }
  const Element* parent() const { return parent_; }
  Element* firstChild() { return firstChild_; }
  const Element* firstChild() const { return firstChild_; }
  Element* nextSibling() { return nextSibling_; }
  const Element* nextSibling() const { return nextSibling_; }

  size_t GetChildCount() const;
  // The child at a 0-based index, or null.
  Element* GetChild(size_t index);
  const Element* GetChild(size_t index) const;

  // Links `child` in as the last child and takes it over; returns it. On failure (null
  // child, a child that already has a parent, or one that is this element or one of its
  // ancestors) returns null and leaves `child` with the caller.
  Element* AppendChild(std::unique_ptr<Element>&& child);
  // Links `child` in at a 0-based position (0 = first, GetChildCount() = last).
  // False when the child is null or unfit as above, or the position exceeds the count;
  // then nothing changes and `child` stays with the caller.
  bool InsertChild(size_t position, std::unique_ptr<Element>&& child);
  // Unlinks a direct child and hands it back; null when `child` is not one.
  std::unique_ptr<Element> DetachChild(Element* child);

  // A deep copy: same classes, content, offsets and children; no parent.
  std::unique_ptr<Element> Clone() const;

  // Size of the DER encoding: header + own content + children (a container: children only).
  size_t GetEncodedSize() const;
  // Writes the encoding at buffer[position] and advances position. False, with nothing
  // written past bufferSize and position unchanged, when it does not fit or a length
  // needs more than four octets.
  bool EncodeTo(uint8_t* buffer, size_t& position, size_t bufferSize) const;
  // The encoding as exactly GetEncodedSize() bytes; empty on failure.
  Bytes Encode() const;

 protected:
  // A node of the same class with the same identifier, content and offset, no children.
  virtual std::unique_ptr<Element> CloneNode() const;

 private:
  friend struct TreeBuilder;

  size_t ContentSize() const;
  bool Write(uint8_t* buffer, size_t& position, size_t bufferSize) const;
  void Render(std::string& out, bool recursive, int indent) const;
  bool CanAdopt(const Element* child) const;
  void Adopt(Element* previous, Element* child);

  Element* parent_ = nullptr;
  Element* firstChild_ = nullptr;  // owning, together with the siblings after it
  Element* nextSibling_ = nullptr;
  Bytes content_;
  uint8_t tag_ = 0;
  int32_t offset_ = -1;
};

// BIT STRING: content byte 0 counts the unused bits of the last byte; bit n is the bit
// 0x80 >> (n % 8) of content byte 1 + n / 8.
class BitString : public Element {
 public:
  BitString() : Element(kIdBitString) {}
  explicit BitString(ByteView content, uint8_t tag = kIdBitString) : Element(tag, content) {}
  // Copies identifier octet, content and offset of any element (an implicitly tagged
  // BIT STRING is parsed as a plain Element), not its children.
  explicit BitString(const Element& other);

  // False for negative n, content shorter than two bytes, a bit past the content or
  // one among the unused bits of the last byte.
  bool IsBitSet(int n) const;
  // Sets bit n, growing the content as needed, and keeps byte 0 equal to the unused
  // bits of the last byte. False (nothing changed) for negative or absurd n.
  bool SetBit(int n);

  static constexpr int kMaxBits = 65536 * 8;

 protected:
  std::unique_ptr<Element> CloneNode() const override;
};

class ObjectIdentifier : public Element {
 public:
  ObjectIdentifier() : Element(kIdObjectIdentifier) {}
  explicit ObjectIdentifier(ByteView content, uint8_t tag = kIdObjectIdentifier)
      : Element(tag, content) {}

  // Dotted decimal text, e.g. "1.2.840.113549.1.1.1". Empty for empty or malformed
  // content (a truncated or non-minimal sub-identifier, an arc beyond 64 bits).
  virtual std::string ToDottedString() const;
  // Replaces the content from dotted text; empty pieces are skipped. False, content
  // unchanged, for fewer than three arcs, a non-digit, an arc beyond 64 bits, a first
  // arc above 2 or a second arc of 40 or more under first arc 0 or 1.
  virtual bool FromDottedString(const std::string& text);

 protected:
  std::unique_ptr<Element> CloneNode() const override;
};

// The character string types (UTF8String, PrintableString, IA5String, ...).
class Asn1String : public Element {
 public:
  explicit Asn1String(uint8_t tag = kIdUtf8String, ByteView content = {}) : Element(tag, content) {}

  // Content = the bytes of the text, no terminator.
  void SetString(std::string_view text);
  // The content up to its first zero byte.
  std::string GetString() const;

 protected:
  std::unique_ptr<Element> CloneNode() const override;
};

// True for the identifier octets that the parser makes an Asn1String.
bool IsStringTag(uint8_t tag);

// The element class the parser uses for an identifier octet: BitString for 0x03,
// ObjectIdentifier for 0x06, Asn1String for the string types, Element otherwise.
std::unique_ptr<Element> CreateElement(uint8_t tag, ByteView content = {});

}  // namespace Asn1
