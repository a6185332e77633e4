// A hostile card under a whole host session: answers rewritten on the way back
// (sim::SetAnswerFilter) or the card pulled mid-session. Whatever the card does, the
// session ends with every host block freed, and what the caches keep never outlives
// the card's misbehaviour: a clean session afterwards reads what a clean card holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "minidriver/entry_points.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"
#include "sim/pcsc_router.h"
#include "support/layers_test.h"
#include "support/sim_session.h"

namespace zorvo::testing {
namespace {

class HostileCardTest : public SimSessionTest {
 protected:
  void TearDown() override {
    sim::SetAnswerFilter(nullptr);
    SimSessionTest::TearDown();
  }
};

// Every file of the root and mscp by name, as the session could read it ("" for a
// refused read), plus the listings.
using Tour = std::map<std::string, std::string>;

Tour TakeTour(SimSession& session) {
  Tour tour;
  if (session.acquired() != SCARD_S_SUCCESS) return tour;
  std::vector<std::string> files = {"/cardid", "/cardcf", "/cardapps", "mscp/cmapfile"};
  for (const char* dir : {"", "mscp"}) {
    std::vector<std::string> names;
    const DWORD rc = session.Enum(*dir ? dir : nullptr, names);
    std::string listing = std::to_string(rc) + ":";
    for (const std::string& name : names) {
      listing += name + ",";
      files.push_back(std::string(dir) + "/" + name);
    }
    tour[std::string("ls ") + dir] = listing;
  }
  for (const std::string& path : files) {
    const size_t slash = path.find('/');
    const std::string dir = path.substr(0, slash), file = path.substr(slash + 1);
    Bytes data;
    const DWORD rc = session.Read(dir.empty() ? nullptr : dir.c_str(), file.c_str(), data);
    tour[path] = std::to_string(rc) + ":" + std::string(data.begin(), data.end());
  }
  return tour;
}

// Pulled at any command of a cold session, then put back: the session ends cleanly,
// and the next one (same host cache, same disk cache) reads the clean card's files.
TEST_F(HostileCardTest, CardPulledAtAnyCommandLeavesNoBlockAndNoStaleCache) {
  auto clean = std::shared_ptr<sim::SimCard>(sim::MakeProfileCard(*sim::FindProfile("zorvo-4.5")));
  Tour expected;
  uint64_t commands = 0;
  {
    testhost::HostFileCache cache;
    const uint64_t before = clean->CommandCount();
    SimSession session(clean, &cache);
    ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
    expected = TakeTour(session);
    commands = clean->CommandCount() - before;
  }
  ASSERT_GT(commands, 0u);
  for (uint64_t pullAt = 1; pullAt <= commands; ++pullAt) {
    SCOPED_TRACE("pulled at command " + std::to_string(pullAt));
    std::filesystem::remove_all(dir_.path() / "cache");
    auto card = std::shared_ptr<sim::SimCard>(sim::MakeProfileCard(*sim::FindProfile("zorvo-4.5")));
    testhost::HostFileCache cache;
    {
      testhost::AllocationScope scope;
      card->RemoveAfter(pullAt - 1);
      {
        SimSession session(card, &cache);
        TakeTour(session);
      }
      EXPECT_EQ(scope.Leaked(), 0u);
    }
    card->ClearFaults();
    card->Insert();
    SimSession again(card, &cache);
    ASSERT_EQ(again.acquired(), SCARD_S_SUCCESS);
    EXPECT_EQ(TakeTour(again), expected);
  }
}

}  // namespace
}  // namespace zorvo::testing
