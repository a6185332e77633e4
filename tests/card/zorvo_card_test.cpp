// The Zorvo command set against a scripted card.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "card/zorvo_card.h"
#include "scripted_card.h"

namespace zorvo {
namespace {

using testing::AppletAnswer;
using testing::Answer;
using testing::EfFci;
using testing::Fill;
using testing::H;
using testing::Join;
using testing::PcscFailure;
using testing::Reply;
using testing::ScriptedCard;
using testing::Sw;

// Makes the bytes of a string without a terminating zero; PIN values are built this way.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------
// Command bytes of each operation.

TEST(ZorvoCardCommands, BytesSent) {
  // These ids and attribute triples appear unchanged inside the expected CREATE templates. For
  // example, fidDf becomes 8302AD01 and saUser becomes 8603111000.
  const uint8_t fidDf[2] = {0xAD, 0x01};
  const uint8_t fidEf[2] = {0x43, 0x31};
  const uint8_t fidKey[2] = {0x4B, 0x01};
  const uint8_t saUser[3] = {0x11, 0x10, 0x00};
  const uint8_t saRead[3] = {0x01, 0x10, 0x00};
  const uint8_t saKey[3] = {0x11, 0x11, 0x00};
  // Each case runs one operation on a fresh card that is scripted with a single reply. Only the
  // first command sent is compared, and the operation's return value is ignored.
  struct Case {
    const char* name;
    std::function<void(ScriptedCard&)> run;
    // The reply has to be shaped well enough for the operation to get past its first exchange.
    // EfFci answers SELECT, and AppletAnswer answers the applet information request.
    Reply reply;
    // Worked examples from the table. A 6-byte PIN is padded with zeros to 8, giving Lc 08. CHANGE
    // pads old 4 and new 5 bytes to 8 each, giving Lc 10 (16). A 16-byte old value with a 24-byte
    // new one is not padded, giving Lc 28 (40). Key file size 2048 goes out as 0800 under tag 81,
    // with proprietary 0020, which is not an argument.
    Bytes expected;
  } cases[] = {
      {"applet info", [](ScriptedCard& c) { AppletInfo i; c.GetAppletInfo(i); },
       AppletAnswer(4, 5, 0), H("00 CA 01 A0 00")},
      {"capabilities", [](ScriptedCard& c) { CardCapabilities k; c.GetCapabilities(k); },
       Answer(Fill(11, 0)), H("00 CA 01 AA 00")},
      {"pin info 2", [](ScriptedCard& c) { uint8_t p[8]; c.GetPinInfo(2, p); },
       Answer(Fill(8, 0)), H("00 CA 01 B2 00")},
      {"security status", [](ScriptedCard& c) { uint16_t w; c.GetSecurityStatus(w); },
       Answer(H("0001")), H("00 CA 01 AC 00")},
      {"select by path", [](ScriptedCard& c) { c.SelectFile(H("3F00 5015"), 0x08, nullptr); },
       Answer(EfFci(0)), H("00 A4 08 00 04 3F00 5015")},
      {"select by fid", [](ScriptedCard& c) { c.SelectFile(H("5031"), 0x00, nullptr); },
       Answer(EfFci(0)), H("00 A4 00 00 02 5031")},
      {"select MF", [](ScriptedCard& c) { c.SelectFile({}, 0x00, nullptr); },
       Answer(EfFci(0)), H("00 A4 00 00 00")},
      {"delete current", [](ScriptedCard& c) { c.DeleteFile(nullptr); }, Sw(0x9000),
       H("00 E4 00 00 00")},
      {"create DF",
       [&](ScriptedCard& c) { c.CreateDirectory(fidDf, saUser, nullptr, 0xE0); }, Sw(0x9000),
       H("00 E0 00 00 19 6217 81020000 820138 8302AD01 8603111000 850200E0 8A0100")},
      {"create DF with name",
       [&](ScriptedCard& c) { c.CreateDirectory(fidDf, saUser, "mscp", 0xE0); }, Sw(0x9000),
       H("00 E0 00 00 1F 621D 81020000 820138 8302AD01 8603111000 850200E0 8A0100 84046D736370")},
      {"create EF", [&](ScriptedCard& c) { c.CreateFile(fidEf, 0x0800, saRead, 0x04); },
       Sw(0x9000), H("00 E0 00 00 19 6217 80020800 820101 83024331 8603011000 85020004 8A0100")},
      {"create key file",
       [&](ScriptedCard& c) { c.CreateKeyFile(0x11, fidKey, 2048, saKey); }, Sw(0x9000),
       H("00 E0 00 00 19 6217 81020800 820111 83024B01 8603111100 85020020 8A0100")},
      {"reset security status", [](ScriptedCard& c) { c.ResetSecurityStatus(1); }, Sw(0x9000),
       H("00 2E 00 01 00")},
      {"challenge", [](ScriptedCard& c) { Bytes b; c.GetChallenge(3, 8, b); },
       Answer(Fill(8, 1)), H("00 84 02 03 08")},
      {"challenge of 256", [](ScriptedCard& c) { Bytes b; c.GetChallenge(3, 256, b); },
       Answer(Fill(256, 1)), H("00 84 02 03 00")},
      {"challenge P1", [](ScriptedCard& c) { uint8_t b[16]; c.GetChallengeP1(5, b, 16); },
       Answer(Fill(8, 1)), H("00 84 01 05 00")},
      {"verify 6-byte PIN", [](ScriptedCard& c) { c.VerifyPin(1, Text("123456"), nullptr); },
       Sw(0x9000), H("00 20 00 01 08 313233343536 0000")},
      {"verify state query", [](ScriptedCard& c) { c.VerifyPin(1, {}, nullptr); }, Sw(0x9000),
       H("00 20 00 01 00")},
      {"verify challenge response",
       [](ScriptedCard& c) { c.VerifyPin(3, Fill(16, 0xAB), nullptr); }, Sw(0x9000),
       Join(H("00 20 00 03 10"), Fill(16, 0xAB))},
      {"change", [](ScriptedCard& c) { c.ChangePin(2, Text("1234"), Text("56789"), nullptr); },
       Sw(0x9000), H("00 24 00 02 10 31323334 00000000 3536373839 000000")},
      {"change without old value",
       [](ScriptedCard& c) { c.ChangePin(2, {}, Text("5678"), nullptr); }, Sw(0x9000),
       H("00 24 00 02 08 35363738 00000000")},
      {"change to 24-byte key",
       [](ScriptedCard& c) { c.ChangePin(3, Fill(16, 1), Fill(24, 2), nullptr); }, Sw(0x9000),
       Join(Join(H("00 24 00 03 28"), Fill(16, 1)), Fill(24, 2))},
      {"unblock", [](ScriptedCard& c) { c.UnblockPin(1, Text("87654321"), Text("4321"), nullptr); },
       Sw(0x9000), H("00 2C 00 01 10 3837363534333231 34333231 00000000")},
      {"unblock without PUK",
       [](ScriptedCard& c) { c.UnblockPin(1, {}, Fill(24, 7), nullptr); }, Sw(0x9000),
       Join(H("00 2C 00 01 18"), Fill(24, 7))},
  };
  // A new card for each case keeps each case's script and sent list on their own.
  for (const Case& c : cases) {
    ScriptedCard card;
    card.Play({c.reply});
    c.run(card);
    // The ASSERT guards the index into sent before the comparison.
    ASSERT_FALSE(card.sent.empty()) << c.name;
    EXPECT_EQ(card.sent[0], c.expected) << c.name;
  }
}

// Each case has to come back InvalidParameter with nothing sent. The card has no script, so a
// command that did go out would also fail, but it would show up in sent.
TEST(ZorvoCardCommands, ArgumentsRefusedBeforeSending) {
  // Boundaries checked against other tests: PIN reference 16 is refused; an empty path is refused
  // with P1 08 but selects the MF with P1 00; an EF of 0x8000 is refused; a challenge of 256 is
  // accepted but 0 and 257 are not; reading 0x8000 bytes is accepted but 0x8001 is not.
  const uint8_t fid[2] = {0x43, 0x31};
  const uint8_t sa[3] = {0, 0, 0};
  // A DF name of 17 characters, one more than the name field that FCI parsing keeps.
  const std::string longName(17, 'x');
  struct Case {
    const char* name;
    std::function<ResponseStatus(ScriptedCard&)> run;
  } cases[] = {
      {"pin info 16", [](ScriptedCard& c) { uint8_t p[8]; return c.GetPinInfo(16, p); }},
      {"select path without bytes", [](ScriptedCard& c) { return c.SelectFile({}, 0x08, nullptr); }},
      {"select 256 bytes", [](ScriptedCard& c) { return c.SelectFile(Fill(256, 1), 8, nullptr); }},
      {"list null fid", [](ScriptedCard& c) { std::vector<FileInfo> l; return c.ListFilesOfDf(nullptr, true, l); }},
      {"create DF without fid", [&](ScriptedCard& c) { return c.CreateDirectory(nullptr, sa, nullptr, 0); }},
      {"create DF name too long", [&](ScriptedCard& c) { return c.CreateDirectory(fid, sa, longName.c_str(), 0); }},
      {"create EF without fid", [&](ScriptedCard& c) { return c.CreateFile(nullptr, 10, sa, 0); }},
      {"create EF of 32 KiB", [&](ScriptedCard& c) { return c.CreateFile(fid, 0x8000, sa, 0); }},
      {"create EF of 70000", [&](ScriptedCard& c) { return c.CreateFile(fid, 70000, sa, 0); }},
      {"key file type 01", [&](ScriptedCard& c) { return c.CreateKeyFile(0x01, fid, 2048, sa); }},
      {"key file without fid", [&](ScriptedCard& c) { return c.CreateKeyFile(0x22, nullptr, 256, sa); }},
      {"challenge ref 0", [](ScriptedCard& c) { Bytes b; return c.GetChallenge(0, 8, b); }},
      {"challenge of 0", [](ScriptedCard& c) { Bytes b; return c.GetChallenge(1, 0, b); }},
      {"challenge of 257", [](ScriptedCard& c) { Bytes b; return c.GetChallenge(1, 257, b); }},
      {"read whole without path", [](ScriptedCard& c) { Bytes b; return c.SelectAndReadFile(b, kWholeFile, {}, 0); }},
      {"read past 32 KiB", [](ScriptedCard& c) { Bytes b; return c.ReadFile(b, 0x8001); }},
      {"update past 32 KiB", [](ScriptedCard& c) { return c.UpdateFile(32760, Fill(20, 1)); }},
      {"update at 40000", [](ScriptedCard& c) { return c.UpdateFile(40000, Fill(1, 1)); }},
      {"update offset wraps 32 bits", [](ScriptedCard& c) { return c.UpdateFile(0xFFFFFFF0u, Fill(32, 1)); }},
  };
  for (const Case& c : cases) {
    ScriptedCard card;
    EXPECT_EQ(c.run(card), ResponseStatus::InvalidParameter) << c.name;
    EXPECT_TRUE(card.sent.empty()) << c.name;
  }
}

// The word starts at 7 so the test can see that a failed exchange zeroes it. A 300-byte answer is
// too long for a short APDU, which makes the applet information fail as DataInvalid, not as a
// transport error.
TEST(ZorvoCardCommands, FailedExchangeStatus) {
  ScriptedCard card;
  uint16_t word = 7;
  card.Play({PcscFailure(SCARD_F_COMM_ERROR)});
  EXPECT_EQ(card.GetSecurityStatus(word), ResponseStatus::TransmitFailed);
  EXPECT_EQ(word, 0);
  card.Play({PcscFailure(SCARD_W_REMOVED_CARD)});
  EXPECT_EQ(card.ResetSecurityStatus(0), ResponseStatus::CardRemoved);
  card.Play({Answer(Fill(300, 0))});
  AppletInfo info;
  EXPECT_EQ(card.GetAppletInfo(info), ResponseStatus::DataInvalid) << "overlong answer";
}

// ---------------------------------------------------------------------------
// GET DATA answers.

TEST(ZorvoCardData, AppletInfo) {
  // The answer is 20 bytes: 5 bytes of text, major, minor and build, 10 serial bytes, and a
  // big-endian change counter. Here that gives version 3.7.2 and counter BEEF.
  ScriptedCard card;
  card.Play({AppletAnswer(3, 7, 2, 0xBEEF)});
  AppletInfo info;
  ASSERT_EQ(card.GetAppletInfo(info), ResponseStatus::Success);
  EXPECT_STREQ(info.text, "Zorvo");
  EXPECT_EQ(info.versionMajor, 3);
  EXPECT_EQ(info.versionMinor, 7);
  EXPECT_EQ(info.versionBuild, 2);
  EXPECT_EQ(Bytes(info.serial, info.serial + 10), H("0102030405060708090A"));
  EXPECT_EQ(info.changeCounter, 0xBEEF);
  // The three marker bytes are not in the card's answer, yet they are expected to read "mai".
  EXPECT_EQ(std::string(info.marker, 3), "mai");
  // A successful fetch also leaves a copy on the card object and sets a nonzero tick.
  EXPECT_EQ(card.LastAppletInfo().changeCounter, 0xBEEF);
  EXPECT_NE(card.AppletInfoTick(), 0u);

  // Any other exchange makes the kept copy stale.
  card.Play({Sw(0x9000)});
  card.ResetSecurityStatus(0);
  // After ResetSecurityStatus, the kept copy reads as zeroed fields, not the earlier values.
  EXPECT_EQ(card.LastAppletInfo().changeCounter, 0);
  EXPECT_EQ(card.LastAppletInfo().versionMajor, 0);

  // The text field holds a zero after "Zo", and the text ends there. The layout is the same 20
  // bytes: 5 + 3 + 10 + 2.
  Bytes shortText = H("5A6F00 0000 040000 0102030405060708090A 0001");
  card.Play({Answer(shortText)});
  ASSERT_EQ(card.GetAppletInfo(info), ResponseStatus::Success);
  EXPECT_STREQ(info.text, "Zo");

  // 0, 19 and 21 bytes are all refused, so only an answer of exactly 20 bytes is parsed.
  for (size_t length : {0u, 19u, 21u}) {
    AppletInfo kept;
    // The counter is preset so the test can show that a refused answer writes nothing into the
    // caller's structure.
    kept.changeCounter = 0x1234;
    card.Play({Answer(Fill(length, 0x30))});
    EXPECT_EQ(card.GetAppletInfo(kept), ResponseStatus::DataInvalid) << length;
    EXPECT_EQ(kept.changeCounter, 0x1234) << "untouched on failure";
  }
  card.Play({Sw(0x6D00)});
  EXPECT_EQ(card.GetAppletInfo(info), ResponseStatus::InsNotSupported);
}

// The capabilities answer is one byte followed by big-endian words: w1 = 0008, w2 = 0800 = 2048
// and w5 = 0209 = 521. Here the answer is 13 bytes, so the trailing FFFF is ignored. Eleven bytes
// were accepted in BytesSent, and 10 are refused here.
TEST(ZorvoCardData, CapabilitiesPinInfoSecurityStatus) {
  ScriptedCard card;
  CardCapabilities caps;
  card.Play({Answer(H("01 0008 0800 0000 0000 0209 FFFF"))});
  ASSERT_EQ(card.GetCapabilities(caps), ResponseStatus::Success);
  EXPECT_EQ(caps.w1, 0x0008);
  EXPECT_EQ(caps.w2, 2048);
  EXPECT_EQ(caps.w5, 521);
  card.Play({Answer(Fill(10, 0))});
  EXPECT_EQ(card.GetCapabilities(caps), ResponseStatus::DataInvalid);

  uint8_t pin[8];
  // PIN information is a fixed 8 bytes. Only the first 8 of a 12-byte answer are kept, and a
  // 3-byte answer is padded with zeros.
  card.Play({Answer(H("0102030405060708090A0B0C"))});
  ASSERT_EQ(card.GetPinInfo(1, pin), ResponseStatus::Success);
  EXPECT_EQ(Bytes(pin, pin + 8), H("0102030405060708"));
  card.Play({Answer(H("AABBCC"))});
  ASSERT_EQ(card.GetPinInfo(1, pin), ResponseStatus::Success);
  EXPECT_EQ(Bytes(pin, pin + 8), H("AABBCC0000000000"));

  uint16_t word = 0;
  card.Play({Answer(H("8004"))});
  ASSERT_EQ(card.GetSecurityStatus(word), ResponseStatus::Success);
  EXPECT_EQ(word, 0x8004);
  // The security status has to be exactly two bytes with status 9000. Three bytes, one byte, or a
  // 61xx status all fail, and each failure zeroes the word.
  for (const Reply& reply : {Answer(H("000100")), Answer(H("01")), Answer(H("0001"), 0x6102)}) {
    card.Play({reply});
    EXPECT_NE(card.GetSecurityStatus(word), ResponseStatus::Success);
    EXPECT_EQ(word, 0);
  }
}

// ---------------------------------------------------------------------------
// SELECT and the memory of the selection.

TEST(ZorvoCardSelect, KeepsWhatTheFciSaysAndForgetsOnFailure) {
  // A successful SELECT keeps the path it was given (6 bytes here), the size from tag 80, and the
  // first security attribute byte from tag 86.
  ScriptedCard card;
  FileInfo info;
  card.Play({Answer(EfFci(0x0123, 0x03))});
  ASSERT_EQ(card.SelectFile(H("3F00 5015 4400"), 0x08, &info), ResponseStatus::Success);
  EXPECT_EQ(info.size, 0x0123u);
  EXPECT_EQ(card.CurrentFileSize(), 0x0123u);
  EXPECT_EQ(card.CurrentSecurityAttributes()[0], 0x03);
  EXPECT_EQ(card.CurrentPath().size(), 6u);

  struct Case {
    const char* name;
    Reply reply;
    ResponseStatus status;
  } failures[] = {
      {"not found", Sw(0x6A82), ResponseStatus::FileNotFound},
      {"file type 05", Answer(H("6F 03 82 01 05")), ResponseStatus::DataInvalid},
      {"no FCI", Answer({}), ResponseStatus::DataInvalid},
      {"61xx", Answer(EfFci(1), 0x6110), ResponseStatus::MoreData},
      {"removed", PcscFailure(SCARD_W_REMOVED_CARD), ResponseStatus::CardRemoved},
  };
  // Each round first selects 4400 successfully, then makes a failing SELECT. The caller's info
  // keeps its preset size of 42. The kept selection is forgotten: the path is empty, the size is 0
  // and the first attribute byte is FF. A valid FCI under 61xx is still MoreData, not success.
  for (const Case& c : failures) {
    card.Play({Answer(EfFci(0x0123, 0x03))});
    ASSERT_EQ(card.SelectFile(H("4400"), 0x00, nullptr), ResponseStatus::Success);
    FileInfo untouched;
    untouched.size = 42;
    card.Play({c.reply});
    EXPECT_EQ(card.SelectFile(H("4401"), 0x00, &untouched), c.status) << c.name;
    EXPECT_EQ(untouched.size, 42u) << c.name;
    EXPECT_TRUE(card.CurrentPath().empty()) << c.name;
    EXPECT_EQ(card.CurrentFileSize(), 0u) << c.name;
    EXPECT_EQ(card.CurrentSecurityAttributes()[0], 0xFF) << c.name;
  }
}

// When given a fid, DeleteFile selects it with P1 00 and then deletes the current file with E4 and
// Lc 00. A failed select ends the call after one command.
TEST(ZorvoCardSelect, DeleteByFidSelectsFirst) {
  ScriptedCard card;
  const uint8_t fid[2] = {0xDF, 0x01};
  card.Play({Sw(0x6A82)});
  EXPECT_EQ(card.DeleteFile(fid), ResponseStatus::FileNotFound);
  ASSERT_EQ(card.sent.size(), 1u) << "no DELETE after a failed select";
  card.sent.clear();
  card.Play({Answer(EfFci(10)), Sw(0x9000)});
  EXPECT_EQ(card.DeleteFile(fid), ResponseStatus::Success);
  ASSERT_EQ(card.sent.size(), 2u);
  EXPECT_EQ(card.sent[0], H("00 A4 00 00 02 DF01"));
  EXPECT_EQ(card.sent[1], H("00 E4 00 00 00"));
}

TEST(ZorvoCardSelect, CreateFailureAndSuccess) {
  ScriptedCard card;
  const uint8_t fid[2] = {0x43, 0x31};
  const uint8_t sa[3] = {0x01, 0x10, 0x00};
  card.Play({Answer(EfFci(50, 0x00))});
  ASSERT_EQ(card.SelectFile(H("3F00 5015"), 0x08, nullptr), ResponseStatus::Success);
  // 6A89 maps to FileExists, and the selection made just before stays in place.
  card.Play({Sw(0x6A89)});
  EXPECT_EQ(card.CreateFile(fid, 100, sa, 0), ResponseStatus::FileExists);
  EXPECT_EQ(card.CurrentPath().size(), 4u) << "a failed create changes nothing";
  EXPECT_EQ(card.CurrentFileSize(), 50u);
  card.Play({Sw(0x9000)});
  EXPECT_EQ(card.CreateFile(fid, 100, sa, 0), ResponseStatus::Success);
  EXPECT_TRUE(card.CurrentPath().empty()) << "the new file is current, under no known path";
}

// ---------------------------------------------------------------------------
// LIST FILES.

TEST(ZorvoCardList, SelectsEachChildAndReturnsAfterADf) {
  // The listing comes from GET DATA 01 A1 as two-byte fids, and a trailing odd byte is dropped.
  // Each child is selected by fid. After a DF, the listed path is selected again with P1 08 before
  // the next child. A child that cannot be selected still appears, with its fid and file type 0.
  ScriptedCard card;
  // The DF answer carries type 38, fid AD01 and a four-byte name, with no size tag.
  const Bytes dfFci = H("6F 0D 82 01 38 83 02 AD 01 84 04 6D 73 63 70");
  card.Play({
      Answer(EfFci(0)),                      // select 3F00 5015
      Answer(H("4400 AD01 4B01 FF")),        // listing, odd byte ignored
      Answer(EfFci(0x80, 0x01, 0x44, 0x00)), // 4400
      Answer(dfFci),                         // AD01 is a DF
      Answer(EfFci(0)),                      // back to 3F00 5015
      Sw(0x6982),                            // 4B01 cannot be selected
  });
  std::vector<FileInfo> files;
  ASSERT_EQ(card.ListFiles(H("3F00 5015"), true, files), ResponseStatus::Success);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].size, 0x80u);
  EXPECT_EQ(files[1].fileType, kFileTypeDf);
  EXPECT_STREQ(files[1].dfName, "mscp");
  EXPECT_EQ(Bytes(files[2].fid, files[2].fid + 2), H("4B01"));
  EXPECT_EQ(files[2].fileType, 0u);
  ASSERT_EQ(card.sent.size(), 6u);
  // sent[0] is the SELECT by path, and sent[2] selects 4400. The P2 of the listing command follows
  // the bool argument: true sends A1 here, and false sends A3 below.
  EXPECT_EQ(card.sent[1], H("00 CA 01 A1 00"));
  EXPECT_EQ(card.sent[3], H("00 A4 00 00 02 AD01"));
  EXPECT_EQ(card.sent[4], H("00 A4 08 00 04 3F00 5015"));
  EXPECT_EQ(card.sent[5], H("00 A4 00 00 02 4B01"));
}

