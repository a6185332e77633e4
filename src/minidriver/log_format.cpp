/*
 * Copies a host wide string one unit at a time into a UTF-16 string, stopping at limit or at the
 * first zero, then narrows it for a log line.
 */
#include "minidriver/log_format.h"

#include "runtime/strings.h"

namespace zorvo {

std::string WideForLog(const WCHAR* text, size_t limit) {
  if (text == nullptr) return "(null)";
  std::u16string wide;
  for (size_t i = 0; i < limit && text[i] != 0; ++i) wide.push_back(static_cast<char16_t>(text[i]));
  return ToNarrowString(wide);
}

}  // namespace zorvo
