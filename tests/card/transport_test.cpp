// Command bytes, the exchange and the status word vocabulary.
#include <gtest/gtest.h>

#include "card/apdu.h"
#include "card/response_status.h"
#include "scripted_card.h"

namespace zorvo {
namespace {

using testing::Answer;
using testing::H;
using testing::PcscFailure;
using testing::ScriptedCard;

// Encodes the command into a stack buffer of kMaxCommandLength bytes and keeps only the length
// BuildCommandBytes reports, so every test compares the exact bytes that would go to the reader.
Bytes Build(const Apdu& apdu) {
  uint8_t out[kMaxCommandLength];
  const size_t length = BuildCommandBytes(apdu, out);
  return Bytes(out, out + length);
}

// Every command gets CLA 00, P1 01 and P2 02, and data bytes counting up from A0. For example, lc
// 3 gives A0 A1 A2. Because the value is cast to a byte, lc 255 runs past FF, and its last byte is
// (A0 + 254) modulo 256.
Apdu Command(uint8_t ins, uint8_t lc, uint8_t le, bool expect, bool raw = false) {
  Apdu apdu;
  apdu.CLA = 0x00;
  apdu.INS = ins;
  apdu.P1 = 0x01;
  apdu.P2 = 0x02;
  apdu.Lc = lc;
  for (int i = 0; i < lc; ++i) apdu.data[i] = static_cast<uint8_t>(0xA0 + i);
  apdu.Le = le;
  apdu.expectResponse = expect;
  apdu.raw = raw;
  return apdu;
}

// The expected bytes pin down the short-APDU cases. A case 1 command still carries a P3 of 00.
// When Le is 0, a trailing 00 appears only if expectResponse is set. Case 4 puts Le after the
// data. Raw mode sends the data field alone, with neither the header nor the 0x55 Le.
TEST(ApduBytes, CasesOneToFour) {
  struct Case {
    const char* name;
    Apdu apdu;
    Bytes expected;
  } cases[] = {
      {"case 1 carries P3 00", Command(0xE4, 0, 0, false), H("00 E4 01 02 00")},
      {"case 2 Le", Command(0xCA, 0, 0x14, false), H("00 CA 01 02 14")},
      {"case 2 Le 00 via expectResponse", Command(0xCA, 0, 0, true), H("00 CA 01 02 00")},
      {"case 3", Command(0xA4, 2, 0, false), H("00 A4 01 02 02 A0 A1")},
      {"case 4 Le 00 after 10 data bytes", Command(0x2A, 10, 0, true),
       H("00 2A 01 02 0A A0A1A2A3A4A5A6A7A8A9 00")},
      {"case 4 Le", Command(0x2A, 1, 0x80, false), H("00 2A 01 02 01 A0 80")},
      {"raw sends data unchanged", Command(0x00, 3, 0x55, true, true), H("A0 A1 A2")},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.apdu), c.expected) << c.name;
}

// With 255 data bytes the command is the 4 header bytes, Lc FF and the data, 260 bytes in all. No
// Le byte is appended even though Le and expectResponse are both set, so the last byte is the last
// data byte.
TEST(ApduBytes, FullDataFieldGoesWithoutLe) {
  const Bytes bytes = Build(Command(0xDA, 255, 0xFF, true));
  ASSERT_EQ(bytes.size(), 4u + 1 + 255);
  EXPECT_EQ(bytes[4], 0xFF);
  EXPECT_EQ(bytes.back(), static_cast<uint8_t>(0xA0 + 254));
}

// Four exchanges run in sequence on one card. An empty 9000 answer succeeds. An error status word
// with data still counts as a transport success, and its SW1 and SW2 are kept.
TEST(Transmit, ResponseShapes) {
  ScriptedCard card;
  Apdu apdu = Command(0xCA, 0, 0, true);
  ApduResponse response;

  card.Play({Answer({}, 0x9000)});
  EXPECT_TRUE(card.Transmit(apdu, response));
  EXPECT_EQ(response.dataLength, 0u);

  card.Play({Answer(H("0102"), 0x6A82)});
  EXPECT_TRUE(card.Transmit(apdu, response)) << "a status word is not a transport failure";
  EXPECT_EQ(response.dataLength, 2u);
  EXPECT_EQ(card.LastSw1(), 0x6A);
  EXPECT_EQ(card.LastSw2(), 0x82);

  // A one-byte answer with result 0 has no full status word. Transmit fails, the kept status word
  // is cleared to 00 00 and the failure reads TransmitFailed.
  card.Play({testing::Reply{0, H("90")}});
  EXPECT_FALSE(card.Transmit(apdu, response));
  EXPECT_EQ(card.LastSw1(), 0);
  EXPECT_EQ(card.LastSw2(), 0);
  EXPECT_EQ(card.FailedExchangeStatus(), ResponseStatus::TransmitFailed);

  // A PC/SC failure code is kept in LastError and is also translated into a ResponseStatus.
  card.Play({PcscFailure(SCARD_W_REMOVED_CARD)});
  EXPECT_FALSE(card.Transmit(apdu, response));
  EXPECT_EQ(card.LastError(), SCARD_W_REMOVED_CARD);
  EXPECT_EQ(card.FailedExchangeStatus(), ResponseStatus::CardRemoved);
}

// 256 data bytes plus two status bytes is the largest answer the test expects to be accepted;
// every data byte reaches the response.
TEST(Transmit, LongestShortAnswerIsCopied) {
  ScriptedCard card;
  card.Play({Answer(testing::Fill(256, 0x5A))});
  ApduResponse response;
  ASSERT_TRUE(card.Transmit(Command(0xB0, 0, 0, true), response));
  EXPECT_EQ(response.dataLength, 256u);
  EXPECT_EQ(response.data[255], 0x5A);
}

// An answer of 257 or more data bytes is refused as DataInvalid, although the reader result is 0
// and SW1 still reads 90. Because the buffer is prefilled with EE, the test can show that no data
// byte was copied.
TEST(Transmit, OverlongAnswerIsRefusedNotCopied) {
  for (size_t dataBytes : {257u, 300u, 510u}) {
    ScriptedCard card;
    card.Play({Answer(testing::Fill(dataBytes, 0x77))});
    ApduResponse response;
    std::memset(response.data, 0xEE, sizeof response.data);
    EXPECT_FALSE(card.Transmit(Command(0xB0, 0, 0, true), response)) << dataBytes;
    EXPECT_EQ(card.LastError(), 0u);
    EXPECT_EQ(card.LastSw1(), 0x90);
    EXPECT_EQ(card.FailedExchangeStatus(), ResponseStatus::DataInvalid);
    EXPECT_EQ(response.dataLength, 0u);
    EXPECT_EQ(response.data[0], 0xEE) << "nothing copied";
  }
}

// After Detach, nothing reaches the script, and the transaction and disconnect calls all return
// false.
TEST(Transmit, NothingSentWithoutHandle) {
  ScriptedCard card;
  card.Detach();
  ApduResponse response;
  EXPECT_FALSE(card.Transmit(Command(0xCA, 0, 0, true), response));
  EXPECT_TRUE(card.sent.empty());
  EXPECT_FALSE(card.BeginTransaction());
  EXPECT_FALSE(card.EndTransaction(0));
  EXPECT_FALSE(card.Disconnect(0));
}

// Each status word is mapped twice: first to a ResponseStatus, then that status to a host result.
// Every 61xx, whatever its length byte, is MoreData. 63C2, 6B00, 6983 and 9001 all fall through to
// UnknownStatus.
TEST(StatusWords, MappingToResponseStatusAndHostResult) {
  struct Case {
    uint16_t sw;
    ResponseStatus status;
    uint32_t scard;
  } cases[] = {
      {0x9000, ResponseStatus::Success, SCARD_S_SUCCESS},
      {0x6700, ResponseStatus::WrongLength, SCARD_E_INVALID_PARAMETER},
      {0x6981, ResponseStatus::CommandIncompatible, SCARD_E_INVALID_PARAMETER},
      {0x6982, ResponseStatus::SecurityStatusNotSatisfied, SCARD_W_SECURITY_VIOLATION},
      {0x6984, ResponseStatus::DataInvalid, SCARD_E_INVALID_PARAMETER},
      {0x6985, ResponseStatus::ConditionsNotSatisfied, SCARD_F_UNKNOWN_ERROR},
      {0x6A82, ResponseStatus::FileNotFound, SCARD_E_FILE_NOT_FOUND},
      {0x6A86, ResponseStatus::IncorrectP1P2, SCARD_E_INVALID_PARAMETER},
      {0x6D00, ResponseStatus::InsNotSupported, SCARD_F_INTERNAL_ERROR},
      {0x6A89, ResponseStatus::FileExists, ERROR_FILE_EXISTS},
      {0x6110, ResponseStatus::MoreData, SCARD_E_UNEXPECTED},
      {0x61FF, ResponseStatus::MoreData, SCARD_E_UNEXPECTED},
      {0x63C2, ResponseStatus::UnknownStatus, SCARD_F_UNKNOWN_ERROR},
      {0x6B00, ResponseStatus::UnknownStatus, SCARD_F_UNKNOWN_ERROR},
      {0x6983, ResponseStatus::UnknownStatus, SCARD_F_UNKNOWN_ERROR},
      {0x9001, ResponseStatus::UnknownStatus, SCARD_F_UNKNOWN_ERROR},
  };
  for (const Case& c : cases) {
    const ResponseStatus status =
        ToResponseStatus(static_cast<uint8_t>(c.sw >> 8), static_cast<uint8_t>(c.sw));
    EXPECT_EQ(status, c.status) << std::hex << c.sw;
    EXPECT_EQ(ToScardResult(status), c.scard) << std::hex << c.sw;
  }
  // No status word produces these statuses, so their host results are checked directly.
  EXPECT_EQ(ToScardResult(ResponseStatus::InvalidParameter), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(ToScardResult(ResponseStatus::TransmitFailed), SCARD_F_COMM_ERROR);
  EXPECT_EQ(ToScardResult(ResponseStatus::CardRemoved), SCARD_W_REMOVED_CARD);
}

// The expected texts are compared verbatim, so any change in wording breaks them. An unknown word
// prints SW1 and SW2 in lowercase hex without leading zeros, so 01 00 gives "1, 0".
TEST(StatusWords, Descriptions) {
  EXPECT_EQ(DescribeStatus(0x63, 0xC2),
            "Unknown status, sw1=63, c2Verification failed (remaining tries: 2)");
  EXPECT_EQ(DescribeStatus(0x6D, 0x00), "Instruction code not supported or invalid");
  EXPECT_EQ(DescribeStatus(0x6B, 0x00), "Wrong parameter(s) P1-P2");
  EXPECT_EQ(DescribeStatus(0x6A, 0x89), "Files exists");
  EXPECT_EQ(DescribeStatus(0x90, 0x00), "Operation successful");
  EXPECT_EQ(DescribeStatus(0x6A, 0x8B), "Unknown status, sw1=6a, 8b");
  EXPECT_EQ(DescribeStatus(0x01, 0x00), "Unknown status, sw1=1, 0");
}

}  // namespace
}  // namespace zorvo
