// On Linux the narrow code page is UTF-8.
#include <cstdint>

#include "platform/codepage.h"

namespace zorvo::platform {

// Converts UTF-16 to UTF-8 without writing a terminator. With `out` null it only counts the bytes
// the whole input needs; with `out` set it returns the bytes written and stops before the first
// character that would not fit whole.
size_t WideToNarrow(const char16_t* in, size_t count, char* out, size_t capacity) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = in[i];
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, and the extra unit is skipped.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(in[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone or reversed surrogate cannot be encoded, so it becomes one '?' byte.
      c = '?';
    }
    uint8_t bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8_t>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (out != nullptr) {
      // Breaking here means no character is ever split across the end of the buffer.
      if (written + n > capacity) break;
      for (size_t k = 0; k < n; ++k) out[written + k] = static_cast<char>(bytes[k]);
    }
    written += n;
  }
  return written;
}

namespace {

// Decodes one UTF-8 character at in[i]; returns its length, or 0 for an invalid
// sequence (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeUtf8(const uint8_t* in, size_t count, size_t i, uint32_t& c) {
  uint8_t b = in[i];
  size_t n;
  uint32_t min;
  if (b < 0x80) {
    c = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1Fu, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0Fu, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  // A lead byte whose sequence runs past the end of the input counts as invalid.
  if (count - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((in[i + k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (in[i + k] & 0x3Fu);
  }
  // Overlong forms fail the minimum check: C0 80 decodes to 0, which is below 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// Converts UTF-8 to UTF-16 and counts the same way as WideToNarrow: a null `out` only sizes the
// result. Each invalid byte becomes U+FFFD and decoding resumes at the very next byte.
size_t NarrowToWide(const char* in, size_t count, char16_t* out, size_t capacity) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  size_t written = 0;
  size_t i = 0;
  while (i < count) {
    uint32_t c = 0;
    size_t n = DecodeUtf8(bytes, count, i, c);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    size_t units = c >= 0x10000 ? 2 : 1;
    if (out != nullptr) {
      if (written + units > capacity) break;
      if (units == 2) {
        // Above U+FFFF a surrogate pair is written: U+1F600 gives 0xF600, so D800 + 0x3D = D83D
        // and DC00 + 0x200 = DE00.
        out[written] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out[written + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out[written] = static_cast<char16_t>(c);
      }
    }
    written += units;
    i += n;
  }
  return written;
}

}  // namespace zorvo::platform
