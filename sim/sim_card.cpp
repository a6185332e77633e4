/*
 * Simulates a smart card that answers short APDUs from a file tree held in memory. SimCard is a
 * thin front: each method that touches the state takes its mutex and forwards to State. Process
 * passes each command through Execute, which applies injected faults, then ParseCommand and
 * Dispatch, which handles chaining and GET RESPONSE and routes the instruction to its handler.
 * State keeps the MF-rooted tree, the selected node, PIN states, the security environment, pending
 * chained data and long answers, and fault and trace settings. CreateDf, CreateEf and
 * CreateKeyFile add nodes through AddChild under CheckNewFile's rules and memory accounting.
 */
#include "sim/sim_card.h"

#include <algorithm>
#include "sim/card_state.h"

namespace zorvo::sim {

// ---------------------------------------------------------------- helpers

void AppendU16(Bytes& out, uint16_t value) {
  // Big-endian: 0x6A82 appends 6A, then 82.
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Lengths below 0x80 take one byte, lengths up to 0xFF are written as 81 nn, and longer ones as 82
// hh ll; a 200-byte value gets the length 81 C8.
void AppendTlv(Bytes& out, uint8_t tag, ByteView value) {
  out.push_back(tag);
  if (value.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (value.size() <= 0xFF) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(0x82);
    AppendU16(out, static_cast<uint16_t>(value.size()));
  }
  out.insert(out.end(), value.begin(), value.end());
}

// Reads a one-byte tag and a length in the forms AppendTlv writes. Length bytes 0x83 and up are
// refused, and false also comes back when the reader runs out before the value ends.
bool ReadTlv(ByteReader& reader, uint8_t& tag, ByteView& value) {
  uint8_t first = 0;
  if (!reader.ReadU8(tag) || !reader.ReadU8(first)) return false;
  size_t length = first;
  if (first == 0x81) {
    uint8_t b = 0;
    if (!reader.ReadU8(b)) return false;
    length = b;
  } else if (first == 0x82) {
    uint16_t w = 0;
    if (!reader.ReadU16(w)) return false;
    length = w;
  } else if (first > 0x80) {
    return false;
  }
  return reader.ReadBytes(length, value);
}

// Each FID is appended big-endian, so Path({0x3F00, 0x5015}) is 3F 00 50 15.
Bytes Path(std::initializer_list<uint16_t> fids) {
  Bytes out;
  for (uint16_t fid : fids) AppendU16(out, fid);
  return out;
}

// Memory charged for the node and its subtree: a fixed overhead per node, the data bytes of an EF,
// and three times the key's byte length for key files. A 2048-bit key adds 256 × 3 = 768.
uint32_t Node::Cost() const {
  uint32_t cost = kFileOverhead;
  if (type == kTypeEf) cost += static_cast<uint32_t>(data.size());
  if (IsKeyFile()) cost += (keyBits + 7) / 8 * 3;
  for (const auto& child : children) cost += child->Cost();
  return cost;
}

namespace {

// Parses short APDUs only: 4 bytes carry no data or Le, 5 bytes carry Le alone, and longer ones
// carry Lc, data and an optional Le, where 00 means 256. For 00 A4 00 00 02 3F 00 the size is 5 +
// Lc, so the data is 3F 00 and Le stays unset. Execute answers any other length with
// kSwWrongLength.
bool ParseCommand(ByteView apdu, Command& c) {
  if (apdu.size() < 4) return false;
  c.cla = apdu[0];
  c.ins = apdu[1];
  c.p1 = apdu[2];
  c.p2 = apdu[3];
  if (apdu.size() == 4) return true;
  if (apdu.size() == 5) {
    c.le = apdu[4] == 0 ? 256 : apdu[4];
    return true;
  }
  size_t lc = apdu[4];
  // An Lc of 00 here would begin an extended-length APDU, which is refused.
  if (lc == 0) return false;  // no extended lengths
  if (apdu.size() != 5 + lc && apdu.size() != 6 + lc) return false;
  c.data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<ptrdiff_t>(lc));
  if (apdu.size() == 6 + lc) c.le = apdu[5 + lc] == 0 ? 256 : apdu[5 + lc];
  return true;
}

// Chained commands may carry up to this much data in all.
constexpr size_t kMaxChainedData = 4096;

// 61xx, where xx is the number of bytes still waiting, or 00 when 256 or more remain: 44 left
// gives 612C, 300 left gives 6100.
uint16_t MoreDataSw(size_t remaining) {
  return static_cast<uint16_t>(0x6100 | (remaining >= 256 ? 0 : remaining));
}

}  // namespace

// ---------------------------------------------------------------- state

uint32_t SimCard::State::UsedMemory() const { return mf->Cost(); }

// Clamped at zero, so a tree that has grown past the configured memory does not wrap around.
uint32_t SimCard::State::FreeMemory() const {
  uint32_t used = UsedMemory();
  return config.memory > used ? config.memory - used : 0;
}

// Clears only session state: PIN verification, the security environment, chaining, a pending
// answer, the challenge and decipherFirst, and then selects the MF. Files, keys, PIN retry
// counters and the command, reset and insertion counts are kept.
void SimCard::State::WarmReset() {
  environment = {};
  for (auto& [reference, pin] : pins) pin.verified = false;
  chaining = false;
  chainData.clear();
  answerPending = false;
  pendingAnswer.clear();
  challengeReference = 0;
  challenge.clear();
  decipherFirst.reset();
  current = mf.get();
}

// Paths are whole FIDs, so an odd length fails. Without a start node the walk begins at the MF and
// skips a leading 3F 00; with one it is relative. An empty path returns the starting node, and a
// step through a non-DF or a missing FID gives null.
Node* SimCard::State::ResolvePath(ByteView path, Node* start) const {
  if (path.size() % 2 != 0) return nullptr;
  Node* node = start != nullptr ? start : mf.get();
  size_t i = 0;
  if (start == nullptr && path.size() >= 2 && path[0] == 0x3F && path[1] == 0x00) i = 2;
  for (; i < path.size(); i += 2) {
    uint16_t fid = static_cast<uint16_t>((path[i] << 8) | path[i + 1]);
    if (!node->IsDf()) return nullptr;
    Node* next = nullptr;
    for (const auto& child : node->children) {
      if (child->fid == fid) next = child.get();
    }
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node;
}

// Looks up key files by FID alone: first among the children of the current DF and each of its
// ancestors, then by a depth-first search of the whole tree. A nearer key file therefore wins over
// one elsewhere with the same FID.
Node* SimCard::State::FindKeyFile(uint16_t fid) const {
  // The current DF and its ancestors first, then anywhere on the card.
  for (Node* df = CurrentDf(); df != nullptr; df = df->parent) {
    for (const auto& child : df->children) {
      if (child->fid == fid && child->IsKeyFile()) return child.get();
    }
  }
  std::vector<Node*> stack{mf.get()};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    for (const auto& child : node->children) {
      if (child->fid == fid && child->IsKeyFile()) return child.get();
      if (child->IsDf()) stack.push_back(child.get());
    }
  }
  return nullptr;
}

// One access-condition nibble: 0 always allows, F never does, and any other value names a PIN
// reference that must currently be verified.
bool SimCard::State::Allowed(uint8_t nibble) const {
  if (nibble == 0x0) return true;
  if (nibble == 0xF) return false;
  auto it = pins.find(nibble);
  return it != pins.end() && it->second.verified;
}

// PIN reference n sets bit n−1, for references 1 to 16, on top of config.extraSecurityStatus;
// verified references 1 and 3 give 0x0005 when no extra bits are set.
uint16_t SimCard::State::SecurityStatusWord() const {
  uint16_t word = config.extraSecurityStatus;
  for (const auto& [reference, pin] : pins) {
    if (pin.verified && reference >= 1 && reference <= 16) {
      word = static_cast<uint16_t>(word | (1u << (reference - 1)));
    }
  }
  return word;
}

// Configured capabilities win; otherwise applets from 4.0 report default capabilities and older
// ones report none, which GET DATA 01 AA answers with kSwDataNotFound.
std::optional<Capabilities> SimCard::State::EffectiveCapabilities() const {
  if (config.capabilities) return config.capabilities;
  if (config.version.AtLeast(4, 0)) return Capabilities{};
  return std::nullopt;
}

// The size must be one CurveName knows. Applets below 3.6 take no EC keys. From 3.6 up to 4.0 only
// 256 bits is allowed, except on 3.7.2, which takes any known curve. From 4.0 on, w1 needs
// capability bit 0x0008 and bits may not exceed w5.
bool SimCard::State::SupportsEcBits(uint32_t bits) const {
  if (CurveName(bits) == nullptr) return false;
  const AppletVersion& v = config.version;
  if (!v.AtLeast(3, 6)) return false;
  if (!v.AtLeast(4, 0)) {
    return bits == 256 || (v.major == 3 && v.minor == 7 && v.build == 2);
  }
  auto caps = EffectiveCapabilities();
  return caps && (caps->w1 & 0x0008) != 0 && bits <= caps->w5;
}

// From 4.0 on, w2 of the capabilities sets the limit when it is at least 512; otherwise the limit
// is 2048.
uint32_t SimCard::State::MaxRsaBits() const {
  auto caps = EffectiveCapabilities();
  if (config.version.AtLeast(4, 0) && caps && caps->w2 >= 512) return caps->w2;
  return 2048;
}

// Proprietary bit 0x04 marks a file as growable, honoured only from applet 3.5 on.
bool SimCard::State::Growable(const Node& node) const {
  return config.version.AtLeast(3, 5) && (node.proprietary & 0x04) != 0;
}

// Checks run in order and the first failure's status word is returned. The parent must be a DF,
// FIDs 3F00, 3FFF and FFFF are refused, and the FID may not repeat the parent's or a sibling's.
// Each type's limits follow, and memory comes last, using the new node's own cost. A 1024-bit RSA
// key passes; 1000 bits fails as not a multiple of 16.
uint16_t SimCard::State::CheckNewFile(const Node& parent, const Node& file) const {
  if (!parent.IsDf()) return kSwIncompatible;
  if (file.fid == 0x3F00 || file.fid == 0x3FFF || file.fid == 0xFFFF) return kSwWrongData;
  if (file.fid == parent.fid) return kSwFileExists;
  for (const auto& child : parent.children) {
    if (child->fid == file.fid) return kSwFileExists;
  }
  switch (file.type) {
    case kTypeEf:
      if (file.data.size() > kMaxFileSize) return kSwNoMemory;
      break;
    case kTypeDf:
      if (file.dfName.size() > 16) return kSwWrongData;
      break;
    case kTypeRsaKey:
      if (file.keyBits < 512 || file.keyBits % 16 != 0 || file.keyBits > MaxRsaBits()) {
        return kSwWrongData;
      }
      break;
    case kTypeEcKey:
      if (!SupportsEcBits(file.keyBits)) return kSwWrongData;
      break;
    case kTypeSecretKey:
    case kTypeSecretKey2:
      if (file.keyBits == 0 || file.keyBits > 256) return kSwWrongData;
      break;
    default:
      return kSwWrongData;
  }
  if (file.Cost() > FreeMemory()) return kSwNoMemory;
  return kSwOk;
}

// The node must have a parent, so the MF may not be passed. If the selected node is this node or
// lies below it, the selection moves to the node's parent first; erasing the owning pointer then
// destroys the whole subtree.
void SimCard::State::Detach(Node* node) {
  Node* parent = node->parent;
  for (Node* n = current; n != nullptr; n = n->parent) {
    if (n == node) {
      current = parent;
      break;
    }
  }
  auto& siblings = parent->children;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [node](const auto& child) { return child.get() == node; }),
                 siblings.end());
}

