// The cardcf image from the card's copy, the parameters object and the msroots wrapper.
#include <gtest/gtest.h>

#include "mdfs/md_files.h"

namespace zorvo::testing {
namespace {

// Packs the struct into the six bytes of the cardcf image: version, pins freshness, then each
// 16-bit word low byte first. This lets a whole image be compared as Bytes in one EXPECT_EQ.
Bytes Image(const CARD_CACHE_FILE_FORMAT& image) {
  return {image.bVersion, image.bPinsFreshness,
          static_cast<uint8_t>(image.wContainersFreshness & 0xFF),
          static_cast<uint8_t>(image.wContainersFreshness >> 8),
          static_cast<uint8_t>(image.wFilesFreshness & 0xFF),
          static_cast<uint8_t>(image.wFilesFreshness >> 8)};
}

// Each copy is six image bytes plus the counter at the time of writing, high byte first (0x00,0x10
// is 0x0010). The card's counter minus that value, mod 65536, is added to both words. For example,
// 0x0013 - 0x0010 = 3 turns 5,7 into 8,10, and 0x0001 - 0xFFFE wraps to 3 as well. The pins byte
// stays as it was. Six bytes are copied unchanged, and five bytes fail.
TEST(CardcfImage, FreshnessMovesOnByTheChangesSinceTheCopyWasWritten) {
  struct Case {
    const char* name;
    Bytes copy;
    uint16_t counter;
    bool ok;
    Bytes image;
  } cases[] = {
      {"card moved on by 3", {1, 0, 5, 0, 7, 0, 0x00, 0x10}, 0x0013, true, {1, 0, 8, 0, 10, 0}},
      {"unchanged", {1, 0, 5, 0, 7, 0, 0x00, 0x10}, 0x0010, true, {1, 0, 5, 0, 7, 0}},
      {"counter wrapped", {1, 0, 5, 0, 7, 0, 0xFF, 0xFE}, 0x0001, true, {1, 0, 8, 0, 10, 0}},
      {"words wrap too", {1, 2, 0xFF, 0xFF, 7, 0, 0x00, 0x10}, 0x0011, true, {1, 2, 0, 0, 8, 0}},
      {"six bytes taken as they are", {1, 3, 5, 0, 7, 0}, 0x0042, true, {1, 3, 5, 0, 7, 0}},
      {"five bytes", {1, 3, 5, 0, 7}, 0x0042, false, {9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to all 9s so the failing case shows the output is left untouched.
    CARD_CACHE_FILE_FORMAT image{9, 9, 0x0909, 0x0909};
    EXPECT_EQ(ImageFromCardCopy(c.copy, c.counter, image), c.ok);
    EXPECT_EQ(Image(image), c.image);
  }
}

// Both INTEGERs come from the [0] element. The first is the challenge length and the second the
// cardcf format. Any SEQUENCE pairs ahead of it are skipped: the third case has one inner SEQUENCE
// and then [0] holding 0x20, giving 32.
TEST(Parameters, ChallengeLengthAndCardcfFormatFromPrivData) {
  struct Case {
    const char* name;
    Bytes der;
    bool ok;
    uint32_t challengeLength;
    uint32_t format;
  } cases[] = {
      {"both fields", {0x30, 0x08, 0xA0, 0x06, 0x02, 0x01, 0x08, 0x02, 0x01, 0x02}, true, 8, 2},
      {"0 means 16", {0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x00}, true, 16, 1},
      {"pairs before [0]",
       {0x30, 0x0D, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x20},
       true, 32, 1},
      {"no [0]", {0x30, 0x06, 0x30, 0x04, 0x02, 0x01, 0x01, 0x05, 0x00}, false, 16, 1},
      {"truncated", {0x30, 0x08, 0xA0, 0x06, 0x02, 0x01}, false, 16, 1},
      {"empty", {}, false, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per case, so the defaults 16 and 1 are what a failed or partial parse must
    // leave behind.
    MdParameters parameters;
    EXPECT_EQ(ParseParameters(c.der, parameters), c.ok);
    EXPECT_EQ(parameters.challengeLength, c.challengeLength);
    EXPECT_EQ(parameters.cardcfFormat, c.format);
  }
}

TEST(Msroots, CertificatesComeOutOfACertificatesOnlyPkcs7) {
  // ContentInfo { signedData, [0] { SignedData { 1, {}, {data}, [0] { cert1, cert2 }, {} } } }
  const Bytes cert1 = {0x30, 0x03, 0x02, 0x01, 0x01}, cert2 = {0x30, 0x03, 0x02, 0x01, 0x02};
  // The outer lengths already count the parts appended below. [0] with length 0x0A holds exactly
  // the two five-byte certificates.
  Bytes pkcs7 = {0x30, 0x2F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02,
                 0xA0, 0x22, 0x30, 0x20, 0x02, 0x01, 0x01, 0x31, 0x00, 0x30, 0x0B, 0x06, 0x09,
                 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0xA0, 0x0A};
  pkcs7.insert(pkcs7.end(), cert1.begin(), cert1.end());
  pkcs7.insert(pkcs7.end(), cert2.begin(), cert2.end());
  pkcs7.insert(pkcs7.end(), {0x31, 0x00});
  std::vector<Bytes> certificates;
  ASSERT_TRUE(ExtractCertificatesFromPkcs7(pkcs7, certificates));
  EXPECT_EQ(certificates, (std::vector<Bytes>{cert1, cert2}));
  // Empty input is accepted as no certificates and leaves the vector empty, even though it held
  // two before.
  EXPECT_TRUE(ExtractCertificatesFromPkcs7({}, certificates));
  EXPECT_TRUE(certificates.empty());
  // Every strict prefix must be rejected, so a cut at any byte, inside a length or inside a
  // certificate, is caught.
  for (size_t cut = 1; cut < pkcs7.size(); ++cut) {
    EXPECT_FALSE(ExtractCertificatesFromPkcs7(ByteView(pkcs7).first(cut), certificates)) << cut;
  }
}

}  // namespace
}  // namespace zorvo::testing
