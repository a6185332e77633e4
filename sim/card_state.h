#pragma once
// Inside of the simulated card: the file tree, the PIN objects, the security
// environment and the command handlers, shared by the command source files.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include "sim/key_slot.h"
#include "sim/sim_card.h"

namespace zorvo::sim {

inline constexpr uint16_t kSwOk = 0x9000;
inline constexpr uint16_t kSwEndOfFile = 0x6282;
inline constexpr uint16_t kSwWrongLength = 0x6700;
inline constexpr uint16_t kSwIncompatible = 0x6981;
inline constexpr uint16_t kSwSecurity = 0x6982;
inline constexpr uint16_t kSwBlocked = 0x6983;
inline constexpr uint16_t kSwConditions = 0x6985;
inline constexpr uint16_t kSwNoCurrentEf = 0x6986;
inline constexpr uint16_t kSwWrongData = 0x6A80;
inline constexpr uint16_t kSwFileNotFound = 0x6A82;
inline constexpr uint16_t kSwRecordNotFound = 0x6A83;
inline constexpr uint16_t kSwNoMemory = 0x6A84;
inline constexpr uint16_t kSwWrongP1P2 = 0x6A86;
inline constexpr uint16_t kSwLcInconsistent = 0x6A87;
inline constexpr uint16_t kSwDataNotFound = 0x6A88;
inline constexpr uint16_t kSwFileExists = 0x6A89;
inline constexpr uint16_t kSwOffset = 0x6B00;
inline constexpr uint16_t kSwInsNotSupported = 0x6D00;
inline constexpr uint16_t kSwClaNotSupported = 0x6E00;

// Largest EF; READ/UPDATE BINARY offsets have 15 bits.
inline constexpr uint32_t kMaxFileSize = 0x7FFF;
// Bytes each file costs beyond its content.
inline constexpr uint32_t kFileOverhead = 32;

struct Node {
  uint16_t fid = 0;
  uint8_t type = kTypeEf;
  Bytes data;             // EF content; its size is the file size
  uint32_t keyBits = 0;   // key files
  Access access{};
  uint16_t proprietary = 0;
  uint8_t lifeCycle = 0x05;
  Bytes dfName;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  std::unique_ptr<KeySlot> key;

  bool IsDf() const { return type == kTypeDf; }
  bool IsKeyFile() const {
    return type == kTypeRsaKey || type == kTypeEcKey || type == kTypeSecretKey ||
           type == kTypeSecretKey2;
  }
  uint32_t Cost() const;
};

struct PinState {
  PinSpec spec;
  uint8_t tries = 0;
  bool verified = false;
};

struct Command {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  std::optional<size_t> le;  // 1..256
};

struct Reply {
  uint16_t sw = kSwOk;
  Bytes data;
  bool mute = false;  // the card left the reader while executing
  Reply() = default;
  Reply(uint16_t s) : sw(s) {}  // NOLINT: a bare status word is a reply
  Reply(uint16_t s, Bytes d) : sw(s), data(std::move(d)) {}
};

struct SecurityEnvironment {
  uint8_t tmpl = 0;  // B6, B8, A4; 0 = restored
  uint8_t algorithm = 0;
  uint16_t keyFid = 0;
};

struct SimCard::State {
  mutable std::mutex mutex;
  SimConfig config;
  std::unique_ptr<Node> mf;
  Node* current = nullptr;
  std::map<uint8_t, PinState> pins;
  SecurityEnvironment environment;

  bool present = true;
  uint64_t insertions = 0;
  uint64_t resets = 0;

  // Command chaining and long answers.
  bool chaining = false;
  uint8_t chainIns = 0, chainP1 = 0, chainP2 = 0;
  Bytes chainData;
  Bytes pendingAnswer;
  bool answerPending = false;
  // GET CHALLENGE bound to a PIN reference, consumed by the next VERIFY/CHANGE of it.
  uint8_t challengeReference = 0;
  Bytes challenge;
  // First half of a two-part PSO DECIPHER (indicator 81).
  std::optional<Bytes> decipherFirst;

  // Faults.
  uint64_t commands = 0;
  std::optional<uint64_t> removeAt;  // command number at which the card is gone
  std::map<uint64_t, Bytes> injected;
  bool tearNextWrite = false;

  bool tracing = false;
  std::vector<Exchange> trace;

  // --- helpers ---
  void WarmReset();
  void Changed() { config.changeCounter = static_cast<uint16_t>(config.changeCounter + 1); }
  uint32_t UsedMemory() const;
  uint32_t FreeMemory() const;
  Node* CurrentDf() const { return current->IsDf() ? current : current->parent; }
  Node* ResolvePath(ByteView path, Node* start = nullptr) const;  // nullptr start: MF
  Node* FindKeyFile(uint16_t fid) const;
  bool Allowed(uint8_t nibble) const;
  uint16_t SecurityStatusWord() const;
  bool SupportsEcBits(uint32_t bits) const;
  uint32_t MaxRsaBits() const;
  std::optional<Capabilities> EffectiveCapabilities() const;
  bool Growable(const Node& node) const;
  uint16_t CheckNewFile(const Node& parent, const Node& file) const;
  void Detach(Node* node);

  Bytes Execute(ByteView apdu);
  Reply Dispatch(const Command& command);

  // Files (fs_commands.cpp).
  Reply Select(const Command& c);
  Reply ReadBinary(const Command& c);
  Reply UpdateBinary(const Command& c);
  Reply CreateFile(const Command& c);
  Reply DeleteFile(const Command& c);
  Reply ListFiles(const Command& c);
  Bytes Fci(const Node& node) const;

  // Applet data (sim_card.cpp).
  Reply GetData(const Command& c);

  // PINs (pin_commands.cpp).
  Reply Verify(const Command& c);
  Reply ChangeReferenceData(const Command& c);
  Reply ResetRetryCounter(const Command& c);
  Reply ResetSecurityStatus(const Command& c);
  Reply GetChallenge(const Command& c);
  Reply PinInfo(uint8_t reference) const;

  // Keys (key_commands.cpp).
  Reply ManageSecurityEnvironment(const Command& c);
  Reply PerformSecurityOperation(const Command& c);
  Reply GeneralAuthenticate(const Command& c);
  Reply GenerateKeyPair(const Command& c);
  Reply PutData(const Command& c);
  Reply KeyData(uint8_t p2) const;
};

// BER-TLV helpers for the card's templates.
void AppendTlv(Bytes& out, uint8_t tag, ByteView value);
// Reads one tag (one byte) and a short or 81/82 long-form length.
bool ReadTlv(ByteReader& reader, uint8_t& tag, ByteView& value);
void AppendU16(Bytes& out, uint16_t value);

}  // namespace zorvo::sim
