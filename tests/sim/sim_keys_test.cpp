// The simulated card's key commands, checked with OpenSSL against the keys' public
// halves: signatures verify, cryptograms decipher, ECDH secrets agree.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "sim/key_slot.h"
#include "sim/profiles.h"
#include "sim/sim_card.h"
#include "sim_test_util.h"

namespace zorvo::sim {
namespace {

using test::Apdu;
using test::Cat;
using test::Data;
using test::H;
using test::Padded8;
using test::Sw;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Makes a fresh key of the named OpenSSL algorithm. A null group skips the curve name and zero
// bits skips the RSA size, so RSA callers pass (nullptr, bits) and EC callers pass (curve, 0).
// Failures show as EXPECT errors, and a null key may come back.
Pkey Generate(const char* algorithm, const char* group, unsigned bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
  EVP_PKEY* key = nullptr;
  EXPECT_GT(EVP_PKEY_keygen_init(ctx), 0);
  if (group != nullptr) {
    EXPECT_GT(EVP_PKEY_CTX_set_group_name(ctx, group), 0);
  }
  if (bits != 0) {
    EXPECT_GT(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)), 0);
  }
  EXPECT_GT(EVP_PKEY_generate(ctx, &key), 0);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

// Writes the private key as unencrypted PEM into a memory BIO. The text is copied out before the
// BIO is freed, because the pointer from BIO_get_mem_data points into the BIO.
std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

// Writes a big-number parameter big-endian, left-padded with zeros to width; a longer value keeps
// its own length. A CRT part with a zero top byte, asked for with width 128, still comes out as
// 128 bytes with a leading 00.
Bytes BnParam(EVP_PKEY* key, const char* name, size_t width = 0) {
  BIGNUM* bn = nullptr;
  EXPECT_GT(EVP_PKEY_get_bn_param(key, name, &bn), 0);
  size_t size = static_cast<size_t>(BN_num_bytes(bn));
  Bytes out(std::max(width, size));
  BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
  BN_free(bn);
  return out;
}

// The raw public RSA operation: x^e mod n, as wide as the modulus.
Bytes RsaPublic(EVP_PKEY* key, const Bytes& input) {
  // With RSA_NO_PADDING, OpenSSL takes input exactly as long as the modulus. Applied to a card
  // signature, this recovers the padded block that was signed; applied to a padded plaintext, it
  // gives a cryptogram.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t length = out.size();
  EXPECT_GT(EVP_PKEY_encrypt_init(ctx), 0);
  EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 0);
  EXPECT_GT(EVP_PKEY_encrypt(ctx, out.data(), &length, input.data(), input.size()), 0);
  EVP_PKEY_CTX_free(ctx);
  out.resize(length);
  return out;
}

// Verifies over the digest as given, without hashing. OpenSSL expects a DER-encoded ECDSA
// signature here. The result is returned rather than asserted, so each caller chooses the
// expectation.
bool EcdsaVerifies(EVP_PKEY* key, const Bytes& digest, const Bytes& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  bool ok = EVP_PKEY_verify_init(ctx) > 0 &&
            EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// 200 bytes is more than the largest point used here, the 133-byte P-521 point, and the vector is
// cut to the length actually written.
Bytes EcPoint(EVP_PKEY* key) {
  Bytes point(200);
  size_t length = 0;
  EXPECT_GT(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                            &length),
            0);
  point.resize(length);
  return point;
}

Bytes Derive(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
  size_t length = 0;
  EXPECT_GT(EVP_PKEY_derive_init(ctx), 0);
  EXPECT_GT(EVP_PKEY_derive_set_peer(ctx, peer), 0);
  // A first call with a null buffer only reports the secret's length; the second call fills it.
  EXPECT_GT(EVP_PKEY_derive(ctx, nullptr, &length), 0);
  Bytes secret(length);
  EXPECT_GT(EVP_PKEY_derive(ctx, secret.data(), &length), 0);
  EVP_PKEY_CTX_free(ctx);
  return secret;
}

