#pragma once
// Conversion between UTF-16 and the narrow code page (the ANSI code page on Windows,
// UTF-8 on Linux). Fixed buffers only, so the log may use it without heap.
#include <cstddef>

namespace zorvo::platform {

// Converts `count` UTF-16 units. With a null `out` returns the bytes needed; otherwise
// writes at most `capacity` bytes, never splitting a character, and returns the number
// written. Unpaired surrogates and unmappable characters become '?'.
size_t WideToNarrow(const char16_t* in, size_t count, char* out, size_t capacity);

// Converts `count` narrow bytes; same conventions, counting UTF-16 units. Bytes that do
// not form a valid character become U+FFFD.
size_t NarrowToWide(const char* in, size_t count, char16_t* out, size_t capacity);

}  // namespace zorvo::platform
