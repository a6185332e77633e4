/*
 * Shared text and byte helpers: hex encoding and decoding, and conversion between the narrow code
 * page and UTF-16 through the platform's size-then-fill calls. It also covers zero-padded decimal
 * and hex formatting, decoding of short DER lengths, byte reversal and wiping of secrets. The
 * functions keep no state between calls.
 */
#include "runtime/strings.h"

#include <algorithm>
#include <cstdio>

#include "platform/codepage.h"
#include "runtime/log.h"

namespace zorvo {

std::string ToHexString(const uint8_t* data, size_t count, bool spaced, size_t lineWidth,
                        size_t indent) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  if (data == nullptr) return text;
  text.reserve(count * (spaced ? 3 : 2));
  for (size_t i = 0; i < count; ++i) {
    // Example: bytes AB 01 FF with lineWidth 2 and indent 4, unspaced, give "AB01\r\n    FF".
    if (lineWidth > 0 && i > 0 && i % lineWidth == 0) {
      text += "\r\n";
      text.append(indent, ' ');
    }
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
    if (spaced) text += ' ';
  }
  return text;
}

std::u16string ToWideString(const std::string& text) {
  // The first call, with no buffer, asks for the needed length. The second call fills the string,
  // and resize keeps only what it wrote.
  size_t needed = platform::NarrowToWide(text.data(), text.size(), nullptr, 0);
  std::u16string wide(needed, u'\0');
  wide.resize(platform::NarrowToWide(text.data(), text.size(), wide.data(), wide.size()));
  return wide;
}

std::string ToNarrowString(const std::u16string& text) {
  size_t needed = platform::WideToNarrow(text.data(), text.size(), nullptr, 0);
  std::string narrow(needed, '\0');
  narrow.resize(platform::WideToNarrow(text.data(), text.size(), narrow.data(), narrow.size()));
  return narrow;
}

std::string FormatDecimalPadded(int value, size_t width) {
  std::string text = std::to_string(value);
  // Example: 7 with width 3 gives "007"; text already at least width long is left unchanged.
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::string FormatHex(uint32_t value) {
  // Eight hex digits of any uint32 plus the NUL fit.
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

DerLength DecodeDerLength(ByteView data, size_t offset) {
  constexpr DerLength kInvalid{65535, 65535};
  if (offset >= data.size()) return kInvalid;
  ByteReader reader(data.subspan(offset));
  uint8_t first = 0;
  // This read cannot fail, because offset < size was checked above.
  reader.ReadU8(first);
  // Example: 0x05 gives {5, 1}, and 0x81 0xC8 gives {200, 2}.
  if (first < 0x80) return {first, 1};
  if (first == 0x81) {
    uint8_t value = 0;
    return reader.ReadU8(value) ? DerLength{value, 2} : kInvalid;
  }
  if (first == 0x82) {
    uint16_t value = 0;
    return reader.ReadU16(value) ? DerLength{value, 3} : kInvalid;
  }
  // 0x80 (indefinite) has no length at all; longer forms are beyond what callers take.
  return kInvalid;
}

bool ParseHexString(const std::string& text, Bytes& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  auto nibble = [](char c, uint8_t& value) {
    if (c >= '0' && c <= '9') value = static_cast<uint8_t>(c - '0');
    else if (c >= 'A' && c <= 'F') value = static_cast<uint8_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') value = static_cast<uint8_t>(c - 'a' + 10);
    else return false;
    return true;
  };
  // Decoding goes into a local first, so a bad digit returns with `out` still empty from the clear
  // above.
  Bytes bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t high = 0;
    uint8_t low = 0;
    if (!nibble(text[2 * i], high) || !nibble(text[2 * i + 1], low)) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  out = std::move(bytes);
  return true;
}

void ReverseBuffer(uint8_t* data, size_t size) {
  // The log line comes before the null check, so a null buffer is logged too.
  Log("ReverseBuffer size=%d", static_cast<int>(size));
  if (data != nullptr) std::reverse(data, data + size);
}

void SecureWipe(void* data, size_t size) {
  if (data == nullptr) return;
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  // Volatile byte stores keep each zero write from being optimised away.
  for (size_t i = 0; i < size; ++i) p[i] = 0;
  // Keeps the stores from being treated as dead by whole-program optimisation.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace zorvo