// ---------------------------------------------------------------- commands

Bytes SimCard::State::Execute(ByteView apdu) {
  // An absent card answers nothing, and the command is neither counted nor traced.
  if (!present) return {};
  uint64_t number = ++commands;
  Bytes answer;
  // Faults come before parsing. A due removal swallows this command and leaves the card absent,
  // and an injected answer is returned as it stands, without an added status word, and used only
  // once.
  if (removeAt && number >= *removeAt) {
    removeAt.reset();
    present = false;
  } else if (auto it = injected.find(number); it != injected.end()) {
    answer = std::move(it->second);
    injected.erase(it);
  } else {
    Command command;
    Reply reply = ParseCommand(apdu, command) ? Dispatch(command) : Reply(kSwWrongLength);
    // A mute reply also removes the card and leaves the answer empty.
    if (reply.mute) {
      present = false;
    } else {
      // Only successful answers over 256 bytes are split: the first 256 go out with 61xx and the
      // rest wait for GET RESPONSE. A 300-byte answer sends 256 bytes with 612C.
      if (reply.sw == kSwOk && reply.data.size() > 256) {
        pendingAnswer.assign(reply.data.begin() + 256, reply.data.end());
        answerPending = true;
        reply.data.resize(256);
        reply.sw = MoreDataSw(pendingAnswer.size());
      }
      answer = std::move(reply.data);
      AppendU16(answer, reply.sw);
    }
  }
  // While tracing is on, every counted command is recorded, swallowed ones and empty answers
  // included.
  if (tracing) trace.push_back({Bytes(apdu.begin(), apdu.end()), answer});
  return answer;
}

