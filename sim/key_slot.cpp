/*
 * Holds one key file's private key as an OpenSSL EVP_PKEY and runs the card's key operations with
 * it. A key gets into the slot by generation, by PEM import, or part by part through PutComponent.
 * PutComponent collects parts in parts_ and lets FinishRsa or FinishEc build and check a key once
 * enough parts are present. Every path installs the result through SetKey, which frees the
 * previous key. The getters and the RSA, ECDSA and ECDH operations all read pkey_ and answer with
 * empty bytes or not found while it is null. OpenSSL objects are held in Owned pointers, so each
 * early return releases them.
 */
#include "sim/key_slot.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace zorvo::sim {
namespace {

// One overload per OpenSSL type lets the single Owned alias hold any of them with the matching
// free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint16_t kSwNotFound = 0x6A88;

Owned<BIGNUM> ToBn(ByteView bytes) {
  return Owned<BIGNUM>(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bytes FromBn(const BIGNUM* bn, size_t width = 0) {
  size_t size = static_cast<size_t>(BN_num_bytes(bn));
  // With a width, the value is left-padded with zeros to that width, e.g. a modulus whose top byte
  // is zero comes out as 256 bytes, not 255. Without a width it has minimal length, e.g. 65537
  // gives three bytes.
  Bytes out(width > size ? width : size);
  if (width > 0) {
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
  } else {
    BN_bn2bin(bn, out.data());
  }
  return out;
}

// This must stay in step with CurveName: LoadPem and FinishEc rely on both naming the same curve
// for a given size.
int CurveNid(uint32_t bits) {
  switch (bits) {
    case 256: return NID_X9_62_prime256v1;
    case 384: return NID_secp384r1;
    case 521: return NID_secp521r1;
    default: return NID_undef;
  }
}

EVP_PKEY* FromData(const char* algorithm, OSSL_PARAM_BLD* builder, int selection) {
  // On success the caller owns the returned key. Any failure in building the parameters or the key
  // gives null.
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) {
    return nullptr;
  }
  return key;
}

}  // namespace

const char* CurveName(uint32_t bits) {
  switch (bits) {
    case 256: return "prime256v1";
    case 384: return "secp384r1";
    case 521: return "secp521r1";
    default: return nullptr;
  }
}

KeySlot::KeySlot(uint8_t fileType, uint32_t bits) : type_(fileType), bits_(bits) {}

KeySlot::~KeySlot() { EVP_PKEY_free(pkey_); }

void KeySlot::SetKey(EVP_PKEY* key) {
  EVP_PKEY_free(pkey_);
  pkey_ = key;
}

bool KeySlot::GenerateRsa(ByteView publicExponent) {
  // EC files and RSA sizes below 512 bits are refused before OpenSSL is asked.
  if (!IsRsa() || bits_ < 512) return false;
  Owned<BIGNUM> e = ToBn(publicExponent);
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  // The exponent must be odd and not 1; both are checked here before key generation starts.
  if (!e || !BN_is_odd(e.get()) || BN_is_one(e.get()) || !ctx ||
      EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits_)) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 ||
      EVP_PKEY_generate(ctx.get(), &key) <= 0) {
    return false;
  }
  // Clearing parts_ keeps a half-finished PUT DATA sequence from later combining with the
  // generated key.
  parts_.clear();
  SetKey(key);
  return true;
}

bool KeySlot::GenerateEc() {
  const char* curve = CurveName(bits_);
  // Only sizes 256, 384 and 521 name a curve; any other size fails here.
  if (IsRsa() || curve == nullptr) return false;
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), curve) <= 0 ||
      EVP_PKEY_generate(ctx.get(), &key) <= 0) {
    return false;
  }
  parts_.clear();
  SetKey(key);
  return true;
}

bool KeySlot::LoadPem(std::string_view pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return false;
  if (IsRsa()) {
    // The key size must equal the file's size exactly, e.g. a 2048-bit file refuses a 3072-bit
    // key.
    if (!EVP_PKEY_is_a(key.get(), "RSA") ||
        static_cast<uint32_t>(EVP_PKEY_get_bits(key.get())) != bits_) {
      return false;
    }
  } else {
    char group[64] = {};
    size_t length = 0;
    const char* want = CurveName(bits_);
    // The key's group name is turned into a NID and compared with the file's curve, so a key on
    // another curve is refused even if it is EC.
    if (want == nullptr || !EVP_PKEY_is_a(key.get(), "EC") ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                       sizeof group, &length) <= 0 ||
        OBJ_txt2nid(group) != CurveNid(bits_)) {
      return false;
    }
  }
  parts_.clear();
  // Ownership passes to the slot only after every check; on an early return Owned frees the parsed
  // key.
  SetKey(key.release());
  return true;
}

