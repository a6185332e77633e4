#pragma once
// Writes DER straight into a byte buffer, for records built field by field. A constructed
// element is opened with Begin and closed with End, which patches in its length (in the
// shortest form) once the children are written. The first error sticks: every later call
// fails and Finish reports it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/bytes.h"

namespace Asn1 {

class DerWriter {
 public:
  // A primitive (or pre-encoded constructed) element with `content`.
  bool Add(uint8_t tag, zorvo::ByteView content);
  // An INTEGER holding a non-negative value in the fewest octets (a leading 00 when the
  // top bit would otherwise read as a sign).
  bool AddUnsigned(uint8_t tag, uint64_t value);
  // Bytes that are already a DER encoding, copied as they are.
  bool AddEncoded(zorvo::ByteView der);
  // Opens an element whose content is what is written until the matching End.
  bool Begin(uint8_t tag);
  bool End();

  bool Ok() const { return !failed_; }
  size_t OpenCount() const { return open_.size(); }
  // The encoding; false when an element is still open or a call failed.
  bool Finish(zorvo::Bytes& out);

 private:
  bool Fail();
  bool WriteLength(size_t length);

  zorvo::Bytes out_;
  std::vector<size_t> open_;  // index of each open element's length octet
  bool failed_ = false;
};

}  // namespace Asn1