TEST(ZorvoCardList, WithoutPathAndFailures) {
  ScriptedCard card;
  std::vector<FileInfo> files;
  // With an empty path, no SELECT is sent. A 6100 status with data still yields the two fids.
  card.Play({Answer(H("5031 5032"), 0x6100)});
  ASSERT_EQ(card.ListFiles({}, false, files), ResponseStatus::Success);
  ASSERT_EQ(card.sent.size(), 1u);
  EXPECT_EQ(card.sent[0], H("00 CA 01 A3 00"));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Bytes(files[1].fid, files[1].fid + 2), H("5032"));

  // A failing SELECT of the path ends the call with its status. 6A88 on the listing itself has no
  // mapping of its own, so it comes back as UnknownStatus.
  card.Play({Sw(0x6A82)});
  EXPECT_EQ(card.ListFiles(H("5015"), true, files), ResponseStatus::FileNotFound);
  card.Play({Sw(0x6A88)});
  EXPECT_EQ(card.ListFiles({}, true, files), ResponseStatus::UnknownStatus);
  // Select 5015, list AD01, find that AD01 is a DF, then fail to select 5015 again. That failure's
  // status is what the call returns.
  card.Play({Answer(EfFci(0)), Answer(H("AD01")), Answer(H("6F 03 82 01 38")), Sw(0x6A82)});
  EXPECT_EQ(card.ListFiles(H("5015"), true, files), ResponseStatus::FileNotFound)
      << "failing to return to the listed DF ends the listing";
}

