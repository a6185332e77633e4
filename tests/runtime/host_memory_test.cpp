/*
 * Checks the host allocator layer. PublishHostAllocator registers an allocate/free pair for the
 * calling thread, and HostNew and HostDelete route blocks through a pair and record them in a
 * tracking table. Process detach can free whatever is still tracked. Two instrumented heaps stand
 * in for hosts: each records its live blocks and counts frees of pointers it never handed out, so
 * a block freed through the wrong pair shows up. SetUp attaches the runtime with no config file;
 * TearDown detaches, restores the default config and empties both heaps, so leaks from one test
 * never reach the next.
 */
#include "runtime/host_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "runtime/config.h"
#include "temp_dir.h"

namespace zorvo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A host heap that knows its live blocks and notices frees of blocks it never gave out.
struct TestHeap {
  std::mutex lock;
  std::set<void*> live;
  // Counts frees of pointers not in live, which is how a block returned to the wrong heap is
  // detected.
  int foreignFrees = 0;
  // When set, Alloc returns null so the runtime's out-of-memory path can be driven.
  bool failing = false;

  bool Owns(void* p) {
    std::lock_guard<std::mutex> guard(lock);
    return live.count(p) != 0;
  }
  size_t LiveCount() {
    std::lock_guard<std::mutex> guard(lock);
    return live.size();
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    // Frees whatever a test left allocated, including blocks deliberately leaked past detach.
    for (void* p : live) std::free(p);
    live.clear();
    foreignFrees = 0;
    failing = false;
  }
};

// A separate static heap per template argument makes Alloc<0>/Free<0> and Alloc<1>/Free<1>
// distinct function pointers backed by distinct heaps.
template <int N>
TestHeap& Heap() {
  static TestHeap heap;
  return heap;
}
template <int N>
LPVOID WINAPI Alloc(SIZE_T size) {
  TestHeap& heap = Heap<N>();
  if (heap.failing) return nullptr;
  void* p = std::malloc(size);
  // The set changes only under the lock because several threads allocate within one test.
  std::lock_guard<std::mutex> guard(heap.lock);
  heap.live.insert(p);
  return p;
}
template <int N>
void WINAPI Free(LPVOID p) {
  TestHeap& heap = Heap<N>();
  std::lock_guard<std::mutex> guard(heap.lock);
  if (heap.live.erase(p) == 0) {
    ++heap.foreignFrees;
    return;
  }
  std::free(p);
}

TestHeap& heapA = Heap<0>();
TestHeap& heapB = Heap<1>();

// Prints lowercase hex without a prefix, the form the log lines are matched against.
std::string Hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIxPTR, value);
  return text;
}
template <typename P>
std::string HexOf(P p) {
  return Hex(reinterpret_cast<uintptr_t>(p));
}

class HostMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZORVODRV_CONFIG", dir_.File("absent.conf").c_str(), 1);
    // The address of module_ serves as the module handle, which ModuleHandle must return.
    RuntimeProcessAttach(&module_);
  }
  void TearDown() override {
    RuntimeProcessDetachBegin();
    RuntimeProcessDetachEnd();
    SetConfigForTesting(Config{});
    ::unsetenv("ZORVODRV_CONFIG");
    heapA.Reset();
    heapB.Reset();
  }
  void Configure(uint32_t level, bool autoCleanup) {
    Config config;
    // snprintf truncates a path longer than the fixed logFile array rather than overrunning it.
    std::snprintf(config.logFile, sizeof config.logFile, "%s", dir_.File("zorvo.log").c_str());
    config.logLevel = level;
    config.autoCleanup = autoCleanup;
    SetConfigForTesting(config);
  }
  std::string LogText() { return testing::ReadFile(dir_.File("zorvo.log")); }

  int module_ = 0;
  testing::TempDir dir_;
};

TEST_F(HostMemory, BlocksComeFromTheHostAndAreTrackedUntilReleased) {
  EXPECT_EQ(ModuleHandle(), &module_);
  EXPECT_TRUE(RuntimeAttached());
  PublishHostAllocator(Alloc<0>, Free<0>);
  void* single = HostNew(24, AllocationKind::kSingle);
  void* array = HostNew(8, AllocationKind::kArray);
  void* empty = HostNew(0, AllocationKind::kSingle);
  EXPECT_TRUE(heapA.Owns(single) && heapA.Owns(array) && heapA.Owns(empty));
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(TrackedAllocationCount(), 3u);

  HostDelete(single, AllocationKind::kSingle);
  HostDelete(array, AllocationKind::kArray);
  HostDelete(empty, AllocationKind::kSingle);
  HostDelete(nullptr, AllocationKind::kSingle);
  EXPECT_EQ(TrackedAllocationCount(), 0u);
  EXPECT_EQ(heapA.LiveCount(), 0u);
  EXPECT_EQ(heapA.foreignFrees, 0);
}

