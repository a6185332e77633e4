/*
 * Parses DER elements one at a time from a byte reader kept by value. PeekHeader decodes and
 * checks the identifier and length octets on a copy of that reader. ReadElement repeats the check,
 * then takes header and content on another copy, which replaces the reader only on success.
 * ReadTagged and ReadNested build on ReadElement for an expected tag.
 */
#include "asn1/der_reader.h"

namespace Asn1 {

const char* DerErrorText(DerError error) {
  switch (error) {
    case DerError::kNone: return "no error";
    case DerError::kNoElement: return "no element (padding)";
    case DerError::kTruncated: return "truncated header";
    case DerError::kHighTagNumber: return "multi-octet tag";
    case DerError::kIndefiniteLength: return "indefinite length";
    case DerError::kLengthTooLong: return "more than four length octets";
    case DerError::kNonMinimalLength: return "non-minimal length";
    case DerError::kLengthPastEnd: return "length runs past the end";
    case DerError::kTooDeep: return "nesting too deep";
    case DerError::kTooLarge: return "input too large";
    case DerError::kTrailingBytes: return "trailing bytes";
    case DerError::kPaddingInside: return "00 or FF inside a constructed element";
    case DerError::kInvalidArgument: return "invalid arguments";
  }
  return "unknown error";
}

DerError DerReader::PeekHeader(DerHeader& header) const {
  zorvo::ByteReader r = reader_;
  uint8_t tag = 0;
  if (!r.ReadU8(tag)) return DerError::kTruncated;
  if (tag == 0x00 || tag == 0xFF) return DerError::kNoElement;
  if ((tag & 0x1F) == 0x1F) return DerError::kHighTagNumber;

  uint8_t first = 0;
  if (!r.ReadU8(first)) return DerError::kTruncated;
  uint32_t length = first;
  size_t headerSize = 2;
  // Long form: the low seven bits count the length octets that follow, so 82 01 2C gives count 2
  // and length 300.
  if (first >= 0x80) {
    const unsigned count = first & 0x7Fu;
    if (count == 0) return DerError::kIndefiniteLength;
    if (count > 4) return DerError::kLengthTooLong;
    length = 0;
    for (unsigned i = 0; i < count; ++i) {
      uint8_t b = 0;
      if (!r.ReadU8(b)) return DerError::kTruncated;
      if (i == 0 && b == 0) return DerError::kNonMinimalLength;  // leading zero octet
      length = (length << 8) | b;
    }
    // Together with the leading-zero check this makes each length unique: 81 05 is refused because
    // 05 alone says the same.
    if (length < 0x80) return DerError::kNonMinimalLength;  // the short form would do
    headerSize += count;
  }
  // The length is checked against the bytes after the header, so the content must fit in what is
  // left of this reader.
  if (length > r.Remaining()) return DerError::kLengthPastEnd;
  header.tag = tag;
  header.length = length;
  header.headerSize = headerSize;
  return DerError::kNone;
}

DerError DerReader::ReadElement(DerHeader& header, zorvo::ByteView& content) {
  DerHeader h;
  const DerError error = PeekHeader(h);
  if (error != DerError::kNone) return error;
  zorvo::ByteReader r = reader_;
  zorvo::ByteView view;
  // Works on a copy, so reader_ moves only after both the skip and the content read succeed.
  if (!r.Skip(h.headerSize) || !r.ReadBytes(h.length, view)) return DerError::kLengthPastEnd;
  reader_ = r;
  header = h;
  content = view;
  return DerError::kNone;
}

bool DerReader::ReadTagged(uint8_t tag, zorvo::ByteView& content) {
  uint8_t next = 0;
  // The whole identifier octet is compared, so the class and the constructed bit must match as
  // well as the number.
  if (!PeekTag(next) || next != tag) return false;
  DerReader copy = *this;
  DerHeader header;
  zorvo::ByteView view;
  if (copy.ReadElement(header, view) != DerError::kNone) return false;
  *this = copy;
  content = view;
  return true;
}

bool DerReader::ReadNested(uint8_t tag, DerReader& inner) {
  zorvo::ByteView content;
  if (!ReadTagged(tag, content)) return false;
  inner = DerReader(content);
  return true;
}

}  // namespace Asn1
