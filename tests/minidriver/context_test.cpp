// Context life: deletion, failed acquisitions, the context list and host memory.
#include <memory>
#include <vector>

#include "minidriver/context.h"
#include "minidriver/frame_fixture.h"
#include "minidriver/lifecycle.h"

namespace zorvo::testing {
namespace {

using testhost::AllocationScope;
using testhost::HostOptions;
using testhost::HostRecord;
using testhost::TrackingAllocator;

// Empty subclass that gives these tests their own suite name while reusing FrameTest's per-test
// reset of the scripted card and settings.
class ContextTest : public FrameTest {};

TEST_F(ContextTest, DeleteContextFreesTheContextAndMayBeCalledTwice) {
  AllocationScope scope;
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  // The count is taken relative to what the list already holds, so the checks below do not depend
  // on contexts other tests left listed.
  const size_t listed = ContextListCount();
  EXPECT_EQ(scope.Leaked(), 1u);  // the context block; the library's objects use its own heap
  EXPECT_EQ(record->pfnCardDeleteContext(record.get()), SCARD_S_SUCCESS);
  EXPECT_EQ(record->pvVendorSpecific, nullptr);
  EXPECT_EQ(ContextListCount(), listed - 1);
  // By now pvVendorSpecific is null, so a second delete finds nothing to free and must still
  // report success rather than an error.
  EXPECT_EQ(record->pfnCardDeleteContext(record.get()), SCARD_S_SUCCESS);
  EXPECT_EQ(record->pfnCardDeleteContext(nullptr), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(scope.Leaked(), 0u);
}

TEST_F(ContextTest, DeleteContextWithoutAFreeFunctionKeepsTheContext) {
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  void* context = record->pvVendorSpecific;
  // Without a free function the context cannot be returned to the host, so delete refuses and
  // keeps the pointer. Restoring HostFree below shows the host can then retry and succeed.
  record->pfnCspFree = nullptr;
  EXPECT_EQ(record->pfnCardDeleteContext(record.get()), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(record->pvVendorSpecific, context);
  record->pfnCspFree = testhost::HostFree;
  EXPECT_EQ(record->pfnCardDeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(ContextTest, HostBlocksAreAllReturnedAfterAcquireDeleteCycles) {
  EnableLog(0xFF);  // allocator lines and dumps too: logging must not keep host blocks
  AllocationScope scope;
  for (int cycle = 0; cycle < 20; ++cycle) {
    // The version walks 4, 5, 6, 7 and repeats: cycle 5 gives 5, cycle 8 gives 4 + 0 = 4.
    HostRecord record(HostOptions{.version = static_cast<DWORD>(4 + cycle % 4)});
    ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
    ASSERT_EQ(record->pfnCardDeleteContext(record.get()), SCARD_S_SUCCESS);
  }
  // At least one host block per cycle, so the zero-leak check below is not vacuous.
  EXPECT_GE(scope.Allocations(), 20u);
  EXPECT_EQ(scope.Leaked(), 0u);
}

TEST_F(ContextTest, FailedAcquisitionLeavesNoContextBehind) {
  // The card stops answering before the applet information is read: the new context
  // must not stay in the record, the list or the host's heap.
  AllocationScope scope;
  const size_t listed = ContextListCount();
  // The scripted SCardTransmit answers SCARD_W_REMOVED_CARD to every exchange while present is
  // false, and acquisition turns that into SCARD_E_UNEXPECTED.
  Card().present = false;
  HostRecord record;
  EXPECT_EQ(CardAcquireContext(record.get(), 0), SCARD_E_UNEXPECTED);
  EXPECT_EQ(record->pvVendorSpecific, nullptr);
  EXPECT_EQ(ContextListCount(), listed);
  EXPECT_EQ(scope.Leaked(), 0u);
  // The host-side cleanup helper must still succeed on a record whose acquisition left no context.
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(ContextTest, NoMemoryForTheContextLeavesTheRecordAlone) {
  EnableLog();
  HostRecord record;
  int marker = 0;
  // A non-null marker shows that a failed acquisition leaves pvVendorSpecific as the host set it,
  // rather than clearing or overwriting it.
  record->pvVendorSpecific = &marker;
  // In this program only the context block comes from the host during acquisition.
  TrackingAllocator::Instance().FailAllocations(0, 1);
  EXPECT_EQ(CardAcquireContext(record.get(), 0), SCARD_E_NO_MEMORY);
  // Undone right after the call so the checks and the fixture's tear-down allocate normally.
  TrackingAllocator::Instance().FailAllocations(0, 0);
  EXPECT_EQ(record->pvVendorSpecific, &marker);
  // The entry table stays unfilled when acquisition fails, so the host has no delete function to
  // call.
  EXPECT_EQ(record->pfnCardDeleteContext, nullptr);
  EXPECT_TRUE(log_.Mentions("SCARD_E_NO_MEMORY"));
}

TEST_F(ContextTest, The1025thContextWorksButIsNotListed) {
  EnableLog();
  AllocationScope scope;
  // Starting from an empty list, the loop fills it to exactly kMaxContexts, and the last
  // acquisition is the first that finds no free slot.
  ResetContextList();
  std::vector<std::unique_ptr<HostRecord>> records;
  for (size_t i = 0; i < kMaxContexts + 1; ++i) {
    records.push_back(std::make_unique<HostRecord>());
    ASSERT_EQ(CardAcquireContext(records.back()->get(), 0), SCARD_S_SUCCESS) << i;
  }
  EXPECT_EQ(ContextListCount(), kMaxContexts);
  EXPECT_TRUE(log_.HasLine("MAX_CONTEXTS exceeded, cannot store context pointer for cleanup"));
  HostRecord& last = *records.back();
  ASSERT_NE(last->pvVendorSpecific, nullptr);
  // The unlisted context still serves calls: the entry point gets past argument checks to its own
  // refusal instead of SCARD_E_INVALID_PARAMETER.
  EXPECT_EQ(last->pfnCardDestroyKey(last.get(), 1), SCARD_E_UNSUPPORTED_FEATURE);
  for (auto& record : records) {
    EXPECT_EQ(testhost::DeleteContext(record->get()), SCARD_S_SUCCESS);
  }
  // Deleting every record, the unlisted one included, empties the list and returns all host
  // blocks.
  EXPECT_EQ(ContextListCount(), 0u);
  EXPECT_EQ(scope.Leaked(), 0u);
}

TEST_F(ContextTest, ReleasingAContextFreesItsAgreements) {
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  auto* context = ContextOf(record.get());
  ASSERT_NE(context, nullptr);
  context->dhAgreements[0] = new SecretAgreement{{1, 2, 3}, 0, 0};
  context->dhAgreements[200] = new SecretAgreement{{4}, 1, 1};
  ReleaseContextObjects(context, true);
  EXPECT_EQ(context->dhAgreements[0], nullptr);
  EXPECT_EQ(context->dhAgreements[200], nullptr);
  EXPECT_EQ(context->card, nullptr);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

}  // namespace
}  // namespace zorvo::testing
