/*
 * Checks the digest helpers against known answers for SHA-1, SHA-256, SHA-384 and SHA-512, both
 * plain and keyed as HMAC. Also checks that RandomBytes fills buffers and rejects a null one.
 */
#include "runtime/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/strings.h"

namespace zorvo {
namespace {

// Views the string's bytes without copying, so the string must outlive the view; a temporary
// argument lives until the call it feeds returns.
ByteView Text(const std::string& text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Lowercases hex digits so the comparisons hold whatever case ToHexString produces.
std::string Lower(std::string hex) {
  for (char& c : hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return hex;
}

TEST(Digest, KnownAnswers) {
  struct Case {
    HashAlgorithm algorithm;
    const char* digestOfAbc;
    const char* hmacCase1;  // key 20 x 0B, data "Hi There"
  } cases[] = {
      {HashAlgorithm::kSha1, "a9993e364706816aba3e25717850c26c9cd0d89d",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {HashAlgorithm::kSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {HashAlgorithm::kSha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {HashAlgorithm::kSha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
  };
  const Bytes key(20, 0x0B);
  for (const Case& c : cases) {
    // One buffer serves both calls, so each digest has to replace the buffer's content rather than
    // append to it.
    Bytes out;
    ASSERT_TRUE(HashDigest(c.algorithm, Text("abc"), out));
    EXPECT_EQ(Lower(ToHexString(out)), c.digestOfAbc);
    ASSERT_TRUE(HmacDigest(c.algorithm, key, Text("Hi There"), out));
    EXPECT_EQ(Lower(ToHexString(out)), c.hmacCase1);
  }
  Bytes out;
  ASSERT_TRUE(Sha1Digest(ByteView(), out));
  EXPECT_EQ(Lower(ToHexString(out)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  ASSERT_TRUE(Sha256Digest(Text("abc"), out));
  EXPECT_EQ(out.size(), 32u);
}

TEST(Digest, RandomBytesDiffer) {
  uint8_t a[32] = {};
  uint8_t b[32] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a));
  ASSERT_TRUE(RandomBytes(b, sizeof b));
  // Matching 32-byte draws would mean the source repeats itself; a null buffer with a nonzero
  // length must fail.
  EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
  EXPECT_FALSE(RandomBytes(nullptr, 4));
}

}  // namespace
}  // namespace zorvo
