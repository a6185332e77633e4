/*
 * Finds the machine's DNS domain as the part of its fully qualified host name after the first dot,
 * trying the canonical name when the short name has no dot.
 */
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/host_domain.h"

namespace zorvo::platform {

bool ComputerDnsDomain(std::string& out) {
  out.clear();
  char host[256] = {};
  // Passing one byte less keeps the zeroed last byte as a terminator if the name is truncated.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  std::string fqdn = host;
  // The canonical name carries the domain when the short host name does not.
  if (fqdn.find('.') == std::string::npos) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* info = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &info) == 0 && info != nullptr) {
      if (info->ai_canonname != nullptr) fqdn = info->ai_canonname;
      freeaddrinfo(info);
    }
  }
  const size_t dot = fqdn.find('.');
  // For example "pc1.corp.example" gives "corp.example"; with no dot `out` stays empty, yet the
  // call still returns true.
  if (dot != std::string::npos) out = fqdn.substr(dot + 1);
  return true;
}

}  // namespace zorvo::platform