uint16_t KeySlot::PutComponent(uint8_t tag, ByteView data) {
  // Empty data is refused before the tag is even checked.
  if (data.empty()) return kSwWrongLength;
  // RSA accepts 80, 81 and 83 to 89, but not 82. EC accepts only 86 and 87.
  bool known = IsRsa() ? (tag == 0x80 || tag == 0x81 || (tag >= 0x83 && tag <= 0x89))
                       : (tag == 0x86 || tag == 0x87);
  if (!known) return kSwWrongData;
  // A part that is already there starts the load of a new key.
  if (parts_.count(tag) != 0) {
    // Sending a tag a second time throws away every gathered part and the current key. E.g.
    // resending 83 after a complete load starts a new key that holds only p.
    parts_.clear();
    SetKey(nullptr);
  }
  parts_[tag] = Bytes(data.begin(), data.end());
  // A finish is tried after every part, and it answers ok while required parts are still missing.
  uint16_t sw = IsRsa() ? FinishRsa() : FinishEc();
  // Any inconsistency wipes all parts and the key, so the whole load must start again.
  if (sw != kSwOk) {
    parts_.clear();
    SetKey(nullptr);
  }
  return sw;
}

uint16_t KeySlot::FinishRsa() {
  auto has = [this](uint8_t t) { return parts_.count(t) != 0; };
  // p, q and e are required. The modulus, dp, dq and qinv are optional and are only compared when
  // present.
  if (!has(0x83) || !has(0x84) || !has(0x81)) return kSwOk;  // not complete yet
  Owned<BN_CTX> bnCtx(BN_CTX_new());
  Owned<BIGNUM> p = ToBn(parts_[0x83]), q = ToBn(parts_[0x84]), e = ToBn(parts_[0x81]);
  Owned<BIGNUM> n(BN_new()), p1(BN_new()), q1(BN_new()), g(BN_new()), phi(BN_new()),
      lambda(BN_new()), dp(BN_new()), dq(BN_new());
  if (!bnCtx || !p || !q || !e || !n || !p1 || !q1 || !g || !phi || !lambda || !dp || !dq) {
    return kSwWrongData;
  }
  // The bit length of p*q must equal the file's size. E.g. two 1024-bit primes can give a 2047-bit
  // n, which a 2048-bit file refuses.
  if (BN_is_zero(p.get()) || BN_is_zero(q.get()) || !BN_is_odd(e.get()) ||
      !BN_mul(n.get(), p.get(), q.get(), bnCtx.get()) ||
      static_cast<uint32_t>(BN_num_bits(n.get())) != bits_) {
    return kSwWrongData;
  }
  Bytes modulus;
  // The modulus comes from 80, or else from 88 followed by 89. A single half alone is not checked
  // at all.
  if (has(0x80)) {
    modulus = parts_[0x80];
  } else if (has(0x88) && has(0x89)) {
    modulus = parts_[0x88];
    modulus.insert(modulus.end(), parts_[0x89].begin(), parts_[0x89].end());
  }
  if (!modulus.empty() && BN_cmp(ToBn(modulus).get(), n.get()) != 0) return kSwWrongData;
  // d is taken modulo lambda = (p-1)(q-1)/gcd(p-1, q-1). E.g. p = 11 and q = 13 give gcd(10, 12) =
  // 2 and lambda = 60, and e = 7 gives d = 43, since 7*43 = 301 = 5*60 + 1.
  if (!BN_sub(p1.get(), p.get(), BN_value_one()) || !BN_sub(q1.get(), q.get(), BN_value_one()) ||
      !BN_gcd(g.get(), p1.get(), q1.get(), bnCtx.get()) ||
      !BN_mul(phi.get(), p1.get(), q1.get(), bnCtx.get()) ||
      !BN_div(lambda.get(), nullptr, phi.get(), g.get(), bnCtx.get())) {
    return kSwWrongData;
  }
  // The inverse fails when e shares a factor with lambda, or when q has none mod p. Either failure
  // ends the load with wrong data.
  Owned<BIGNUM> d(BN_mod_inverse(nullptr, e.get(), lambda.get(), bnCtx.get()));
  Owned<BIGNUM> qinv(BN_mod_inverse(nullptr, q.get(), p.get(), bnCtx.get()));
  if (!d || !qinv || !BN_mod(dp.get(), d.get(), p1.get(), bnCtx.get()) ||
      !BN_mod(dq.get(), d.get(), q1.get(), bnCtx.get())) {
    return kSwWrongData;
  }
  auto matches = [&](uint8_t t, const BIGNUM* want) {
    // The comparison is numeric, so leading zero bytes in a supplied part do not matter.
    return !has(t) || BN_cmp(ToBn(parts_[t]).get(), want) == 0;
  };
  if (!matches(0x85, dp.get()) || !matches(0x86, dq.get()) || !matches(0x87, qinv.get())) {
    return kSwWrongData;
  }
  // The key is built from the computed d, dp, dq and qinv, not from the supplied bytes.
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get())) {
    return kSwWrongData;
  }
  EVP_PKEY* key = FromData("RSA", builder.get(), EVP_PKEY_KEYPAIR);
  if (key == nullptr) return kSwWrongData;
  SetKey(key);
  return kSwOk;
}

