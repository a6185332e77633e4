#pragma once
// Hex fixtures for the DER tests: "30 03 02 01 05" -> bytes (blanks ignored).
#include <stdexcept>
#include <string>

#include "runtime/bytes.h"
#include "runtime/strings.h"

namespace asn1_test {

inline zorvo::Bytes Hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  zorvo::Bytes out;
  if (!zorvo::ParseHexString(digits, out)) throw std::invalid_argument("bad hex fixture: " + text);
  return out;
}

inline zorvo::Bytes ToBytes(zorvo::ByteView view) { return zorvo::Bytes(view.begin(), view.end()); }

}  // namespace asn1_test
