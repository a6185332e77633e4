/*
 * Reads this computer's physical DNS domain into a string: a size query first, then a second call
 * into a zeroed buffer one byte larger than the reported size.
 */
#include <windows.h>

#include <vector>

#include "platform/host_domain.h"

namespace zorvo::platform {

bool ComputerDnsDomain(std::string& out) {
  out.clear();
  DWORD size = 0;
  GetComputerNameExA(ComputerNamePhysicalDnsDomain, nullptr, &size);
  // A size of zero after the query means there is no domain to read, and `out` stays empty.
  if (size == 0) return false;
  std::vector<char> buffer(size + 1, '\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!GetComputerNameExA(ComputerNamePhysicalDnsDomain, buffer.data(), &length)) return false;
  out.assign(buffer.data(), length < buffer.size() ? length : buffer.size() - 1);
  return true;
}

}  // namespace zorvo::platform
