// The simulated card's answers: file system, applet data, PINs, chaining, change
// counter and fault injection.
#include <gtest/gtest.h>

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

// Each test gets a fresh card with the blank profile plus two EFs under 50 15, so the row table
// and the later tests can address 50 31 and 44 01 by path.
class SimCardTest : public ::testing::Test {
 protected:
  // The config defaults to an empty SimConfig; the version tests build their own SimCard because
  // they need a chosen applet version. The checks here are EXPECTs, so a failed setup still lets
  // the test body run and report.
  explicit SimCardTest(SimConfig config = {}) : card_(config) {
    EXPECT_TRUE(ApplyProfile("blank", card_));
    Bytes counting(16);
    // Byte i holds i, so the content reads 00 01 .. 0F and a read of 4 bytes at offset 4 returns
    // 04 05 06 07, as the row table expects.
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    // 50 31 can be read with no PIN but not updated (the "update needs the PIN" row), while 44 01
    // below refuses even a read until a PIN is verified.
    EXPECT_TRUE(card_.CreateEf(Path({0x5015}), 0x5031, counting, Access{0x01, 0x10, 0x00}));
    EXPECT_TRUE(card_.CreateEf(Path({0x5015}), 0x4401, Bytes{'s', 'e', 'c'}, Access{0x11, 0x10, 0x00}));
  }

  // Both overloads return the whole response, data followed by the status bytes, as the raw-answer
  // check in the fault test shows.
  Bytes Send(const Bytes& apdu) { return card_.Process(apdu); }
  Bytes Send(std::string_view hex) { return card_.Process(H(hex)); }
  // Sends VERIFY with the reference in P2 and the PIN padded to eight bytes, returning only the
  // status word, so callers compare against 0x9000 or a 63Cx try count.
  uint16_t VerifyPin(uint8_t reference, std::string_view pin) {
    return Sw(Send(Apdu(0x00, 0x20, 0x00, reference, Padded8(pin))));
  }

  SimCard card_;
};

// Each setup command must answer 0x9000; then apdu's status must equal sw and its data must start
// with dataPrefix. An empty prefix checks nothing about the data.
struct Row {
  const char* name;
  std::vector<const char*> setup;
  const char* apdu;
  const char* dataPrefix;
  uint16_t sw;
};