Reply SimCard::State::Dispatch(const Command& in) {
  // Only CLA 00 and 10 pass, bit 0x10 meaning command chaining; any other bit gives
  // kSwClaNotSupported.
  if ((in.cla & 0xEF) != 0) return kSwClaNotSupported;
  // Any instruction other than GET RESPONSE discards a pending long answer.
  if (in.ins != 0xC0) {
    answerPending = false;
    pendingAnswer.clear();
  }
  Command c = in;
  if ((c.cla & 0x10) != 0) {
    if (c.ins == 0xC0) return 0x6884;  // no chaining for GET RESPONSE
    // A piece with a different INS, P1 or P2 starts a new chain. Each piece only collects data and
    // answers 9000, and a chain whose total passes kMaxChainedData is dropped with kSwWrongLength.
    if (!chaining || chainIns != c.ins || chainP1 != c.p1 || chainP2 != c.p2) {
      chaining = true;
      chainIns = c.ins;
      chainP1 = c.p1;
      chainP2 = c.p2;
      chainData.clear();
    }
    chainData.insert(chainData.end(), c.data.begin(), c.data.end());
    if (chainData.size() > kMaxChainedData) {
      chaining = false;
      chainData.clear();
      return kSwWrongLength;
    }
    return kSwOk;
  }
  if (chaining) {
    // The last piece completes the chain; any other command drops it.
    if (chainIns == c.ins && chainP1 == c.p1 && chainP2 == c.p2) {
      chainData.insert(chainData.end(), c.data.begin(), c.data.end());
      // The joined data replaces the last piece's own data, so the handler sees a single command;
      // a final command that does not match runs with its own data only.
      c.data = std::move(chainData);
    }
    chaining = false;
    chainData.clear();
  }

  switch (c.ins) {
    case 0xA4: return Select(c);
    case 0xB0: return ReadBinary(c);
    case 0xD6: return UpdateBinary(c);
    case 0xE0: return CreateFile(c);
    case 0xE4: return DeleteFile(c);
    case 0xCA: return GetData(c);
    case 0xDA: return PutData(c);
    case 0x20: return Verify(c);
    case 0x24: return ChangeReferenceData(c);
    case 0x2C: return ResetRetryCounter(c);
    case 0x2E: return ResetSecurityStatus(c);
    case 0x84: return GetChallenge(c);
    case 0x22: return ManageSecurityEnvironment(c);
    case 0x2A: return PerformSecurityOperation(c);
    case 0x86: return GeneralAuthenticate(c);
    case 0x46: return GenerateKeyPair(c);
    case 0xC0: {
      if (c.p1 != 0 || c.p2 != 0) return kSwWrongP1P2;
      if (!answerPending) return kSwConditions;
      // Le sets the piece size, 256 when absent. With 44 bytes pending and Le 00, all 44 come back
      // with 9000; a smaller Le leaves the rest pending under a new 61xx.
      size_t take = std::min(c.le.value_or(256), pendingAnswer.size());
      Bytes part(pendingAnswer.begin(), pendingAnswer.begin() + static_cast<ptrdiff_t>(take));
      pendingAnswer.erase(pendingAnswer.begin(), pendingAnswer.begin() + static_cast<ptrdiff_t>(take));
      if (pendingAnswer.empty()) {
        answerPending = false;
        return {kSwOk, std::move(part)};
      }
      return {MoreDataSw(pendingAnswer.size()), std::move(part)};
    }
    default: return kSwInsNotSupported;
  }
}

