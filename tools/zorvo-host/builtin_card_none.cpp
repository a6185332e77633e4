#include "builtin_card.h"

namespace zorvo::host {

bool BuiltInCardAvailable() { return false; }

std::string StartBuiltInCard(std::string&, std::string& error) {
  error = "this zorvo-host was built without the simulated card; use --reader NAME";
  return {};
}

}  // namespace zorvo::host
