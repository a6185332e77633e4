#pragma once
// The container map the host sees as "mscp/cmapfile": the card's private keys as
// numbered key containers, matched to the records the host last wrote (kept on the
// card in EF AC C0), named, and given certificate file names (kxcNN / kscNN).
//
// The algorithm works on plain facts about the keys (ContainerKey), so that it does
// not depend on how the PKCS#15 structure is held; GenerateContainerMapFile in
// "mdfs/pkcs15_files.h" feeds it from the structure and the card.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "runtime/bytes.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

inline constexpr size_t kContainerCount = 10;  // MAX_KEY_CONTAINERS
inline constexpr size_t kContainerRecordSize = sizeof(CONTAINER_MAP_RECORD);
inline constexpr size_t kContainerMapSize = kContainerCount * kContainerRecordSize;  // 860
inline constexpr uint8_t kContainerValid = 0x01;
inline constexpr uint8_t kContainerDefault = 0x02;
inline constexpr size_t kContainerNameLength = 39;

// "1.3.6.1.4.1.311.20.2.2"
inline constexpr const char* kSmartCardLogonOid = "1.3.6.1.4.1.311.20.2.2";

// The container index a label names: "[kx" / "[ks" ("[kxc" / "[ksc" for certificate
// labels) followed by two decimal digits. -1 when there is none or it is not 0 to 9.
int GetContainerIndexFromLabel(const std::string& label, bool certificateMarker);

enum class KeyMaterial { kRsaModulus, kEcX, kUnknown };

// The container name: the first 39 hex digits (upper case) of
// SHA-1(serial || public material). An unknown key type hashes the serial alone.
// Empty when hashing fails.
std::u16string GetCmapIdentifier(ByteView serial, KeyMaterial kind, ByteView material);

// What the default-container choice needs of a key's certificate.
struct CertificateFacts {
  bool parsed = false;
  std::string upn;
  std::vector<std::string> enhancedKeyUsages;
  std::string label;  // for the log
};

// One private key, in PrKDF order.
struct ContainerKey {
  std::string label;
  uint32_t keySpec = 0;
  uint32_t keySize = 0;
  KeyMaterial materialKind = KeyMaterial::kUnknown;
  Bytes material;
  bool hasCertificate = false;
  std::string certificateLabel;
  // Reads the associated certificate when the default-container test needs it.
  std::function<CertificateFacts()> loadCertificate;

  // Results.
  int containerIndex = -1;
  std::string certificateFileName;  // "" when no certificate or no container
};

// A signature key (AT_SIGNATURE, AT_ECDSA_P256/384/521); any other is an exchange key.
bool IsSignatureKeySpec(uint32_t keySpec);

// The context's image of the map and its cardcf freshness words.
struct ContainerMapImage {
  uint8_t* records = nullptr;  // kContainerMapSize bytes
  uint32_t* size = nullptr;    // bytes of cmapfile shown to the host
  CARD_CACHE_FILE_FORMAT* freshness = nullptr;
};

struct ContainerMapInput {
  Bytes serial;        // the applet's 10-byte serial
  bool storedRead = false;
  Bytes stored;        // content of EF AC C0 when storedRead
  // The computer's DNS domain; false when unknown (then no domain match).
  std::function<bool(std::string&)> computerDomain;
};

// Rebuilds the image and each key's containerIndex / certificateFileName.
void BuildContainerMap(std::vector<ContainerKey>& keys, const ContainerMapInput& input,
                       ContainerMapImage image);

}  // namespace zorvo