// ---------------------------------------------------------------------------
// READ BINARY.

// A card holding `content` in its current file, answering READ BINARY pieces.
std::function<Reply(const Bytes&)> FileCard(const Bytes& content) {
  // The responder takes the offset from the low 7 bits of P1 together with P2, and treats Le 00 as
  // 256. It answers min(Le, bytes left). For example, 00 B0 01 E0 14 returns 20 bytes from offset
  // 480. An offset at or past the end gets 6B00, and anything but READ BINARY gets 6D00.
  return [content](const Bytes& command) {
    if (command.size() < 5 || command[1] != 0xB0) return Sw(0x6D00);
    const size_t offset = static_cast<size_t>(((command[2] & 0x7F) << 8) | command[3]);
    const size_t want = command[4] == 0 ? 256 : command[4];
    if (offset >= content.size()) return Sw(0x6B00);
    const size_t count = std::min(want, content.size() - offset);
    return Answer(Bytes(content.begin() + static_cast<ptrdiff_t>(offset),
                        content.begin() + static_cast<ptrdiff_t>(offset + count)));
  };
}

// Byte i is i*7+3 modulo 256, so adjacent bytes differ and a piece stored at a wrong offset
// usually shows up in the comparison.
Bytes Pattern(size_t count) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

// 500 bytes go in pieces of 240: offset 0 for F0 bytes, offset F0 (240) for F0, and offset 1E0
// (480) for 14 (20). Reading exactly 240 bytes takes one command.
TEST(ZorvoCardRead, PiecesOf240) {
  const Bytes content = Pattern(500);
  ScriptedCard card;
  card.responder = FileCard(content);
  Bytes out;
  ASSERT_EQ(card.ReadFile(out, 500), ResponseStatus::Success);
  EXPECT_EQ(out, content);
  ASSERT_EQ(card.sent.size(), 3u);
  EXPECT_EQ(card.sent[0], H("00 B0 00 00 F0"));
  EXPECT_EQ(card.sent[1], H("00 B0 00 F0 F0"));
  EXPECT_EQ(card.sent[2], H("00 B0 01 E0 14"));

  card.sent.clear();
  ASSERT_EQ(card.ReadFile(out, 240), ResponseStatus::Success);
  EXPECT_EQ(card.sent.size(), 1u);
  EXPECT_EQ(out, Bytes(content.begin(), content.begin() + 240));
}

