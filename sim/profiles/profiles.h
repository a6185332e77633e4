#pragma once
// Card profiles: realistic Zorvo cards for the simulator, shared by tests,
// zorvo-host (--profile NAME) and zorvo-card-sim (--profile NAME).
//
// Each profile is a fixed card: applet version, serial, PINs, key files loaded
// with fixed test keys, certificates, data objects and the PKCS#15 application
// (DF 50 15) describing them. Everything a profile puts on the card is also
// described here, so tests can compare what the library reads with the
// profile's own data rather than with constants of their own.
//
// The PKCS#15 files are encoded with OpenSSL's ASN1_generate_nconf (or written
// as hex where they are meant to be malformed), independently of the library.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "sim/sim_card.h"

namespace zorvo::sim {

enum class ProfileId {
  Zorvo34,       // "zorvo-3.4"
  Zorvo35,       // "zorvo-3.5"
  Zorvo36,       // "zorvo-3.6"
  Zorvo372,      // "zorvo-3.7.2"
  Zorvo40,       // "zorvo-4.0"
  Zorvo45,       // "zorvo-4.5" (the default)
  Zorvo45Cr,     // "zorvo-4.5-cr"
  NoPkcs15,      // "no-pkcs15"
  Hostile,       // "hostile"
  HostileOdf,    // "hostile-odf"
};

// PKCS#15 KeyUsageFlags bits, as masks (bit n of the BIT STRING = 1 << n).
namespace usage {
inline constexpr uint16_t kEncrypt = 1u << 0;
inline constexpr uint16_t kDecrypt = 1u << 1;
inline constexpr uint16_t kSign = 1u << 2;
inline constexpr uint16_t kSignRecover = 1u << 3;
inline constexpr uint16_t kWrap = 1u << 4;
inline constexpr uint16_t kUnwrap = 1u << 5;
inline constexpr uint16_t kVerify = 1u << 6;
inline constexpr uint16_t kVerifyRecover = 1u << 7;
inline constexpr uint16_t kDerive = 1u << 8;
inline constexpr uint16_t kNonRepudiation = 1u << 9;
}  // namespace usage

enum class KeyKind { Rsa, Ec };

// A PIN of the card. `value` is the PIN as typed (the card pads it with 00 to
// 8 bytes), or the 24-byte key of a challenge-response PIN.
struct ProfilePin {
  uint8_t reference = 0;
  std::string label;     // AODF label; empty when the AODF does not describe it
  Bytes authId;          // AODF authId
  Bytes value;
  bool challengeResponse = false;  // AODF record is an AuthKey ([1])
  uint8_t unblockReference = 0;    // the PUK's reference, 0 for none
  uint8_t maxTries = 3;
  bool adminMayUnblock = false;    // GET DATA PIN info byte 4 bit 0x10
  bool unblockingPin = false;      // a PUK (PIN flag unblockingPin)
  bool soPin = false;              // the administrator (PIN flag soPin)
  int userConsent = 0;             // CommonObjectAttributes userConsent, 0 absent
  uint16_t changeWithoutOld = 0;   // as PinSpec::changeWithoutOld
  uint8_t minLength = 4;
  uint8_t maxLength = 8;
};

struct ProfileKey {
  std::string label;
  Bytes id;               // PKCS#15 iD
  Bytes path;             // the key file's full path, 3F 00 50 15 4B nn
  KeyKind kind = KeyKind::Rsa;
  uint32_t bits = 0;      // modulus length or curve size
  uint16_t usage = 0;     // usage:: bits
  Bytes authId;           // the PIN that guards it
  uint8_t pinReference = 0;
  uint8_t keySpec = 0;    // the minidriver key specification it is meant to have
  std::string pem;        // the private key (test vector)
  int certificate = -1;   // index into `certificates`, -1 for none
};

struct ProfileCert {
  std::string label;
  Bytes id;
  Bytes path;             // 3F 00 50 15 43 nn
  Bytes der;              // the certificate
  Bytes fileContent;      // the file: the certificate, zero-padded on older applets
  bool authority = false;
};

struct ProfileDataObject {
  std::string application;
  std::string label;
  Bytes path;
  Bytes content;          // the file's content
  bool isPrivate = false;
  Bytes authId;
};

// A key file on the card. `pem` empty: the file holds no key (or a secret key
// the card never reveals).
struct ProfileKeyFile {
  Bytes path;
  uint8_t type = kTypeRsaKey;
  uint32_t bits = 0;
  Access access{};
  std::string pem;
};

// A DF the profile creates (DF 50 15 first).
struct ProfileDirectory {
  Bytes path;
  Access access{};
  Bytes name;             // DF name (the PKCS#15 application identifier for 50 15)
  uint16_t proprietary = 0;
};

// One transparent EF the profile writes. Directory files also list their
// records (each one DER element) in file order; `content` is the whole file,
// padding included.
struct ProfileFile {
  std::string name;       // "ODF", "TokenInfo", "PrKDF", "CDF", "TrustedCDF", "AODF",
                          // "DODF", "SKDF", "ContainerMap" (AC C0), "CardCF" (AC CF),
                          // or "EF xxxx" for certificate and data object files
  Bytes path;             // full path from the MF
  Bytes content;
  std::vector<Bytes> records;
  Access access{};
  uint16_t proprietary = 0;
};

struct CardProfile {
  ProfileId id{};
  std::string name;
  std::string description;
  SimConfig config;       // version, serial, capabilities, change counter
  bool hasPkcs15 = false;
  bool hostile = false;   // content is deliberately malformed
  std::string tokenLabel;
  std::vector<ProfilePin> pins;
  std::vector<ProfileKey> keys;               // PrKDF order
  std::vector<ProfileCert> certificates;      // CDF order
  std::vector<ProfileCert> trustedCertificates;  // trusted CDF order
  std::vector<ProfileDataObject> dataObjects;    // DODF order
  std::vector<ProfileDirectory> directories;  // created in this order
  std::vector<ProfileKeyFile> keyFiles;
  std::vector<ProfileFile> files;             // every EF written, with its bytes
  bool valid = false;     // false if its content could not be built (a bug)

  const ProfileFile* File(std::string_view fileName) const;
  const ProfilePin* Pin(uint8_t reference) const;
  AppletVersion Version() const { return config.version; }
};

// Every profile, in ProfileId order; built once, on first use.
std::span<const CardProfile> AllProfiles();
const CardProfile& GetProfile(ProfileId id);
const CardProfile* FindProfile(std::string_view name);
const CardProfile& DefaultProfile();
// "zorvo-3.4 (applet 3.4.0): description" lines, for --help texts.
std::string ProfileListText();

// Puts the profile on a card: applet version, serial, capabilities, change
// counter, PINs and content. The card must not hold DF 50 15 yet; false when
// it does, when a file cannot be created, or when the name is unknown.
bool BuildProfile(const CardProfile& profile, SimCard& card);
bool BuildProfile(ProfileId id, SimCard& card);
bool BuildProfile(std::string_view name, SimCard& card);
// A new card carrying the profile (its config, then its content).
std::unique_ptr<SimCard> MakeProfileCard(const CardProfile& profile);

}  // namespace zorvo::sim
