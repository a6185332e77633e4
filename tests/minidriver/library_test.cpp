// The built shared object as a host process sees it: one export, the host's heap
// for everything it allocates, the program's own operator new left alone, and the
// contexts a host forgets freed at unload when auto-cleanup is configured.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/log_file.h"
#include "host/test_host.h"
#include "minidriver/scripted_card.h"

// This program's own heap, counted, to show that loading the library does not
// redirect it.
namespace {
std::atomic<size_t> g_programAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++g_programAllocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace zorvo::testing {
namespace {

using testhost::AllocationScope;
using testhost::ConfigFile;
using testhost::HostRecord;
using testhost::MinidriverLibrary;
using testhost::TrackingAllocator;

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCard();
    TrackingAllocator::Instance().TakeErrors();
  }
  void TearDown() override {
    EXPECT_EQ(TrackingAllocator::Instance().TakeErrors(), std::vector<std::string>{});
    unsetenv("ZORVODRV_CONFIG");
  }

  // Loads the library with `config` as its configuration file.
  std::unique_ptr<MinidriverLibrary> Load(const std::string& config) {
    config_ = std::make_unique<ConfigFile>(config);
    setenv("ZORVODRV_CONFIG", config_->path().c_str(), 1);
    std::string error;
    auto library = MinidriverLibrary::Open(ZORVO_LIBRARY_PATH, error);
    EXPECT_NE(library, nullptr) << error;
    return library;
  }

  std::unique_ptr<ConfigFile> config_;
};

TEST_F(LibraryTest, ExportsCardAcquireContextAndNoAllocator) {
  void* handle = dlopen(ZORVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "CardAcquireContext"), nullptr);
  EXPECT_EQ(dlsym(handle, "CardDeleteContext"), nullptr);
  // operator new/delete, where the loader finds them through this library, must come
  // from somewhere else.
  void* self = dlsym(handle, "CardAcquireContext");
  Dl_info selfInfo{};
  ASSERT_NE(dladdr(self, &selfInfo), 0);
  for (const char* name : {"_Znwm", "_ZdlPv", "_Znam", "_ZdaPv"}) {
    void* symbol = dlsym(handle, name);
    Dl_info info{};
    if (symbol != nullptr && dladdr(symbol, &info) != 0) {
      EXPECT_NE(info.dli_fbase, selfInfo.dli_fbase) << name << " comes from the library";
    }
  }
  dlclose(handle);
}

TEST_F(LibraryTest, LibraryAllocatesFromTheHostAndLeavesTheProgramHeapAlone) {
  auto library = Load("LogLevel=0\n");
  ASSERT_NE(library, nullptr);
  AllocationScope scope;
  {
    HostRecord record;
    ASSERT_EQ(library->Acquire(record.get()), SCARD_S_SUCCESS);
    ASSERT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
  }
  // The context block and the library's own objects (the card object at least).
  EXPECT_GE(scope.Allocations(), 2u);
  EXPECT_EQ(scope.Leaked(), 0u);

  const size_t programBefore = g_programAllocations.load();
  const uint64_t hostBefore = TrackingAllocator::Instance().AllocationCount();
  auto* mine = new std::vector<int>(64, 1);
  EXPECT_GT(g_programAllocations.load(), programBefore);
  EXPECT_EQ(TrackingAllocator::Instance().AllocationCount(), hostBefore);
  EXPECT_FALSE(TrackingAllocator::Instance().Owns(mine->data()));
  delete mine;
  EXPECT_TRUE(library->Close());
}

TEST_F(LibraryTest, AutoCleanupFreesForgottenContextsAtUnload) {
  auto library = Load("DisableAutoCleanup=0\n");
  ASSERT_NE(library, nullptr);
  AllocationScope scope;
  std::vector<std::unique_ptr<HostRecord>> forgotten;
  for (int i = 0; i < 3; ++i) {
    forgotten.push_back(std::make_unique<HostRecord>());
    ASSERT_EQ(library->Acquire(forgotten.back()->get()), SCARD_S_SUCCESS);
  }
  EXPECT_GE(scope.Leaked(), 6u);  // three contexts and their card objects
  EXPECT_TRUE(library->Close());
  EXPECT_EQ(scope.Leaked(), 0u);
}

TEST_F(LibraryTest, WithoutAutoCleanupUnloadLeavesTheHostsBlocksAlone) {
  auto library = Load("DisableAutoCleanup=1\n");
  ASSERT_NE(library, nullptr);
  AllocationScope scope;
  HostRecord forgotten;
  ASSERT_EQ(library->Acquire(forgotten.get()), SCARD_S_SUCCESS);
  const size_t live = scope.Leaked();
  EXPECT_GE(live, 2u);
  EXPECT_TRUE(library->Close());
  EXPECT_EQ(scope.Leaked(), live);
  TrackingAllocator::Instance().ReleaseAll();
}

}  // namespace
}  // namespace zorvo::testing