// Length 0 means the size the last SELECT reported, 300 here.
TEST(ZorvoCardRead, WholeFileByLengthZeroUsesTheSelectedSize) {
  const Bytes content = Pattern(300);
  ScriptedCard card;
  card.Play({Answer(EfFci(300))});
  ASSERT_EQ(card.SelectFile(H("4400"), 0, nullptr), ResponseStatus::Success);
  card.responder = FileCard(content);
  Bytes out;
  ASSERT_EQ(card.ReadFile(out, 0), ResponseStatus::Success);
  EXPECT_EQ(out, content);

  // SelectAndReadFile with all ones reads the size the SELECT reported.
  ScriptedCard other;
  other.Play({Answer(EfFci(300))});
  other.responder = FileCard(content);
  // kWholeFile does the same after its own SELECT. The card sees three commands: the SELECT, then
  // pieces of 240 and 60.
  ASSERT_EQ(other.SelectAndReadFile(out, kWholeFile, H("3F00 5015 4400"), 0x08),
            ResponseStatus::Success);
  EXPECT_EQ(out, content);
  EXPECT_EQ(other.sent.size(), 3u);
}

// A piece shorter than asked is accepted only when it is the last one: asking 500 and getting 240,
// 240, 5 yields 485 bytes. A short middle piece, an overlong piece or an empty piece fails. On any
// failure the output is emptied. Data under 61xx counts as a good piece.
TEST(ZorvoCardRead, PieceAnswersOfTheWrongLength) {
  struct Case {
    const char* name;
    uint32_t length;
    std::vector<Reply> replies;
    ResponseStatus status;
    size_t outSize;
  } cases[] = {
      {"short middle piece", 500,
       {Answer(Fill(240, 1)), Answer(Fill(200, 2))}, ResponseStatus::DataInvalid, 0},
      {"overlong last piece", 20, {Answer(Fill(240, 1))}, ResponseStatus::DataInvalid, 0},
      {"overlong first piece", 500, {Answer(Fill(256, 1))}, ResponseStatus::DataInvalid, 0},
      {"empty piece", 100, {Answer({})}, ResponseStatus::DataInvalid, 0},
      {"file ends in the last piece", 500,
       {Answer(Fill(240, 1)), Answer(Fill(240, 2)), Answer(Fill(5, 3))},
       ResponseStatus::Success, 485},
      {"61xx is data", 10, {Answer(Fill(10, 1), 0x6105)}, ResponseStatus::Success, 10},
      {"read refused", 500, {Answer(Fill(240, 1)), Sw(0x6982)},
       ResponseStatus::SecurityStatusNotSatisfied, 0},
      {"past the end", 500, {Answer(Fill(240, 1)), Sw(0x6B00)}, ResponseStatus::UnknownStatus, 0},
      {"reader gone", 500, {Answer(Fill(240, 1)), PcscFailure(SCARD_W_REMOVED_CARD)},
       ResponseStatus::CardRemoved, 0},
      {"garbage answer", 500, {Reply{0, H("00")}}, ResponseStatus::TransmitFailed, 0},
      {"answer too long for a short APDU", 100, {Answer(Fill(300, 1))},
       ResponseStatus::DataInvalid, 0},
  };
  for (const Case& c : cases) {
    ScriptedCard card;
    for (const Reply& reply : c.replies) card.script.push_back(reply);
    // The output is prefilled with 3 bytes, so the test shows it is replaced or emptied, not
    // appended to.
    Bytes out = Fill(3, 0xEE);
    EXPECT_EQ(card.ReadFile(out, c.length), c.status) << c.name;
    EXPECT_EQ(out.size(), c.outSize) << c.name;
    // Each case lists exactly the replies consumed, so no command follows the first bad piece.
    EXPECT_EQ(card.sent.size(), c.replies.size()) << "stops at the first bad piece: " << c.name;
  }
}

