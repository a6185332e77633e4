/*
 * Backs the built-in card with the simulator. StartBuiltInCard builds a SimCard from a named
 * profile, puts it behind a simulated PC/SC reader and records the profile in g_profile, which
 * BuiltInCardContent later reads to report the certificates that profile put on the card. Names
 * that FindProfile does not know are tried through ApplyProfile on a default SimCard; such cards
 * leave g_profile null, so their content is reported as not known. InstallTransmitObserver hands
 * the callback straight to the simulator's router and always reports success.
 */
#include <memory>

#include "builtin_card.h"
#include "sim/pcsc_router.h"
#include "sim/profiles.h"
#include "sim/profiles/profiles.h"
#include "sim/sim_card.h"

namespace zorvo::host {
namespace {

// Written by StartBuiltInCard and read by BuiltInCardContent, so the reported content always
// follows the most recent start.
const sim::CardProfile* g_profile = nullptr;  // the built-in card's, null for blank

}  // namespace

bool BuiltInCardAvailable() { return true; }

std::vector<std::string> BuiltInProfiles() {
  std::vector<std::string> out;
  for (const sim::CardProfile& profile : sim::AllProfiles()) {
    const sim::AppletVersion& v = profile.config.version;
    out.push_back(profile.name + " (applet " + std::to_string(v.major) + "." +
                  std::to_string(v.minor) + "." + std::to_string(v.build) +
                  "): " + profile.description);
  }
  // blank does not come from AllProfiles, so it is added by hand here and accepted by name in
  // KnownProfile.
  out.emplace_back("blank: a Zorvo card with an empty PKCS#15 application and the standard PINs");
  return out;
}

bool KnownProfile(const std::string& name) {
  return name == "blank" || sim::FindProfile(name) != nullptr;
}

std::string StartBuiltInCard(std::string& profile, std::string& error) {
  // The caller's string is written back, so it can show which profile was actually used.
  if (profile.empty()) profile = kDefaultProfile;
  std::shared_ptr<sim::SimCard> card;
  g_profile = sim::FindProfile(profile);
  if (g_profile != nullptr) {
    card = sim::MakeProfileCard(*g_profile);
    if (!card) {
      error = "the card profile \"" + profile + "\" could not be built";
      return {};
    }
  } else {
    card = std::make_shared<sim::SimCard>();
    if (!sim::ApplyProfile(profile, *card)) {
      error = "unknown card profile \"" + profile + "\" (zorvo-host profiles lists them)";
      return {};
    }
  }
  // Only the simulated reader: a real reader must be asked for with --reader.
  sim::SetPcscForwarding(false);
  std::string reader = sim::AddSimulatedReader(card, "Zorvo Built-in Card");
  if (reader.empty()) error = "the simulated reader could not be added";
  return reader;
}

BuiltInContent BuiltInCardContent() {
  BuiltInContent content;
  if (g_profile == nullptr) return content;
  content.known = true;
  content.hasPkcs15 = g_profile->hasPkcs15;
  // The profile's certificates come first and its trusted certificates after them, matching the
  // order promised in the header.
  for (const auto* list : {&g_profile->certificates, &g_profile->trustedCertificates}) {
    for (const sim::ProfileCert& cert : *list) content.certificates.push_back(cert.der);
  }
  return content;
}

bool InstallTransmitObserver(TransmitCallback callback) {
  sim::SetTransmitObserver(std::move(callback));
  return true;
}

}  // namespace zorvo::host