Reply SimCard::State::GetData(const Command& c) {
  // P1 must be 01; P2 selects the object.
  if (c.p1 != 0x01) return kSwWrongP1P2;
  switch (c.p2) {
    case 0xA0: {  // applet information
      // Five bytes of applet text, zero-filled or cut off, then major, minor and build, the
      // 10-byte serial and the big-endian change counter: 20 bytes in all.
      Bytes out(5, 0);
      for (size_t i = 0; i < config.appletText.size() && i < 5; ++i) {
        out[i] = static_cast<uint8_t>(config.appletText[i]);
      }
      out.push_back(config.version.major);
      out.push_back(config.version.minor);
      out.push_back(config.version.build);
      out.insert(out.end(), config.serial.begin(), config.serial.end());
      AppendU16(out, config.changeCounter);
      return {kSwOk, std::move(out)};
    }
    case 0xAA: {
      auto caps = EffectiveCapabilities();
      if (!caps) return kSwDataNotFound;
      // byte0 followed by w1 to w5 big-endian, 11 bytes.
      Bytes out{caps->byte0};
      for (uint16_t w : {caps->w1, caps->w2, caps->w3, caps->w4, caps->w5}) AppendU16(out, w);
      return {kSwOk, std::move(out)};
    }
    case 0xAC: {
      Bytes out;
      AppendU16(out, SecurityStatusWord());
      return {kSwOk, std::move(out)};
    }
    case 0xA1:
    case 0xA3:
      return ListFiles(c);
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x86:
      return KeyData(c.p2);
    default:
      // B0 to BF address PIN references 0 to 15; for example, B3 asks about PIN 3.
      if (c.p2 >= 0xB0 && c.p2 <= 0xBF) return PinInfo(static_cast<uint8_t>(c.p2 - 0xB0));
      return kSwDataNotFound;
  }
}

