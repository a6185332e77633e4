// The narrow code page is the ANSI code page (CP_ACP).
#include <windows.h>

#include <climits>

#include "platform/codepage.h"

namespace zorvo::platform {
namespace {

// Asks WideCharToMultiByte how many bytes the first `count` UTF-16 units would produce, without
// writing anything; 0 means the conversion failed.
int NarrowNeeded(const char16_t* in, size_t count) {
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(in),
                             static_cast<int>(count), nullptr, 0, nullptr, nullptr);
}

// Asks MultiByteToWideChar how many UTF-16 units the first `count` bytes would produce, without
// writing anything.
int WideNeeded(const char* in, size_t count) {
  return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, in, static_cast<int>(count), nullptr, 0);
}

// The longest prefix of `count` input units whose output fits `capacity`.
template <typename Needed>
size_t LongestPrefix(size_t count, size_t capacity, Needed needed) {
  // Binary search: `fits` is a prefix known to fit (0 is assumed to fit and is never tested), and
  // `tooLong` is one known not to. Example with one byte per unit, count 10, capacity 5: mid 5
  // fits, mid 7 fails, mid 6 fails, so the result is 5.
  size_t fits = 0;
  size_t tooLong = count;
  while (tooLong - fits > 1) {
    size_t mid = fits + (tooLong - fits) / 2;
    int n = needed(mid);
    // A zero result, meaning that prefix failed to convert, counts as too long.
    if (n > 0 && static_cast<size_t>(n) <= capacity) {
      fits = mid;
    } else {
      tooLong = mid;
    }
  }
  return fits;
}

}  // namespace

size_t WideToNarrow(const char16_t* in, size_t count, char* out, size_t capacity) {
  // Empty input and very large counts return 0 and write nothing.
  if (count == 0 || count > INT_MAX / 4) return 0;
  // Clamped so the later int casts of capacity cannot wrap.
  if (capacity > INT_MAX) capacity = INT_MAX;
  int needed = NarrowNeeded(in, count);
  if (needed <= 0) return 0;
  // With a null `out` this is a size query: it returns the full output size and ignores capacity.
  if (out == nullptr) return static_cast<size_t>(needed);
  size_t take = count;
  // Output that does not fit is truncated to the longest input prefix that does.
  if (static_cast<size_t>(needed) > capacity) {
    take = LongestPrefix(count, capacity, [&](size_t n) { return NarrowNeeded(in, n); });
    // Never end inside a surrogate pair.
    if (take > 0 && in[take - 1] >= 0xD800 && in[take - 1] <= 0xDBFF) --take;
  }
  if (take == 0) return 0;
  int written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS,
                                    reinterpret_cast<const wchar_t*>(in), static_cast<int>(take),
                                    out, static_cast<int>(capacity), nullptr, nullptr);
  // Returns the output bytes written, not the input units consumed.
  return written > 0 ? static_cast<size_t>(written) : 0;
}

size_t NarrowToWide(const char* in, size_t count, char16_t* out, size_t capacity) {
  // Each byte is passed straight through as an int count, so INT_MAX is the bound here.
  if (count == 0 || count > INT_MAX) return 0;
  if (capacity > INT_MAX) capacity = INT_MAX;
  int needed = WideNeeded(in, count);
  if (needed <= 0) return 0;
  if (out == nullptr) return static_cast<size_t>(needed);
  size_t take = count;
  if (static_cast<size_t>(needed) > capacity) {
    take = LongestPrefix(count, capacity, [&](size_t n) { return WideNeeded(in, n); });
  }
  if (take == 0) return 0;
  int written = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, in, static_cast<int>(take),
                                    reinterpret_cast<wchar_t*>(out), static_cast<int>(capacity));
  // Returns the UTF-16 units written, or 0 when nothing was converted.
  return written > 0 ? static_cast<size_t>(written) : 0;
}

}  // namespace zorvo::platform