// Asking for 300 bytes sends pieces of 240 and 60. The second piece returns only 7 bytes, so the
// result is 247 bytes and the first 240 stay where they were.
TEST(ZorvoCardRead, ShortLastPieceKeepsEarlierBytesInPlace) {
  ScriptedCard card;
  card.Play({Answer(Fill(240, 1)), Answer(Fill(7, 2))});
  Bytes out;
  ASSERT_EQ(card.ReadFile(out, 300), ResponseStatus::Success);
  ASSERT_EQ(out.size(), 247u);
  EXPECT_EQ(out[239], 1);
  EXPECT_EQ(out[240], 2);
  EXPECT_EQ(out[246], 2);
}

TEST(ZorvoCardRead, HighestOffsets) {
  // 0x8000 bytes is the most a 15-bit offset reaches; the last piece sits at 7F80.
  ScriptedCard card;
  card.responder = FileCard(Pattern(0x8000));
  Bytes out;
  ASSERT_EQ(card.ReadFile(out, 0x8000), ResponseStatus::Success);
  EXPECT_EQ(out, Pattern(0x8000));
  // 0x8000 is 136 pieces of 240 (32640 = 0x7F80) plus a final 128 (0x80) bytes.
  EXPECT_EQ(card.sent.back(), H("00 B0 7F 80 80"));
}

// ---------------------------------------------------------------------------
// UPDATE BINARY.

TEST(ZorvoCardUpdate, PiecesFromTheEndTowardTheStart) {
  const Bytes data = Pattern(500);
  ScriptedCard card;
  card.Play({Sw(0x9000), Sw(0x9000), Sw(0x9000), AppletAnswer(4, 0, 0)});
  ASSERT_EQ(card.UpdateFile(0, data), ResponseStatus::Success);
  ASSERT_EQ(card.sent.size(), 4u);
  EXPECT_EQ(card.sent[0], Join(H("00 D6 01 04 F0"), Bytes(data.begin() + 260, data.end())));
  EXPECT_EQ(card.sent[1], Join(H("00 D6 00 14 F0"), Bytes(data.begin() + 20, data.begin() + 260)));
  EXPECT_EQ(card.sent[2], Join(H("00 D6 00 00 14"), Bytes(data.begin(), data.begin() + 20)));
  EXPECT_EQ(card.sent[3], H("00 CA 01 A0 00")) << "the new change counter is read";

  // 0x100 bytes at 0x7F00 split into 16 + 240. The 240 go at 0x7F10 first, then the 16 at 0x7F00.
  // The last byte lands at 0x7FFF, which is within range, unlike the 32760 + 20 case.
  ScriptedCard small;
  small.Play({Sw(0x9000), AppletAnswer(4, 0, 0)});
  ASSERT_EQ(small.UpdateFile(0x7F00, Fill(0x100, 9)), ResponseStatus::Success)
      << "ends exactly at 0x8000";
  ASSERT_EQ(small.sent.size(), 3u);
  EXPECT_EQ(Bytes(small.sent[0].begin(), small.sent[0].begin() + 5), H("00 D6 7F 10 F0"));
  EXPECT_EQ(Bytes(small.sent[1].begin(), small.sent[1].begin() + 5), H("00 D6 7F 00 10"));
}

TEST(ZorvoCardUpdate, EmptyAndFailing) {
  ScriptedCard card;
  // Empty data returns Success without any exchange, so the applet information is not fetched
  // either.
  EXPECT_EQ(card.UpdateFile(0, {}), ResponseStatus::Success);
  EXPECT_TRUE(card.sent.empty()) << "nothing to write, nothing sent";

  // The second piece (the middle 240 bytes) is refused with 6A84, which maps to UnknownStatus. No
  // further piece and no applet information request follows.
  card.Play({Sw(0x9000), Sw(0x6A84)});
  EXPECT_EQ(card.UpdateFile(0, Fill(500, 1)), ResponseStatus::UnknownStatus);
  EXPECT_EQ(card.sent.size(), 2u) << "stops at the first failing piece";

  card.sent.clear();
  card.Play({PcscFailure(SCARD_W_REMOVED_CARD)});
  EXPECT_EQ(card.UpdateFile(0, Fill(5, 1)), ResponseStatus::CardRemoved);
  EXPECT_EQ(card.sent.size(), 1u);
}

// ---------------------------------------------------------------------------
// Command chaining and GET RESPONSE.

TEST(ZorvoCardChaining, PiecesAndGetResponse) {
  const Bytes data = Pattern(600);
  ScriptedCard card;
  card.Play({Sw(0x9000), Sw(0x9000), Answer(Fill(3, 0xA1), 0x6110), Answer(Fill(16, 0xB2))});
  Apdu apdu;
  apdu.INS = 0x2A;
  apdu.P1 = 0x9E;
  apdu.P2 = 0x9A;
  Bytes out;
  ASSERT_EQ(card.ChainedTransmit(apdu, data, out), ResponseStatus::Success);
  ASSERT_EQ(card.sent.size(), 4u);
  EXPECT_EQ(card.sent[0], Join(H("10 2A 9E 9A F0"), Bytes(data.begin(), data.begin() + 240)));
  EXPECT_EQ(card.sent[1],
            Join(H("10 2A 9E 9A F0"), Bytes(data.begin() + 240, data.begin() + 480)));
  EXPECT_EQ(card.sent[2], Join(H("00 2A 9E 9A 78"), Bytes(data.begin() + 480, data.end())));
  EXPECT_EQ(card.sent[3], H("00 C0 00 00 10"));
  EXPECT_EQ(out, Join(Fill(3, 0xA1), Fill(16, 0xB2)));
}

// With no data, one command goes out with Le 00. 61 00 makes GET RESPONSE ask for 256 bytes. Each
// 61xx answer adds a round, and a failing GET RESPONSE returns its own status. Output is compared
// only on success.
TEST(ZorvoCardChaining, AnswerCollection) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    ResponseStatus status;
    Bytes out;
    size_t commands;
  } cases[] = {
      {"no data, 9000", {Sw(0x9000)}, ResponseStatus::Success, {}, 1},
      {"61 00 asks for 256", {Sw(0x6100), Answer(Fill(256, 4))}, ResponseStatus::Success,
       Fill(256, 4), 2},
      {"two GET RESPONSE rounds",
       {Answer(Fill(2, 1), 0x6102), Answer(Fill(2, 2), 0x6101), Answer(Fill(1, 3))},
       ResponseStatus::Success, H("0101 0202 03"), 3},
      {"GET RESPONSE refused", {Sw(0x6105), Sw(0x6A86)}, ResponseStatus::IncorrectP1P2, {}, 2},
      {"GET RESPONSE lost", {Sw(0x6105), PcscFailure(SCARD_F_COMM_ERROR)},
       ResponseStatus::TransmitFailed, {}, 2},
      {"card refuses", {Sw(0x6982)}, ResponseStatus::SecurityStatusNotSatisfied, {}, 1},
  };
  for (const Case& c : cases) {
    ScriptedCard card;
    for (const Reply& reply : c.replies) card.script.push_back(reply);
    Apdu apdu;
    apdu.INS = 0xCA;
    apdu.P1 = 0x01;
    apdu.P2 = 0x01;
    apdu.expectResponse = true;
    Bytes out;
    EXPECT_EQ(card.ChainedTransmit(apdu, {}, out), c.status) << c.name;
    if (c.status == ResponseStatus::Success) {
      EXPECT_EQ(out, c.out) << c.name;
    }
    EXPECT_EQ(card.sent.size(), c.commands) << c.name;
    EXPECT_EQ(card.sent[0], H("00 CA 01 01 00")) << c.name;
  }
}

// The first of three pieces is refused with 6700, and the remaining pieces are never sent.
TEST(ZorvoCardChaining, FailingPieceStopsSending) {
  ScriptedCard card;
  card.Play({Sw(0x6700)});
  Apdu apdu;
  apdu.INS = 0xDA;
  Bytes out;
  EXPECT_EQ(card.ChainedTransmit(apdu, Fill(600, 1), out), ResponseStatus::WrongLength);
  EXPECT_EQ(card.sent.size(), 1u);
}

