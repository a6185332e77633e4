// The host cache and the disk cache under the card's whole-file reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "host/test_host.h"
#include "mdfs/file_caches.h"
#include "mdfs/sim_backed_card.h"
#include "runtime/config.h"
#include "runtime/temp_dir.h"
#include "sim/profiles.h"
#include "sim/sim_card.h"

namespace zorvo::testing {
namespace {

namespace fs = std::filesystem;

// DF 5015 followed by file 4402. The host cache name is taken from the last two bytes.
const Bytes kFilePath = {0x50, 0x15, 0x44, 0x02};
const Bytes kFileContent = {0x30, 0x06, 0x04, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11};

// Only the first and last serial bytes are set, so serialTail alone tells two cards apart.
AppletInfo Applet(uint8_t serialTail, uint16_t counter) {
  AppletInfo info;
  info.serial[0] = 0x5A;
  info.serial[9] = serialTail;
  info.changeCounter = counter;
  return info;
}

class FileCacheTest : public ::testing::Test {
 protected:
  // The cache folder is two levels below the temporary directory and does not exist yet. Tests can
  // then check that it is created with the right modes, or never created. The disk cache starts
  // off, and the card holds EF 4402 under 3F00/5015 with counter 0x0010.
  void SetUp() override {
    folder_ = dir_.path() / "halvern" / "zorvodrv";
    setenv("ZORVODRV_CACHE_DIR", folder_.c_str(), 1);
    Config config;
    config.useFileCache = false;
    SetConfigForTesting(config);
    sim::AddPkcs15Df(card_);
    card_.CreateEf(sim::Path({0x3F00, 0x5015}), 0x4402, kFileContent, {0x01, 0x10, 0x00});
    card_.SetChangeCounter(0x0010);
  }
  // Restores the environment and default configuration so later tests do not inherit a cache
  // folder or disk cache setting.
  void TearDown() override {
    unsetenv("ZORVODRV_CACHE_DIR");
    SetConfigForTesting(Config{});
  }
  void UseDiskCache(bool on, int32_t cacheMode = 0) {
    Config config;
    config.useFileCache = on;
    config.cacheMode = cacheMode;
    SetConfigForTesting(config);
  }
  // Routes add and lookup to the test host cache, bound to host_'s context, so entries survive
  // across card objects.
  HostCacheCallbacks Host() {
    return HostCacheCallbacks{testhost::HostFileCache::AddFile, testhost::HostFileCache::LookupFile,
                              host_.Context()};
  }
  // A fresh card object (a new context) with the file caches installed.
  std::unique_ptr<SimBackedCard> NewCard(sim::SimCard& sim, bool withHost) {
    auto card = std::make_unique<SimBackedCard>(sim, withHost ? Host() : HostCacheCallbacks{});
    // Host lookups hand back blocks from the host allocator. With pfnCspFree set to the host's
    // free, AllocationScope can check that each block is returned.
    CARD_DATA record{};
    record.pfnCspFree = testhost::HostFree;
    InstallFileCaches(*card, record);
    return card;
  }
  // Reads the whole file selected by path and fails the test unless the read succeeds.
  Bytes ReadWhole(ZorvoCard& card, const Bytes& path = kFilePath, bool noCache = false) {
    Bytes out;
    EXPECT_EQ(card.SelectAndReadFile(out, kWholeFile, path, kSelectByPath, noCache),
              ResponseStatus::Success);
    return out;
  }
  // Named from the default simulated card's serial, which is the serial of card_.
  fs::path CacheFile() const {
    AppletInfo info;
    std::memcpy(info.serial, sim::SimConfig{}.serial.data(), 10);
    return folder_ / SmartCardCache::FileName(info);
  }

