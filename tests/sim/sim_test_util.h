#pragma once
// Small helpers for driving the simulated card with APDUs written in hex.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include "runtime/bytes.h"
#include "sim/sim_card.h"

namespace zorvo::sim::test {

inline Bytes H(std::string_view hex) {
  Bytes out;
  int high = -1;
  for (char ch : hex) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::toupper(ch) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline Bytes Cat(Bytes a, ByteView b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline uint16_t Sw(const Bytes& answer) {
  if (answer.size() < 2) return 0;
  return static_cast<uint16_t>((answer[answer.size() - 2] << 8) | answer.back());
}

inline Bytes Data(const Bytes& answer) {
  return answer.size() < 2 ? Bytes{} : Bytes(answer.begin(), answer.end() - 2);
}

// A case-3 or case-4 command: header, Lc, data, optional Le.
inline Bytes Apdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data,
                  int le = -1) {
  Bytes out{cla, ins, p1, p2};
  if (!data.empty()) {
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  if (le >= 0) out.push_back(static_cast<uint8_t>(le));
  if (data.empty() && le < 0) out.push_back(0);
  return out;
}

// A PIN as the card takes it: at least 8 bytes, zero-padded.
inline Bytes Padded8(ByteView value) {
  Bytes out(value.begin(), value.end());
  if (out.size() < 8) out.resize(8, 0);
  return out;
}
inline Bytes Padded8(std::string_view text) {
  return Padded8(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace zorvo::sim::test