// Every answer is 200 bytes with 61C8, so GET RESPONSE would never end. The call stops instead and
// returns DataInvalid.
TEST(ZorvoCardChaining, EndlessMoreDataEnds) {
  ScriptedCard card;
  card.responder = [](const Bytes&) { return Answer(Fill(200, 5), 0x61C8); };
  Apdu apdu;
  apdu.INS = 0xCA;
  Bytes out;
  EXPECT_EQ(card.ChainedTransmit(apdu, {}, out), ResponseStatus::DataInvalid);
}

// ---------------------------------------------------------------------------
// PIN commands.

TEST(ZorvoCardPin, ArgumentRules) {
  struct Case {
    const char* name;
    std::function<PinResult(ScriptedCard&)> run;
    bool sent;
  } cases[] = {
      {"verify 3", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(3, 1), nullptr); }, false},
      {"verify 4", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(4, 1), nullptr); }, true},
      {"verify 8", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(8, 1), nullptr); }, true},
      {"verify 9", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(9, 1), nullptr); }, false},
      {"verify 24", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(24, 1), nullptr); }, false},
      {"verify 32", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(32, 1), nullptr); }, true},
      {"verify 240", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(240, 1), nullptr); }, true},
      {"verify 256", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(256, 1), nullptr); }, false},
      {"verify 1024", [](ScriptedCard& c) { return c.VerifyPin(1, Fill(1024, 1), nullptr); }, false},
      {"change old 3", [](ScriptedCard& c) { return c.ChangePin(1, Fill(3, 1), Fill(8, 2), nullptr); }, false},
      {"change old 16", [](ScriptedCard& c) { return c.ChangePin(1, Fill(16, 1), Fill(8, 2), nullptr); }, true},
      {"change old 17", [](ScriptedCard& c) { return c.ChangePin(1, Fill(17, 1), Fill(8, 2), nullptr); }, false},
      {"change new 3", [](ScriptedCard& c) { return c.ChangePin(1, Fill(8, 1), Fill(3, 2), nullptr); }, false},
      {"change new 24", [](ScriptedCard& c) { return c.ChangePin(1, Fill(8, 1), Fill(24, 2), nullptr); }, true},
      {"change new 25", [](ScriptedCard& c) { return c.ChangePin(1, Fill(8, 1), Fill(25, 2), nullptr); }, false},
      {"unblock puk 9", [](ScriptedCard& c) { return c.UnblockPin(1, Fill(9, 1), Fill(8, 2), nullptr); }, false},
      {"unblock puk 2", [](ScriptedCard& c) { return c.UnblockPin(1, Fill(2, 1), Fill(8, 2), nullptr); }, false},
      {"unblock new 9", [](ScriptedCard& c) { return c.UnblockPin(1, Fill(8, 1), Fill(9, 2), nullptr); }, false},
      {"unblock new 23", [](ScriptedCard& c) { return c.UnblockPin(1, {}, Fill(23, 2), nullptr); }, false},
      {"unblock new 3", [](ScriptedCard& c) { return c.UnblockPin(1, {}, Fill(3, 2), nullptr); }, false},
  };
  // Each card holds one 9000 reply. A case counts as accepted exactly when one command was sent.
  for (const Case& c : cases) {
    ScriptedCard card;
    card.Play({Sw(0x9000)});
    const PinResult result = c.run(card);
    EXPECT_EQ(result, c.sent ? PinResult::Success : PinResult::InvalidParameter) << c.name;
    EXPECT_EQ(card.sent.size(), c.sent ? 1u : 0u) << c.name;
  }
}

// All three PIN commands share one mapping. 63Cx is WrongPin with x tries left, from 0 to 15. 6300
// and 61xx are UnknownStatus, and 6983 is Blocked. The tries value starts at 99 and is written
// only for WrongPin. A one-byte answer is TransmitFailed.
TEST(ZorvoCardPin, Results) {
  struct Case {
    Reply reply;
    PinResult result;
    uint32_t tries;
  } cases[] = {
      {Sw(0x9000), PinResult::Success, 99},
      {Sw(0x6985), PinResult::ConditionsNotSatisfied, 99},
      {Sw(0x6983), PinResult::Blocked, 99},
      {Sw(0x63C1), PinResult::WrongPin, 1},
      {Sw(0x63C0), PinResult::WrongPin, 0},
      {Sw(0x63CF), PinResult::WrongPin, 15},
      {Sw(0x6300), PinResult::UnknownStatus, 99},
      {Sw(0x6A80), PinResult::UnknownStatus, 99},
      {Sw(0x6110), PinResult::UnknownStatus, 99},
      {PcscFailure(SCARD_F_COMM_ERROR), PinResult::TransmitFailed, 99},
      {PcscFailure(SCARD_W_REMOVED_CARD), PinResult::CardRemoved, 99},
      {Reply{0, H("63")}, PinResult::TransmitFailed, 99},
  };
  for (const Case& c : cases) {
    for (int command = 0; command < 3; ++command) {
      ScriptedCard card;
      card.Play({c.reply});
      uint32_t tries = 99;
      PinResult result = PinResult::InvalidParameter;
      if (command == 0) result = card.VerifyPin(1, Text("1234"), &tries);
      if (command == 1) result = card.ChangePin(1, Text("1234"), Text("5678"), &tries);
      if (command == 2) result = card.UnblockPin(1, Text("1234"), Text("5678"), &tries);
      EXPECT_EQ(result, c.result) << std::hex << c.reply.bytes.size() << " command " << command;
      EXPECT_EQ(tries, c.tries) << " command " << command;
    }
  }
}

// The challenge has to be exactly the asked length with 9000. Four bytes of 8 leave the caller's
// bytes untouched, and a full answer under 6100 returns MoreData.
TEST(ZorvoCardPin, ChallengeAnswerLength) {
  ScriptedCard card;
  Bytes challenge = Fill(2, 9);
  card.Play({Answer(Fill(4, 1))});
  EXPECT_EQ(card.GetChallenge(1, 8, challenge), ResponseStatus::DataInvalid);
  EXPECT_EQ(challenge, Fill(2, 9));
  card.Play({Answer(Fill(8, 1), 0x6100)});
  EXPECT_EQ(card.GetChallenge(1, 8, challenge), ResponseStatus::MoreData) << "only 9000 counts";
  card.Play({Answer(Fill(8, 1))});
  ASSERT_EQ(card.GetChallenge(1, 8, challenge), ResponseStatus::Success);
  EXPECT_EQ(challenge, Fill(8, 1));
}

// The 8 challenge bytes are followed by a zero byte, so the buffer needs 9 bytes. A buffer of 8, a
// 6100 answer or a detached card each return false.
TEST(ZorvoCardPin, ChallengeP1Buffer) {
  ScriptedCard card;
  uint8_t buffer[9];
  card.Play({Answer(Fill(8, 3))});
  ASSERT_TRUE(card.GetChallengeP1(0, buffer, 9));
  EXPECT_EQ(buffer[7], 3);
  EXPECT_EQ(buffer[8], 0);
  card.Play({Answer(Fill(8, 3))});
  EXPECT_FALSE(card.GetChallengeP1(0, buffer, 8)) << "no room for the zero byte";
  card.Play({Answer(Fill(8, 3), 0x6100)});
  EXPECT_FALSE(card.GetChallengeP1(0, buffer, 9));
  card.Detach();
  EXPECT_FALSE(card.GetChallengeP1(0, buffer, 9));
}

// ---------------------------------------------------------------------------
// Applet versions.

