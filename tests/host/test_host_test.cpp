// The test host's own checks: every leak or bad free the library makes must show.
#include <gtest/gtest.h>

#include "host/test_host.h"

namespace zorvo::testhost {
namespace {

TEST(TrackingAllocator, ReportsDoubleAndForeignFreesWithoutPassingThemOn) {
  auto& allocator = TrackingAllocator::Instance();
  // Drains errors left by earlier tests so that the two counted below come from this test only.
  allocator.TakeErrors();
  AllocationScope scope;
  void* block = HostAlloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(scope.Leaked(), 1u);
  HostFree(block);
  // The block is now in released_, so the second free is recorded as a double free and not passed
  // to free().
  HostFree(block);
  int local = 0;
  // A stack address was never handed out, so it is recorded as a foreign free.
  HostFree(&local);
  // Neither bad free changed the live set, so only the first free counts.
  EXPECT_EQ(scope.Leaked(), 0u);
  auto errors = allocator.TakeErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("double free"), std::string::npos);
  EXPECT_NE(errors[1].find("foreign free"), std::string::npos);
}

TEST(TrackingAllocator, NewBlocksAreNotZeroAndReallocKeepsContent) {
  auto* block = static_cast<uint8_t*>(HostAlloc(4));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0xA5);
  block[0] = 1;
  block[3] = 4;
  auto* grown = static_cast<uint8_t*>(HostReAlloc(block, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 1);
  EXPECT_EQ(grown[3], 4);
  // Reallocate always moves to a new block and releases the old one, so the old address is no
  // longer live.
  EXPECT_FALSE(TrackingAllocator::Instance().Owns(block));
  HostFree(grown);
  EXPECT_TRUE(TrackingAllocator::Instance().TakeErrors().empty());
}

TEST(TrackingAllocator, InjectedFailuresComeAfterTheSkippedAllocations) {
  auto& allocator = TrackingAllocator::Instance();
  // Skip 1, fail 1: the first allocation succeeds, the second returns null, and the third succeeds
  // because the fail count is used up.
  allocator.FailAllocations(1, 1);
  void* first = HostAlloc(8);
  void* second = HostAlloc(8);
  void* third = HostAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  HostFree(first);
  HostFree(third);
}

TEST(HostFileCache, LookupHandsOutAHostBlockAndEntriesOutliveRecords) {
  HostFileCache cache;
  {
    HostRecord record(HostOptions{.cache = &cache});
    uint8_t data[] = {1, 2, 3};
    std::u16string tag = u"cardcf";
    ASSERT_EQ(record->pfnCspCacheAddFile(record->pvCacheContext, tag.data(), 0, data, 3),
              SCARD_S_SUCCESS);
  }
  HostRecord record(HostOptions{.cache = &cache});
  std::u16string tag = u"cardcf";
  std::u16string missing = u"cardid";
  PBYTE out = nullptr;
  DWORD size = 0;
  EXPECT_EQ(record->pfnCspCacheLookupFile(record->pvCacheContext, missing.data(), 0, &out, &size),
            SCARD_W_CACHE_ITEM_NOT_FOUND);
  ASSERT_EQ(record->pfnCspCacheLookupFile(record->pvCacheContext, tag.data(), 0, &out, &size),
            SCARD_S_SUCCESS);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(out[2], 3);
  EXPECT_TRUE(TrackingAllocator::Instance().Owns(out));
  // The record's free callback is HostFree, so releasing the lookup block records no error.
  record->pfnCspFree(out);
  EXPECT_EQ(record->pfnCspCacheDeleteFile(record->pvCacheContext, tag.data(), 0),
            SCARD_S_SUCCESS);
  EXPECT_FALSE(cache.Contains(u"cardcf"));
}

TEST(HostRecord, FillsTheHostPartOnly) {
  HostRecord record;
  EXPECT_EQ(record->dwVersion, CARD_DATA_CURRENT_VERSION);
  EXPECT_EQ(record->cbAtr, ZorvoAtr().size());
  EXPECT_NE(record->pfnCspAlloc, nullptr);
  EXPECT_NE(record->hScard, 0u);
  // Slots the library fills are still zero after construction.
  EXPECT_EQ(record->pvVendorSpecific, nullptr);
  EXPECT_EQ(record->pfnCardDeleteContext, nullptr);
  EXPECT_EQ(record->pfnCardCreateContainerEx, nullptr);
}

}  // namespace
}  // namespace zorvo::testhost