// Lays out 00 01, FF filler, a 00 separator, then the data at the end. For 20 bytes and k = 128,
// the separator sits at index 107 and the data fills 108 to 127. The data must leave room for the
// three marker bytes.
Bytes Type1(const Bytes& data, size_t k) {
  Bytes block(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[k - data.size() - 1] = 0x00;
  std::copy(data.begin(), data.end(), block.end() - static_cast<ptrdiff_t>(data.size()));
  return block;
}

const Bytes kSha1Info = H("3021300906052B0E03021A05000414");

class SimKeysTest : public ::testing::Test {
 protected:
  // One 2048-bit key is generated for the whole suite, shared by its tests, and freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() { rsa2048_ = Generate("RSA", nullptr, 2048).release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(rsa2048_); }

  // Every test starts on a "blank" card with DF 5015 selected by path, so the key files below are
  // created in it.
  explicit SimKeysTest(AppletVersion version = {4, 5, 0}) : card_(Config(version)) {
    EXPECT_TRUE(ApplyProfile("blank", card_));
    EXPECT_EQ(Sw(Send("00A40800025015")), 0x9000);
  }
  static SimConfig Config(AppletVersion version) {
    SimConfig config;
    config.version = version;
    return config;
  }

  Bytes Send(const Bytes& apdu) { return card_.Process(apdu); }
  Bytes Send(std::string_view hex) { return card_.Process(H(hex)); }
  void VerifyUser() {
    ASSERT_EQ(Sw(Send(Apdu(0x00, 0x20, 0x00, 0x01, Padded8(DefaultSecrets().userPin)))), 0x9000);
  }
  // The FCP holds six TLVs, 23 bytes in all, hence 62 17: 81 carries the size in bits, 82 the key
  // type and 83 the FID. The values of 86, 85 and 8A are fixed.
  uint16_t CreateKeyFile(uint8_t type, uint16_t fid, uint16_t bits) {
    Bytes fcp = H("6217 8102");
    fcp.push_back(static_cast<uint8_t>(bits >> 8));
    fcp.push_back(static_cast<uint8_t>(bits & 0xFF));
    fcp = Cat(fcp, H("8201"));
    fcp.push_back(type);
    fcp = Cat(fcp, H("8302"));
    fcp.push_back(static_cast<uint8_t>(fid >> 8));
    fcp.push_back(static_cast<uint8_t>(fid & 0xFF));
    fcp = Cat(fcp, H("8603111100 85020020 8A0100"));
    return Sw(Send(Apdu(0x00, 0xE0, 0x00, 0x00, fcp)));
  }
  uint16_t SetEnvironment(uint8_t tmpl, uint8_t algorithm, uint16_t fid) {
    // Restoring environment 0 first stops a setting from an earlier call from surviving. The MSE
    // SET then names the algorithm (80), the key file (81) and key reference 0 (84), with the
    // template in P2.
    EXPECT_EQ(Sw(Send("0022F30000")), 0x9000);
    Bytes data{0x80, 0x01, algorithm, 0x81, 0x02, static_cast<uint8_t>(fid >> 8),
               static_cast<uint8_t>(fid & 0xFF), 0x84, 0x01, 0x00};
    return Sw(Send(Apdu(0x00, 0x22, 0x41, tmpl, data)));
  }
  // Sends data with command chaining in pieces of 240 and joins 61xx answers.
  Bytes Chained(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, uint16_t& sw) {
    Bytes answer;
    for (size_t offset = 0;; offset += 240) {
      // The loop breaks on the last piece, so the subtraction cannot wrap. Empty data gives one
      // empty piece, which Apdu sends with Le 00.
      size_t length = std::min<size_t>(240, data.size() - offset);
      bool last = offset + length == data.size();
      Bytes piece(data.begin() + static_cast<ptrdiff_t>(offset),
                  data.begin() + static_cast<ptrdiff_t>(offset + length));
      // Every piece but the last carries CLA 10. For 257 bytes that means 240 bytes with CLA 10,
      // then 17 with CLA 00.
      answer = Send(Apdu(last ? 0x00 : 0x10, ins, p1, p2, piece));
      if (last || Sw(answer) != 0x9000) break;
    }
    Bytes out = Data(answer);
    sw = Sw(answer);
    // A 61xx status leaves xx more bytes waiting; GET RESPONSE with Le xx fetches them until some
    // other status comes back.
    while ((sw >> 8) == 0x61) {
      answer = Send(Apdu(0x00, 0xC0, 0x00, 0x00, {}, sw & 0xFF));
      out = Cat(out, Data(answer));
      sw = Sw(answer);
    }
    return out;
  }

  static EVP_PKEY* rsa2048_;
  SimCard card_;
};

EVP_PKEY* SimKeysTest::rsa2048_ = nullptr;

TEST_F(SimKeysTest, GeneratedRsaKeySignsWithEachAlgorithm) {
  VerifyUser();
  ASSERT_EQ(CreateKeyFile(0x11, 0x4B01, 1024), 0x9000);
  // The generate data is a DER SEQUENCE holding the INTEGER 010001 as the public exponent.
  ASSERT_EQ(Sw(Send("0046000007 30050203010001")), 0x9000);
  EVP_PKEY* key = card_.Key(Path({0x5015, 0x4B01}));
  ASSERT_NE(key, nullptr);
  // The first bytes give type 0x0011 and 0x0400 = 1024 bits; P2 01 returns the modulus, padded to
  // 128 bytes.
  EXPECT_EQ(Data(Send("00CA010000")), H("0011 0400 0001"));
  EXPECT_EQ(Data(Send("00CA010100")), BnParam(key, OSSL_PKEY_PARAM_RSA_N, 128));
  EXPECT_EQ(Data(Send("00CA010200")), H("010001"));
  EXPECT_EQ(card_.ChangeCounter(), 2);  // create, generate

  const Bytes hash = H("A9993E364706816ABA3E25717850C26C9CD0D89D");
  const Bytes block = Type1(hash, 128);
  struct Case {
    uint8_t algorithm;
    Bytes data;
    Bytes expected;
  } cases[] = {
      {0x02, hash, Type1(hash, 128)},
      {0x12, hash, Type1(Cat(kSha1Info, hash), 128)},
      {0x12, Cat(kSha1Info, hash), Type1(Cat(kSha1Info, Cat(kSha1Info, hash)), 128)},
      {0x00, block, block},
      {0x10, block, block},
  };
  // Algorithm 02 pads the hash. Algorithm 12 prefixes kSha1Info before padding, even when the data
  // already starts with it. Algorithms 00 and 10 pass a modulus-long block through unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.algorithm));
    ASSERT_EQ(SetEnvironment(0xB6, c.algorithm, 0x4B01), 0x9000);
    Bytes answer = Send(Apdu(0x00, 0x2A, 0x9E, 0x9A, c.data));
    ASSERT_EQ(Sw(answer), 0x9000);
    EXPECT_EQ(RsaPublic(key, Data(answer)), c.expected);
  }
  // A raw block must be as long as the modulus; the card pads nothing else.
  ASSERT_EQ(SetEnvironment(0xB6, 0x00, 0x4B01), 0x9000);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2A, 0x9E, 0x9A, hash))), 0x6700);
  EXPECT_EQ(SetEnvironment(0xB6, 0x04, 0x4B01), 0x6A80);  // ECDSA on an RSA key
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2A, 0x9E, 0x9A, hash))), 0x6985);  // restored, nothing set

  // Using the key needs its PIN.
  ASSERT_EQ(Sw(Send("002E000000")), 0x9000);
  // After INS 2E, the environment still sets, but signing and key generation answer 6982 until the
  // PIN is verified again.
  ASSERT_EQ(SetEnvironment(0xB6, 0x02, 0x4B01), 0x9000);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2A, 0x9E, 0x9A, hash))), 0x6982);
  EXPECT_EQ(Sw(Send("0046000000")), 0x6982);
}

