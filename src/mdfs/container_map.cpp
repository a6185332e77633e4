/*
 * Rebuilds the host's container map image from the private keys and the stored records. It starts
 * from the records read from the card, if any. A first pass walks keys and valid stored records
 * together in order and keeps a record where the key size fits. A second pass gives every other
 * key a free or labelled container, naming new records from a hash of the serial and key material.
 * Each mapped key with a certificate gets a "kxc" or "ksc" file name. Exchange keys also feed a
 * DefaultChoice, which decides the default flag. Last come the freshness seeds and the byte size
 * shown to the host.
 */
#include "mdfs/container_map.h"

#include <algorithm>
#include <cstring>

#include "runtime/digest.h"
#include "runtime/log.h"
#include "runtime/strings.h"

namespace zorvo {
namespace {

// The name fills bytes 0 to 79, so SetName clears exactly that range. Flags follow at 80, and the
// little-endian key-size words sit at 82 and 84.
constexpr size_t kFlagsOffset = 80;
constexpr size_t kSigSizeOffset = 82;
constexpr size_t kExchangeSizeOffset = 84;

// One record of the image, little-endian fields read and written by offset.
class Record {
 public:
  // Views record `index` in the flat image without copying. Callers keep index below
  // kContainerCount, and the image must hold kContainerMapSize bytes.
  Record(uint8_t* records, size_t index) : p_(records + index * kContainerRecordSize) {}
  uint8_t Flags() const { return p_[kFlagsOffset]; }
  void SetFlags(uint8_t flags) { p_[kFlagsOffset] = flags; }
  bool Valid() const { return (Flags() & kContainerValid) != 0; }
  uint16_t SigSize() const { return Word(kSigSizeOffset); }
  uint16_t ExchangeSize() const { return Word(kExchangeSizeOffset); }
  void SetSigSize(uint32_t bits) { SetWord(kSigSizeOffset, bits); }
  void SetExchangeSize(uint32_t bits) { SetWord(kExchangeSizeOffset, bits); }
  // Checks only the first UTF-16 unit, so any name whose first character is zero counts as empty.
  bool NameEmpty() const { return p_[0] == 0 && p_[1] == 0; }
  // Writes at most 39 units, low byte first. Bytes 78 and 79 always stay zero, so the name is
  // terminated. For example, 'A' becomes 41 00.
  void SetName(const std::u16string& name) {
    std::memset(p_, 0, kFlagsOffset);
    const size_t units = std::min(name.size(), kContainerNameLength);
    for (size_t i = 0; i < units; ++i) {
      p_[2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
      p_[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
  }

 private:
  uint16_t Word(size_t offset) const {
    return static_cast<uint16_t>(p_[offset] | (p_[offset + 1] << 8));
  }
  void SetWord(size_t offset, uint32_t value) {
    // Sizes above 16 bits are clamped rather than wrapped: 70000 bits is stored as 0xFFFF.
    const uint16_t word = value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
    p_[offset] = static_cast<uint8_t>(word & 0xFF);
    p_[offset + 1] = static_cast<uint8_t>(word >> 8);
  }
  uint8_t* p_;
};

// Indices passed here come from container slots or capped labels, so they are always 0 to 9.
std::string TwoDigits(int index) { return FormatDecimalPadded(index, 2); }

// What the default-container test keeps across the keys of one run.
struct DefaultChoice {
  // -1 until some exchange key is chosen; a later logon certificate can still overwrite it.
  int index = -1;
  bool logonFound = false;
  bool domainMatched = false;
  bool domainKnown = false;
  // The computer domain is asked for at most once per build, even when the answer is "unknown".
  bool domainAsked = false;
  std::string domain;
};

// A domain match claims the default only while nothing is chosen. A smart-card-logon certificate
// claims it over a domain match, and the last logon key seen wins. Once a domain has matched, only
// certificates in that same domain may claim by logon. Trace: key A matches the domain without
// logon, so A is chosen. Key B has logon but another domain, so it is skipped. Key C matches and
// has logon, so C is chosen.
void DefaultContainerTest(ContainerKey& key, int index, const ContainerMapInput& input,
                          DefaultChoice& choice) {
  if (!key.hasCertificate || !key.loadCertificate || index < 0) return;
  const CertificateFacts cert = key.loadCertificate();
  if (!cert.parsed) return;
  if (!choice.domainAsked) {
    choice.domainAsked = true;
    choice.domainKnown = input.computerDomain && input.computerDomain(choice.domain);
  }
  // Without a known computer domain no key is chosen, and the default later falls to the first
  // valid record.
  if (!choice.domainKnown) return;
  const size_t at = cert.upn.find('@');
  // The domain is the text after the first '@' of the UPN; a UPN without '@' gives an empty
  // domain.
  const std::string certDomain = at == std::string::npos ? std::string() : cert.upn.substr(at + 1);
  const bool equal = certDomain == choice.domain;
  if (equal && choice.index < 0 && !choice.logonFound) {
    choice.index = index;
    choice.domainMatched = true;
  }
  if (!choice.domainMatched || equal) {
    for (const std::string& oid : cert.enhancedKeyUsages) {
      if (oid != kSmartCardLogonOid) continue;
      choice.index = index;
      choice.logonFound = true;
      Log("Logon certificate was found!, cert label = %s", cert.label.c_str());
      Log("Logon key label: %s", key.label.c_str());
    }
  }
  Log("Domain name in certificate: %s, Computer domain name %s", certDomain.c_str(),
      choice.domain.c_str());
}

}  // namespace

bool IsSignatureKeySpec(uint32_t keySpec) {
  return keySpec == AT_SIGNATURE || keySpec == AT_ECDSA_P256 || keySpec == AT_ECDSA_P384 ||
         keySpec == AT_ECDSA_P521;
}

// The exchange marker is searched first, and only its first occurrence is checked. Example:
// "key[kx03]" gives 3 and "[kx12" gives -1. Without certificateMarker, "[kxc05" matches "[kx" and
// then fails on 'c', so it gives -1.
int GetContainerIndexFromLabel(const std::string& label, bool certificateMarker) {
  const char* exchange = certificateMarker ? "[kxc" : "[kx";
  const char* signature = certificateMarker ? "[ksc" : "[ks";
  size_t at = label.find(exchange);
  size_t markerLength = std::strlen(exchange);
  if (at == std::string::npos) {
    at = label.find(signature);
    markerLength = std::strlen(signature);
  }
  if (at == std::string::npos) return -1;
  const size_t digits = at + markerLength;
  if (digits + 2 > label.size()) return -1;
  const char tens = label[digits], ones = label[digits + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return -1;
  const int value = (tens - '0') * 10 + (ones - '0');
  // Containers are 0 to 9: anything else would index past the map.
  return value < static_cast<int>(kContainerCount) ? value : -1;
}

// SHA-1 yields 40 hex digits, cut to 39 so that SetName's terminator survives. Each hex character
// is ASCII, so widening it unit by unit gives the UTF-16 name.
std::u16string GetCmapIdentifier(ByteView serial, KeyMaterial kind, ByteView material) {
  Bytes input(serial.begin(), serial.end());
  if (kind == KeyMaterial::kUnknown) {
    Log("WARNING: MiniDriverUtils::GetCmapIdentifier - invalid key type!");
  } else {
    input.insert(input.end(), material.begin(), material.end());
  }
  Bytes digest;
  if (!Sha1Digest(input, digest) || digest.empty()) return {};
  const std::string hex = ToHexString(digest.data(), digest.size());
  return std::u16string(hex.begin(), hex.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(hex.size(), kContainerNameLength)));
}

// The outputs are reset first, so a key left unmapped ends with index -1 and no certificate file
// name.
void BuildContainerMap(std::vector<ContainerKey>& keys, const ContainerMapInput& input,
                       ContainerMapImage image) {
  uint8_t* records = image.records;
  for (ContainerKey& key : keys) {
    key.containerIndex = -1;
    key.certificateFileName.clear();
  }
  // Without a stored map every record starts zeroed, which means invalid and not default.
  std::memset(records, 0, kContainerMapSize);
  *image.size = 0;

  int validCount = 0;
  bool hadDefault = false;
  if (input.storedRead) {
    // A stored map shorter than 860 bytes leaves the remaining records zero; a longer one is cut.
    std::memcpy(records, input.stored.data(), std::min(input.stored.size(), kContainerMapSize));
    if (LogLevelHas(kLogDumpFiles)) LogHexDump("Container map record: ", records, kContainerMapSize);
    for (size_t r = 0; r < kContainerCount; ++r) {
      Record record(records, r);
      // hadDefault later keeps a stored default flag from being joined by a new one.
      if (record.Valid()) ++validCount;
      if ((record.Flags() & kContainerDefault) != 0) hadDefault = true;
    }
  }

  // Which container holds a key of each kind, so that no two keys share a slot.
  bool usedSig[kContainerCount] = {}, usedExchange[kContainerCount] = {};
  // Marks keys placed by the first pass, so the second pass only runs the default test on them.
  std::vector<bool> mapped(keys.size(), false);
  // Signature and exchange keys have separate occupancy, so one container may hold one key of each
  // kind.
  auto occupy = [&](ContainerKey& key, int index) {
    (IsSignatureKeySpec(key.keySpec) ? usedSig : usedExchange)[index] = true;
  };
  auto taken = [&](const ContainerKey& key, int index) {
    return (IsSignatureKeySpec(key.keySpec) ? usedSig : usedExchange)[index];
  };
  auto certificateIndex = [](const ContainerKey& key) {
    return key.hasCertificate ? GetContainerIndexFromLabel(key.certificateLabel, true) : -1;
  };

  // First pass: keys in order against the stored valid records in order.
  size_t r = 0;
  size_t matched = 0;
  // The record last claimed by each kind stops two consecutive keys of one kind from taking the
  // same record.
  int lastExchange = -1, lastSignature = -1;
  if (input.storedRead) {
    // r skips invalid records and is not advanced by a match, so the next key is compared with the
    // same record. Example: record 0 holds 2048-bit sizes for both kinds. An exchange key takes 0,
    // then a 2048-bit signature key also takes 0. A second signature key finds lastSignature == 0
    // and tries record 1.
    for (size_t k = 0; k < keys.size() && r < kContainerCount;) {
      if (!Record(records, r).Valid()) {
        ++r;
        continue;
      }
      ContainerKey& key = keys[k];
      const bool signature = IsSignatureKeySpec(key.keySpec);
      const int label = GetContainerIndexFromLabel(key.label, false);
      const int certLabel = certificateIndex(key);
      int& last = signature ? lastSignature : lastExchange;
      auto recordSize = [&](size_t index) {
        Record record(records, index);
        return signature ? record.SigSize() : record.ExchangeSize();
      };
      int index = -1;
      // A size mismatch leaves the key for the second pass, but k still advances while r stays.
      if (recordSize(r) == key.keySize) {
        if (label >= 0) {
          index = label;
          if (label != static_cast<int>(r)) {
            Log("lblCmapIndex != cmapIndex. Using key container index found from the key "
                "object's label.");
          }
          last = signature ? static_cast<int>(r) : label;
        } else if (static_cast<int>(r) != last) {
          index = static_cast<int>(r);
          last = index;
        } else if (r + 1 < kContainerCount && Record(records, r + 1).Valid() &&
                   recordSize(r + 1) == key.keySize) {
          // The record was claimed by the key before: the next one, if it fits.
          ++r;
          index = static_cast<int>(r);
          last = index;
        }
      }
      // A slot already held by a key of the same kind is not reused here; that key is placed by
      // the second pass instead.
      if (index >= 0 && !taken(key, index)) {
        key.containerIndex = index;
        occupy(key, index);
        mapped[k] = true;
        ++matched;
        if (key.hasCertificate) {
          // The certificate's own label index wins over the container index for the file name.
          key.certificateFileName =
              (signature ? "ksc" : "kxc") + TwoDigits(certLabel >= 0 ? certLabel : index);
          Log("Assigned minidriver file id for a certificate: %s. The container is already "
              "defined in cmapfile",
              key.certificateFileName.c_str());
        }
      }
      ++k;
    }
  }

  // Second pass: every key not matched gets a container; exchange keys compete for
  // the default container.
  size_t nextIndex = matched > 0 ? r + 1 : 0;
  // newlyMapped counts second-pass placements and becomes the containers freshness seed when that
  // word is zero.
  int newlyMapped = 0;
  DefaultChoice choice;
  // A container no key holds and no stored record describes.
  auto freeContainer = [&](size_t from) {
    // Scans all ten slots, wrapping from `from`: starting at 8 it tries 8, 9, 0, 1 and so on. A
    // slot counts as free only when no key of either kind holds it and its record is invalid.
    for (size_t step = 0; step < kContainerCount; ++step) {
      const size_t i = (from + step) % kContainerCount;
      if (!usedSig[i] && !usedExchange[i] && !Record(records, i).Valid()) return static_cast<int>(i);
    }
    return -1;
  };
  for (size_t k = 0; k < keys.size(); ++k) {
    ContainerKey& key = keys[k];
    const bool signature = IsSignatureKeySpec(key.keySpec);
    Log("Checking key #%d, keySpec = %d", static_cast<int>(k), static_cast<int>(key.keySpec));
    if (!key.hasCertificate) {
      Log("MiniDriverUtils::GenerateContainerMapFile: No certificate associated with this key.");
    }
    // Keys mapped by the first pass still compete for the default, using their first-pass index.
    if (mapped[k]) {
      if (!signature) DefaultContainerTest(key, key.containerIndex, input, choice);
      continue;
    }
    const int label = GetContainerIndexFromLabel(key.label, false);
    const int certLabel = certificateIndex(key);
    int index = -1;
    // Order of preference: the key's own label, then its certificate's label, then the running
    // nextIndex.
    if (label >= 0) {
      Log("Using container index from PKCS#15 key label");
      index = label;
    } else if (certLabel >= 0) {
      Log("No container index in key label, but index was found from an associated "
          "certificate. Using container index from certificate");
      index = certLabel;
    } else if (nextIndex < kContainerCount) {
      index = static_cast<int>(nextIndex);
    }
    // Taken by another key of this kind, or past the last container: the next
    // container that is entirely free instead, so that no key is mapped twice.
    if (index < 0 || taken(key, index)) {
      index = freeContainer(nextIndex < kContainerCount ? nextIndex : 0);
    }
    // All ten containers are in use: the key keeps index -1 and gets no certificate file name.
    if (index < 0) {
      Log("MAX_KEY_CONTAINERS exceeded");
      continue;
    }
    Record record(records, static_cast<size_t>(index));
    // A record that already has a name, such as a stored one reached through a label, keeps it;
    // only the valid flag is added.
    if (record.NameEmpty()) {
      Log("Key number %d has not GUID in the cmap file. A guid was generated for the key. "
          "CMap record index = %d",
          static_cast<int>(k), index);
      record.SetName(GetCmapIdentifier(input.serial, key.materialKind, key.material));
      record.SetFlags(kContainerValid);
    } else {
      record.SetFlags(static_cast<uint8_t>(record.Flags() | kContainerValid));
    }
    // validCount may count a record twice here; it is only tested for being above zero.
    ++validCount;
    ++newlyMapped;
    key.containerIndex = index;
    occupy(key, index);
    if (signature) {
      record.SetSigSize(key.keySize);
    } else {
      record.SetExchangeSize(key.keySize);
    }
    if (key.hasCertificate) {
      if (certLabel >= 0 && certLabel != index) {
        Log("WARNING: Key container index is different in the key's label and its associated "
            "cert's label");
      }
      key.certificateFileName =
          (signature ? "ksc" : "kxc") + TwoDigits(certLabel != -1 ? certLabel : index);
      Log(signature ? "Assigned minidriver file id for a certificate: %s. KeySpec of the "
                      "associated key: AT_SIGNATURE."
                    : "Assigned minidriver file id for a certificate: %s. KeySpec of the "
                      "associated key: AT_KEYEXCHANGE.",
          key.certificateFileName.c_str());
    }
    if (!signature) DefaultContainerTest(key, index, input, choice);
    // nextIndex advances for every placed key, including ones placed by label.
    ++nextIndex;
  }

  // Freshness seeds, the default bit and the size shown to the host.
  if (image.freshness != nullptr) {
    // Only zero freshness words are seeded; nonzero ones are left as the host set them.
    if (image.freshness->wContainersFreshness == 0) {
      image.freshness->wContainersFreshness = static_cast<WORD>(newlyMapped);
    }
    if (image.freshness->wFilesFreshness == 0 && validCount > 0) {
      image.freshness->wFilesFreshness = 1;
    }
  }
  // The shown size runs to the last valid record, gaps included. With lastValid 2, three 86-byte
  // records give 258 bytes.
  int lastValid = -1, firstValid = -1;
  for (size_t i = 0; i < kContainerCount; ++i) {
    if (!Record(records, i).Valid()) continue;
    if (firstValid < 0) firstValid = static_cast<int>(i);
    lastValid = static_cast<int>(i);
  }
  int defaultIndex = choice.index;
  // With no keys, or when a stored record was already default, no default flag is set here.
  if (!keys.empty() && !hadDefault) {
    // Only a container that exists can be the default one.
    if (defaultIndex < 0 || !Record(records, static_cast<size_t>(defaultIndex)).Valid()) {
      defaultIndex = firstValid;
    }
    if (defaultIndex >= 0) {
      Record record(records, static_cast<size_t>(defaultIndex));
      record.SetFlags(static_cast<uint8_t>(record.Flags() | kContainerDefault));
    }
  }
  *image.size = lastValid < 0 ? 0 : static_cast<uint32_t>(static_cast<size_t>(lastValid + 1) * kContainerRecordSize);
  Log("Default key container index=%d", defaultIndex);
}

}  // namespace zorvo
