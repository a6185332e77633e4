#include "card/apdu.h"

#include <cstring>

namespace zorvo {

size_t BuildCommandBytes(const Apdu& apdu, uint8_t (&out)[kMaxCommandLength]) {
  if (apdu.raw) {
    std::memcpy(out, apdu.data, apdu.Lc);
    return apdu.Lc;
  }
  out[0] = apdu.CLA;
  out[1] = apdu.INS;
  out[2] = apdu.P1;
  out[3] = apdu.P2;
  out[4] = 0;
  size_t length = 4;
  const bool wantsResponse = apdu.Le != 0 || apdu.expectResponse;
  if (apdu.Lc != 0) {
    out[length++] = apdu.Lc;
    std::memcpy(out + length, apdu.data, apdu.Lc);
    length += apdu.Lc;
    // Le follows 1 to 254 data bytes only; a full 255-byte command goes as case 3,
    // which T=1 cards answer with data all the same.
    if (wantsResponse && apdu.Lc <= 254) out[length++] = apdu.Le;
  } else if (wantsResponse) {
    out[length++] = apdu.Le;
  }
  if (length < 5) length = 5;  // case 1 still carries P3 = 00
  return length;
}

}  // namespace zorvo
