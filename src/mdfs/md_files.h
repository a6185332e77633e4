#pragma once
// The minidriver file system over the PKCS#15 structure and the card: the container
// map from the structure's keys, the cardcf image, the parameters object "priv_data",
// the fixed files, certificate and data-object files, and msroots.
//
// These functions take the pieces of the context they work on (the structure, the
// card, the container-map image, the cardcf state) rather than the context itself, so
// that this layer stays below the minidriver frame.
#include <cstdint>
#include <string>
#include <vector>
#include "card/response_status.h"
#include "mdfs/container_map.h"
#include "runtime/bytes.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

class PKCS15;
class ZorvoCard;
class CertObject;
class DataObject;
struct AppletInfo;

// --- container map ---

// Rebuilds the image and every key's container index and certificate file name.
// False without a structure or card, or when the applet information cannot be read
// (the image is then left as it was).
bool GenerateContainerMapFile(PKCS15* p15, ZorvoCard* card, ContainerMapImage image);
// True when every private key holds its public material (RSA modulus, EC X): a map
// built from keys lacking it could name their containers differently once it is read.
bool KeysHavePublicMaterial(const PKCS15& p15);

// --- cardcf ---

inline constexpr uint32_t kCardcfSize = 6;
inline const uint8_t kCardcfPath[4] = {0x50, 0x15, 0xAC, 0xCF};
inline const uint8_t kContainerMapPath[4] = {0x50, 0x15, 0xAC, 0xC0};

struct CardcfState {
  CARD_CACHE_FILE_FORMAT* image = nullptr;
  uint8_t* cardCacheFileRead = nullptr;
  uint16_t contextChangeCounter = 0;  // the counter the PKCS#15 loading saw last
  int32_t cacheMode = 0;
};

// The image from the card's copy (6 bytes, or 8 with the counter it was written
// under) and the applet's counter: when the card moved on since, both freshness
// words move on by the same (16-bit, wrapping) distance. False for a copy under 6 bytes.
bool ImageFromCardCopy(ByteView copy, uint16_t counter, CARD_CACHE_FILE_FORMAT& image);

// Refreshes the image from the card (never through the file caches) and sets
// cardCacheFileRead. True when the card's copy was found.
bool ReadCardCacheFile(ZorvoCard& card, CardcfState state);

// Freshness words still at 1 grow by the number of keys / certificates.
void SeedFreshness(const PKCS15& p15, CARD_CACHE_FILE_FORMAT& image);

// --- "priv_data" of application "zorvodrv" ---

struct MdParameters {
  uint32_t challengeLength = 16;
  uint32_t cardcfFormat = 1;
};
// Parses the object's content; fields it lacks keep their values. False when the
// content is not DER with a SEQUENCE root holding a [0] element.
bool ParseParameters(ByteView der, MdParameters& out);
// Defaults from the configuration, then the card's object. False when the object is
// missing or does not parse.
bool LoadParameters(PKCS15& p15, MdParameters& out);
// `settled` (optional) is false when the object exists but its file could not be read:
// asking again may give another answer.
bool GetChallengeLength(PKCS15& p15, uint32_t& out, bool* settled = nullptr);

// --- fixed files ---

// 16 bytes: the applet text (5 bytes, zero-filled), the serial, versionMajor.
Bytes CardIdFromApplet(const AppletInfo& applet);
// "mscp" and four zero bytes.
Bytes CardAppsContent();

// --- certificate and data-object files ---

std::string ToLowerName(const std::string& name);
// kxcNN / kscNN: what certificate objects can be named.
bool IsCertificateFileName(const std::string& name);
// The certificate's minidriver file name in the kxcNN / kscNN form (also from a
// "[kxcNN]" label marker), or "" when it has none.
std::string CertificateFileName(const CertObject& cert);
// The first certificate named `name` (lower case) whose file yields DER bytes.
bool ReadCertificateFile(PKCS15& p15, const std::string& name, Bytes& out,
                         CertObject** found = nullptr);

// The first data object of application "mscp" labelled `directory`:`file` (or `file`
// for the root, an empty directory); names compared in lower case.
DataObject* FindMdDataObject(PKCS15& p15, const std::string& directory, const std::string& file);
// The whole file of a data object. FileNotFound for a placeholder path.
ResponseStatus ReadDataObjectFile(ZorvoCard& card, DataObject& object, Bytes& out);
// A directory the host created: a DF child of DF 50 15 carrying the name.
// Success, FileNotFound when there is none, or the card's failure.
ResponseStatus FindHostDirectory(ZorvoCard& card, const std::string& directory);

// Names of a directory in CardEnumFiles order ("" = the root, "mscp", or a host
// directory); never an empty name or one the host could not ask for.
std::vector<std::string> DirectoryListing(PKCS15& p15, const std::string& directory,
                                          bool msrootsCompatibility);

// --- msroots ---

// The certificates of a certificates-only PKCS #7 (empty bytes: none). False when the
// bytes are not such a structure.
bool ExtractCertificatesFromPkcs7(ByteView der, std::vector<Bytes>& out);
// The PKCS #7 SignedData (no signers) of the trusted certificates, followed by those
// of `stored`. Empty when there are no trusted certificates.
bool BuildMsroots(PKCS15& p15, ByteView stored, Bytes& out);
// "mscp:msroots" content read when it has a real path, then BuildMsroots.
// FileNotFound when there is no object and nothing to build.
ResponseStatus ReadMsroots(PKCS15& p15, ZorvoCard& card, Bytes& out);

}  // namespace zorvo