uint16_t KeySlot::FinishEc() {
  // A supplied point must be uncompressed and 1 + 2*coordinate bytes long, e.g. 65 bytes for P-256
  // or 133 for P-521.
  if (parts_.count(0x86) != 0) {
    const Bytes& point = parts_[0x86];
    if (point.size() != 1 + 2 * CoordinateBytes() || point[0] != 0x04) return kSwWrongData;
  }
  // A point without a scalar is stored but makes no key yet.
  if (parts_.count(0x87) == 0) return kSwOk;
  Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(CurveNid(bits_)));
  Owned<BN_CTX> bnCtx(BN_CTX_new());
  Owned<BIGNUM> d = ToBn(parts_[0x87]);
  // The scalar must lie in 1 to order-1.
  if (!group || !bnCtx || !d || BN_is_zero(d.get()) ||
      BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return kSwWrongData;
  }
  Owned<EC_POINT> pub(EC_POINT_new(group.get()));
  Bytes point(1 + 2 * CoordinateBytes());
  // The public point is derived from the scalar, so 87 alone is enough. A supplied 86 must equal
  // the derived point, whichever order the two arrived in.
  if (!pub || !EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, bnCtx.get()) ||
      EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                         point.size(), bnCtx.get()) != point.size()) {
    return kSwWrongData;
  }
  if (parts_.count(0x86) != 0 && parts_[0x86] != point) return kSwWrongData;
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                       CurveName(bits_), 0) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return kSwWrongData;
  }
  EVP_PKEY* key = FromData("EC", builder.get(), EVP_PKEY_KEYPAIR);
  if (key == nullptr) return kSwWrongData;
  SetKey(key);
  return kSwOk;
}

Bytes KeySlot::Modulus() const {
  BIGNUM* n = nullptr;
  // EC slots, an empty slot or a failed query all give empty bytes.
  if (!IsRsa() || pkey_ == nullptr || EVP_PKEY_get_bn_param(pkey_, OSSL_PKEY_PARAM_RSA_N, &n) <= 0) {
    return {};
  }
  Owned<BIGNUM> owned(n);
  // The modulus is padded to ModulusBytes so it always has the file's full width.
  return FromBn(n, ModulusBytes());
}

Bytes KeySlot::PublicExponent() const {
  BIGNUM* e = nullptr;
  if (!IsRsa() || pkey_ == nullptr || EVP_PKEY_get_bn_param(pkey_, OSSL_PKEY_PARAM_RSA_E, &e) <= 0) {
    return {};
  }
  Owned<BIGNUM> owned(e);
  return FromBn(e);
}

Bytes KeySlot::EcPoint() const {
  if (IsRsa() || pkey_ == nullptr) return {};
  // The buffer holds exactly the uncompressed length, so a key whose point does not fill it gives
  // empty bytes.
  Bytes point(1 + 2 * CoordinateBytes());
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(pkey_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                      &length) <= 0 ||
      length != point.size()) {
    return {};
  }
  return point;
}