// ---------------------------------------------------------------- SimCard

SimCard::SimCard(SimConfig config) : state_(std::make_unique<State>()) {
  // A new card holds only the MF, which starts selected.
  state_->config = std::move(config);
  auto mf = std::make_unique<Node>();
  mf->fid = 0x3F00;
  mf->type = kTypeDf;
  mf->access = {0x03, 0xF0, 0x00};  // the administrator creates at the top
  state_->mf = std::move(mf);
  state_->current = state_->mf.get();
}

SimCard::~SimCard() = default;

Bytes SimCard::Process(ByteView apdu) {
  // The mutex serializes this call against every other locked SimCard method.
  std::lock_guard lock(state_->mutex);
  return state_->Execute(apdu);
}

Bytes SimCard::DefaultAtr() {
  // T=1 (TD1 81, TD2 31: IFSC FE, BWI/CWI 45), historical bytes 80 "Zorvo" 45 10
  // so that "Zorvo" sits at offsets 9-13; TCK last.
  Bytes atr{0x3B, 0xD8, 0x18, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x80,
            'Z',  'o',  'r',  'v',  'o',  0x45, 0x10};
  // TCK is the XOR of every byte after TS, so T0 through TCK XOR to zero.
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck = static_cast<uint8_t>(tck ^ atr[i]);
  atr.push_back(tck);
  return atr;
}

Bytes SimCard::Atr() const {
  std::lock_guard lock(state_->mutex);
  // A configured ATR replaces the default; SetAtr stores one.
  return state_->config.atr.empty() ? DefaultAtr() : state_->config.atr;
}

void SimCard::Reset() {
  std::lock_guard lock(state_->mutex);
  // A warm reset leaves the card present and counts toward ResetCount.
  state_->WarmReset();
  ++state_->resets;
}

bool SimCard::Present() const {
  std::lock_guard lock(state_->mutex);
  return state_->present;
}

void SimCard::Remove() {
  std::lock_guard lock(state_->mutex);
  // Only marks the card absent; Execute then answers nothing until Insert.
  state_->present = false;
}

