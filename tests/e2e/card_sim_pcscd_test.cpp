// End to end: the simulated card as a separate process behind the real pcscd and the
// vpcd reader driver, reached through the system's libpcsclite.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcscd_suite.h"

namespace zorvo::e2e {
namespace {

class CardSimBehindPcscd : public PcscdSuite {
 protected:
  // The serial given here is the one whose ten bytes, 00 through 99, appear in the applet answer
  // checked below.
  static void SetUpTestSuite() { StartSuite("--profile blank --version 4.4 --serial 00112233445566778899"); }
  static void TearDownTestSuite() { StopSuite(); }
};

TEST_F(CardSimBehindPcscd, AnswersAppletInfoThroughPcscd) {
  SCARDCONTEXT context = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(SCardConnect(context, sim_->Reader().c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card,
                         &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));

  BYTE atr[MAX_ATR_SIZE];
  DWORD atrLength = sizeof atr;
  DWORD state = 0;
  ASSERT_EQ(SCardStatus(card, nullptr, nullptr, &state, &protocol, atr, &atrLength), SCARD_S_SUCCESS);
  // Fourteen bytes is the least that keeps the five-byte read at offset 9 inside the returned ATR.
  ASSERT_GE(atrLength, 14u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(atr) + 9, 5), "Zorvo");

  const BYTE appletInfo[] = {0x00, 0xCA, 0x01, 0xA0, 0x00};
  // 256 data bytes plus the two status bytes is the largest answer a short APDU can return.
  BYTE answer[258];
  // Passed in as the buffer size and set to the answer's real length on return.
  DWORD length = sizeof answer;
  ASSERT_EQ(SCardTransmit(card, SCARD_PCI_T1, appletInfo, sizeof appletInfo, nullptr, answer, &length),
            SCARD_S_SUCCESS);
  // The answer ends in status word 90 00, the ISO 7816 success code.
  const std::vector<BYTE> expected = {'Z',  'o',  'r',  'v',  'o',  0x04, 0x04, 0x00, 0x00, 0x11, 0x22,
                                      0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0x00, 0x90, 0x00};
  EXPECT_EQ(std::vector<BYTE>(answer, answer + length), expected);

  // SCARD_LEAVE_CARD leaves the card as it is for other shared users.
  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  EXPECT_EQ(SCardReleaseContext(context), SCARD_S_SUCCESS);
}

}  // namespace
}  // namespace zorvo::e2e
