/*
 * Builds the simulator's named card profiles. AddStandardPins installs the PIN objects, taking
 * their values from one shared DefaultSecrets instance, and AddPkcs15Df creates the PKCS#15
 * application DF. ApplyProfile looks a name up in the kProfiles table and runs that entry's
 * builder on the given card. ProfileNames reads the same table, so an entry added there is both
 * selectable and listed.
 */
#include "sim/profiles.h"

namespace zorvo::sim {
namespace {

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// PINs are added first and are not checked; the result is that of CreateDf alone.
bool BuildBlank(SimCard& card) {
  AddStandardPins(card);
  return AddPkcs15Df(card);
}

struct Profile {
  const char* name;
  bool (*build)(SimCard&);
};

const Profile kProfiles[] = {
    {"blank", BuildBlank},
};

}  // namespace

const StandardSecrets& DefaultSecrets() {
  // A function-local static, built once on the first call and shared by every caller.
  static const StandardSecrets secrets;
  return secrets;
}

void AddStandardPins(SimCard& card) {
  const StandardSecrets& s = DefaultSecrets();
  PinSpec user;
  user.reference = 1;
  user.value = ToBytes(s.userPin);
  user.unblockReference = 5;
  user.adminMayUnblock = true;
  card.AddPin(user);

  PinSpec signature;
  signature.reference = 2;
  signature.value = ToBytes(s.signaturePin);
  signature.unblockReference = 6;
  signature.adminMayUnblock = true;
  signature.changeWithoutOld = 0x0001;  // PIN 1 verified
  card.AddPin(signature);

  PinSpec admin;
  admin.reference = kAdminReference;
  admin.value = s.adminKey;
  admin.challengeResponse = true;
  admin.maxTries = 5;
  admin.unblockReference = 7;
  admin.minLength = 24;
  admin.maxLength = 24;
  card.AddPin(admin);

  // PUK references 5, 6 and 7 match the unblockReference values set above, so each PUK unblocks
  // the PIN that names it.
  const std::pair<uint8_t, const std::string*> puks[] = {
      {5, &s.userPuk}, {6, &s.signaturePuk}, {7, &s.adminPuk}};
  for (const auto& [reference, value] : puks) {
    PinSpec puk;
    puk.reference = reference;
    puk.value = ToBytes(*value);
    puk.maxTries = 10;
    puk.minLength = 8;
    puk.maxLength = 8;
    card.AddPin(puk);
  }
}

bool AddPkcs15Df(SimCard& card) {
  // The AID holds zero bytes, so its length comes from sizeof minus the terminator rather than
  // strlen.
  static const char kAid[] = "\xA0\x00\x00\x00\x63PKCS-15";
  return card.CreateDf({}, kPkcs15Df, Access{0x01, 0xF0, 0x00},
                       std::string_view(kAid, sizeof kAid - 1));
}

bool ApplyProfile(std::string_view name, SimCard& card) {
  for (const Profile& profile : kProfiles) {
    // The match is exact and case-sensitive, and the first match wins. An unknown name leaves the
    // card untouched and returns false.
    if (name == profile.name) return profile.build(card);
  }
  return false;
}

std::vector<std::string> ProfileNames() {
  std::vector<std::string> names;
  for (const Profile& profile : kProfiles) names.emplace_back(profile.name);
  return names;
}

}  // namespace zorvo::sim
