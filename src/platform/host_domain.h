#pragma once
// The DNS domain this computer belongs to, for choosing the default key container.
#include <string>

namespace zorvo::platform {

// Linux: the part of the host's fully qualified name after its first dot.
// Windows: GetComputerNameExA(ComputerNamePhysicalDnsDomain).
// False when the name cannot be had; an empty domain is a valid answer.
bool ComputerDnsDomain(std::string& out);

}  // namespace zorvo::platform
