#pragma once
// Uncompressed EC points (04 || X || Y), as the card answers GET DATA 01 86 and as a
// certificate carries its subject public key. Both forms may begin with the card's
// 86 L header. Every length is checked against the bytes given.
#include <cstdint>

#include "runtime/bytes.h"

namespace zorvo {

struct EcPoint {
  Bytes x;
  Bytes y;
  uint32_t bits = 256;

  bool Empty() const { return x.empty() || y.empty(); }
  friend bool operator==(const EcPoint& a, const EcPoint& b) {
    return a.x == b.x && a.y == b.y && a.bits == b.bits;
  }
};

// The card's answer for a key of `keyBits`: an optional 86 header whose length must
// cover exactly the rest, then 04 and two coordinates of ceil(keyBits / 8) bytes each.
bool ParseCardEcPoint(ByteView reply, uint32_t keyBits, EcPoint& out);

// A point whose size comes from its own length: 04 and two equal coordinates (an
// optional 86 header first). bits = 8 x coordinate bytes, with 528 read as 521.
bool ParseEcPoint(ByteView data, EcPoint& out);

}  // namespace zorvo