Bytes KeySlot::SubjectPublicKeyInfo() const {
  if (pkey_ == nullptr) return {};
  // The first call only measures the size. The second call writes the bytes and moves cursor
  // forward.
  int length = i2d_PUBKEY(pkey_, nullptr);
  if (length <= 0) return {};
  Bytes out(static_cast<size_t>(length));
  unsigned char* cursor = out.data();
  if (i2d_PUBKEY(pkey_, &cursor) != length) return {};
  return out;
}

KeyResult KeySlot::RsaPrivate(ByteView block) const {
  if (!IsRsa() || pkey_ == nullptr) return {kSwNotFound, {}};
  size_t k = static_cast<size_t>(EVP_PKEY_get_size(pkey_));
  if (block.empty() || block.size() > k) return {kSwWrongLength, {}};
  // Shorter blocks are left-padded with zeros to k. E.g. a 255-byte block for a 2048-bit key gets
  // one 00 byte in front.
  Bytes input(k - block.size(), 0);
  input.insert(input.end(), block.begin(), block.end());
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
  Bytes out(k);
  size_t outLength = out.size();
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
      EVP_PKEY_decrypt(ctx.get(), out.data(), &outLength, input.data(), input.size()) <= 0) {
    return {kSwWrongData, {}};  // e.g. a block not below the modulus
  }
  // Keep the full modulus width: the result is a k-byte integer.
  Bytes result(k - outLength, 0);
  // E.g. if OpenSSL writes 255 bytes for a 256-byte key, one zero byte is put in front of them.
  result.insert(result.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(outLength));
  return {kSwOk, std::move(result)};
}

KeyResult KeySlot::EcdsaSign(ByteView digest) const {
  if (IsRsa() || pkey_ == nullptr) return {kSwNotFound, {}};
  // The digest must be 1 to 64 bytes. It is signed as given, since no digest algorithm is set on
  // the context.
  if (digest.empty() || digest.size() > 64) return {kSwWrongLength, {}};
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
  size_t length = 0;
  // The first call reports the maximum size. The second gives the actual DER length, which can be
  // shorter, hence the resize.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) <= 0) {
    return {kSwWrongData, {}};
  }
  Bytes signature(length);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) <= 0) {
    return {kSwWrongData, {}};
  }
  signature.resize(length);
  return {kSwOk, std::move(signature)};
}

KeyResult KeySlot::Ecdh(ByteView peerPoint) const {
  if (IsRsa() || pkey_ == nullptr) return {kSwNotFound, {}};
  // The peer point must be uncompressed and match the slot's coordinate size.
  if (peerPoint.size() != 1 + 2 * CoordinateBytes() || peerPoint[0] != 0x04) {
    return {kSwWrongData, {}};
  }
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                       CurveName(bits_), 0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, peerPoint.data(),
                                        peerPoint.size())) {
    return {kSwWrongData, {}};
  }
  // The peer is built as a public-only key on the slot's curve.
  Owned<EVP_PKEY> peer(FromData("EC", builder.get(), EVP_PKEY_PUBLIC_KEY));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
  size_t length = 0;
  if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &length) <= 0) {
    return {kSwWrongData, {}};  // a point off the curve among others
  }
  Bytes secret(length);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0) return {kSwWrongData, {}};
  secret.resize(length);
  return {kSwOk, std::move(secret)};
}

Bytes ChallengeResponse(ByteView key, ByteView challenge) {
  // A key that is not exactly 24 bytes, or an empty challenge, gives empty bytes.
  if (key.size() != 24 || challenge.empty()) return {};
  Bytes input(challenge.begin(), challenge.end());
  // The challenge is rounded up to whole 8-byte blocks, e.g. 10 bytes become 16 with six zeros.
  input.resize((input.size() + 7) / 8 * 8, 0);
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // The output has one spare block of room, because EVP_EncryptUpdate may write up to the input
  // length plus a block.
  Bytes out(input.size() + 8);
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) <= 0 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) <= 0 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &length, input.data(),
                        static_cast<int>(input.size())) <= 0 ||
      static_cast<size_t>(length) != input.size()) {
    return {};
  }
  // The output is cut back to the challenge length, so a 10-byte challenge returns the first 10 of
  // the 16 encrypted bytes.
  out.resize(challenge.size());
  return out;
}

Bytes RandomBytes(size_t count) {
  Bytes out(count);
  // A count of 0 returns empty bytes without calling RAND_bytes.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    // Never hand out predictable bytes silently.
    std::abort();
  }
  return out;
}

}  // namespace zorvo::sim
