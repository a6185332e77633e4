#pragma once
// The built-in simulated card zorvo-host uses when no --reader is given. With the
// simulator linked in (sim/, PC/SC router, card profiles), the card sits behind a
// reader of its own and the library reaches it through the same SCard* calls as a
// real card.
#include <functional>
#include <string>
#include <vector>
#include "runtime/bytes.h"

namespace zorvo::host {

inline constexpr const char* kDefaultProfile = "zorvo-4.5";

bool BuiltInCardAvailable();
// "name: description" lines of every profile the built-in card can carry.
std::vector<std::string> BuiltInProfiles();
bool KnownProfile(const std::string& name);
// Puts a simulated card filled with `profile` behind a reader (an empty name is set
// to the default profile). Returns the reader's name, or "" with `error`.
std::string StartBuiltInCard(std::string& profile, std::string& error);

// What the built-in card's profile puts on the card, for checking the library's
// answers against data it never touched.
struct BuiltInContent {
  bool known = false;                // false: blank, or no built-in card
  bool hasPkcs15 = false;
  std::vector<Bytes> certificates;   // DER of every certificate (CDF, then trusted)
};
BuiltInContent BuiltInCardContent();

// Sees every SCardTransmit of this process (the tool's and the library's); null
// removes it. False when this build cannot see them.
using TransmitCallback = std::function<void(ByteView command, ByteView answer, long result)>;
bool InstallTransmitObserver(TransmitCallback callback);

}  // namespace zorvo::host