TEST_F(SimCardTest, AnswersCommandsLikeTheCard) {
  const Row rows[] = {
      {"select MF", {}, "00A4000000", "6F", 0x9000},
      {"EF by path from MF, exact FCI", {}, "00A40800063F0050155031",
       "6F17 80020010 820101 83025031 85020000 8603011000 8A0105", 0x9000},
      {"path without 3F00", {}, "00A408000450155031", "6F17", 0x9000},
      {"child by FID", {"00A40800025015"}, "00A40000025031", "6F17", 0x9000},
      {"sibling by FID from an EF", {"00A408000450155031"}, "00A40000024401", "6F", 0x9000},
      {"DF by FID shows its name", {}, "00A40000025015",
       "6F25 8102", 0x9000},
      {"missing file", {}, "00A408000450154499", "", 0x6A82},
      {"odd path", {}, "00A4080003501550", "", 0x6A87},
      {"select without FCI", {}, "00A4080C0450155031", "", 0x9000},
      {"read at offset", {"00A408000450155031"}, "00B0000404", "04050607", 0x9000},
      {"read beyond the end", {"00A408000450155031"}, "00B0001001", "", 0x6B00},
      {"short read at the end", {"00A408000450155031"}, "00B0000E04", "0E0F", 0x6282},
      {"read needs the PIN", {"00A408000450154401"}, "00B0000000", "", 0x6982},
      {"read with a DF selected", {"00A40800025015"}, "00B0000000", "", 0x6986},
      {"update needs the PIN", {"00A408000450155031"}, "00D6000001FF", "", 0x6982},
      {"applet info", {}, "00CA01A000",
       "5A6F72766F 040500 5A4F5256000000000001 0000", 0x9000},
      {"capabilities", {}, "00CA01AA00", "01 0008 1000 0000 0000 0209", 0x9000},
      {"security status", {}, "00CA01AC00", "0000", 0x9000},
      {"PIN info", {}, "00CA01B100", "0303000510040800", 0x9000},
      {"PIN info of no PIN", {}, "00CA01BF00", "", 0x6A88},
      {"unknown data object", {}, "00CA01FF00", "", 0x6A88},
      {"GET DATA with P1 02", {}, "00CA02A000", "", 0x6A86},
      {"list all children", {"00A40800025015"}, "00CA01A100", "50314401", 0x9000},
      {"the other list selector", {"00A40800025015"}, "00CA01A300", "50314401", 0x9000},
      {"unknown instruction", {}, "00FF000000", "", 0x6D00},
      {"proprietary class", {}, "80CA01A000", "", 0x6E00},
      {"Lc longer than the data", {}, "00A408000450", "", 0x6700},
      {"three bytes", {}, "00A4", "", 0x6700},
      {"PIN status query", {}, "0020000100", "", 0x63C3},
      {"reset with nothing verified", {}, "002E000000", "", 0x6985},
      {"GET RESPONSE with nothing pending", {}, "00C0000010", "", 0x6985},
      {"challenge for a plain PIN", {}, "0084020108", "", 0x6985},
      {"challenge for no PIN", {}, "0084020908", "", 0x6A83},
      {"create in the MF needs the administrator", {},
       "00E0000019 6217 80020010 820101 83024F00 8603001000 85020000 8A0100", "", 0x6982},
      {"delete the MF", {"00A4000000"}, "00E4000000", "", 0x6985},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a reset card, so a selection or verified PIN left by one row cannot
    // change the next.
    card_.Reset();
    for (const char* setup : row.setup) ASSERT_EQ(Sw(Send(setup)), 0x9000);
    Bytes answer = Send(row.apdu);
    EXPECT_EQ(Sw(answer), row.sw);
    Bytes prefix = H(row.dataPrefix);
    Bytes data = Data(answer);
    // Guards the slice below: taking prefix.size() bytes from a shorter answer would run past its
    // end.
    ASSERT_GE(data.size(), prefix.size());
    // Only the leading bytes are compared, so the MF's FCI only has to start with 6F.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(prefix.size())), prefix);
  }
}

TEST_F(SimCardTest, ChangeCounterRisesByOnePerSuccessfulChange) {
  // Bytes 18 and 19 of the applet-info answer, high byte first; 00 03 would give 3.
  auto counter = [this] {
    Bytes info = Data(Send("00CA01A000"));
    return static_cast<uint16_t>((info.at(18) << 8) | info.at(19));
  };
  ASSERT_EQ(Sw(Send("00A40800025015")), 0x9000);
  // CREATE FILE in the current DF 50 15 for an EF 43 10 whose FCP gives size 00 08.
  const Bytes create = H("00E0000019 6217 80020008 820101 83024310 8603001000 85020000 8A0100");
  EXPECT_EQ(Sw(Send(create)), 0x6982);  // creating in 50 15 needs PIN 1
  // A refused create counts as no change.
  EXPECT_EQ(counter(), 0);
  ASSERT_EQ(VerifyPin(1, DefaultSecrets().userPin), 0x9000);
  // A successful VERIFY is not a change either.
  EXPECT_EQ(counter(), 0);

  ASSERT_EQ(Sw(Send(create)), 0x9000);
  EXPECT_EQ(counter(), 1);
  // The new file is selected: it can be written at once.
  ASSERT_EQ(Sw(Send("00D6000208 0102030405060708")), 0x6A84);  // past its 8 bytes
  // Offset 2 plus 8 bytes reaches byte 10 of an 8-byte file, so the update is refused and the
  // counter stays at 1.
  EXPECT_EQ(counter(), 1);
  ASSERT_EQ(Sw(Send("00D6000004 0A0B0C0D")), 0x9000);
  EXPECT_EQ(counter(), 2);
  // The new file starts zero-filled, so 4 bytes written at offset 0 leave the last 4 as 00.
  EXPECT_EQ(card_.Content(Path({0x3F00, 0x5015, 0x4310})), H("0A0B0C0D00000000"));
  // Creating the same FID again fails and counts nothing.
  EXPECT_EQ(Sw(Send(create)), 0x6A89);  // exists
  EXPECT_EQ(counter(), 2);

  ASSERT_EQ(Sw(Send("00A40000024310")), 0x9000);
  // DELETE with no data removes the currently selected file, 43 10, as the third change.
  ASSERT_EQ(Sw(Send("00E4000000")), 0x9000);
  EXPECT_EQ(counter(), 3);
  EXPECT_EQ(Sw(Send("00A40000024310")), 0x6A82);
  // The parent is current after a delete: a DF's children are listed.
  EXPECT_EQ(Data(Send("00CA01A100")), H("50314401"));

  // 0xFFFF makes one more successful update show the counter wrapping to 0x0000.
  card_.SetChangeCounter(0xFFFF);
  ASSERT_EQ(Sw(Send("00A40000025031")), 0x9000);
  ASSERT_EQ(Sw(Send("00D600000101")), 0x9000);
  EXPECT_EQ(counter(), 0x0000);
}

