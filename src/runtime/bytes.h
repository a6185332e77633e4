#pragma once
// Byte buffers and the bounded reader every layer uses for bytes from outside
// (the card, the host, cache files). A read that does not fit fails and leaves
// the reader where it was.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zorvo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteView data) : data_(data) {}
  ByteReader(const uint8_t* data, size_t size) : data_(data, size) {}

  size_t Remaining() const { return data_.size() - pos_; }
  size_t Position() const { return pos_; }
  bool Empty() const { return Remaining() == 0; }
  ByteView Rest() const { return data_.subspan(pos_); }

  bool ReadU8(uint8_t& out) {
    if (Remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool PeekU8(uint8_t& out) const {
    if (Remaining() < 1) return false;
    out = data_[pos_];
    return true;
  }
  // Big-endian, as on the card.
  bool ReadU16(uint16_t& out) {
    if (Remaining() < 2) return false;
    out = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool ReadBytes(size_t count, ByteView& out) {
    if (Remaining() < count) return false;
    out = data_.subspan(pos_, count);
    pos_ += count;
    return true;
  }
  // A sub-reader over the next `count` bytes; the parent moves past them.
  bool ReadSub(size_t count, ByteReader& out) {
    ByteView view;
    if (!ReadBytes(count, view)) return false;
    out = ByteReader(view);
    return true;
  }
  bool Skip(size_t count) {
    if (Remaining() < count) return false;
    pos_ += count;
    return true;
  }

 private:
  ByteView data_;
  size_t pos_ = 0;
};

}  // namespace zorvo
