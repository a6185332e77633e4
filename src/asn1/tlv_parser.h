#pragma once
// DER bytes to an element tree. Bytes from the card, the host or a cache file come in
// here; anything malformed yields no element and a log line, never an exception and
// never a read outside the given bytes. What is accepted re-encodes byte for byte, so an
// element's offset plus its GetEncodedSize() is where the next one starts.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "asn1/der_reader.h"
#include "asn1/element.h"

namespace Asn1 {

class TlvParser {
 public:
  TlvParser() = default;
  virtual ~TlvParser() = default;

  // `single` false: a container (tag 0) holding the consecutive top-level elements; the
  // list ends at the end of the buffer or at a 00 / FF byte where an element would start
  // (the zero or FF padding of a card file). A malformed element, or null / empty input,
  // gives null: a list is never cut short silently.
  // `single` true: the element at the start of the buffer, or null; what follows it is
  // not looked at (fixed-size card files carry padding or old bytes after it).
  std::unique_ptr<Element> Parse(const uint8_t* data, size_t size, bool single,
                                 DerError* error = nullptr) const;
  std::unique_ptr<Element> Parse(zorvo::ByteView data, bool single, DerError* error = nullptr) const {
    return Parse(data.data(), data.size(), single, error);
  }

  // The one element at data[base + position], reading nothing outside the `end` bytes
  // that begin at data[base]; offsets count from data[0]. Null for 00 / FF there, a
  // position at or past `end`, or a malformed element.
  std::unique_ptr<Element> ParseNode(const uint8_t* data, size_t base, size_t position, size_t end,
                                     DerError* error = nullptr) const;

  // The buffer must be exactly one element: nothing may follow it.
  std::unique_ptr<Element> ParseWhole(zorvo::ByteView data, DerError* error = nullptr) const;
};

}  // namespace Asn1
