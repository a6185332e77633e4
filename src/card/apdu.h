#pragma once
// Short ISO 7816-4 command and response records, and the command byte layout.
#include <cstddef>
#include <cstdint>

namespace zorvo {

// One command, filled field by field; every byte is zero unless set.
struct Apdu {
  uint8_t CLA = 0;
  uint8_t INS = 0;
  uint8_t P1 = 0;
  uint8_t P2 = 0;
  uint8_t P3 = 0;              // fifth header byte; Transmit writes Lc or Le here
  uint8_t data[255] = {};      // command data; in raw mode the whole command
  uint8_t Le = 0;              // expected length (0 = 256 when a response is expected)
  uint8_t Lc = 0;              // data length (raw mode: whole command length)
  bool expectResponse = false; // send an Le byte even when Le is 0
  bool raw = false;            // send data[0..Lc) unchanged
};

inline constexpr size_t kMaxResponseData = 256;  // short APDUs never answer more

struct ApduResponse {
  uint8_t SW1 = 0;
  uint8_t SW2 = 0;
  uint32_t dataLength = 0;
  uint8_t data[260] = {};
};

// Longest command a short APDU can make: header, Lc, 255 data bytes, Le.
inline constexpr size_t kMaxCommandLength = 4 + 1 + 255 + 1;

// Writes the bytes Transmit sends for `apdu` into `out` and returns their count
// (cases 1-4; a command without data or Le still carries P3 = 00).
size_t BuildCommandBytes(const Apdu& apdu, uint8_t (&out)[kMaxCommandLength]);

}  // namespace zorvo