TEST_F(SimKeysTest, DeciphersWholeAndSplitCryptograms) {
  VerifyUser();
  ASSERT_EQ(CreateKeyFile(0x11, 0x4B02, 2048), 0x9000);
  ASSERT_TRUE(card_.LoadKeyPem(Path({0x5015, 0x4B02}), Pem(rsa2048_)));
  Bytes plain = Type1(H("0102030405"), 256);
  plain[1] = 0x02;  // any value below the modulus will do
  // The leading 00 keeps the value below the modulus, so the cryptogram is a full 256 bytes.
  Bytes cryptogram = RsaPublic(rsa2048_, plain);
  ASSERT_EQ(cryptogram.size(), 256u);

  ASSERT_EQ(SetEnvironment(0xB8, 0x00, 0x4B02), 0x9000);
  // The first data byte is a padding indicator: 81 marks the first 128 bytes and 82 the second
  // 128.
  Bytes first = Cat(H("81"), Bytes(cryptogram.begin(), cryptogram.begin() + 128));
  Bytes second = Cat(H("82"), Bytes(cryptogram.begin() + 128, cryptogram.end()));
  Bytes answer = Send(Apdu(0x00, 0x2A, 0x80, 0x86, first));
  // The card holds the first half and answers with 9000 alone; the second half brings back the
  // plaintext.
  EXPECT_EQ(answer, H("9000"));
  answer = Send(Apdu(0x00, 0x2A, 0x80, 0x86, second));
  ASSERT_EQ(Sw(answer), 0x9000);
  EXPECT_EQ(Data(answer), plain);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2A, 0x80, 0x86, second))), 0x6985);  // no first half

  uint16_t sw = 0;
  // Indicator 00 with the whole cryptogram makes 257 bytes, sent in pieces of 240 and 17.
  EXPECT_EQ(Chained(0x2A, 0x80, 0x86, Cat(H("00"), cryptogram), sw), plain);
  EXPECT_EQ(sw, 0x9000);
  // A cryptogram that is not below the modulus.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2A, 0x80, 0x86, Cat(H("81"), Bytes(128, 0xFF))))), 0x9000);
  // The all-FF halves are refused only once both are in.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2A, 0x80, 0x86, Cat(H("82"), Bytes(128, 0xFF))))), 0x6A80);
}