TEST_F(SimCardTest, DeleteRefusesNonEmptyDfsAndHonoursTheDeleteCondition) {
  ASSERT_EQ(VerifyPin(1, DefaultSecrets().userPin), 0x9000);
  // The setup goes through CreateDf and CreateEf directly; PIN 1 is verified first for the
  // commands that follow.
  ASSERT_TRUE(card_.CreateDf(Path({0x5015}), 0xAD01, Access{0x11, 0x10, 0x00}, "mscp"));
  ASSERT_TRUE(card_.CreateEf(Path({0x5015, 0xAD01}), 0xDF00, H("01"), Access{0x11, 0x30, 0x00}));
  ASSERT_EQ(Sw(Send("00A40800045015AD01")), 0x9000);
  EXPECT_EQ(Sw(Send("00E4000000")), 0x6985);  // not empty
  EXPECT_EQ(Sw(Send("00E4000002DF00")), 0x6982);  // its delete condition wants PIN 3
  // The direct Delete is not held back by the delete condition that refused the APDU above, so
  // AD01 is left empty.
  ASSERT_TRUE(card_.Delete(Path({0x5015, 0xAD01, 0xDF00})));
  EXPECT_EQ(Sw(Send("00A40800045015AD01")), 0x9000);
  EXPECT_EQ(Sw(Send("00E4000000")), 0x9000);
  EXPECT_FALSE(card_.Exists(Path({0x5015, 0xAD01})));
}

TEST(SimCardVersions, FilesMadeForGrowthGrowFrom35) {
  for (AppletVersion version : {AppletVersion{3, 4, 0}, AppletVersion{3, 5, 0}}) {
    SCOPED_TRACE(static_cast<int>(version.minor));
    SimConfig config;
    config.version = version;
    SimCard card(config);
    ASSERT_TRUE(ApplyProfile("blank", card));
    // The file starts empty, with 0x0004 as the last argument; on 3.4 it cannot grow, on 3.5 the
    // writes below extend it to 500 bytes.
    ASSERT_TRUE(card.CreateEf(Path({0x5015}), 0x4331, {}, Access{0x00, 0x00, 0x00}, 0x0004));
    ASSERT_EQ(Sw(card.Process(H("00A408000450154331"))), 0x9000);
    // Written the way the library writes: the last piece first.
    Bytes content(500);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    uint16_t last = 0;
    // Offset 260 with 240 bytes covers 260..499, offset 20 with 240 covers 20..259, offset 0 with
    // 20 covers 0..19: all 500 bytes once, highest first.
    for (size_t offset : {260u, 20u, 0u}) {
      size_t length = offset == 0 ? 20 : 240;
      Bytes piece(content.begin() + static_cast<ptrdiff_t>(offset),
                  content.begin() + static_cast<ptrdiff_t>(offset + length));
      // The offset is split into P1 and P2: 260 gives P1 01, P2 04.
      last = Sw(card.Process(Apdu(0x00, 0xD6, static_cast<uint8_t>(offset >> 8),
                                  static_cast<uint8_t>(offset & 0xFF), piece)));
      // Stopping at the first refusal means the 3.4 case ends after one write.
      if (last != 0x9000) break;
    }
    // On 3.4 the first write, at offset 260 of an empty file, answers 6B00, so nothing is written
    // and nothing is counted.
    if (version.minor == 4) {
      EXPECT_EQ(last, 0x6B00);
      EXPECT_EQ(card.Content(Path({0x5015, 0x4331})), Bytes{});
      EXPECT_EQ(card.ChangeCounter(), 0);
    } else {
      EXPECT_EQ(last, 0x9000);
      EXPECT_EQ(card.Content(Path({0x5015, 0x4331})), content);
      EXPECT_EQ(card.ChangeCounter(), 3);
      // 500 is 0x01F4, so byte 4 of the reselected FCI is the high size byte 01.
      EXPECT_EQ(Data(card.Process(H("00A408000450154331"))).at(4), 0x01);  // 80 02 01 F4
    }
  }
}

