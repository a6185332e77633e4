/*
 * Builds a DER encoding in one growing buffer. Add writes a primitive element whole. Begin writes
 * the tag and a one-byte length placeholder and records its index. End pops that index and fixes
 * the length once the children are in. Any failure sets a flag that makes every later call and
 * Finish fail.
 */
#include "asn1/der_writer.h"

#include <limits>
#include <utility>

namespace Asn1 {

namespace {

// Rejects identifier 00 and the multi-octet tag form, which the reader also refuses.
bool ValidTag(uint8_t tag) { return tag != 0x00 && (tag & 0x1F) != 0x1F; }

}  // namespace

bool DerWriter::Fail() {
  failed_ = true;
  return false;
}

bool DerWriter::WriteLength(size_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) return Fail();
  if (length < 0x80) {
    out_.push_back(static_cast<uint8_t>(length));
    return true;
  }
  uint8_t octets[4];
  size_t count = 0;
  // Collects octets least significant first: 300 gives 2C 01 and count 2, written out as 82 01 2C
  // after reversal.
  for (size_t v = length; v != 0; v >>= 8) octets[count++] = static_cast<uint8_t>(v);
  out_.push_back(static_cast<uint8_t>(0x80 | count));
  while (count-- > 0) out_.push_back(octets[count]);
  return true;
}

bool DerWriter::Add(uint8_t tag, zorvo::ByteView content) {
  if (failed_ || !ValidTag(tag)) return Fail();
  out_.push_back(tag);
  if (!WriteLength(content.size())) return false;
  out_.insert(out_.end(), content.begin(), content.end());
  return true;
}

bool DerWriter::AddUnsigned(uint8_t tag, uint64_t value) {
  zorvo::Bytes content;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto b = static_cast<uint8_t>(value >> shift);
    // Skips leading zero octets but keeps the last one, so 0 encodes as 00 and 0x80 as 00 80.
    if (content.empty() && b == 0 && shift != 0) continue;
    if (content.empty() && (b & 0x80) != 0) content.push_back(0x00);  // stays non-negative
    content.push_back(b);
  }
  return Add(tag, content);
}

bool DerWriter::AddEncoded(zorvo::ByteView der) {
  if (failed_) return false;
  out_.insert(out_.end(), der.begin(), der.end());
  return true;
}

bool DerWriter::Begin(uint8_t tag) {
  if (failed_ || !ValidTag(tag)) return Fail();
  out_.push_back(tag);
  open_.push_back(out_.size());
  out_.push_back(0);  // short-form placeholder, widened by End when needed
  return true;
}

bool DerWriter::End() {
  if (failed_ || open_.empty()) return Fail();
  const size_t lengthAt = open_.back();
  open_.pop_back();
  const size_t length = out_.size() - lengthAt - 1;
  if (length < 0x80) {
    out_[lengthAt] = static_cast<uint8_t>(length);
    return true;
  }
  if (length > std::numeric_limits<uint32_t>::max()) return Fail();
  uint8_t octets[4];
  size_t count = 0;
  for (size_t v = length; v != 0; v >>= 8) octets[count++] = static_cast<uint8_t>(v);
  out_[lengthAt] = static_cast<uint8_t>(0x80 | count);
  // Make room for the long form's length octets right after the first one.
  const auto at = out_.begin() + static_cast<std::ptrdiff_t>(lengthAt + 1);
  // Only the indices of elements still open lie before lengthAt, so the inserted octets shift
  // nothing that End has yet to patch. For example, 200 content bytes get the length 81 C8.
  out_.insert(at, count, 0);
  for (size_t i = 0; i < count; ++i) out_[lengthAt + 1 + i] = octets[count - 1 - i];
  return true;
}

bool DerWriter::Finish(zorvo::Bytes& out) {
  if (failed_ || !open_.empty()) return Fail();
  out = std::move(out_);
  out_.clear();
  return true;
}

}  // namespace Asn1