TEST(SimKeysVersions, RawTwoKiloBitSignaturesNeed45) {
  Pkey rsa = Generate("RSA", nullptr, 2048);
  Bytes block = Type1(H("00112233445566778899"), 256);
  for (AppletVersion version : {AppletVersion{4, 4, 0}, AppletVersion{4, 5, 0}}) {
    SCOPED_TRACE(static_cast<int>(version.minor));
    SimConfig config;
    config.version = version;
    SimCard card(config);
    ASSERT_TRUE(ApplyProfile("blank", card));
    // The key file is created and loaded through the card object; this test sends no VERIFY.
    ASSERT_TRUE(card.CreateKeyFile(Path({0x5015}), 0x4B01, kTypeRsaKey, 2048, Access{0x00, 0x00, 0x00}));
    ASSERT_TRUE(card.LoadKeyPem(Path({0x5015, 0x4B01}), Pem(rsa.get())));
    ASSERT_EQ(Sw(card.Process(H("0022F30000"))), 0x9000);
    // This sets the signing template with 10 data bytes: raw algorithm 00, key file 4B01, key
    // reference 0.
    ASSERT_EQ(Sw(card.Process(H("002241B60A 800100 81024B01 840100"))), 0x9000);
    // The 256-byte block goes as a chained 240-byte piece, then the remaining 16 bytes.
    ASSERT_EQ(Sw(card.Process(Apdu(0x10, 0x2A, 0x9E, 0x9A, Bytes(block.begin(), block.begin() + 240)))),
              0x9000);
    Bytes answer = card.Process(Apdu(0x00, 0x2A, 0x9E, 0x9A, Bytes(block.begin() + 240, block.end())));
    if (version.minor == 4) {
      EXPECT_EQ(Sw(answer), 0x6700);
    } else {
      ASSERT_EQ(Sw(answer), 0x9000);
      EXPECT_EQ(RsaPublic(rsa.get(), Data(answer)), block);
    }
  }
}