TEST_F(SimCardTest, WrongPinsCountDownAndBlockUntilUnblocked) {
  const StandardSecrets& s = DefaultSecrets();
  // PIN 1 starts with 3 tries; each wrong value takes one, reported as 63C2, 63C1, then 63C0.
  EXPECT_EQ(VerifyPin(1, "000000"), 0x63C2);
  EXPECT_EQ(VerifyPin(1, "000000"), 0x63C1);
  EXPECT_EQ(VerifyPin(1, "000000"), 0x63C0);
  EXPECT_EQ(VerifyPin(1, s.userPin), 0x6983);  // blocked, even with the right PIN
  EXPECT_EQ(Sw(Send("0020000100")), 0x6983);
  EXPECT_EQ(Data(Send("00CA01B100")).at(4), 0x12);  // admin may unblock, blocked

  // A wrong PUK counts down the PUK's own tries.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2C, 0x00, 0x01, Cat(Padded8("00000000"), Padded8("4321"))))),
            0x63C9);
  // RESET RETRY COUNTER takes PUK and new PIN as two padded 8-byte blocks; the wrong PUK took
  // reference 5 from 10 tries to 9 and left PIN 1 blocked.
  EXPECT_EQ(card_.TriesLeft(5), 9);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2C, 0x00, 0x01, Cat(Padded8(s.userPuk), Padded8("4321"))))),
            0x9000);
  // The right PUK restores its own 10 tries and sets PIN 1 to 4321 with 3 tries, unverified, so
  // the old PIN now fails.
  EXPECT_EQ(card_.TriesLeft(5), 10);
  EXPECT_EQ(card_.TriesLeft(1), 3);
  EXPECT_FALSE(card_.Verified(1));
  EXPECT_EQ(VerifyPin(1, s.userPin), 0x63C2);
  EXPECT_EQ(VerifyPin(1, "4321"), 0x9000);
  EXPECT_EQ(card_.TriesLeft(1), 3);  // a right PIN restores the counter
}

// Security status carries one bit per PIN: PIN 1 gives 0x0001 and PIN 2 0x0002, so both give 0003
// and clearing PIN 1 leaves 0002.
TEST_F(SimCardTest, VerifiedStateShowsInSecurityStatusUntilReset) {
  const StandardSecrets& s = DefaultSecrets();
  ASSERT_EQ(VerifyPin(1, s.userPin), 0x9000);
  ASSERT_EQ(VerifyPin(2, s.signaturePin), 0x9000);
  EXPECT_EQ(Sw(Send("0020000100")), 0x9000);
  EXPECT_EQ(Data(Send("00CA01AC00")), H("0003"));
  // RESET SECURITY STATUS with P2 01 clears PIN 1 only; repeating it on an unverified PIN answers
  // 6985, and P2 00 clears all.
  EXPECT_EQ(Sw(Send("002E000100")), 0x9000);
  EXPECT_EQ(Sw(Send("002E000100")), 0x6985);
  // VERIFY with no data reports 63C3: not verified, 3 tries left.
  EXPECT_EQ(Sw(Send("0020000100")), 0x63C3);
  EXPECT_EQ(Data(Send("00CA01AC00")), H("0002"));
  EXPECT_EQ(Sw(Send("002E000000")), 0x9000);
  EXPECT_EQ(Data(Send("00CA01AC00")), H("0000"));

  ASSERT_EQ(VerifyPin(1, s.userPin), 0x9000);
  card_.Reset();
  EXPECT_FALSE(card_.Verified(1));
  // A failed VERIFY also ends the verified state.
  ASSERT_EQ(VerifyPin(1, s.userPin), 0x9000);
  EXPECT_EQ(VerifyPin(1, "999999"), 0x63C2);
  EXPECT_FALSE(card_.Verified(1));
}