TEST_F(HostMemory, EachThreadUsesItsOwnHostAndSilentThreadsTheLastPublished) {
  PublishHostAllocator(Alloc<0>, Free<0>);
  void* fromB = nullptr;
  std::thread([&] {
    RuntimeThreadAttach();
    PublishHostAllocator(Alloc<1>, Free<1>);
    fromB = HostNew(16, AllocationKind::kSingle);
  }).join();
  EXPECT_TRUE(heapB.Owns(fromB));

  void* fromA = HostNew(16, AllocationKind::kSingle);  // this thread published A
  EXPECT_TRUE(heapA.Owns(fromA));

  // This thread never publishes, so it falls back to the last pair published anywhere,
  // Alloc<1>/Free<1> from the first worker. Deleting fromB here returns it to heap B with no
  // foreign free.
  void* fallback = nullptr;
  std::thread([&] {
    RuntimeThreadAttach();
    fallback = HostNew(16, AllocationKind::kSingle);
    HostDelete(fromB, AllocationKind::kSingle);
  }).join();
  EXPECT_TRUE(heapB.Owns(fallback));
  EXPECT_FALSE(heapB.Owns(fromB));
  EXPECT_EQ(heapB.foreignFrees, 0);
  EXPECT_EQ(FallbackFree(), &Free<1>);

  HostDelete(fromA, AllocationKind::kSingle);
  EXPECT_FALSE(heapA.Owns(fromA));
}

TEST_F(HostMemory, NoAllocatorOrAFailingOneRaisesBadAlloc) {
  // Nothing is published yet in this test, so there is no pair to allocate from.
  EXPECT_THROW(HostNew(8, AllocationKind::kSingle), std::bad_alloc);
  heapA.failing = true;
  PublishHostAllocator(Alloc<0>, Free<0>);
  EXPECT_THROW(HostNew(8, AllocationKind::kArray), std::bad_alloc);
  EXPECT_EQ(TrackedAllocationCount(), 0u);
}

TEST_F(HostMemory, FullTableLeavesFurtherBlocksUntrackedButWorking) {
  PublishHostAllocator(Alloc<0>, Free<0>);
  std::vector<void*> blocks;
  for (int i = 0; i < 2048; ++i) blocks.push_back(HostNew(4, AllocationKind::kSingle));
  ASSERT_EQ(TrackedAllocationCount(), 2048u);
  // The table holds 2048 records; this 2049th block still comes from the host and frees normally
  // but is never counted.
  void* extra = HostNew(4, AllocationKind::kSingle);
  EXPECT_TRUE(heapA.Owns(extra));
  EXPECT_EQ(TrackedAllocationCount(), 2048u);
  HostDelete(extra, AllocationKind::kSingle);
  EXPECT_FALSE(heapA.Owns(extra));
  EXPECT_EQ(TrackedAllocationCount(), 2048u);

  // A freed record is reused.
  HostDelete(blocks[100], AllocationKind::kSingle);
  blocks[100] = HostNew(4, AllocationKind::kSingle);
  EXPECT_EQ(TrackedAllocationCount(), 2048u);
  for (void* p : blocks) HostDelete(p, AllocationKind::kSingle);
  EXPECT_EQ(TrackedAllocationCount(), 0u);
  EXPECT_EQ(heapA.LiveCount(), 0u);
}

TEST_F(HostMemory, AttachLogsTheHostingProcess) {
  // Detaching and attaching again makes the attach read the freshly written config, so its log
  // lines reach the file.
  RuntimeProcessDetachBegin();
  RuntimeProcessDetachEnd();
  testing::WriteFile(dir_.File("zorvodrv.conf"), "LogFile=" + dir_.File("zorvo.log") + "\nLogLevel=1\n");
  ::setenv("ZORVODRV_CONFIG", dir_.File("zorvodrv.conf").c_str(), 1);
  RuntimeProcessAttach(&module_);
  char path[platform::kExecutablePathSize];
  platform::ExecutablePath(path);
  ASSERT_NE(path[0], '\0');
  std::string text = LogText();
  EXPECT_THAT(text, HasSubstr("] -------- DllMain DLL_PROCESS_ATTACH --------\n"));
  EXPECT_THAT(text, HasSubstr("]Hosting process: " + std::string(path) + ", " +
                                  std::to_string(platform::CurrentProcessId()) + "\n"));
}