void SimCard::Insert() {
  std::lock_guard lock(state_->mutex);
  // Reinsertion counts an insertion and also performs a warm reset, which is not counted as a
  // reset.
  state_->present = true;
  ++state_->insertions;
  state_->WarmReset();
}

uint64_t SimCard::InsertionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->insertions;
}

uint64_t SimCard::ResetCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->resets;
}

AppletVersion SimCard::Version() const {
  std::lock_guard lock(state_->mutex);
  return state_->config.version;
}

void SimCard::SetVersion(AppletVersion version) {
  std::lock_guard lock(state_->mutex);
  state_->config.version = version;
}

void SimCard::SetCapabilities(std::optional<Capabilities> capabilities) {
  std::lock_guard lock(state_->mutex);
  state_->config.capabilities = capabilities;
}

void SimCard::SetSerial(const std::array<uint8_t, 10>& serial) {
  std::lock_guard lock(state_->mutex);
  state_->config.serial = serial;
}

void SimCard::SetAtr(ByteView atr) {
  std::lock_guard lock(state_->mutex);
  state_->config.atr.assign(atr.begin(), atr.end());
}

uint16_t SimCard::ChangeCounter() const {
  std::lock_guard lock(state_->mutex);
  return state_->config.changeCounter;
}

void SimCard::SetChangeCounter(uint16_t value) {
  std::lock_guard lock(state_->mutex);
  state_->config.changeCounter = value;
}

uint32_t SimCard::FreeMemory() const {
  std::lock_guard lock(state_->mutex);
  return state_->FreeMemory();
}

namespace {

// The parent path is resolved from the MF; the node is linked only when CheckNewFile accepts it
// and is destroyed otherwise.
bool AddChild(SimCard::State& s, ByteView parentPath, std::unique_ptr<Node> node) {
  Node* parent = s.ResolvePath(parentPath);
  if (parent == nullptr || s.CheckNewFile(*parent, *node) != kSwOk) return false;
  node->parent = parent;
  parent->children.push_back(std::move(node));
  return true;
}

}  // namespace

bool SimCard::CreateDf(ByteView parent, uint16_t fid, Access access, std::string_view name,
                       uint16_t proprietary) {
  std::lock_guard lock(state_->mutex);
  auto node = std::make_unique<Node>();
  node->fid = fid;
  node->type = kTypeDf;
  node->access = access;
  node->proprietary = proprietary;
  node->dfName.assign(name.begin(), name.end());
  return AddChild(*state_, parent, std::move(node));
}

bool SimCard::CreateEf(ByteView parent, uint16_t fid, ByteView content, Access access,
                       uint16_t proprietary, uint32_t size) {
  std::lock_guard lock(state_->mutex);
  auto node = std::make_unique<Node>();
  node->fid = fid;
  node->type = kTypeEf;
  node->access = access;
  node->proprietary = proprietary;
  node->data.assign(content.begin(), content.end());
  // A size larger than the content pads the file with zeros; a smaller one leaves the content
  // whole.
  if (size > node->data.size()) node->data.resize(size, 0);
  return AddChild(*state_, parent, std::move(node));
}

bool SimCard::CreateKeyFile(ByteView parent, uint16_t fid, uint8_t type, uint32_t bits,
                            Access access) {
  std::lock_guard lock(state_->mutex);
  auto node = std::make_unique<Node>();
  node->fid = fid;
  node->type = type;
  node->access = access;
  node->keyBits = bits;
  // Key files always get proprietary 0x0020, and only RSA and EC types get a key slot, so
  // secret-key files cannot take a PEM or a generated key.
  node->proprietary = 0x0020;
  if (!node->IsKeyFile()) return false;
  if (type == kTypeRsaKey || type == kTypeEcKey) node->key = std::make_unique<KeySlot>(type, bits);
  return AddChild(*state_, parent, std::move(node));
}

bool SimCard::Delete(ByteView path) {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  // The MF cannot be deleted; Detach moves the selection off the removed subtree.
  if (node == nullptr || node == state_->mf.get()) return false;
  state_->Detach(node);
  return true;
}

bool SimCard::SetContent(ByteView path, ByteView content) {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  // Replaces an EF's whole content, up to kMaxFileSize bytes.
  if (node == nullptr || node->type != kTypeEf || content.size() > kMaxFileSize) return false;
  node->data.assign(content.begin(), content.end());
  return true;
}

