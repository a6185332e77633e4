/*
 * Parses uncompressed EC points, which may be wrapped in the card's 86 header, into X and Y
 * coordinates and a bit size. PointBody strips and checks the header. SplitPoint checks the 04
 * prefix and splits the rest at a given coordinate length. ParseCardEcPoint takes that length from
 * a known key size, while ParseEcPoint derives it from the data's own length.
 */
#include "pkcs15/ec_point.h"

namespace zorvo {

namespace {

constexpr uint8_t kPointTag = 0x86;
constexpr uint8_t kUncompressed = 0x04;

// The point bytes, without the optional 86 header. The header's length must be 1 or 2
// length octets at most and must cover exactly the bytes after it.
bool PointBody(ByteView data, ByteView& body) {
  ByteReader reader(data);
  uint8_t first = 0;
  if (!reader.PeekU8(first)) return false;
  // Data that does not start with 86 is taken whole as the point body.
  if (first != kPointTag) {
    body = data;
    return true;
  }
  uint8_t lengthOctet = 0;
  if (!reader.Skip(1) || !reader.ReadU8(lengthOctet)) return false;
  size_t length = lengthOctet;
  if (lengthOctet >= 0x80) {
    // Long form: 86 81 41 means one length octet holding 0x41 = 65. A count of 0, or more than 2
    // octets, is refused.
    const size_t count = lengthOctet & 0x7F;
    if (count < 1 || count > 2) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      uint8_t octet = 0;
      if (!reader.ReadU8(octet)) return false;
      length = (length << 8) | octet;
    }
  }
  // The header must cover exactly the rest of the data, so trailing bytes or a short body both
  // fail.
  if (length != reader.Remaining()) return false;
  return reader.ReadBytes(length, body);
}

bool SplitPoint(ByteView body, size_t coordinate, EcPoint& out) {
  // The body must be exactly 04 followed by two coordinates of the given size. A zero coordinate
  // size always fails.
  if (coordinate == 0 || body.size() != 1 + 2 * coordinate || body[0] != kUncompressed) return false;
  out.x.assign(body.begin() + 1, body.begin() + 1 + static_cast<std::ptrdiff_t>(coordinate));
  out.y.assign(body.begin() + 1 + static_cast<std::ptrdiff_t>(coordinate), body.end());
  return true;
}

}  // namespace

bool ParseCardEcPoint(ByteView reply, uint32_t keyBits, EcPoint& out) {
  ByteView body;
  if (!PointBody(reply, body)) return false;
  EcPoint point;
  // Coordinates are rounded up to whole bytes: keyBits 521 gives (521 + 7) / 8 = 66, so the body
  // must be 133 bytes.
  if (!SplitPoint(body, (static_cast<size_t>(keyBits) + 7) / 8, point)) return false;
  point.bits = keyBits;
  out = std::move(point);
  return true;
}

bool ParseEcPoint(ByteView data, EcPoint& out) {
  ByteView body;
  // At least 3 bytes and an odd length are needed so that the two coordinates are equal and
  // non-empty.
  if (!PointBody(data, body) || body.size() < 3 || (body.size() - 1) % 2 != 0) return false;
  EcPoint point;
  const size_t coordinate = (body.size() - 1) / 2;
  if (!SplitPoint(body, coordinate, point)) return false;
  const size_t bits = coordinate * 8;
  // A 66-byte coordinate gives 528 bits, which is reported as 521 so that it matches the P-521 key
  // specs.
  point.bits = bits == 528 ? 521 : static_cast<uint32_t>(bits);
  out = std::move(point);
  return true;
}

}  // namespace zorvo
