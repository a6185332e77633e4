// What one entry-point call may take again from what the card told it earlier in the
// same call: the applet information, the answer to the SELECT just sent, and files
// known to exist under the same serial and change counter.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card/zorvo_card.h"
#include "scripted_card.h"

namespace zorvo {
namespace {

using testing::AppletAnswer;
using testing::Answer;
using testing::EfFci;
using testing::H;
using testing::PcscFailure;
using testing::Reply;
using testing::ScriptedCard;
using testing::Sw;

// The GET DATA command that asks for the applet information; tests compare card.sent against it to
// see whether that information was asked for again.
const Bytes kGetAppletInfo = H("00 CA 01 A0 00");

// Applet information of a card with serial `serialByte` x 10.
Reply AppletOf(uint8_t serialByte, uint16_t counter) {
  // The layout built here is five letter bytes, the bytes 4 5 0, ten copies of serialByte, then
  // the counter high byte first; counter 0x0105 adds 01 05.
  Bytes data = {'Z', 'o', 'r', 'v', 'o', 4, 5, 0};
  data.insert(data.end(), 10, serialByte);
  data.push_back(static_cast<uint8_t>(counter >> 8));
  data.push_back(static_cast<uint8_t>(counter));
  return Answer(data);
}

// Returns the current change counter, or 0 when the applet information could not be had.
uint16_t Counter(ScriptedCard& card) {
  AppletInfo info;
  return card.CurrentAppletInfo(info) == ResponseStatus::Success ? info.changeCounter : 0;
}

// Reading the counter once stores it. Commands that cannot have changed the card leave the stored
// value in use, while writes, creation, deletion, VERIFY, a failed exchange or a new call force a
// fresh GET DATA.
TEST(CallReuse, AppletInformationStandsUntilACommandMayHaveChangedTheCard) {
  const uint8_t fid[2] = {0x43, 0x31};
  const uint8_t sa[3] = {0x01, 0x10, 0x00};
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::function<void(ScriptedCard&)> between;
    // asksAgain is true when the next Counter call must send GET DATA; it then reports 2,
    // otherwise the reused value.
    bool asksAgain;
    uint16_t counter;  // what the next use reports
  } cases[] = {
      {"nothing", {}, [](ScriptedCard&) {}, false, 1},
      {"SELECT", {Answer(EfFci(10))}, [](ScriptedCard& c) { c.SelectFile(H("3F00 5015"), 0x08, nullptr); },
       false, 1},
      {"SELECT not found", {Sw(0x6A82)}, [](ScriptedCard& c) { c.SelectFile(H("4401"), 0x00, nullptr); },
       false, 1},
      {"READ BINARY", {Answer(Bytes(4, 1))}, [](ScriptedCard& c) { Bytes out; c.ReadFile(out, 4, true); },
       false, 1},
      {"GET DATA", {Answer(H("0001"))}, [](ScriptedCard& c) { uint16_t w; c.GetSecurityStatus(w); }, false, 1},
      // The update reads the counter after writing: that one stands.
      {"UPDATE BINARY", {Sw(0x9000), AppletAnswer(4, 5, 0, 7)},
       [](ScriptedCard& c) { c.UpdateFile(0, H("01 02")); }, false, 7},
      {"failed UPDATE BINARY", {Sw(0x6982)}, [](ScriptedCard& c) { c.UpdateFile(0, H("01 02")); }, true, 2},
      {"CREATE FILE", {Sw(0x9000)}, [&](ScriptedCard& c) { c.CreateFile(fid, 10, sa, 0); }, true, 2},
      {"DELETE FILE", {Sw(0x9000)}, [](ScriptedCard& c) { c.DeleteFile(nullptr); }, true, 2},
      {"VERIFY", {Sw(0x9000)}, [](ScriptedCard& c) { c.VerifyPin(1, H("31323334"), nullptr); }, true, 2},
      {"failed exchange", {PcscFailure(SCARD_W_RESET_CARD)},
       [](ScriptedCard& c) { c.SelectFile(H("3F00 5015"), 0x08, nullptr); }, true, 2},
      {"next call", {}, [](ScriptedCard& c) { c.BeginCall(); }, true, 2},
  };
  // Each case starts a fresh card and call, and reads counter 1 so that there is something to
  // reuse.
  for (const Case& c : cases) {
    ScriptedCard card;
    card.BeginCall();
    card.Play({AppletAnswer(4, 5, 0, 1)});
    ASSERT_EQ(Counter(card), 1) << c.name;
    // The command's replies follow the first one, and between must use them all up.
    card.script.insert(card.script.end(), c.replies.begin(), c.replies.end());
    c.between(card);
    ASSERT_TRUE(card.script.empty()) << c.name;
    // After this, sent holds only what the next Counter call sends, and the only reply on offer
    // reports counter 2.
    card.sent.clear();
    card.script = {AppletAnswer(4, 5, 0, 2)};
    // UPDATE BINARY reports 7 because the counter it read right after writing stands for the rest
    // of the call.
    EXPECT_EQ(Counter(card), c.counter) << c.name;
    EXPECT_EQ(card.sent, c.asksAgain ? std::vector<Bytes>{kGetAppletInfo} : std::vector<Bytes>{}) << c.name;
  }
}

TEST(CallReuse, NothingIsReusedOutsideACallOrAfterAFailedRead) {
  ScriptedCard card;
  card.Play({AppletAnswer(4, 5, 0, 1), AppletAnswer(4, 5, 0, 2)});
  EXPECT_EQ(Counter(card), 1);
  EXPECT_EQ(Counter(card), 2) << "a card used outside entry-point calls is always asked";

  card.BeginCall();
  // 6D00 makes the first read fail, giving 0 and keeping nothing, so the next read asks and gets
  // 3. Nineteen zero bytes are rejected as DataInvalid and not kept either, so 4 comes from a
  // fresh ask.
  card.Play({Sw(0x6D00), AppletAnswer(4, 5, 0, 3), Answer(Bytes(19, 0)), AppletAnswer(4, 5, 0, 4)});
  EXPECT_EQ(Counter(card), 0);
  EXPECT_EQ(Counter(card), 3);
  AppletInfo info;
  EXPECT_EQ(card.GetAppletInfo(info), ResponseStatus::DataInvalid) << "GetAppletInfo always asks";
  EXPECT_EQ(Counter(card), 4) << "a bad answer leaves nothing to reuse";
  EXPECT_TRUE(card.script.empty());
}

// Only the same path in the same mode, straight after a successful SELECT in the same call, is
// answered from the stored reply. Another path, a different mode, a command in between or a new
// call sends the SELECT again.
TEST(CallReuse, TheSelectJustAnsweredIsNotSentAgain) {
  const Bytes path = H("3F00 5015 4401");
  struct Case {
    const char* name;
    std::function<void(ScriptedCard&)> between;
    Bytes again;
    uint8_t mode;
    bool sentAgain;
  } cases[] = {
      {"same path at once", [](ScriptedCard&) {}, path, 0x08, false},
      {"another path", [](ScriptedCard&) {}, H("3F00 5015 4402"), 0x08, true},
      {"by file identifier", [](ScriptedCard&) {}, H("4401"), 0x00, true},
      {"after another command", [](ScriptedCard& c) {
         c.Play({Answer(H("0001"))});
         uint16_t w;
         c.GetSecurityStatus(w);
       }, path, 0x08, true},
      {"in the next call", [](ScriptedCard& c) { c.BeginCall(); }, path, 0x08, true},
  };
  for (const Case& c : cases) {
    ScriptedCard card;
    card.BeginCall();
    card.Play({Answer(EfFci(0x0123, 0x01, 0x44, 0x01))});
    FileInfo first;
    ASSERT_EQ(card.SelectFile(path, 0x08, &first), ResponseStatus::Success) << c.name;
    c.between(card);
    card.sent.clear();
    card.Play({Answer(EfFci(0x0042, 0x11, 0x44, 0x02))});
    FileInfo second;
    ASSERT_EQ(card.SelectFile(c.again, c.mode, &second), ResponseStatus::Success) << c.name;
    EXPECT_EQ(card.sent.size(), c.sentAgain ? 1u : 0u) << c.name;
    // When nothing is resent, size and attributes come from the first FCI (0x0123 and 0x01), yet
    // CurrentPath still reports the path just asked for.
    const uint32_t size = c.sentAgain ? 0x0042u : 0x0123u;
    EXPECT_EQ(second.size, size) << c.name;
    EXPECT_EQ(card.CurrentFileSize(), size) << c.name;
    EXPECT_EQ(card.CurrentSecurityAttributes()[0], c.sentAgain ? 0x11 : 0x01) << c.name;
    EXPECT_EQ(Bytes(card.CurrentPath().begin(), card.CurrentPath().end()), c.again) << c.name;
  }

  // A failed SELECT is no answer to stand on.
  ScriptedCard card;
  card.BeginCall();
  // The first SELECT fails with 6A82, so the second one is sent and answered with EfFci(1).
  card.Play({Sw(0x6A82), Answer(EfFci(1))});
  EXPECT_EQ(card.SelectFile(path, 0x08, nullptr), ResponseStatus::FileNotFound);
  EXPECT_EQ(card.SelectFile(path, 0x08, nullptr), ResponseStatus::Success);
  EXPECT_EQ(card.sent.size(), 2u);
}

// One card runs across several calls, each starting with GET DATA. A file is known without a
// SELECT only when a successful look happened under the same serial and counter. Failed looks are
// not kept, and when the applet information is missing the card is always asked.
TEST(CallReuse, AFileFoundUnderTheSameSerialAndCounterIsKnownInLaterCalls) {
  const Bytes df = H("5015");
  const Bytes select = H("00 A4 08 00 02 5015");
  struct Step {
    const char* name;
    std::vector<Reply> replies;  // GET DATA, then the SELECT when one is expected
    ResponseStatus status;
    std::vector<Bytes> sent;
  } steps[] = {
      {"first look", {AppletOf(1, 5), Answer(EfFci(0))}, ResponseStatus::Success, {kGetAppletInfo, select}},
      {"same card, same counter", {AppletOf(1, 5)}, ResponseStatus::Success, {kGetAppletInfo}},
      {"counter moved", {AppletOf(1, 6), Sw(0x6A82)}, ResponseStatus::FileNotFound, {kGetAppletInfo, select}},
      {"a failed look is not kept", {AppletOf(1, 6), Answer(EfFci(0))}, ResponseStatus::Success,
       {kGetAppletInfo, select}},
      {"known again", {AppletOf(1, 6)}, ResponseStatus::Success, {kGetAppletInfo}},
      {"another card", {AppletOf(2, 6), Answer(EfFci(0))}, ResponseStatus::Success, {kGetAppletInfo, select}},
      {"no applet information", {Sw(0x6D00), Answer(EfFci(0))}, ResponseStatus::Success, {kGetAppletInfo, select}},
  };
  ScriptedCard card;
  for (const Step& step : steps) {
    card.BeginCall();
    card.sent.clear();
    // Each step's script holds exactly its replies and must be used up.
    card.script.assign(step.replies.begin(), step.replies.end());
    EXPECT_EQ(card.ConfirmFile(df), step.status) << step.name;
    EXPECT_EQ(card.sent, step.sent) << step.name;
    EXPECT_TRUE(card.script.empty()) << step.name;
  }

  // Detached and attached to other handles: nothing known survives.
  card.BeginCall();
  card.Play({AppletOf(2, 6)});
  ASSERT_EQ(card.ConfirmFile(df), ResponseStatus::Success);
  // Detach and a later Attach to new handles drop the known files, so even the same serial and
  // counter lead to a fresh SELECT.
  card.Detach();
  CARD_DATA data{};
  data.hSCardCtx = 0x33;
  data.hScard = 0x44;
  ASSERT_TRUE(card.Attach(&data));
  card.BeginCall();
  card.sent.clear();
  card.Play({AppletOf(2, 6), Answer(EfFci(0))});
  EXPECT_EQ(card.ConfirmFile(df), ResponseStatus::Success);
  EXPECT_EQ(card.sent, (std::vector<Bytes>{kGetAppletInfo, select}));

  // Outside calls it is a plain SELECT.
  ScriptedCard plain;
  // Outside an entry-point call no GET DATA is sent, only the SELECT.
  plain.Play({Answer(EfFci(0))});
  EXPECT_EQ(plain.ConfirmFile(df), ResponseStatus::Success);
  EXPECT_EQ(plain.sent, std::vector<Bytes>{select});
}

// Entries stamped with the counter they were stored under, served only under it, as
// the host cache and the disk cache do.
class StampedCache : public CardFileCache {
 public:
  // One cached file: its path, the change counter it was stored under, and its bytes.
  struct Entry {
    Bytes path;
    uint16_t counter;
    Bytes data;
    bool operator==(const Entry&) const = default;
  };
  // What Lookup can serve; each test fills it in advance.
  std::vector<Entry> entries;
  // Every Store call is appended here, so a test can check what the card wrote into the cache.
  std::vector<Entry> stored;