std::optional<Bytes> SimCard::Content(ByteView path) const {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  if (node == nullptr || node->type != kTypeEf) return std::nullopt;
  return node->data;
}

bool SimCard::Exists(ByteView path) const {
  std::lock_guard lock(state_->mutex);
  return state_->ResolvePath(path) != nullptr;
}

std::optional<Access> SimCard::AccessOf(ByteView path) const {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  if (node == nullptr) return std::nullopt;
  return node->access;
}

bool SimCard::GenerateKey(ByteView path) {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  if (node == nullptr || !node->key) return false;
  static const uint8_t kF4[] = {0x01, 0x00, 0x01};
  // RSA keys are generated with public exponent 65537 (01 00 01); EC keys are generated by the
  // slot itself.
  return node->key->IsRsa() ? node->key->GenerateRsa(kF4) : node->key->GenerateEc();
}

bool SimCard::LoadKeyPem(ByteView path, std::string_view pem) {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  return node != nullptr && node->key && node->key->LoadPem(pem);
}

Bytes SimCard::PublicKeyDer(ByteView path) const {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  if (node == nullptr || !node->key) return {};
  return node->key->SubjectPublicKeyInfo();
}

EVP_PKEY* SimCard::Key(ByteView path) const {
  std::lock_guard lock(state_->mutex);
  Node* node = state_->ResolvePath(path);
  if (node == nullptr || !node->key) return nullptr;
  return node->key->Key();
}

void SimCard::AddPin(const PinSpec& pin) {
  std::lock_guard lock(state_->mutex);
  // Replaces any PIN with the same reference. maxTries is clamped to 1..15 and the starting tries
  // to that maximum: maxTries 20 with triesLeft 5 gives 15 and 5, and maxTries 0 gives a single
  // try. The PIN always starts unverified.
  PinState& entry = state_->pins[pin.reference];
  entry.spec = pin;
  entry.spec.maxTries = static_cast<uint8_t>(std::clamp<int>(pin.maxTries, 1, 15));
  entry.tries = std::min(pin.triesLeft.value_or(entry.spec.maxTries), entry.spec.maxTries);
  entry.verified = false;
}

std::optional<uint8_t> SimCard::TriesLeft(uint8_t reference) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->pins.find(reference);
  if (it == state_->pins.end()) return std::nullopt;
  return it->second.tries;
}

bool SimCard::Verified(uint8_t reference) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->pins.find(reference);
  return it != state_->pins.end() && it->second.verified;
}

void SimCard::RemoveAfter(uint64_t count) {
  std::lock_guard lock(state_->mutex);
  // Zero removes the card at once and cancels a planned removal. Otherwise the next count commands
  // are processed and the one after is swallowed: with 10 commands done and count 2, commands 11
  // and 12 run and command 13 removes the card.
  if (count == 0) {
    state_->present = false;
    state_->removeAt.reset();
  } else {
    state_->removeAt = state_->commands + count + 1;
  }
}

void SimCard::AnswerWith(uint64_t n, Bytes raw) {
  std::lock_guard lock(state_->mutex);
  // Sets raw as the answer to the n-th next command, where n 0 means the next one; with 10
  // commands done and n 3, command 13 gets it. A later call for the same command replaces the
  // earlier answer.
  state_->injected[state_->commands + (n == 0 ? 1 : n)] = std::move(raw);
}

void SimCard::TearNextWrite() {
  std::lock_guard lock(state_->mutex);
  state_->tearNextWrite = true;
}

void SimCard::ClearFaults() {
  std::lock_guard lock(state_->mutex);
  // Cancels a planned removal, injected answers and a pending tear; a card that is already absent
  // stays absent.
  state_->removeAt.reset();
  state_->injected.clear();
  state_->tearNextWrite = false;
}

uint64_t SimCard::CommandCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

void SimCard::SetTracing(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->tracing = on;
}

std::vector<Exchange> SimCard::Trace() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller's trace does not change with later commands.
  return state_->trace;
}

void SimCard::ClearTrace() {
  std::lock_guard lock(state_->mutex);
  state_->trace.clear();
}

}  // namespace zorvo::sim
