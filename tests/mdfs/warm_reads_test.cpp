// Warm reads through the entry points: once the structure is loaded and the card's
// files are in the caches, a call asks the card for its change counter and nothing
// else. A card changed between two calls is seen at the next one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "minidriver/context.h"
#include "minidriver/entry_points.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"
#include "sim/profiles/profiles.h"
#include "sim/sim_card.h"
#include "support/layers_test.h"
#include "support/sim_session.h"

namespace zorvo::testing {
namespace {

const Bytes kGetAppletInfo = {0x00, 0xCA, 0x01, 0xA0, 0x00};
const Bytes kGetCapabilities = {0x00, 0xCA, 0x01, 0xAA, 0x00};

// One host context on a simulated card that outlives it (the host cache is the host's),
// every command traced.
class Session : public SimSession {
 public:
  Session(std::shared_ptr<sim::SimCard> card, testhost::HostFileCache* cache)
      : SimSession(std::move(card), cache, /*traced=*/true) {}
};

size_t ReadBinaries(const std::vector<Bytes>& sent) {
  size_t count = 0;
  for (const Bytes& command : sent) count += command.size() > 1 && command[1] == 0xB0;
  return count;
}

struct Call {
  std::string name;
  std::function<DWORD(Session&)> run;
  bool fromCachesInNewContext;  // cardcf is read from the card once per context
};

// Every read a host makes of the file system, each a call of its own.
std::vector<Call> HostReads(const std::vector<std::string>& mscpFiles) {
  std::vector<Call> calls;
  auto enumerate = [](const char* dir) {
    return [dir](Session& s) {
      std::vector<std::string> names;
      return s.Enum(dir, names);
    };
  };
  auto read = [](std::string dir, std::string file) {
    return [dir, file](Session& s) {
      Bytes out;
      return s.Read(dir.empty() ? nullptr : dir.c_str(), file.c_str(), out);
    };
  };
  calls.push_back({"enum mscp", enumerate("mscp"), true});
  calls.push_back({"enum root", enumerate(nullptr), true});
  for (const std::string& file : mscpFiles) calls.push_back({"mscp/" + file, read("mscp", file), true});
  calls.push_back({"cardid", read("", "cardid"), true});
  calls.push_back({"cardapps", read("", "cardapps"), true});
  calls.push_back({"cardcf", read("", "cardcf"), false});
  calls.push_back({"info cmapfile", [](Session& s) {
                     CARD_FILE_INFO info{};
                     info.dwVersion = 1;
                     return s.data()->pfnCardGetFileInfo(s.data(), const_cast<LPSTR>("mscp"),
                                                         const_cast<LPSTR>("cmapfile"), &info);
                   },
                   true});
  return calls;
}

class WarmReads : public SimSessionTest {};

TEST_F(WarmReads, EachCallAsksOnlyForTheChangeCounter) {
  const sim::CardProfile& profile = sim::DefaultProfile();
  std::shared_ptr<sim::SimCard> card = sim::MakeProfileCard(profile);
  testhost::HostFileCache cache;
  std::vector<Call> calls;
  {
    Session cold(card, &cache);
    ASSERT_EQ(cold.acquired(), SCARD_S_SUCCESS);
    std::vector<std::string> mscp;
    ASSERT_EQ(cold.Enum("mscp", mscp), SCARD_S_SUCCESS);
    ASSERT_GT(mscp.size(), 2u);
    calls = HostReads(mscp);
    for (const Call& call : calls) ASSERT_EQ(call.run(cold), SCARD_S_SUCCESS) << call.name;
    cold.Sent();
    for (const Call& call : calls) {
      ASSERT_EQ(call.run(cold), SCARD_S_SUCCESS) << call.name;
      EXPECT_EQ(cold.Sent(), std::vector<Bytes>{kGetAppletInfo}) << call.name << ", same context";
    }
  }
  // A new context of the same host (host cache filled) and a new process (disk cache
  // only): every file comes from a cache, and so does the knowledge that the PKCS#15 DF
  // and each certificate file exist. The card is asked for the counter once a call and
  // for what no cache keeps, the public part of each key; the second round costs what
  // it costs in the first context.
  testhost::HostFileCache emptyCache;
  for (testhost::HostFileCache* hostCache : {&cache, &emptyCache}) {
    SCOPED_TRACE(hostCache == &cache ? "host cache filled" : "disk cache only");
    Session warm(card, hostCache);
    ASSERT_EQ(warm.acquired(), SCARD_S_SUCCESS);
    EXPECT_EQ(warm.acquireSent(), (std::vector<Bytes>{kGetAppletInfo, kGetCapabilities}));
    std::vector<Bytes> sent;
    for (const Call& call : calls) {
      ASSERT_EQ(call.run(warm), SCARD_S_SUCCESS) << call.name;
      const std::vector<Bytes> own = warm.Sent();
      if (call.fromCachesInNewContext) {
        sent.insert(sent.end(), own.begin(), own.end());
        EXPECT_EQ(own.front(), kGetAppletInfo) << call.name;
        EXPECT_EQ(ReadBinaries(own), 0u) << call.name;
      }
    }
    std::vector<Bytes> selected;
    size_t counterChecks = 0;
    for (const Bytes& command : sent) {
      ASSERT_GE(command.size(), 4u);
      counterChecks += command == kGetAppletInfo;
      if (command[1] == 0xA4) {
        ASSERT_GT(command.size(), 5u);
        selected.emplace_back(command.begin() + 5, command.end());
      } else {
        EXPECT_EQ(command[1], 0xCA) << "only SELECT and GET DATA";
      }
    }
    EXPECT_EQ(counterChecks, std::count_if(calls.begin(), calls.end(),
                                           [](const Call& c) { return c.fromCachesInNewContext; }));
    std::vector<Bytes> keyFiles;
    for (const sim::ProfileKey& key : profile.keys) keyFiles.push_back(key.path);
    std::sort(selected.begin(), selected.end());
    std::sort(keyFiles.begin(), keyFiles.end());
    EXPECT_EQ(selected, keyFiles) << "each key file once, nothing else";

    for (const Call& call : calls) {
      ASSERT_EQ(call.run(warm), SCARD_S_SUCCESS) << call.name;
      EXPECT_EQ(warm.Sent(), std::vector<Bytes>{kGetAppletInfo}) << call.name << ", new context";
    }
  }
}

// The caches vouch for a certificate file only under the counter they stored it with:
// a file removed from the card (which moves the counter) is missed by the next context,
// and by every one after, since no cache can vouch for it again and the card is asked.
TEST_F(WarmReads, ACertificateFileRemovedIsMissedByNewContexts) {
  const sim::CardProfile& profile = sim::DefaultProfile();
  std::shared_ptr<sim::SimCard> card = sim::MakeProfileCard(profile);
  testhost::HostFileCache cache;
  std::vector<std::string> before;
  Bytes der;
  {
    Session cold(card, &cache);
    ASSERT_EQ(cold.acquired(), SCARD_S_SUCCESS);
    ASSERT_EQ(cold.Enum("mscp", before), SCARD_S_SUCCESS);
    ASSERT_NE(std::find(before.begin(), before.end(), "kxc00"), before.end());
    ASSERT_EQ(cold.Read("mscp", "kxc00", der), SCARD_S_SUCCESS);
  }
  const auto cert = std::find_if(profile.certificates.begin(), profile.certificates.end(),
                                 [&](const sim::ProfileCert& c) { return c.der == der; });
  ASSERT_NE(cert, profile.certificates.end());
  ASSERT_TRUE(card->Delete(cert->path));
  card->SetChangeCounter(static_cast<uint16_t>(card->ChangeCounter() + 1));

  std::vector<std::string> expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), "kxc00"));
  for (const char* round : {"first context after the removal", "second context after it"}) {
    SCOPED_TRACE(round);
    Session next(card, &cache);
    ASSERT_EQ(next.acquired(), SCARD_S_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(next.Enum("mscp", names), SCARD_S_SUCCESS);
    EXPECT_EQ(names, expected);
    const std::vector<Bytes> sent = next.Sent();
    const Bytes select = [&] {
      Bytes command = {0x00, 0xA4, 0x08, 0x00, static_cast<uint8_t>(cert->path.size())};
      command.insert(command.end(), cert->path.begin(), cert->path.end());
      return command;
    }();
    EXPECT_NE(std::find(sent.begin(), sent.end(), select), sent.end()) << "the card is asked";
    Bytes none;
    EXPECT_EQ(next.Read("mscp", "kxc00", none), SCARD_E_FILE_NOT_FOUND);
  }
}