TEST_F(SimKeysTest, EcKeysSignAndAgreeOnEveryCurve) {
  VerifyUser();
  struct Curve {
    uint16_t bits;
    const char* name;
  } curves[] = {{256, "prime256v1"}, {384, "secp384r1"}, {521, "secp521r1"}};
  uint16_t fid = 0x4B10;
  for (const Curve& curve : curves) {
    SCOPED_TRACE(curve.bits);
    // The FIDs run 4B11, 4B12 and 4B13, one new file per curve.
    ++fid;
    ASSERT_EQ(CreateKeyFile(0x22, fid, curve.bits), 0x9000);
    Bytes generated = Send("0046000000");
    ASSERT_EQ(Sw(generated), 0x9000);
    EVP_PKEY* key = card_.Key(Path({0x5015, fid}));
    ASSERT_NE(key, nullptr);
    // An uncompressed point is 04 followed by two coordinates of ceil(bits/8) bytes each: 65, 97
    // or 133 bytes.
    size_t pointLength = 1 + 2 * ((curve.bits + 7u) / 8u);
    Bytes point = EcPoint(key);
    ASSERT_EQ(point.size(), pointLength);
    // Lengths of 128 or more need the 81 long form: 86 41 for P-256, 86 61 for P-384, 86 81 85 for
    // P-521.
    Bytes tagged = Cat(pointLength < 128 ? Bytes{0x86, static_cast<uint8_t>(pointLength)}
                                         : Bytes{0x86, 0x81, static_cast<uint8_t>(pointLength)},
                       point);
    EXPECT_EQ(Data(generated), tagged);
    EXPECT_EQ(Data(Send("00CA018600")), tagged);

    Bytes digest(32, 0x5C);
    ASSERT_EQ(SetEnvironment(0xB6, 0x04, fid), 0x9000);
    Bytes signature = Send(Apdu(0x00, 0x2A, 0x9E, 0x9A, digest));
    ASSERT_EQ(Sw(signature), 0x9000);
    EXPECT_TRUE(EcdsaVerifies(key, digest, Data(signature)));

    Pkey peer = Generate("EC", curve.name, 0);
    Bytes peerPoint = EcPoint(peer.get());
    Bytes inner = Cat(peerPoint.size() < 128 ? Bytes{0x85, static_cast<uint8_t>(peerPoint.size())}
                                             : Bytes{0x85, 0x81, static_cast<uint8_t>(peerPoint.size())},
                      peerPoint);
    // The peer point sits in tag 85 inside 7C. For P-521 the inner part is 3 + 133 = 136 bytes, so
    // the outer header is 7C 81 88.
    Bytes outer = Cat(inner.size() < 128 ? Bytes{0x7C, static_cast<uint8_t>(inner.size())}
                                         : Bytes{0x7C, 0x81, static_cast<uint8_t>(inner.size())},
                      inner);
    ASSERT_EQ(SetEnvironment(0xA4, 0x04, fid), 0x9000);
    Bytes secret = Send(Apdu(0x00, 0x86, 0x00, 0x00, outer));
    ASSERT_EQ(Sw(secret), 0x9000);
    // The peer's private key with the card key's public half must give the same secret the card
    // returned.
    EXPECT_EQ(Data(secret), Derive(peer.get(), key));

    Bytes offCurve = outer;
    // Flipping the lowest bit of y moves the point; the card is expected to refuse it with 6A80.
    offCurve[offCurve.size() - 1] ^= 0x01;
    EXPECT_EQ(Sw(Send(Apdu(0x00, 0x86, 0x00, 0x00, offCurve))), 0x6A80);
  }
}