TEST(ZorvoCardVersions, SupportsEcKeyLength) {
  // The words decode as w1 = 0008 with w5 = 0209 (521) or 0180 (384), and w1 = 0000 in the last
  // set. Before 3.6 no curve is supported. From 3.6 on only 256 is, except 3.7.2, which supports
  // all three. From 4.0 on, 384 and 521 follow the capabilities. When those cannot be read, as
  // with 6D00 or a 10-byte answer, only 256 remains.
  const Bytes capsEc521 = H("00 0008 0800 0000 0000 0209");
  const Bytes capsEc384 = H("00 0008 0800 0000 0000 0180");
  const Bytes capsNoEc = H("00 0000 0800 0000 0000 0209");
  struct Case {
    uint8_t major, minor, build;
    std::vector<Reply> caps;  // answers to GET DATA 01 AA, when asked
    bool p256, p384, p521;
  } cases[] = {
      {2, 9, 0, {}, false, false, false},
      {3, 4, 9, {}, false, false, false},
      {3, 5, 0, {}, false, false, false},
      {3, 6, 0, {}, true, false, false},
      {3, 7, 1, {}, true, false, false},
      {3, 7, 2, {}, true, true, true},
      {3, 7, 3, {}, true, false, false},
      {3, 8, 2, {}, true, false, false},
      {4, 0, 0, {Answer(capsEc521)}, true, true, true},
      {4, 0, 0, {Answer(capsEc384)}, true, true, false},
      {4, 5, 0, {Answer(capsNoEc)}, true, false, false},
      {4, 5, 0, {Sw(0x6D00)}, true, false, false},
      {4, 5, 0, {Answer(Fill(10, 0xFF))}, true, false, false},
  };
  for (const Case& c : cases) {
    const bool expected[3] = {c.p256, c.p384, c.p521};
    const uint32_t bits[3] = {256, 384, 521};
    for (int i = 0; i < 3; ++i) {
      ScriptedCard card;
      card.Play({AppletAnswer(c.major, c.minor, c.build)});
      // The capability replies are queued after the applet answer. A length that does not ask for
      // them simply leaves them unread.
      for (const Reply& reply : c.caps) card.script.push_back(reply);
      EXPECT_EQ(card.SupportsEcKeyLength(bits[i]), expected[i])
          << int(c.major) << "." << int(c.minor) << "." << int(c.build) << " bits " << bits[i];
    }
  }
  ScriptedCard card;
  // 512 is refused without any exchange.
  EXPECT_FALSE(card.SupportsEcKeyLength(512));
  EXPECT_TRUE(card.sent.empty());
  // When the applet information cannot be read, even 256 is reported unsupported.
  card.Play({Sw(0x6D00)});
  EXPECT_FALSE(card.SupportsEcKeyLength(256)) << "no applet information";
}

