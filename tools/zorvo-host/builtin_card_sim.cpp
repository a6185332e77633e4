#include <memory>

#include "builtin_card.h"
#include "sim/pcsc_router.h"
#include "sim/profiles.h"
#include "sim/sim_card.h"

namespace zorvo::host {

bool BuiltInCardAvailable() { return true; }

std::string StartBuiltInCard(std::string& profile, std::string& error) {
  if (profile.empty()) {
    profile = "blank";
    for (const std::string& known : sim::ProfileNames()) {
      if (known == "demo" || (profile == "blank" && known != "blank")) profile = known;
    }
  }
  const std::string& name = profile;
  auto card = std::make_shared<sim::SimCard>();
  if (!sim::ApplyProfile(name, *card)) {
    error = "unknown card profile \"" + name + "\"";
    return {};
  }
  // Only the simulated reader: a real reader must be asked for with --reader.
  sim::SetPcscForwarding(false);
  std::string reader = sim::AddSimulatedReader(card, "Zorvo Built-in Card");
  if (reader.empty()) error = "the simulated reader could not be added";
  return reader;
}

}  // namespace zorvo::host