TEST_F(SimCardTest, ChangeNeedsTheOldValueOrAnAuthorisingPin) {
  const StandardSecrets& s = DefaultSecrets();
  // CHANGE REFERENCE DATA takes old and new value as two padded blocks; a wrong old value costs a
  // try like a failed VERIFY.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x01, Cat(Padded8("999999"), Padded8("1111"))))),
            0x63C2);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x01, Cat(Padded8(s.userPin), Padded8("111"))))),
            0x6A80);  // new value too short
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x01, Cat(Padded8(s.userPin), Padded8("1111"))))),
            0x9000);
  EXPECT_EQ(VerifyPin(1, "1111"), 0x9000);

  // PIN 2 without its old value: only while PIN 1 is verified.
  ASSERT_EQ(Sw(Send("002E000100")), 0x9000);
  // With only a new value, PIN 2 changes only while PIN 1 is verified, which the reset above has
  // cleared.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x02, Padded8("2222")))), 0x6982);
  ASSERT_EQ(VerifyPin(1, "1111"), 0x9000);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x02, Padded8("2222")))), 0x9000);
  EXPECT_EQ(VerifyPin(2, "2222"), 0x9000);
  // PIN 1 itself never goes without its old value.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x01, Padded8("3333")))), 0x6982);
  // A five-byte body is refused on length with 6700, not with the 6982 a bare new value got.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x01, H("0102030405")))), 0x6700);
}

TEST_F(SimCardTest, AdministratorAnswersChallengesAndUnblocksWithoutPuk) {
  const Bytes& key = DefaultSecrets().adminKey;
  // GET CHALLENGE with P2 03 for the administrator's reference; the answer must carry exactly the
  // requested length.
  auto challenge = [this](uint8_t length) {
    Bytes answer = Send(Apdu(0x00, 0x84, 0x02, 0x03, {}, length));
    EXPECT_EQ(Sw(answer), 0x9000);
    EXPECT_EQ(Data(answer).size(), length);
    return Data(answer);
  };
  // Without a pending challenge this answers 6985 and costs no try, since the wrong answer below
  // still starts from 5.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x20, 0x00, 0x03, Bytes(8, 0x55)))), 0x6985);  // no challenge

  Bytes response = ChallengeResponse(key, challenge(8));
  ASSERT_EQ(response.size(), 8u);
  Bytes wrong = response;
  // One flipped bit makes a wrong answer: tries go from 5 to 4, and the challenge is spent, so the
  // right answer after it gets 6985.
  wrong[0] ^= 0x01;
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x20, 0x00, 0x03, wrong))), 0x63C4);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x20, 0x00, 0x03, response))), 0x6985);  // challenge used up

  // Other commands between challenge and answer keep the challenge.
  Bytes challenge16 = challenge(16);
  ASSERT_EQ(Sw(Send("00CA01A000")), 0x9000);
  // The right answer verifies reference 3, restores its 5 tries and shows as bit 0x0004 in
  // security status.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x20, 0x00, 0x03, ChallengeResponse(key, challenge16)))), 0x9000);
  EXPECT_EQ(card_.TriesLeft(3), 5);
  EXPECT_EQ(Data(Send("00CA01AC00")), H("0004"));

  // Block PIN 1, then the administrator unblocks it with no PUK.
  for (int i = 0; i < 3; ++i) VerifyPin(1, "000000");
  ASSERT_EQ(card_.TriesLeft(1), 0);
  // With the administrator verified, RESET RETRY COUNTER takes only the new 8-byte PIN, no PUK.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2C, 0x00, 0x01, Padded8("5555")))), 0x9000);
  EXPECT_EQ(VerifyPin(1, "5555"), 0x9000);
  // Not for the administrator's own key, and not without the administrator.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2C, 0x00, 0x03, Bytes(24, 0x01)))), 0x6982);
  ASSERT_EQ(Sw(Send("002E000300")), 0x9000);
  // After the administrator's status is reset, the same unblock for PIN 2 is refused with 6982.
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x2C, 0x00, 0x02, Padded8("6666")))), 0x6982);

  // A new 24-byte key with the answer to a challenge as the old value.
  Bytes newKey(24);
  for (size_t i = 0; i < newKey.size(); ++i) newKey[i] = static_cast<uint8_t>(0xA0 + i);
  // The old value for CHANGE on reference 3 is the 8-byte answer to a fresh challenge under the
  // current key, followed by the 24-byte new key, which then answers challenges.
  Bytes old = ChallengeResponse(key, challenge(8));
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x24, 0x00, 0x03, Cat(old, newKey)))), 0x9000);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0x20, 0x00, 0x03, ChallengeResponse(newKey, challenge(8))))),
            0x9000);
}

