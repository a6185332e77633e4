// End to end, the way a host uses the product: libzorvodrv.so opened with dlopen,
// talking through the real pcscd and the vpcd reader driver to zorvo-card-sim running
// as a separate process with the zorvo-4.5 profile.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "pcscd_suite.h"
#include "sim/profiles/profiles.h"
#include "tools/zorvo-host/pcsc_connection.h"
#include "tools/zorvo-host/text.h"

namespace zorvo::e2e {
namespace {

using testhost::AllocationScope;
using testhost::HostOptions;
using testhost::HostRecord;
using testhost::MinidriverLibrary;

class LibraryBehindPcscd : public PcscdSuite {
 protected:
  static void SetUpTestSuite() {
    if (!PcscdSim::Installed(skipReason_)) return;
    // A disk cache of our own, empty, so the files come from the card.
    char folder[] = "/tmp/zorvo-e2e-cache-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
      cacheDir_ = folder;
      setenv("ZORVODRV_CACHE_DIR", folder, 1);
    }
    StartSuite("--profile zorvo-4.5");
  }
  static void TearDownTestSuite() {
    StopSuite();
    if (!cacheDir_.empty()) {
      std::string command = "rm -rf '" + cacheDir_ + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
      unsetenv("ZORVODRV_CACHE_DIR");
    }
  }

  inline static std::string cacheDir_;
};

TEST_F(LibraryBehindPcscd, ReadsEveryCertificateOfTheCardByteForByte) {
  const sim::CardProfile* profile = sim::FindProfile("zorvo-4.5");
  ASSERT_NE(profile, nullptr);
  std::vector<Bytes> expected;
  for (const sim::ProfileCert& cert : profile->certificates) expected.push_back(cert.der);
  ASSERT_FALSE(expected.empty());

  host::PcscConnection connection;
  std::string error;
  ASSERT_TRUE(connection.Open(sim_->Reader(), error)) << error;
  std::string loadError;
  std::unique_ptr<MinidriverLibrary> library = MinidriverLibrary::Open(ZORVO_LIBRARY, loadError);
  ASSERT_NE(library, nullptr) << loadError;

  AllocationScope memory;
  {
    HostOptions options;
    options.atr = connection.atr();
    options.context = static_cast<SCARDCONTEXT>(connection.context());
    options.card = static_cast<SCARDHANDLE>(connection.card());
    HostRecord record(options);
    ASSERT_EQ(library->Acquire(record.get()), SCARD_S_SUCCESS);

    char mscp[] = "mscp";
    LPSTR list = nullptr;
    DWORD size = 0;
    ASSERT_EQ(record->pfnCardEnumFiles(record.get(), mscp, &list, &size, 0), SCARD_S_SUCCESS);
    const std::vector<std::string> files = host::SplitMultiString(list, size);
    record->pfnCspFree(list);
    EXPECT_NE(std::find(files.begin(), files.end(), "cmapfile"), files.end());

    std::vector<Bytes> read;
    for (std::string file : files) {
      if (file.size() != 5 || (file.rfind("kxc", 0) != 0 && file.rfind("ksc", 0) != 0)) continue;
      PBYTE data = nullptr;
      DWORD length = 0;
      ASSERT_EQ(record->pfnCardReadFile(record.get(), mscp, file.data(), 0, &data, &length),
                SCARD_S_SUCCESS)
          << file;
      read.emplace_back(data, data + length);
      record->pfnCspFree(data);
    }
    // Every certificate of the card, each exactly once, with the profile's bytes.
    std::sort(expected.begin(), expected.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, expected);

    EXPECT_EQ(record->pfnCardDeleteContext(record.get()), SCARD_S_SUCCESS);
  }
  EXPECT_EQ(memory.Leaked(), 0u);
  connection.Close();
  EXPECT_TRUE(library->Close());
}

#ifdef ZORVO_HOST_TOOL
// The user's main job through the real stack: zorvo-host's tour on the card behind
// pcscd, every check passing (certificates compared with the files the tool reads
// on its own connection).
TEST_F(LibraryBehindPcscd, ZorvoHostTourPassesOnTheCardBehindPcscd) {
  const std::string command = std::string("'") + ZORVO_HOST_TOOL + "' --library '" +
                              ZORVO_LIBRARY + "' --reader '" + sim_->Reader() + "' --stats demo 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("Demo finished: OK"), std::string::npos) << output;
  EXPECT_NE(output.find("same bytes as on the card: yes"), std::string::npos) << output;
  EXPECT_EQ(output.find("CHECK FAILED"), std::string::npos) << output;
}
#endif

}  // namespace
}  // namespace zorvo::e2e