  TempDir dir_;
  fs::path folder_;
  sim::SimCard card_;
  testhost::HostFileCache host_;
};

// The last two path bytes in lower-case hex. A one-byte path has no file identifier and gives an
// empty name.
TEST(HostCacheName, IsTheFileIdentifierInLowerCaseHex) {
  EXPECT_EQ(HostCacheName(Bytes{0x50, 0x15, 0x44, 0x02}), u"4402");
  EXPECT_EQ(HostCacheName(Bytes{0xAC, 0xC0}), u"acc0");
  EXPECT_EQ(HostCacheName(Bytes{0x3F, 0x00, 0x50, 0x15, 0xAC, 0xCF}), u"accf");
  EXPECT_EQ(HostCacheName(Bytes{0x44}), u"");
}

// The host entry is the counter, low byte first (0x10,0x00 for 0x0010), followed by the content. A
// second card object then needs only the counter check to serve it.
TEST_F(FileCacheTest, HostCacheServesAWarmReadForTheCounterCheckAlone) {
  auto cold = NewCard(card_, true);
  EXPECT_EQ(ReadWhole(*cold), kFileContent);
  Bytes expected = {0x10, 0x00};
  expected.insert(expected.end(), kFileContent.begin(), kFileContent.end());
  EXPECT_EQ(host_.Entry(u"4402"), expected);

  auto warm = NewCard(card_, true);
  testhost::AllocationScope scope;
  EXPECT_EQ(ReadWhole(*warm), kFileContent);
  EXPECT_EQ(warm->Commands(), 1u);  // GET DATA for the change counter only
  EXPECT_EQ(scope.Leaked(), 0u);    // the host's block went back to the host
}

// A counter of 0x0011 no longer matches the entry's 0x0010, so the file is read again and the
// entry restamped as 0x11,0x00 with the new content.
TEST_F(FileCacheTest, AMovedChangeCounterInvalidatesAndRestampsTheEntry) {
  auto cold = NewCard(card_, true);
  ReadWhole(*cold);
  const Bytes changed = {0x30, 0x01, 0x07};
  card_.SetContent(sim::Path({0x3F00, 0x5015, 0x4402}), changed);
  card_.SetChangeCounter(0x0011);

  auto next = NewCard(card_, true);
  EXPECT_EQ(ReadWhole(*next), changed);
  EXPECT_EQ(host_.Entry(u"4402"), (Bytes{0x11, 0x00, 0x30, 0x01, 0x07}));
}

// Blocks of zero and one byte cannot hold the two-byte counter. They count as misses, the file is
// read with READ BINARY (0xB0), and each block is still freed.
TEST_F(FileCacheTest, ShortHostBlocksAreMissesAndAreReleased) {
  for (const Bytes& block : {Bytes{}, Bytes{0x10}}) {
    host_.AddFile(host_.Context(), const_cast<LPWSTR>(u"4402"), 0, const_cast<PBYTE>(block.data()),
                  static_cast<DWORD>(block.size()));
    testhost::AllocationScope scope;
    auto card = NewCard(card_, true);
    EXPECT_EQ(ReadWhole(*card), kFileContent);
    EXPECT_GT(card->Commands(0xB0), 0u);
    card.reset();
    EXPECT_EQ(scope.Leaked(), 0u);
  }
}

// Three ways to skip caching are checked: noCache on the call, an empty file, and cacheMode 4 with
// the disk cache on. With cacheMode 4 the read neither looks up nor adds host entries, and the
// cache folder is never created.
TEST_F(FileCacheTest, NothingIsCachedWhenTheCallOrTheConfigurationSaysNoOrTheFileIsEmpty) {
  auto card = NewCard(card_, true);
  ReadWhole(*card, kFilePath, /*noCache=*/true);
  EXPECT_FALSE(host_.Contains(u"4402"));

  card_.CreateEf(sim::Path({0x3F00, 0x5015}), 0x4403, {}, {0x01, 0x10, 0x00});
  EXPECT_TRUE(ReadWhole(*card, Bytes{0x50, 0x15, 0x44, 0x03}).empty());
  EXPECT_FALSE(host_.Contains(u"4403"));

  UseDiskCache(true, /*cacheMode=*/4);
  const size_t before = host_.lookups() + host_.adds();
  ReadWhole(*card);
  EXPECT_EQ(host_.lookups() + host_.adds(), before);
  card.reset();
  EXPECT_FALSE(fs::exists(folder_));
}

// The folder is created 0700 and the file 0600, owned by the effective user. A warm object issues
// one command, and a moved counter forces READ BINARY again.
TEST_F(FileCacheTest, DiskCacheServesANewCardObjectFromAPrivateFile) {
  UseDiskCache(true);
  auto cold = NewCard(card_, false);
  EXPECT_EQ(ReadWhole(*cold), kFileContent);
  cold.reset();  // the card object writes its cache file when it goes

  struct stat folderStat {}, fileStat {};
  ASSERT_EQ(stat(folder_.c_str(), &folderStat), 0);
  ASSERT_EQ(stat(CacheFile().c_str(), &fileStat), 0);
  EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  EXPECT_EQ(fileStat.st_uid, geteuid());

  auto warm = NewCard(card_, false);
  EXPECT_EQ(ReadWhole(*warm), kFileContent);
  EXPECT_EQ(warm->Commands(), 1u);

  card_.SetChangeCounter(0x0011);
  auto moved = NewCard(card_, false);
  EXPECT_EQ(ReadWhole(*moved), kFileContent);
  EXPECT_GT(moved->Commands(0xB0), 0u);
}

// Entries are keyed by the exact path, and a second update of the same path replaces the first. A
// shorter or longer path misses, as do another counter and another serial.
TEST_F(FileCacheTest, DiskEntriesMatchTheirExactPathOnly) {
  UseDiskCache(true);
  const AppletInfo applet = Applet(0x01, 0x0010);
  const Bytes df = {0x50, 0x15}, file = {0x50, 0x15, 0x44, 0x00};
  {
    SmartCardCache cache(applet);
    ASSERT_TRUE(cache.UpdateCache(applet, df, Bytes{0xAA}));
    ASSERT_TRUE(cache.UpdateCache(applet, file, Bytes{0xBB}));
    ASSERT_TRUE(cache.UpdateCache(applet, file, Bytes{0xCC}));
  }
  SmartCardCache reloaded(applet);
  Bytes out;
  ASSERT_TRUE(reloaded.ReadCache(applet, df, out));
  EXPECT_EQ(out, Bytes{0xAA});
  ASSERT_TRUE(reloaded.ReadCache(applet, file, out));
  EXPECT_EQ(out, Bytes{0xCC});
  EXPECT_FALSE(reloaded.ReadCache(applet, Bytes{0x50, 0x15, 0x44}, out));
  EXPECT_FALSE(reloaded.ReadCache(applet, Bytes{0x50, 0x15, 0x44, 0x00, 0x01}, out));
  EXPECT_FALSE(reloaded.ReadCache(Applet(0x01, 0x0011), file, out));
  EXPECT_FALSE(reloaded.ReadCache(Applet(0x02, 0x0010), file, out));  // another card
}

// After Swap, reads come from the second card and never from the first card's entry. Each serial
// gets its own file, so two are left in the folder.
TEST_F(FileCacheTest, ADiskCacheOfAnotherCardIsNeverServed) {
  UseDiskCache(true);
  sim::SimConfig other;
  other.serial[9] = 0x02;
  other.changeCounter = 0x0010;
  sim::SimCard second(other);
  sim::AddPkcs15Df(second);
  const Bytes secondContent = {0x30, 0x01, 0x02};
  second.CreateEf(sim::Path({0x3F00, 0x5015}), 0x4402, secondContent, {0x01, 0x10, 0x00});

  auto card = NewCard(card_, false);
  EXPECT_EQ(ReadWhole(*card), kFileContent);
  card->Swap(second);  // re-attached to another card in the same reader
  EXPECT_EQ(ReadWhole(*card), secondContent);
  card.reset();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 2);
}

// A cache file that is garbled or that someone else could have written is a miss,
// never a crash, and the next save replaces it with a sound one.
TEST_F(FileCacheTest, UntrustedOrGarbledCacheFilesAreMissesAndAreReplaced) {
  UseDiskCache(true);
  // Matches card_'s serial and counter, so this applet's file is exactly the one card_ objects
  // would load.
  const AppletInfo applet = [] {
    AppletInfo info;
    std::memcpy(info.serial, sim::SimConfig{}.serial.data(), 10);
    info.changeCounter = 0x0010;
    return info;
  }();
  // A sound file holding a wrong answer for the file: served only if trusted.
  Bytes sound;
  {
    SmartCardCache cache(applet);
    cache.UpdateCache(applet, kFilePath, Bytes{0x66, 0x66});
  }
  {
    std::ifstream in(CacheFile(), std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(sound.empty());

  struct Case {
    const char* name;
    std::function<bool(const fs::path& file, const fs::path& folder)> spoil;
    bool rewritten;  // else left alone: we do not write into an untrusted folder
  };
  // Each write truncates and resets the mode to 0600, so the only difference from a sound file is
  // the spoil under test.
  auto write = [](const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    chmod(file.c_str(), 0600);
    return true;
  };
  const std::vector<Case> cases = {
      {"not DER", [&](const fs::path& f, const fs::path&) { return write(f, {0xFF, 0x00, 0x13, 0x37}); }, true},
      {"truncated", [&](const fs::path& f, const fs::path&) { return write(f, Bytes(sound.begin(), sound.end() - 1)); }, true},
      {"3-byte counter",
       [&](const fs::path& f, const fs::path&) {
         // Shaped like an entry for 4402 but with a three-byte counter INTEGER (00 00 10), which
         // must be treated as garbled.
         return write(f, {0x30, 0x0D, 0x30, 0x0B, 0x04, 0x02, 0x44, 0x02, 0x02, 0x03, 0x00, 0x00,
                          0x10, 0x04, 0x00});
       },
       true},
      {"writable by others", [&](const fs::path& f, const fs::path&) { return chmod(f.c_str(), 0666) == 0; }, true},
      {"owned by another user",
       [&](const fs::path& f, const fs::path&) { return geteuid() == 0 && chown(f.c_str(), 4242, 4242) == 0; },
       true},
      {"a symbolic link",
       [&](const fs::path& f, const fs::path& folder) {
         // The link points at a copy of the sound file, so only the link itself can make it a
         // miss.
         write(folder / "elsewhere", sound);
         fs::remove(f);
         fs::create_symlink(folder / "elsewhere", f);
         return true;
       },
       true},
      {"folder writable by others",
       [&](const fs::path&, const fs::path& folder) { return chmod(folder.c_str(), 0777) == 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A previous case may have left the folder at 0777 or replaced the file, so both are reset
    // first.
    chmod(folder_.c_str(), 0700);
    fs::remove(CacheFile());
    write(CacheFile(), sound);
    if (!c.spoil(CacheFile(), folder_)) continue;  // e.g. chown needs root
    auto card = NewCard(card_, false);
    EXPECT_EQ(ReadWhole(*card), kFileContent);
    // A miss shows as READ BINARY; the wrong 0x66 0x66 content is never returned.
    EXPECT_GT(card->Commands(0xB0), 0u);
    card.reset();
    // Restored before reloading so the reading check is not refused for the folder mode. A file
    // that was rewritten now holds the real content, while an untrusted folder keeps the old
    // entry.
    chmod(folder_.c_str(), 0700);
    SmartCardCache reloaded(applet);
    Bytes out;
    ASSERT_TRUE(reloaded.ReadCache(applet, kFilePath, out));
    EXPECT_EQ(out, (c.rewritten ? kFileContent : Bytes{0x66, 0x66}));
  }
}

}  // namespace
}  // namespace zorvo::testing
