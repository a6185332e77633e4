// Key commands: MANAGE SECURITY ENVIRONMENT, PSO COMPUTE DIGITAL SIGNATURE and
// DECIPHER, GENERAL AUTHENTICATE (ECDH), GENERATE KEY PAIR, PUT DATA of key
// components and GET DATA of the public parts.
#include <algorithm>
#include <iterator>
#include "sim/card_state.h"

namespace zorvo::sim {
namespace {

// MANAGE SECURITY ENVIRONMENT accepts only these three templates in P2. EnvironmentKey requires
// the stored template to equal the one an operation asks for, so an environment set for signing
// cannot be used to decipher or to agree a key.
constexpr uint8_t kTemplateSign = 0xB6;
constexpr uint8_t kTemplateDecipher = 0xB8;
constexpr uint8_t kTemplateAgree = 0xA4;

// The use condition is the low nibble of access[1] and the update condition the low nibble of
// access[0]. Each is handed to Allowed, which decides whether the current security state meets it.
uint8_t UseNibble(const Node& n) { return static_cast<uint8_t>(n.access[1] & 0x0F); }
uint8_t UpdateNibble(const Node& n) { return static_cast<uint8_t>(n.access[0] & 0x0F); }

const uint8_t kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// PKCS#1 v1.5 block type 1: 00 01 FF..FF 00 data, at least 8 bytes of FF.
bool Pkcs1Type1(ByteView data, size_t k, Bytes& block) {
  // The 11 bytes are the fixed overhead: 00, 01, at least eight FF and the 00 separator. E.g. k =
  // 256 with 35 bytes of data fits and leaves 256 - 35 - 3 = 218 FF bytes.
  if (data.size() + 11 > k) return false;
  block.assign(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  // Index k - size - 1 is the separator just before the data, which is then copied onto the tail.
  // Every byte from index 2 up to the separator stays FF from the assign.
  block[k - data.size() - 1] = 0x00;
  std::copy(data.begin(), data.end(), block.end() - static_cast<ptrdiff_t>(data.size()));
  return true;
}

}  // namespace

static Reply FromKeyResult(KeyResult result) { return {result.sw, std::move(result.data)}; }

// The key the environment names for `tmpl`, when it may be used now.
static Node* EnvironmentKey(SimCard::State& s, uint8_t tmpl, uint16_t& sw) {
  // The checks run in a fixed order: a template mismatch gives conditions not satisfied, a missing
  // or empty key file gives data not found, and only then is the use condition tested. The caller
  // can tell the cases apart by sw.
  if (s.environment.tmpl != tmpl) {
    sw = kSwConditions;
    return nullptr;
  }
  Node* node = s.FindKeyFile(s.environment.keyFid);
  if (node == nullptr || !node->key || !node->key->HasKey()) {
    sw = kSwDataNotFound;
    return nullptr;
  }
  if (!s.Allowed(UseNibble(*node))) {
    sw = kSwSecurity;
    return nullptr;
  }
  return node;
}

Reply SimCard::State::ManageSecurityEnvironment(const Command& c) {
  // Every MSE, even one that is refused, discards a pending first half of a two-part decipher.
  decipherFirst.reset();
  if (c.p1 == 0xF3) {  // RESTORE
    environment = {};
    return kSwOk;
  }
  // Apart from RESTORE, only P1 0x41 with one of the three templates sets an environment.
  if (c.p1 != 0x41 || (c.p2 != kTemplateSign && c.p2 != kTemplateDecipher && c.p2 != kTemplateAgree)) {
    return kSwWrongP1P2;
  }
  uint8_t algorithm = 0;
  std::optional<uint16_t> fid;
  ByteReader reader(c.data);
  // Tags other than 80, 81 and 84 are skipped, and a repeated tag overwrites the earlier value.
  // The algorithm stays 00 when tag 80 is absent.
  while (!reader.Empty()) {
    uint8_t tag = 0;
    ByteView value;
    if (!ReadTlv(reader, tag, value)) return kSwWrongData;
    if (tag == 0x80) {
      if (value.size() != 1) return kSwWrongData;
      algorithm = value[0];
    } else if (tag == 0x81) {
      if (value.size() != 2) return kSwWrongData;
      fid = static_cast<uint16_t>((value[0] << 8) | value[1]);
    } else if (tag == 0x84) {
      if (value.size() != 1 || value[0] != 0x00) return kSwDataNotFound;  // one key per file
    }
  }
  // The file id is the only required tag. The file need not hold a key yet; EnvironmentKey checks
  // for a key when an operation uses it.
  if (!fid) return kSwWrongData;
  Node* node = FindKeyFile(*fid);
  if (node == nullptr) return kSwDataNotFound;
  bool rsa = node->type == kTypeRsaKey;
  bool ec = node->type == kTypeEcKey;
  bool fits = false;
  // Signing accepts an RSA file with algorithm 00, 02, 10 or 12, or an EC file with 04. Decipher
  // accepts only RSA with 00, and key agreement only EC with 04.
  switch (c.p2) {
    case kTemplateSign:
      fits = (rsa && (algorithm == 0x00 || algorithm == 0x02 || algorithm == 0x10 ||
                      algorithm == 0x12)) ||
             (ec && algorithm == 0x04);
      break;
    case kTemplateDecipher:
      fits = rsa && algorithm == 0x00;
      break;
    default:
      fits = ec && algorithm == 0x04;
      break;
  }
  if (!fits) return kSwWrongData;
  // Only a command that passes every check replaces the environment, so after a refused MSE SET
  // the previous environment stays in force.
  environment = {c.p2, algorithm, *fid};
  return kSwOk;
}

Reply SimCard::State::PerformSecurityOperation(const Command& c) {
  bool sign = c.p1 == 0x9E && c.p2 == 0x9A;
  bool decipher = c.p1 == 0x80 && c.p2 == 0x86;
  if (!sign && !decipher) return kSwWrongP1P2;
  // An empty body is refused before the environment is looked at, so the decipher branch can
  // always read c.data[0].
  if (c.data.empty()) return kSwWrongLength;
  uint16_t sw = kSwOk;
  Node* node = EnvironmentKey(*this, sign ? kTemplateSign : kTemplateDecipher, sw);
  if (node == nullptr) {
    // A failed environment check also drops any stored first decipher half.
    decipherFirst.reset();
    return sw;
  }
  KeySlot& key = *node->key;
  if (sign) {
    // EC keys sign the data exactly as sent, with no padding or DigestInfo added. The algorithm
    // byte plays no part here.
    if (!key.IsRsa()) return FromKeyResult(key.EcdsaSign(c.data));
    // k is the modulus length in bytes, e.g. 256 for a 2048-bit key file.
    size_t k = key.ModulusBytes();
    Bytes block;
    switch (environment.algorithm) {
      case 0x12: {  // the card adds the SHA-1 DigestInfo, whatever the data are
        Bytes info(std::begin(kSha1DigestInfo), std::end(kSha1DigestInfo));
        info.insert(info.end(), c.data.begin(), c.data.end());
        if (!Pkcs1Type1(info, k, block)) return kSwWrongLength;
        break;
      }
      case 0x02:
        if (!Pkcs1Type1(c.data, k, block)) return kSwWrongLength;
        break;
      default:  // 00, 10: the caller's block as it is
        // Applets before 4.5 take no full 2048-bit block here.
        if (!config.version.AtLeast(4, 5) && c.data.size() >= 256) return kSwWrongLength;
        // For 00 and 10 the data must already be exactly k bytes. RsaPrivate itself would left-pad
        // a shorter block, but this branch refuses one.
        if (c.data.size() != k) return kSwWrongLength;
        block = c.data;
        break;
    }
    return FromKeyResult(key.RsaPrivate(block));
  }
  // Decipher: padding indicator 00 (whole cryptogram), or 81 then 82 (two halves).
  ByteView rest = ByteView(c.data).subspan(1);
  Bytes cryptogram;
  switch (c.data[0]) {
    case 0x00:
      decipherFirst.reset();
      // Indicator 00 takes the rest of the body as the whole cryptogram and drops any stored first
      // half.
      cryptogram.assign(rest.begin(), rest.end());
      break;
    case 0x81:
      // 81 stores the first half and answers with no data, and a later 82 appends its half. E.g.
      // two 129-byte bodies give 128 + 128 = 256 cryptogram bytes.
      decipherFirst = Bytes(rest.begin(), rest.end());
      return kSwOk;
    case 0x82:
      // An 82 with no 81 since the last MSE or decipher gives conditions not satisfied.
      if (!decipherFirst) return kSwConditions;
      cryptogram = std::move(*decipherFirst);
      decipherFirst.reset();
      cryptogram.insert(cryptogram.end(), rest.begin(), rest.end());
      break;
    default:
      return kSwWrongData;
  }
  // The answer is the raw private operation result; no padding is removed from it.
  return FromKeyResult(key.RsaPrivate(cryptogram));
}

Reply SimCard::State::GeneralAuthenticate(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return kSwWrongP1P2;
  uint16_t sw = kSwOk;
  Node* node = EnvironmentKey(*this, kTemplateAgree, sw);
  if (node == nullptr) return sw;
  // 7C { 85 point }
  ByteReader outer(c.data);
  uint8_t tag = 0;
  ByteView dynamic, point;
  // The body must be exactly one 7C object that holds exactly one 85 object. Any extra bytes at
  // either level are refused.
  if (!ReadTlv(outer, tag, dynamic) || tag != 0x7C || !outer.Empty()) return kSwWrongData;
  ByteReader inner(dynamic);
  if (!ReadTlv(inner, tag, point) || tag != 0x85 || !inner.Empty()) return kSwWrongData;
  // The length, form and curve of the point are checked inside Ecdh.
  return FromKeyResult(node->key->Ecdh(point));
}

static Bytes EcPointAnswer(const SimConfig& config, const Bytes& point) {
  // The ecPointTag setting chooses between the bare point and the point wrapped in tag 86, for
  // both GENERATE KEY PAIR and GET DATA.
  if (!config.ecPointTag) return point;
  Bytes out;
  AppendTlv(out, 0x86, point);
  return out;
}

Reply SimCard::State::GenerateKeyPair(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return kSwWrongP1P2;
  // current is the selected node. A node without a key slot is incompatible, and its update
  // condition governs both generation and PUT DATA.
  if (!current->key) return kSwIncompatible;
  if (!Allowed(UpdateNibble(*current))) return kSwSecurity;
  KeySlot& key = *current->key;
  if (key.IsRsa()) {
    // The exponent defaults to 65537 unless the body supplies one.
    Bytes exponent{0x01, 0x00, 0x01};
    if (!c.data.empty()) {  // 30 { 02 e }
      ByteReader outer(c.data);
      uint8_t tag = 0;
      ByteView sequence, value;
      if (!ReadTlv(outer, tag, sequence) || tag != 0x30 || !outer.Empty()) return kSwWrongData;
      ByteReader inner(sequence);
      if (!ReadTlv(inner, tag, value) || tag != 0x02 || !inner.Empty() || value.empty() ||
          value.size() > 8) {
        return kSwWrongData;
      }
      exponent.assign(value.begin(), value.end());
    }
    if (!key.GenerateRsa(exponent)) return kSwWrongData;
    // Changed runs only once the key has actually been replaced.
    Changed();
    return kSwOk;
  }
  // EC generation takes no body and answers with the new public point. RSA answers with no data,
  // and its public parts are read back through GET DATA.
  if (!c.data.empty()) return kSwWrongData;
  if (!key.GenerateEc()) return kSwWrongData;
  Changed();
  return {kSwOk, EcPointAnswer(config, key.EcPoint())};
}

Reply SimCard::State::PutData(const Command& c) {
  if (c.p1 != 0x01) return kSwWrongP1P2;
  if (!current->key) return kSwIncompatible;
  if (!Allowed(UpdateNibble(*current))) return kSwSecurity;
  // P2 is the component tag. A success may mean the part was only stored while the key is still
  // incomplete; Changed runs in that case too.
  uint16_t sw = current->key->PutComponent(c.p2, c.data);
  if (sw == kSwOk) Changed();
  return sw;
}

// 01 00 key information: file type, key size in bits, 1 when a key is present.
// 01 01 modulus, 01 02 public exponent, 01 86 EC point. No PIN needed.
Reply SimCard::State::KeyData(uint8_t p2) const {
  // The node must be a key file, but its slot may be null, which counts as no key loaded.
  if (!current->IsKeyFile()) return kSwIncompatible;
  const KeySlot* key = current->key.get();
  bool loaded = key != nullptr && key->HasKey();
  if (p2 == 0x00) {
    Bytes out;
    // The answer is three 16-bit values written by AppendU16: file type, key size and a present
    // flag. E.g. a 2048-bit file holding a key gives 2048 and 1.
    AppendU16(out, current->type);
    AppendU16(out, static_cast<uint16_t>(current->keyBits));
    AppendU16(out, loaded ? 1 : 0);
    return {kSwOk, std::move(out)};
  }
  if (!loaded) return kSwDataNotFound;
  // 86 is the only query for an EC key. On an RSA key it gives data not found, as do other P2
  // values on an EC key.
  if (p2 == 0x86) {
    if (key->IsRsa()) return kSwDataNotFound;
    return {kSwOk, EcPointAnswer(config, key->EcPoint())};
  }
  if (!key->IsRsa()) return kSwDataNotFound;
  // P2 01 returns the modulus, and any other P2 on an RSA key returns the public exponent.
  return {kSwOk, p2 == 0x01 ? key->Modulus() : key->PublicExponent()};
}

}  // namespace zorvo::sim