// Another application changes a certificate and the stored container map while the
// library keeps the old ones in its structure, its map and both caches.
TEST_F(WarmReads, ACardChangedBetweenTwoCallsIsReadAfresh) {
  const sim::CardProfile& profile = sim::DefaultProfile();
  const Bytes mapPath = sim::Path({0x3F00, 0x5015, 0xACC0});
  for (const bool newContext : {false, true}) {
    SCOPED_TRACE(newContext ? "new context" : "same context");
    std::shared_ptr<sim::SimCard> card = sim::MakeProfileCard(profile);
    testhost::HostFileCache cache;
    auto first = std::make_unique<Session>(card, &cache);
    ASSERT_EQ(first->acquired(), SCARD_S_SUCCESS);
    Bytes der, map;
    ASSERT_EQ(first->Read("mscp", "kxc00", der), SCARD_S_SUCCESS);
    ASSERT_EQ(first->Read("mscp", "cmapfile", map), SCARD_S_SUCCESS);
    ASSERT_GE(map.size(), sizeof(CONTAINER_MAP_RECORD));
    ASSERT_EQ(first->Read("mscp", "kxc00", der), SCARD_S_SUCCESS);  // warm now

    const auto cert = std::find_if(profile.certificates.begin(), profile.certificates.end(),
                                   [&](const sim::ProfileCert& c) { return c.der == der; });
    ASSERT_NE(cert, profile.certificates.end());
    Bytes changed = der;
    changed.back() ^= 0x5A;  // a byte of the signature: still a certificate
    ASSERT_TRUE(card->SetContent(cert->path, changed));
    std::optional<Bytes> stored = card->Content(mapPath);
    ASSERT_TRUE(stored.has_value());
    ASSERT_NE((*stored)[80] & CONTAINER_MAP_VALID_CONTAINER, 0) << "record 0 comes from the card";
    (*stored)[0] = 'Q';
    (*stored)[1] = 0;
    ASSERT_TRUE(card->SetContent(mapPath, *stored));
    card->SetChangeCounter(static_cast<uint16_t>(card->ChangeCounter() + 1));

    if (newContext) {
      first.reset();
      first = std::make_unique<Session>(card, &cache);
      ASSERT_EQ(first->acquired(), SCARD_S_SUCCESS);
    }
    Bytes now;
    ASSERT_EQ(first->Read("mscp", "kxc00", now), SCARD_S_SUCCESS);
    EXPECT_EQ(now, changed);
    ASSERT_EQ(first->Read("mscp", "cmapfile", now), SCARD_S_SUCCESS);
    ASSERT_EQ(now.size(), map.size());
    EXPECT_EQ(now[0], 'Q');
    EXPECT_TRUE(std::equal(now.begin() + 2, now.end(), map.begin() + 2)) << "nothing else moved";
  }
}

// The map is served as a rebuild would give it, even when its image was overwritten
// in between without the card changing (as a write of cmapfile that the card refused).
TEST_F(WarmReads, AMapOverwrittenInMemoryIsRebuiltAtTheNextRead) {
  std::shared_ptr<sim::SimCard> card = sim::MakeProfileCard(sim::DefaultProfile());
  testhost::HostFileCache cache;
  Session session(card, &cache);
  ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
  Bytes map, again;
  ASSERT_EQ(session.Read("mscp", "cmapfile", map), SCARD_S_SUCCESS);
  ZorvoContext* context = ContextOf(session.data());
  ASSERT_NE(context, nullptr);
  std::memset(context->containerMap, 0x77, sizeof context->containerMap);
  ASSERT_EQ(session.Read("mscp", "cmapfile", again), SCARD_S_SUCCESS);
  EXPECT_EQ(again, map);
}

}  // namespace
}  // namespace zorvo::testing