TEST_F(HostMemory, AllocationLinesWhenBit0x80IsSet) {
  Configure(0x80, false);
  PublishHostAllocator(Alloc<0>, Free<0>);
  void* single = HostNew(16, AllocationKind::kSingle);
  void* array = HostNew(32, AllocationKind::kArray);
  HostDelete(single, AllocationKind::kSingle);
  std::string text = LogText();
  // Sizes are logged in hex, so 16 bytes appears as 10 and 32 as 20; the first and second
  // allocations get ids 0 and 1.
  EXPECT_THAT(text, HasSubstr("]**** new allocated 10 bytes with PFN_CSP_ALLOC. pfnCspAlloc = " +
                                  HexOf(&Alloc<0>) + ", address = " + HexOf(single) +
                                  ", id = 0, tag =  ****\n"));
  EXPECT_THAT(text, HasSubstr("]**** new [] allocated 20 bytes with PFN_CSP_ALLOC. pfnCspAlloc = " +
                                  HexOf(&Alloc<0>) + ", allocated address = " + HexOf(array) +
                                  ", id=1, tag =  ****\n"));
  EXPECT_THAT(text, HasSubstr("]**** Deallocating memory with PFN_CSP_FREE from a c++ object, "
                              "pfnCspFree = " + HexOf(&Free<0>) + ", address = " + HexOf(single) +
                              " ****\n"));
  HostDelete(array, AllocationKind::kArray);
}

TEST_F(HostMemory, DetachWithoutAutoCleanupLeavesLeakedBlocksAlone) {
  Configure(1, false);
  PublishHostAllocator(Alloc<0>, Free<0>);
  void* leaked = HostNew(8, AllocationKind::kSingle);
  RuntimeProcessDetachBegin();
  EXPECT_FALSE(RuntimeAttached());
  RuntimeProcessDetachEnd();
  // Without auto-cleanup the block stays in the host heap; TearDown's Reset frees it.
  EXPECT_TRUE(heapA.Owns(leaked));
  EXPECT_EQ(ModuleHandle(), nullptr);
  std::string text = LogText();
  EXPECT_THAT(text, HasSubstr("]-------- DllMain DLL_PROCESS_DETACH done --------\n"));
  EXPECT_THAT(text, Not(HasSubstr("Begin final memory cleanup.")));
}

TEST_F(HostMemory, DetachWithAutoCleanupFreesAndLogsEachLeakedBlockOnce) {
  Configure(1, true);
  PublishHostAllocator(Alloc<0>, Free<0>);
  void* single = HostNew(8, AllocationKind::kSingle);
  void* array = HostNew(8, AllocationKind::kArray);
  void* mismatched = HostNew(8, AllocationKind::kArray);
  // HostDelete drops the record even for the mismatched form, so detach neither lists nor frees
  // this block again.
  HostDelete(mismatched, AllocationKind::kSingle);  // wrong form, but released and untracked
  RuntimeProcessDetachBegin();
  RuntimeProcessDetachEnd();
  EXPECT_EQ(heapA.LiveCount(), 0u);
  EXPECT_EQ(heapA.foreignFrees, 0);

  std::string text = LogText();
  const std::string lines[] = {
      "] -------- DllMain DLL_PROCESS_DETACH --------\n",
      "]PFN_CSP_FREE = " + HexOf(&Free<0>) + "\n",
      "]Begin final memory cleanup.\n",
      "]MEMORY NOT FREED BEFORE DLLMAIN: " + HexOf(single) + "\n",
      "]MEMORY NOT FREED BEFORE DLLMAIN: " + HexOf(array) + "\n",
      "]Final memory cleanup done!\n",
      "]-------- DllMain DLL_PROCESS_DETACH done --------\n",
  };
  size_t at = 0;
  // Each search starts past the previous match, so the lines must appear in this order.
  for (const std::string& line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << text;
    at = found + line.size();
  }
  EXPECT_THAT(text, Not(HasSubstr(HexOf(mismatched) + "\n")));
}

TEST_F(HostMemory, AfterDetachBeginEveryThreadUsesTheFallbackPair) {
  PublishHostAllocator(Alloc<0>, Free<0>);
  std::thread([] { PublishHostAllocator(Alloc<1>, Free<1>); }).join();
  RuntimeProcessDetachBegin();
  // Once detach begins, this thread's own pair A is ignored, and the allocation comes from heap B,
  // the last pair published.
  void* p = HostNew(8, AllocationKind::kSingle);
  EXPECT_TRUE(heapB.Owns(p));
  HostDelete(p, AllocationKind::kSingle);
  EXPECT_FALSE(heapB.Owns(p));
}

}  // namespace
}  // namespace zorvo