TEST(SimKeysVersions, EcKeySizesFollowVersionAndCapabilities) {
  struct Case {
    AppletVersion version;
    std::optional<Capabilities> capabilities;
    uint16_t bits;
    uint16_t sw;
  };
  Capabilities noEc;
  noEc.w1 = 0;
  Capabilities only384;
  only384.w5 = 384;
  // 3.5.0 refuses 256-bit keys and 3.6.0 takes 256 but not 384. Both 3.7.2 and 4.0.0 take 521,
  // while 3.7.3 refuses 384. On 4.4.0, the given capabilities refuse the size.
  const Case cases[] = {
      {{3, 5, 0}, std::nullopt, 256, 0x6A80}, {{3, 6, 0}, std::nullopt, 256, 0x9000},
      {{3, 6, 0}, std::nullopt, 384, 0x6A80}, {{3, 7, 2}, std::nullopt, 521, 0x9000},
      {{3, 7, 3}, std::nullopt, 384, 0x6A80}, {{4, 0, 0}, std::nullopt, 521, 0x9000},
      {{4, 4, 0}, noEc, 256, 0x6A80},         {{4, 4, 0}, only384, 521, 0x6A80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.version.major} << "." << int{c.version.minor} << "."
                                    << int{c.version.build} << " " << c.bits);
    SimConfig config;
    config.version = c.version;
    config.capabilities = c.capabilities;
    SimCard card(config);
    ASSERT_TRUE(card.CreateDf({}, 0x5015, Access{}));
    ASSERT_EQ(Sw(card.Process(H("00A40800025015"))), 0x9000);
    Bytes fcp = H("6217 8102 0000 820122 83024B01 8603000000 85020020 8A0100");
    // Bytes 4 and 5 are the value of tag 81, replaced by the case's size.
    fcp[4] = static_cast<uint8_t>(c.bits >> 8);
    fcp[5] = static_cast<uint8_t>(c.bits & 0xFF);
    EXPECT_EQ(Sw(card.Process(Apdu(0x00, 0xE0, 0x00, 0x00, fcp))), c.sw);
  }
}