TEST(SimCardVersions, SecurityStatusResetArrivesWith35) {
  SimConfig config;
  config.version = {3, 4, 0};
  SimCard card(config);
  // Only the PINs are added, no profile, as these two commands need no files.
  AddStandardPins(card);
  // Version 3.4 treats RESET SECURITY STATUS as an unknown instruction.
  EXPECT_EQ(Sw(card.Process(H("002E000000"))), 0x6D00);
  EXPECT_EQ(Sw(card.Process(H("00CA01AA00"))), 0x6A88);  // no capabilities before 4.0
}

TEST_F(SimCardTest, LongAnswersComeInPiecesThroughGetResponse) {
  // The listing holds the fixture's 50 31 and 44 01, then 150 new FIDs 45 00 onward: 152 FIDs, 304
  // bytes.
  Bytes expected = H("50314401");
  for (uint16_t i = 0; i < 150; ++i) {
    uint16_t fid = static_cast<uint16_t>(0x4500 + i);
    ASSERT_TRUE(card_.CreateEf(Path({0x5015}), fid, H("00"), Access{}));
    expected.push_back(static_cast<uint8_t>(fid >> 8));
    expected.push_back(static_cast<uint8_t>(fid & 0xFF));
  }
  ASSERT_EQ(Sw(Send("00A40800025015")), 0x9000);
  Bytes first = Send("00CA01A100");
  // 304 minus 256 leaves 0x30 = 48 bytes, announced in 61 30.
  ASSERT_EQ(Sw(first), 0x6130);  // 304 bytes: 256 now, 48 to come
  ASSERT_EQ(Data(first).size(), 256u);
  // Asking 0x10 = 16 bytes leaves 32, announced as 61 20; asking 0x20 then takes the rest with
  // 9000.
  Bytes second = Send("00C0000010");
  ASSERT_EQ(Sw(second), 0x6120);
  Bytes third = Send("00C0000020");
  ASSERT_EQ(Sw(third), 0x9000);
  EXPECT_EQ(Cat(Cat(Data(first), Data(second)), Data(third)), expected);
  // Once the whole answer is collected nothing is pending.
  EXPECT_EQ(Sw(Send("00C0000010")), 0x6985);

  // Any other command drops the rest of an answer.
  ASSERT_EQ(Sw(Send("00CA01A100")), 0x6130);
  ASSERT_EQ(Sw(Send("00CA01A000")), 0x9000);
  EXPECT_EQ(Sw(Send("00C0000030")), 0x6985);
}