  // Always active, so the card consults the cache on each lookup it makes.
  bool Active(const HostCacheCallbacks&) const override { return true; }
  // A hit needs an exact path match and the card's current change counter; an entry stored under
  // an older counter misses.
  bool Lookup(ByteView path, const AppletInfo& applet, const HostCacheCallbacks&, Bytes& out) override {
    for (const Entry& entry : entries) {
      if (Bytes(path.begin(), path.end()) == entry.path && entry.counter == applet.changeCounter) {
        out = entry.data;
        return true;
      }
    }
    return false;
  }
  // Stamps the stored entry with the counter current at the time of storing.
  void Store(ByteView path, const AppletInfo& applet, const HostCacheCallbacks&, ByteView data) override {
    stored.push_back({Bytes(path.begin(), path.end()), applet.changeCounter, Bytes(data.begin(), data.end())});
  }
};

// A cache hit under the card's current counter confirms the file with no SELECT, while bypass or a
// stale counter sends one. When fill is set and the read is allowed, the file is read whole, with
// its size taken from the FCI (4 bytes gives B0 length 04), and stored under the new counter. In
// the case named for a PIN, nothing is read.
TEST(CallReuse, AFileTheCachesHoldUnderTheCounterExistsWithoutASelect) {
  const Bytes cert = H("3F00 5015 4331");
  const Bytes select = H("00 A4 08 00 06 3F00 5015 4331");
  const Bytes readAll = H("00 B0 00 00 04");
  const StampedCache::Entry held{cert, 5, H("30 02 05 00")};
  struct Case {
    const char* name;
    uint16_t counter;  // the card's
    bool bypass;
    bool fill;
    std::vector<Reply> replies;  // after the applet information
    ResponseStatus status;
    std::vector<Bytes> sent;     // after the applet information
    std::vector<StampedCache::Entry> stored;
  } cases[] = {
      {"held under this counter", 5, false, true, {}, ResponseStatus::Success, {}, {}},
      {"held under an older counter, gone", 6, false, true, {Sw(0x6A82)}, ResponseStatus::FileNotFound,
       {select}, {}},
      {"caches bypassed", 5, true, true, {Answer(EfFci(4))}, ResponseStatus::Success, {select}, {}},
      {"asked and read into the caches", 6, false, true, {Answer(EfFci(4)), Answer(H("30 02 05 01"))},
       ResponseStatus::Success, {select, readAll}, {{cert, 6, H("30 02 05 01")}}},
      {"asked, read needs a PIN", 6, false, true, {Answer(EfFci(4, 0x11))}, ResponseStatus::Success, {select},
       {}},
      {"asked, no filling wanted", 6, false, false, {Answer(EfFci(4))}, ResponseStatus::Success, {select}, {}},
  };
  // Each case uses a new card and cache, so no result carries over from one case to the next.
  for (const Case& c : cases) {
    ScriptedCard card;
    auto owned = std::make_unique<StampedCache>();
    StampedCache* cache = owned.get();
    cache->entries = {held};
    card.SetFileCache(std::move(owned));
    card.SetDiskCacheBypass(c.bypass);
    card.BeginCall();
    card.Play({AppletOf(1, c.counter)});
    card.script.insert(card.script.end(), c.replies.begin(), c.replies.end());
    EXPECT_EQ(card.ConfirmFile(cert, c.fill), c.status) << c.name;
    std::vector<Bytes> expected = {kGetAppletInfo};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(card.sent, expected) << c.name;
    EXPECT_TRUE(card.script.empty()) << c.name;
    EXPECT_EQ(cache->stored, c.stored) << c.name;
    // Only confirmed files go on to the check of their parent directories.
    if (c.status != ResponseStatus::Success) continue;
    // The DFs the file lies in exist too, with or without the MF in the path.
    card.sent.clear();
    // Confirming the file also makes known the DFs on its path, with or without 3F00 in front, so
    // none of them sends a SELECT.
    EXPECT_EQ(card.ConfirmFile(H("5015")), ResponseStatus::Success) << c.name;
    EXPECT_EQ(card.ConfirmFile(H("3F00 5015")), ResponseStatus::Success) << c.name;
    EXPECT_EQ(card.ConfirmFile(cert), ResponseStatus::Success) << c.name;
    EXPECT_TRUE(card.sent.empty()) << c.name;
  }
}

TEST(CallReuse, CachedFilesAreTakenWithoutASelectOnlyWithinACall) {
  const Bytes odf = H("5031");
  auto owned = std::make_unique<StampedCache>();
  owned->entries = {{odf, 5, H("A0 00")}};
  ScriptedCard card;
  card.SetFileCache(std::move(owned));
  Bytes out;
  // Outside a call ReadFromCaches neither hits nor sends anything.
  EXPECT_FALSE(card.ReadFromCaches(odf, out));
  EXPECT_TRUE(card.sent.empty());
  card.BeginCall();
  card.Play({AppletOf(1, 6)});
  // The entry was stored under counter 5 and the card reports 6, so it misses.
  EXPECT_FALSE(card.ReadFromCaches(odf, out)) << "stored under another counter";
  card.BeginCall();
  card.Play({AppletOf(1, 5)});
  ASSERT_TRUE(card.ReadFromCaches(odf, out));
  EXPECT_EQ(out, H("A0 00"));
  // One GET DATA per call, and nothing else was sent.
  EXPECT_EQ(card.sent, (std::vector<Bytes>{kGetAppletInfo, kGetAppletInfo}));
}

}  // namespace
}  // namespace zorvo