TEST_F(SimKeysTest, ImportedRsaComponentsMakeTheSameKey) {
  VerifyUser();
  EVP_PKEY* rsa = rsa2048_;
  ASSERT_EQ(CreateKeyFile(0x11, 0x4B03, 2048), 0x9000);
  // The counter is read after the file exists, so the check below counts only the eight imports.
  uint16_t counter = card_.ChangeCounter();
  // The library's order: CRT parts left-padded to 128 bytes, the modulus in two
  // halves, the exponent last.
  Bytes n = BnParam(rsa, OSSL_PKEY_PARAM_RSA_N, 256);
  const std::pair<uint8_t, Bytes> parts[] = {
      {0x83, BnParam(rsa, OSSL_PKEY_PARAM_RSA_FACTOR1, 128)},
      {0x84, BnParam(rsa, OSSL_PKEY_PARAM_RSA_FACTOR2, 128)},
      {0x85, BnParam(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT1, 128)},
      {0x86, BnParam(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT2, 128)},
      {0x87, BnParam(rsa, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 128)},
      {0x88, Bytes(n.begin(), n.begin() + 128)},
      {0x89, Bytes(n.begin() + 128, n.end())},
      {0x81, H("010001")},
  };
  for (const auto& [tag, value] : parts) {
    SCOPED_TRACE(static_cast<int>(tag));
    // Le is the low byte of the length: 80 for the 128-byte parts, 03 for the exponent.
    ASSERT_EQ(Sw(Send(Apdu(0x00, 0xDA, 0x01, tag, value, static_cast<int>(value.size() & 0xFF)))),
              0x9000);
  }
  EXPECT_EQ(card_.ChangeCounter(), counter + 8);
  uint16_t sw = 0;
  // With no data, GET DATA 01 01 goes out with Le 00; the 256-byte modulus is joined across any
  // 61xx answers.
  EXPECT_EQ(Chained(0xCA, 0x01, 0x01, {}, sw), n);
  ASSERT_EQ(SetEnvironment(0xB6, 0x02, 0x4B03), 0x9000);
  Bytes hash(20, 0x33);
  Bytes signature = Send(Apdu(0x00, 0x2A, 0x9E, 0x9A, hash));
  ASSERT_EQ(Sw(signature), 0x9000);
  EXPECT_EQ(RsaPublic(rsa, Data(signature)), Type1(hash, 256));

  // A modulus that does not belong to the primes is refused and leaves no key.
  Bytes other = n;
  // Flipping one bit of the last byte makes the second half of the modulus disagree with the
  // primes.
  other[255] ^= 0x02;
  for (const auto& [tag, value] : parts) {
    const Bytes& sent = tag == 0x89 ? Bytes(other.begin() + 128, other.end()) : value;
    uint16_t result = Sw(Send(Apdu(0x00, 0xDA, 0x01, tag, sent)));
    // Each part is accepted until the exponent, which is answered with 6A80. GET DATA then answers
    // 6A88, so the earlier key is gone as well.
    EXPECT_EQ(result, tag == 0x81 ? 0x6A80 : 0x9000);
  }
  EXPECT_EQ(Sw(Send("00CA010100")), 0x6A88);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0xDA, 0x01, 0x82, H("01")))), 0x6A80);  // no such part
}

TEST_F(SimKeysTest, ImportedEcKeyAgreesAndRefusesAForeignPoint) {
  VerifyUser();
  Pkey own = Generate("EC", "prime256v1", 0);
  Pkey stranger = Generate("EC", "prime256v1", 0);
  Pkey peer = Generate("EC", "prime256v1", 0);
  ASSERT_EQ(CreateKeyFile(0x22, 0x4B04, 256), 0x9000);
  // This pairs one key's point with another key's scalar. The scalar is refused, and GET DATA 86
  // then answers 6A88, so the point was not kept either.
  ASSERT_EQ(Sw(Send(Apdu(0x00, 0xDA, 0x01, 0x86, EcPoint(stranger.get())))), 0x9000);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0xDA, 0x01, 0x87, BnParam(own.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32)))),
            0x6A80);
  EXPECT_EQ(Sw(Send("00CA018600")), 0x6A88);

  ASSERT_EQ(Sw(Send(Apdu(0x00, 0xDA, 0x01, 0x86, EcPoint(own.get())))), 0x9000);
  ASSERT_EQ(Sw(Send(Apdu(0x00, 0xDA, 0x01, 0x87, BnParam(own.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32)))),
            0x9000);
  ASSERT_EQ(SetEnvironment(0xA4, 0x04, 0x4B04), 0x9000);
  Bytes point = EcPoint(peer.get());
  // 7C 43 wraps 85 41 and the 65-byte P-256 point.
  Bytes secret = Send(Apdu(0x00, 0x86, 0x00, 0x00, Cat(H("7C4385 41"), point)));
  ASSERT_EQ(Sw(secret), 0x9000);
  EXPECT_EQ(Data(secret), Derive(peer.get(), own.get()));

  // Key commands need a key file selected.
  ASSERT_TRUE(card_.CreateEf(Path({0x5015}), 0x5031, H("00"), Access{}));
  // Selecting the ordinary EF 5031 by FID makes PUT DATA and key generation answer 6981.
  ASSERT_EQ(Sw(Send("00A40000025031")), 0x9000);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0xDA, 0x01, 0x87, H("01")))), 0x6981);
  EXPECT_EQ(Sw(Send("0046000000")), 0x6981);
}

}  // namespace
}  // namespace zorvo::sim
