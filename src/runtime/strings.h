#pragma once
// Small text and byte helpers shared by every layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include "runtime/bytes.h"

namespace zorvo {

// Uppercase hex, two characters a byte; `spaced` adds a blank after each byte;
// `lineWidth` > 0 puts "\r\n" + `indent` blanks between lines of lineWidth bytes.
std::string ToHexString(const uint8_t* data, size_t count, bool spaced = false,
                        size_t lineWidth = 0, size_t indent = 0);
inline std::string ToHexString(ByteView data) { return ToHexString(data.data(), data.size()); }

// Whole-string conversion between the narrow code page and UTF-16.
std::u16string ToWideString(const std::string& text);
std::string ToNarrowString(const std::u16string& text);

// "%d", left-padded with "0" to at least `width` characters.
std::string FormatDecimalPadded(int value, size_t width);
// "%x".
std::string FormatHex(uint32_t value);

// A DER length at data[offset]: value and the number of length octets.
// Short form, 0x81 xx, 0x82 xx xx; anything else (or too few bytes) gives 65535 for both.
struct DerLength {
  uint32_t value;
  uint32_t octets;
};
DerLength DecodeDerLength(ByteView data, size_t offset);

// Hex text (either case) to bytes; false, with `out` empty, for odd length or a non-hex
// digit. Empty text: true, no bytes.
bool ParseHexString(const std::string& text, Bytes& out);

// Reverses a buffer end for end (host order <-> card order); logs "ReverseBuffer size=%d".
void ReverseBuffer(uint8_t* data, size_t size);

// Wipes memory that held a secret; the compiler may not drop it.
void SecureWipe(void* data, size_t size);

}  // namespace zorvo