// Only major and minor are compared, so 3.4.255 is below 3.5 and 3.5.0 is not. A status word
// failure counts as false.
TEST(ZorvoCardVersions, IsVersionAtLeast35) {
  struct Case {
    Reply reply;
    bool expected;
  } cases[] = {
      {AppletAnswer(3, 4, 255), false}, {AppletAnswer(3, 5, 0), true},
      {AppletAnswer(4, 0, 0), true},    {AppletAnswer(2, 9, 9), false},
      {Sw(0x6A88), false},
  };
  for (const Case& c : cases) {
    ScriptedCard card;
    card.Play({c.reply});
    EXPECT_EQ(card.IsVersionAtLeast35(), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Attach and Detach.

DWORD WINAPI AddFile(PVOID, LPWSTR, DWORD, PBYTE, DWORD) { return 0; }
// These two callbacks only supply addresses for the test to compare; neither return value is
// checked.
DWORD WINAPI LookupFile(PVOID, LPWSTR, DWORD, PBYTE*, PDWORD) { return 1; }

// The card was built over handles 11 and 22 with no cache callbacks. Attach refuses a null
// pointer. It accepts identical handles and callbacks. It refuses new callbacks while the handles
// are held, leaving the old ones. After Detach, which zeroes the handles without an exchange, new
// handles and callbacks are taken. Attaching the same data again is accepted. A different card
// handle is refused, and the held handle stays. Detach also clears the callbacks and the applet
// information tick.
TEST(ZorvoCardAttach, HandleRules) {
  CARD_DATA data{};
  data.hSCardCtx = 0x11;
  data.hScard = 0x22;
  ScriptedCard card;  // constructed over 0x11 / 0x22 without cache callbacks
  EXPECT_FALSE(card.Attach(nullptr));
  EXPECT_TRUE(card.Attach(&data)) << "same handles and callbacks";

  int cacheContext = 0;
  data.pfnCspCacheAddFile = AddFile;
  data.pfnCspCacheLookupFile = LookupFile;
  data.pvCacheContext = &cacheContext;
  EXPECT_FALSE(card.Attach(&data)) << "other callbacks while handles are held";
  EXPECT_EQ(card.HostCache().add, nullptr);

  card.Detach();
  EXPECT_EQ(card.CardHandle(), 0u);
  EXPECT_EQ(card.ContextHandle(), 0u);
  EXPECT_TRUE(card.sent.empty()) << "detach makes no PC/SC call";
  data.hSCardCtx = 0x33;
  data.hScard = 0x44;
  ASSERT_TRUE(card.Attach(&data));
  EXPECT_EQ(card.CardHandle(), 0x44u);
  EXPECT_EQ(card.ContextHandle(), 0x33u);
  EXPECT_EQ(card.HostCache().add, &AddFile);
  EXPECT_EQ(card.HostCache().lookup, &LookupFile);
  EXPECT_EQ(card.HostCache().context, &cacheContext);
  EXPECT_TRUE(card.Attach(&data));

  data.hScard = 0x55;
  EXPECT_FALSE(card.Attach(&data)) << "another card handle";
  EXPECT_EQ(card.CardHandle(), 0x44u);

  card.Detach();
  EXPECT_EQ(card.HostCache().add, nullptr);
  EXPECT_EQ(card.AppletInfoTick(), 0u);
}

// ---------------------------------------------------------------------------
// The cache seam.

class RecordingCache : public CardFileCache {
 public:
  // Lookup hits only when both the path and the applet change counter match a preset entry. Every
  // lookup path and every store is recorded for the tests to inspect.
  struct Entry {
    Bytes path;
    uint16_t counter;
    Bytes data;
  };
  bool active = true;
  std::vector<Entry> entries;
  std::vector<Bytes> lookups;
  std::vector<Entry> stores;

  bool Active(const HostCacheCallbacks&) const override { return active; }
  bool Lookup(ByteView path, const AppletInfo& applet, const HostCacheCallbacks&,
              Bytes& out) override {
    lookups.emplace_back(path.begin(), path.end());
    for (const Entry& entry : entries) {
      if (entry.path == Bytes(path.begin(), path.end()) && entry.counter == applet.changeCounter) {
        out = entry.data;
        return true;
      }
    }
    return false;
  }
  void Store(ByteView path, const AppletInfo& applet, const HostCacheCallbacks&,
             ByteView data) override {
    stores.push_back({Bytes(path.begin(), path.end()), applet.changeCounter,
                      Bytes(data.begin(), data.end())});
  }
};

// The card owns the cache after SetFileCache, while the raw pointer lets the test reach it. That
// pointer stays valid as long as the struct holds the card.
struct CachedCard {
  ScriptedCard card;
  RecordingCache* cache;
  CachedCard() {
    auto owned = std::make_unique<RecordingCache>();
    cache = owned.get();
    card.SetFileCache(std::move(owned));
  }
};

// File A is selected, but B is requested. The lookup uses the requested path, B, and the hit
// returns B's bytes. The only exchange is the applet information request, which supplies the
// counter.
TEST(ZorvoCardCache, LooksUpUnderTheRequestedPath) {
  const Bytes pathA = H("3F00 5015 5031");
  const Bytes pathB = H("3F00 5015 4400");
  CachedCard c;
  c.cache->entries.push_back({pathA, 0x0102, Fill(10, 0xAA)});
  c.cache->entries.push_back({pathB, 0x0102, Fill(12, 0xBB)});
  // A is selected; B is asked for.
  c.card.Play({Answer(EfFci(10, 0x00))});
  ASSERT_EQ(c.card.SelectFile(pathA, 0x08, nullptr), ResponseStatus::Success);
  c.card.sent.clear();
  c.card.Play({AppletAnswer(4, 0, 0, 0x0102)});
  Bytes out;
  ASSERT_EQ(c.card.SelectAndReadFile(out, kWholeFile, pathB, 0x08), ResponseStatus::Success);
  EXPECT_EQ(out, Fill(12, 0xBB));
  ASSERT_EQ(c.cache->lookups.size(), 1u);
  EXPECT_EQ(c.cache->lookups[0], pathB);
  ASSERT_EQ(c.card.sent.size(), 1u) << "a hit costs the applet information only";
}

TEST(ZorvoCardCache, MissReadsTheCardAndStoresUnderTheRequestedPath) {
  const Bytes path = H("3F00 5015 4400");
  const Bytes content = Pattern(300);
  CachedCard c;
  // The cached counter 0010 differs from the card's 0011, so the lookup misses.
  c.cache->entries.push_back({path, 0x0010, Fill(3, 1)});  // stale counter
  // After the miss comes SELECT and the reads. The whole file is stored under the requested path
  // with the counter just fetched.
  c.card.Play({AppletAnswer(4, 0, 0, 0x0011), Answer(EfFci(300, 0x01))});
  c.card.responder = FileCard(content);
  Bytes out;
  ASSERT_EQ(c.card.SelectAndReadFile(out, kWholeFile, path, 0x08), ResponseStatus::Success);
  EXPECT_EQ(out, content);
  ASSERT_EQ(c.cache->stores.size(), 1u);
  EXPECT_EQ(c.cache->stores[0].path, path);
  EXPECT_EQ(c.cache->stores[0].counter, 0x0011);
  EXPECT_EQ(c.cache->stores[0].data, content);
}

TEST(ZorvoCardCache, WhatIsNeverCached) {
  const Bytes path = H("3F00 5015 4400");
  struct Case {
    const char* name;
    uint8_t sa0;
    uint16_t fileSize;
    size_t cardBytes;  // what the card really holds
    bool noCache;
    bool bypass;
    bool active;
  } cases[] = {
      {"needs a PIN to read", 0x11, 300, 300, false, false, true},
      {"no-cache call", 0x01, 300, 300, true, false, true},
      {"bypass", 0x01, 300, 300, false, true, true},
      {"caches switched off", 0x01, 300, 300, false, false, false},
      {"file shorter than its FCI says", 0x01, 300, 250, false, false, true},
  };
  for (const Case& c : cases) {
    CachedCard cached;
    cached.cache->active = c.active;
    cached.card.SetDiskCacheBypass(c.bypass);
    // The cache is consulted only when none of no-cache, bypass or inactive applies, and only then
    // is an applet answer scripted first. A file that needs a PIN (first attribute byte 11) is
    // still looked up but never stored. A file shorter than its FCI says returns its 250 bytes,
    // which are not stored.
    const bool consults = !c.noCache && !c.bypass && c.active;
    if (consults) cached.card.Play({AppletAnswer(4, 0, 0)});
    cached.card.Play({Answer(EfFci(c.fileSize, c.sa0))});
    cached.card.responder = FileCard(Pattern(c.cardBytes));
    Bytes out;
    EXPECT_EQ(cached.card.SelectAndReadFile(out, kWholeFile, path, 0x08, c.noCache),
              ResponseStatus::Success)
        << c.name;
    EXPECT_EQ(out, Pattern(c.cardBytes)) << c.name;
    EXPECT_TRUE(cached.cache->stores.empty()) << c.name;
    EXPECT_EQ(cached.cache->lookups.size(), consults ? 1u : 0u) << c.name;
  }
}

// ReadFile never asks the cache. A size-0 file yields empty output, and a read of 100 of 300 bytes
// is neither looked up nor stored.
TEST(ZorvoCardCache, PartialAndEmptyReadsAreNotCached) {
  CachedCard c;
  c.card.Play({Answer(EfFci(0, 0x00))});
  ASSERT_EQ(c.card.SelectFile(H("4400"), 0, nullptr), ResponseStatus::Success);
  Bytes out = Fill(2, 1);
  ASSERT_EQ(c.card.ReadFile(out, 0), ResponseStatus::Success);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(c.cache->stores.empty());
  EXPECT_TRUE(c.cache->lookups.empty());

  c.card.Play({Answer(EfFci(300, 0x00))});
  ASSERT_EQ(c.card.SelectFile(H("4400"), 0, nullptr), ResponseStatus::Success);
  c.card.responder = FileCard(Pattern(300));
  ASSERT_EQ(c.card.ReadFile(out, 100), ResponseStatus::Success);
  EXPECT_TRUE(c.cache->lookups.empty()) << "part of a file";
  EXPECT_TRUE(c.cache->stores.empty());
}

// The failed SELECT has cleared the kept path, so the read that follows reaches neither lookup nor
// store, whatever it returns.
TEST(ZorvoCardCache, ReadAfterAFailedSelectIsNotCached) {
  CachedCard c;
  c.card.Play({Answer(EfFci(10, 0x00))});
  ASSERT_EQ(c.card.SelectFile(H("4400"), 0, nullptr), ResponseStatus::Success);
  c.card.Play({Sw(0x6A82)});
  ASSERT_EQ(c.card.SelectFile(H("4401"), 0, nullptr), ResponseStatus::FileNotFound);
  c.card.responder = FileCard(Pattern(10));
  Bytes out;
  c.card.ReadFile(out, 10);
  EXPECT_TRUE(c.cache->lookups.empty());
  EXPECT_TRUE(c.cache->stores.empty());
}

// An update at offset 0 that covers all 20 bytes the SELECT reported is stored with the counter
// read after the write, here 0201.
TEST(ZorvoCardCache, WholeUpdateIsStoredWithTheNewCounter) {
  const Bytes path = H("3F00 5015 AC C0");
  CachedCard c;
  c.card.Play({Answer(EfFci(20, 0x01))});
  ASSERT_EQ(c.card.SelectFile(path, 0x08, nullptr), ResponseStatus::Success);
  c.card.Play({Sw(0x9000), AppletAnswer(4, 0, 0, 0x0201)});
  ASSERT_EQ(c.card.UpdateFile(0, Fill(20, 6)), ResponseStatus::Success);
  ASSERT_EQ(c.cache->stores.size(), 1u);
  EXPECT_EQ(c.cache->stores[0].path, path);
  EXPECT_EQ(c.cache->stores[0].counter, 0x0201);
  EXPECT_EQ(c.cache->stores[0].data, Fill(20, 6));

  // Writing 19 bytes at offset 1, 19 bytes at 0, or all 20 bytes with the no-cache flag stores
  // nothing. Each still triggers its own applet information request.
  c.card.Play({Sw(0x9000), AppletAnswer(4, 0, 0, 0x0202)});
  ASSERT_EQ(c.card.UpdateFile(1, Fill(19, 6)), ResponseStatus::Success);
  c.card.Play({Sw(0x9000), AppletAnswer(4, 0, 0, 0x0203)});
  ASSERT_EQ(c.card.UpdateFile(0, Fill(19, 6)), ResponseStatus::Success);
  c.card.Play({Sw(0x9000), AppletAnswer(4, 0, 0, 0x0204)});
  ASSERT_EQ(c.card.UpdateFile(0, Fill(20, 6), true), ResponseStatus::Success);
  EXPECT_EQ(c.cache->stores.size(), 1u) << "partial or no-cache updates are not stored";
}

}  // namespace
}  // namespace zorvo
