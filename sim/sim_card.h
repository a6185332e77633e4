#pragma once
// A software Zorvo card: the applet's ISO 7816-4 command set over a file system
// under MF 3F 00, PIN objects with retry counters, key files with real RSA and EC
// keys, command chaining and GET RESPONSE, a change counter, and fault injection.
//
// Process() takes one short command APDU (T=1) and returns data || SW1 SW2, or
// nothing at all while the card is out of the reader.
//
// Security attributes (3 bytes per file, card-defined): byte 0 high nibble = read,
// byte 0 low nibble = update (for a DF: create inside it; for a key file: load or
// generate the key), byte 1 high nibble = delete, byte 1 low nibble = use of a key
// (security environment, signature, decipher, key agreement). Nibble 0 = always,
// F = never, n = PIN reference n verified.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "runtime/bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zorvo::sim {

using Access = std::array<uint8_t, 3>;

inline constexpr uint8_t kTypeEf = 0x01;
inline constexpr uint8_t kTypeRsaKey = 0x11;
inline constexpr uint8_t kTypeSecretKey = 0x19;
inline constexpr uint8_t kTypeEcKey = 0x22;
inline constexpr uint8_t kTypeSecretKey2 = 0x29;
inline constexpr uint8_t kTypeDf = 0x38;

inline constexpr uint8_t kAdminReference = 3;

struct AppletVersion {
  uint8_t major = 4;
  uint8_t minor = 5;
  uint8_t build = 0;
  bool AtLeast(uint8_t maj, uint8_t min, uint8_t bld = 0) const {
    if (major != maj) return major > maj;
    if (minor != min) return minor > min;
    return build >= bld;
  }
};

// The answer to GET DATA 01 AA: byte 0, then W1..W5 big-endian.
struct Capabilities {
  uint8_t byte0 = 0x01;
  uint16_t w1 = 0x0008;  // bit 3: EC keys
  uint16_t w2 = 4096;    // largest RSA key, bits
  uint16_t w3 = 0;
  uint16_t w4 = 0;
  uint16_t w5 = 521;     // largest EC key, bits
};

struct SimConfig {
  AppletVersion version;
  std::string appletText = "Zorvo";  // up to 5 characters
  std::array<uint8_t, 10> serial = {0x5A, 0x4F, 0x52, 0x56, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  uint16_t changeCounter = 0;
  // Unset: applets from 4.0 answer with the defaults above, older ones refuse (6A88).
  std::optional<Capabilities> capabilities;
  Bytes atr;  // empty: DefaultAtr()
  uint32_t memory = 64 * 1024;  // bytes for files and keys
  // GET DATA 01 86 and EC key generation answer 86 L 04||X||Y (else the bare point).
  bool ecPointTag = true;
  uint16_t extraSecurityStatus = 0;  // ORed into GET DATA 01 AC
};

// A PIN object. Plain PINs hold up to 8 bytes and are compared zero-padded to 8;
// a challenge-response PIN holds a 24-byte key (see ChallengeResponse()).
struct PinSpec {
  uint8_t reference = 1;
  Bytes value;
  bool challengeResponse = false;
  uint8_t maxTries = 3;  // 1..15
  std::optional<uint8_t> triesLeft;
  uint8_t unblockReference = 0;  // the PUK's reference; 0: none
  bool adminMayUnblock = false;  // reference 3 verified may unblock without a PUK
  // Bit (r - 1): while reference r is verified, a new value may be set without the old one.
  uint16_t changeWithoutOld = 0;
  uint8_t minLength = 4;
  uint8_t maxLength = 8;
};

struct Exchange {
  Bytes command;
  Bytes response;  // empty: the card did not answer (removed)
};

class SimCard {
 public:
  explicit SimCard(SimConfig config = {});
  ~SimCard();
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  // --- the card in the reader ---
  Bytes Process(ByteView apdu);
  Bytes Atr() const;
  static Bytes DefaultAtr();
  // Warm reset: security status, environment, selection, pending chains and answers.
  void Reset();
  bool Present() const;
  void Remove();
  void Insert();  // also resets
  // Counts insertions and resets, so a reader can tell stale connections.
  uint64_t InsertionCount() const;
  uint64_t ResetCount() const;

  // --- configuration ---
  AppletVersion Version() const;
  void SetVersion(AppletVersion version);
  void SetCapabilities(std::optional<Capabilities> capabilities);
  void SetSerial(const std::array<uint8_t, 10>& serial);
  void SetAtr(ByteView atr);
  uint16_t ChangeCounter() const;
  void SetChangeCounter(uint16_t value);
  uint32_t FreeMemory() const;

  // --- content (paths from the MF, with or without 3F 00; empty = MF) ---
  bool CreateDf(ByteView parent, uint16_t fid, Access access, std::string_view name = {},
                uint16_t proprietary = 0);
  // size 0: the content's length. The content is zero-filled up to size.
  bool CreateEf(ByteView parent, uint16_t fid, ByteView content, Access access,
                uint16_t proprietary = 0, uint32_t size = 0);
  bool CreateKeyFile(ByteView parent, uint16_t fid, uint8_t type, uint32_t bits, Access access);
  bool Delete(ByteView path);
  bool SetContent(ByteView path, ByteView content);  // the EF takes the content's size
  std::optional<Bytes> Content(ByteView path) const;
  bool Exists(ByteView path) const;
  std::optional<Access> AccessOf(ByteView path) const;

  bool GenerateKey(ByteView path);                       // RSA with e = 65537, or EC
  bool LoadKeyPem(ByteView path, std::string_view pem);  // private key in PEM
  Bytes PublicKeyDer(ByteView path) const;               // SubjectPublicKeyInfo
  // The key of a key file, for checking results (owned by the card; null if none).
  EVP_PKEY* Key(ByteView path) const;

  void AddPin(const PinSpec& pin);
  std::optional<uint8_t> TriesLeft(uint8_t reference) const;
  bool Verified(uint8_t reference) const;

  // --- fault injection (counted in commands from now; 1 = the next one) ---
  // The card answers `count` more commands, then leaves the reader.
  void RemoveAfter(uint64_t count);
  // The n-th command from now is not executed; `raw` is its whole answer.
  void AnswerWith(uint64_t n, Bytes raw);
  // The next UPDATE BINARY writes the first half of its data, then the card leaves
  // the reader without answering; the change counter stays as it was.
  void TearNextWrite();
  void ClearFaults();
  uint64_t CommandCount() const;

  // --- exchange trace (off by default) ---
  void SetTracing(bool on);
  std::vector<Exchange> Trace() const;
  void ClearTrace();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Path helpers: Path({0x3F00, 0x5015, 0x4B01}) -> 3F 00 50 15 4B 01.
Bytes Path(std::initializer_list<uint16_t> fids);

}  // namespace zorvo::sim
