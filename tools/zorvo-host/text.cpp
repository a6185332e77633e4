/*
 * Formats bytes as spaced hex and splits null-separated name lists.
 */
#include "text.h"

#include "runtime/strings.h"

namespace zorvo::host {

std::string HexText(ByteView bytes) {
  std::string text = ToHexString(bytes.data(), bytes.size(), /*spaced=*/true);
  if (!text.empty()) text.pop_back();  // the blank after the last byte
  return text;
}

std::vector<std::string> SplitMultiString(const char* names, size_t size) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < size && names != nullptr; ++i) {
    if (names[i] == '\0') {
      // An empty name ends the list, and a name counts only once its null is seen within size, so
      // "a\0b\0\0" gives {a, b}.
      if (current.empty()) break;
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(names[i]);
    }
  }
  return out;
}

}  // namespace zorvo::host
