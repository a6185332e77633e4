#pragma once
// Strict DER reading over a bounded stretch of bytes. Every element must fit in the bytes
// that remain; lengths use the shortest form with at most four length octets; the
// indefinite form and multi-octet tags are refused. A failed read leaves the reader where
// it was.
#include <cstddef>
#include <cstdint>

#include "runtime/bytes.h"

namespace Asn1 {

// Deepest nesting the parser accepts (the outermost element is level 1).
inline constexpr unsigned kMaxDepth = 32;
// Largest buffer the parser accepts; card files and the cache file are far smaller.
inline constexpr size_t kMaxInputSize = size_t{1} << 20;

enum class DerError {
  kNone,
  kNoElement,          // 00 or FF where an element would start: padding, the end of a list
  kTruncated,          // the buffer ends inside the identifier or length octets
  kHighTagNumber,      // tag number 31: multi-octet tags are not supported
  kIndefiniteLength,   // length octet 80
  kLengthTooLong,      // more than four length octets
  kNonMinimalLength,   // a length that a shorter form could carry
  kLengthPastEnd,      // content runs past the enclosing element or the buffer
  kTooDeep,            // nesting beyond kMaxDepth
  kTooLarge,           // input beyond kMaxInputSize
  kTrailingBytes,      // bytes after the one element that had to fill the buffer
  kPaddingInside,      // 00 or FF where a child must stand inside a constructed element
  kInvalidArgument,    // null data, empty input, a position outside the stretch
};

const char* DerErrorText(DerError error);

struct DerHeader {
  uint8_t tag = 0;
  uint32_t length = 0;     // content length
  size_t headerSize = 0;   // identifier + length octets
};

class DerReader {
 public:
  DerReader() = default;
  explicit DerReader(zorvo::ByteView data) : reader_(data) {}

  size_t Remaining() const { return reader_.Remaining(); }
  size_t Position() const { return reader_.Position(); }
  bool Empty() const { return reader_.Empty(); }

  bool PeekTag(uint8_t& tag) const { return reader_.PeekU8(tag); }
  // Header of the next element, checked against the bytes that remain; does not move.
  DerError PeekHeader(DerHeader& header) const;
  // The next element: header and content. Moves past it only on success.
  DerError ReadElement(DerHeader& header, zorvo::ByteView& content);
  // The next element when its identifier octet is `tag`; false (not moved) otherwise.
  bool ReadTagged(uint8_t tag, zorvo::ByteView& content);
  // Reads the next element of identifier `tag` and gives a reader over its content.
  bool ReadNested(uint8_t tag, DerReader& inner);

 private:
  zorvo::ByteReader reader_;
};

}  // namespace Asn1