TEST_F(SimCardTest, ChainedCommandRunsOnceWithTheJoinedData) {
  ASSERT_TRUE(card_.CreateEf(Path({0x5015}), 0x4600, Bytes(300, 0), Access{}));
  ASSERT_EQ(Sw(Send("00A408000450154600")), 0x9000);
  Bytes content(300);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i + 1);
  // 240 + 60 = 300 bytes; CLA 10 marks every piece but the last as chained.
  Bytes head(content.begin(), content.begin() + 240), tail(content.begin() + 240, content.end());

  EXPECT_EQ(Sw(Send(Apdu(0x10, 0xD6, 0x00, 0x00, head))), 0x9000);
  EXPECT_EQ(card_.ChangeCounter(), 0);  // nothing done before the last piece
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0xD6, 0x00, 0x00, tail))), 0x9000);
  EXPECT_EQ(card_.Content(Path({0x5015, 0x4600})), content);
  EXPECT_EQ(card_.ChangeCounter(), 1);

  // Another command between the pieces drops the chain.
  Bytes fresh(60, 0xEE);
  // This chain head is dropped by the GET DATA, so the final piece runs alone: 60 bytes of EE at
  // offset 0, bytes 60..299 unchanged.
  EXPECT_EQ(Sw(Send(Apdu(0x10, 0xD6, 0x00, 0x00, Bytes(240, 0xDD)))), 0x9000);
  ASSERT_EQ(Sw(Send("00CA01A000")), 0x9000);
  EXPECT_EQ(Sw(Send(Apdu(0x00, 0xD6, 0x00, 0x00, fresh))), 0x9000);
  Bytes after = *card_.Content(Path({0x5015, 0x4600}));
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 60), fresh);
  EXPECT_EQ(Bytes(after.begin() + 60, after.end()), Bytes(content.begin() + 60, content.end()));

  // GET RESPONSE with the chaining bit set is refused with 6884.
  EXPECT_EQ(Sw(Send("10C0000000")), 0x6884);
}

TEST_F(SimCardTest, InjectedFaultsRemoveReplaceAndTear) {
  // Tracing is switched on so the exchanges can be checked at the end.
  card_.SetTracing(true);
  // Removal after two answered commands.
  card_.RemoveAfter(2);
  // The GET DATA and VERIFY are the two answered commands; the third gets an empty answer, and the
  // card answers nothing until Insert.
  EXPECT_EQ(Sw(Send("00CA01A000")), 0x9000);
  ASSERT_EQ(VerifyPin(1, DefaultSecrets().userPin), 0x9000);
  EXPECT_TRUE(Send("00CA01A000").empty());
  EXPECT_FALSE(card_.Present());
  EXPECT_TRUE(Send("00CA01A000").empty());
  card_.Insert();
  EXPECT_EQ(Sw(Send("00CA01A000")), 0x9000);
  // Reinsertion loses power, so PIN 1 must be verified again.
  EXPECT_FALSE(card_.Verified(1));  // power was lost

  // A chosen raw answer to the second command from now; that command does nothing.
  ASSERT_EQ(Sw(Send("00A408000450155031")), 0x9000);
  Bytes raw = Cat(Bytes(300, 0x42), H("9000"));
  // The count starts with the next command: the READ BINARY answers normally, the UPDATE gets the
  // 302 raw bytes and is not performed, so byte 0 stays 00 and the counter 0.
  card_.AnswerWith(2, raw);
  EXPECT_EQ(Sw(Send("00B0000001")), 0x9000);
  EXPECT_EQ(Send("00D6000001FF"), raw);
  EXPECT_EQ(card_.Content(Path({0x5015, 0x5031}))->at(0), 0x00);
  EXPECT_EQ(card_.ChangeCounter(), 0);

  // A torn write: half of the data lands, no answer, the counter stays.
  ASSERT_TRUE(card_.CreateEf(Path({0x5015}), 0x4700, Bytes(8, 0x11), Access{}));
  ASSERT_EQ(Sw(Send("00A408000450154700")), 0x9000);
  // Only the first 4 of the 8 bytes land, the card is removed, and no change is counted.
  card_.TearNextWrite();
  EXPECT_TRUE(Send("00D6000008 AAAAAAAAAAAAAAAA").empty());
  EXPECT_FALSE(card_.Present());
  EXPECT_EQ(card_.Content(Path({0x5015, 0x4700})), H("AAAAAAAA11111111"));
  EXPECT_EQ(card_.ChangeCounter(), 0);
  card_.Insert();
  EXPECT_EQ(Sw(Send("00A408000450154700")), 0x9000);
  EXPECT_EQ(Sw(Send("00D6000008 BBBBBBBBBBBBBBBB")), 0x9000);  // one tear only

  std::vector<Exchange> trace = card_.Trace();
  ASSERT_GE(trace.size(), 3u);
  // Index 2 is the third exchange, the GET DATA after removal, recorded with an empty response.
  EXPECT_EQ(trace[2].command, H("00CA01A000"));
  EXPECT_TRUE(trace[2].response.empty());
}

}  // namespace
}  // namespace zorvo::sim
