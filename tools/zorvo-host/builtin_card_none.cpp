/*
 * Built-in card functions for builds without the simulator: each reports absence or an empty
 * result, and StartBuiltInCard fails with a message telling the user to pass --reader.
 */
#include "builtin_card.h"

namespace zorvo::host {

bool BuiltInCardAvailable() { return false; }

std::vector<std::string> BuiltInProfiles() { return {}; }

bool KnownProfile(const std::string&) { return false; }

std::string StartBuiltInCard(std::string&, std::string& error) {
  error = "this zorvo-host was built without the simulated card; use --reader NAME";
  return {};
}

BuiltInContent BuiltInCardContent() { return {}; }

bool InstallTransmitObserver(TransmitCallback) { return false; }

}  // namespace zorvo::host
