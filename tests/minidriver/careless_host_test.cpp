// A careless host: null and odd arguments to the entry points that are built. Each
// call gets a clear result code, writes nothing through the outputs of a refused call,
// and leaves no host block behind; the context stays usable afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "minidriver/entry_points.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"
#include "support/layers_test.h"
#include "support/sim_session.h"

namespace zorvo::testing {
namespace {

// The fixture hosts a simulated card, so every call below runs against a real acquired context.
class CarelessHostTest : public SimSessionTest {};

// The entry points take a non-const LPSTR, so each literal is cast to fit.
LPSTR Name(const char* text) { return const_cast<LPSTR>(text); }

// Outputs a refused call must leave as they were.
struct Outputs {
  // These are distinctive non-null sentinel values that are never dereferenced. Any write by a
  // refused call changes at least one of them and makes Untouched false.
  PBYTE data = reinterpret_cast<PBYTE>(0x51);
  DWORD size = 0x5151;
  LPSTR names = reinterpret_cast<LPSTR>(0x52);
  DWORD namesSize = 0x5252;
  bool Untouched() const {
    return data == reinterpret_cast<PBYTE>(0x51) && size == 0x5151 &&
           names == reinterpret_cast<LPSTR>(0x52) && namesSize == 0x5252;
  }
};

struct Call {
  const char* name;
  std::function<DWORD(CARD_DATA*, Outputs&)> call;
  DWORD expected;
};

TEST_F(CarelessHostTest, OddArgumentsGetAClearCodeAndLeaveNothingBehind) {
  const char* nonAscii = "k\xC3\xA4se";  // UTF-8 bytes, not a card name
  // Too-long names differ by entry point. A 9-character file or directory is
  // SCARD_E_INVALID_PARAMETER for CardReadFile but SCARD_E_DIR_NOT_FOUND for CardEnumFiles.
  // Non-ASCII names are looked up and simply not found. A null directory means the root, so only a
  // null file is refused.
  const std::vector<Call> calls = {
      {"CardReadFile null data out",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, nullptr, Name("cardid"), 0, nullptr, &o.size); },
       SCARD_E_INVALID_PARAMETER},
      {"CardReadFile null size out",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, nullptr, Name("cardid"), 0, &o.data, nullptr); },
       SCARD_E_INVALID_PARAMETER},
      {"CardReadFile null directory and file",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, nullptr, nullptr, 0, &o.data, &o.size); },
       SCARD_E_INVALID_PARAMETER},
      {"CardReadFile null file in mscp",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, Name("mscp"), nullptr, 0, &o.data, &o.size); },
       SCARD_E_INVALID_PARAMETER},
      {"CardReadFile empty file name",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, nullptr, Name(""), 0, &o.data, &o.size); },
       SCARD_E_INVALID_PARAMETER},
      {"CardReadFile 9-character file",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, Name("mscp"), Name("cmapfile1"), 0, &o.data, &o.size); },
       SCARD_E_INVALID_PARAMETER},
      {"CardReadFile 9-character directory",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, Name("mscpmscpm"), Name("cmapfile"), 0, &o.data, &o.size); },
       SCARD_E_INVALID_PARAMETER},
      {"CardReadFile non-ASCII file",
       [nonAscii](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, Name("mscp"), Name(nonAscii), 0, &o.data, &o.size); },
       SCARD_E_FILE_NOT_FOUND},
      {"CardReadFile non-ASCII directory",
       [nonAscii](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, Name(nonAscii), Name("file"), 0, &o.data, &o.size); },
       SCARD_E_DIR_NOT_FOUND},
      {"CardReadFile unknown flag bits",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardReadFile(d, nullptr, Name("cardid"), 0x80000001u, &o.data, &o.size); },
       SCARD_E_INVALID_PARAMETER},
      {"CardEnumFiles null names out",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardEnumFiles(d, nullptr, nullptr, &o.namesSize, 0); },
       SCARD_E_INVALID_PARAMETER},
      {"CardEnumFiles null size out",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardEnumFiles(d, nullptr, &o.names, nullptr, 0); },
       SCARD_E_INVALID_PARAMETER},
      {"CardEnumFiles unknown flag bits",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardEnumFiles(d, Name("mscp"), &o.names, &o.namesSize, 0x10); },
       SCARD_E_INVALID_PARAMETER},
      {"CardEnumFiles 9-character directory",
       [](CARD_DATA* d, Outputs& o) { return d->pfnCardEnumFiles(d, Name("mscpmscpm"), &o.names, &o.namesSize, 0); },
       SCARD_E_DIR_NOT_FOUND},
      {"CardEnumFiles non-ASCII directory",
       [nonAscii](CARD_DATA* d, Outputs& o) { return d->pfnCardEnumFiles(d, Name(nonAscii), &o.names, &o.namesSize, 0); },
       SCARD_E_DIR_NOT_FOUND},
      {"CardGetFileInfo null info",
       [](CARD_DATA* d, Outputs&) { return d->pfnCardGetFileInfo(d, nullptr, Name("cardid"), nullptr); },
       SCARD_E_INVALID_PARAMETER},
      {"CardGetFileInfo null file",
       [](CARD_DATA* d, Outputs&) {
         // The info block carries the current structure version and InvalidAc. The only thing
         // wrong in this case is the null file name.
         CARD_FILE_INFO info{CARD_FILE_INFO_CURRENT_VERSION, 0, InvalidAc};
         return d->pfnCardGetFileInfo(d, Name("mscp"), nullptr, &info);
       },
       SCARD_E_INVALID_PARAMETER},
      {"CardGetFileInfo 9-character file",
       [](CARD_DATA* d, Outputs&) {
         CARD_FILE_INFO info{CARD_FILE_INFO_CURRENT_VERSION, 0, InvalidAc};
         return d->pfnCardGetFileInfo(d, Name("mscp"), Name("cmapfile1"), &info);
       },
       SCARD_E_INVALID_PARAMETER},
      {"CardGetFileInfo non-ASCII file",
       [nonAscii](CARD_DATA* d, Outputs&) {
         CARD_FILE_INFO info{CARD_FILE_INFO_CURRENT_VERSION, 0, InvalidAc};
         return d->pfnCardGetFileInfo(d, Name("mscp"), Name(nonAscii), &info);
       },
       SCARD_E_FILE_NOT_FOUND},
      {"CardGetFileInfo future structure version",
       [](CARD_DATA* d, Outputs&) {
         // A structure version above the current one is refused with ERROR_REVISION_MISMATCH, not
         // treated as a bad parameter.
         CARD_FILE_INFO info{2, 0, InvalidAc};
         return d->pfnCardGetFileInfo(d, nullptr, Name("cardid"), &info);
       },
       ERROR_REVISION_MISMATCH},
      {"CardDeleteContext null record",
       [](CARD_DATA* d, Outputs&) { return d->pfnCardDeleteContext(nullptr); },
       SCARD_E_INVALID_PARAMETER},
  };
  // A single context serves every case, which is what the check after the loop relies on.
  SimSession session("zorvo-4.5");
  ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // Each case gets its own allocation scope, so a leak is attributed to the call that caused it.
    testhost::AllocationScope scope;
    Outputs outputs;
    EXPECT_EQ(c.call(session.data(), outputs), c.expected);
    EXPECT_TRUE(outputs.Untouched());
    EXPECT_EQ(scope.Leaked(), 0u);
  }
  // The context survived every refusal.
  Bytes cardid;
  // After every refusal the same context still reads cardid. Its 16 bytes show that nothing in its
  // state was disturbed.
  EXPECT_EQ(session.Read(nullptr, "cardid", cardid), SCARD_S_SUCCESS);
  EXPECT_EQ(cardid.size(), 16u);
}

// Entry points on a record the library cannot use: no context, no allocator.
TEST_F(CarelessHostTest, RecordsWithoutContextOrAllocatorAreRefused) {
  testhost::AllocationScope scope;
  SimSession session("zorvo-4.5");
  ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
  CARD_DATA* data = session.data();
  PBYTE block = nullptr;
  DWORD size = 0;
  LPSTR names = nullptr;
  CARD_FILE_INFO info{CARD_FILE_INFO_CURRENT_VERSION, 0, InvalidAc};

  // The exported functions are called directly with a null record, which has no context to reach.
  EXPECT_EQ(CardReadFile(nullptr, nullptr, Name("cardid"), 0, &block, &size), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(CardEnumFiles(nullptr, nullptr, &names, &size, 0), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(CardGetFileInfo(nullptr, nullptr, Name("cardid"), &info), SCARD_E_INVALID_PARAMETER);

  const PFN_CSP_FREE free = data->pfnCspFree;
  data->pfnCspFree = nullptr;
  EXPECT_EQ(data->pfnCardReadFile(data, nullptr, Name("cardid"), 0, &block, &size), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(data->pfnCardEnumFiles(data, nullptr, &names, &size, 0), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(data->pfnCardGetFileInfo(data, nullptr, Name("cardid"), &info), SCARD_E_INVALID_PARAMETER);
  EXPECT_EQ(data->pfnCardDeleteContext(data), SCARD_E_INVALID_PARAMETER);
  EXPECT_NE(data->pvVendorSpecific, nullptr);
  // Restoring the free function is what lets the deletion below succeed.
  data->pfnCspFree = free;

  // Deleted twice: the second finds nothing to delete; calls after it are refused.
  EXPECT_EQ(data->pfnCardDeleteContext(data), SCARD_S_SUCCESS);
  EXPECT_EQ(data->pvVendorSpecific, nullptr);
  // A second DeleteContext finds pvVendorSpecific null and still returns success.
  EXPECT_EQ(data->pfnCardDeleteContext(data), SCARD_S_SUCCESS);
  EXPECT_NE(data->pfnCardReadFile(data, nullptr, Name("cardid"), 0, &block, &size), SCARD_S_SUCCESS);
  EXPECT_NE(data->pfnCardEnumFiles(data, nullptr, &names, &size, 0), SCARD_S_SUCCESS);
  EXPECT_NE(data->pfnCardGetFileInfo(data, nullptr, Name("cardid"), &info), SCARD_S_SUCCESS);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(scope.Leaked(), 0u);
}

struct AcquireCase {
  const char* name;
  std::function<void(CARD_DATA&)> spoil;
  DWORD flags;
  DWORD expected;
};

TEST_F(CarelessHostTest, CardAcquireContextRefusesSpoiledRecordsCleanly) {
  // This is an ATR of a length within the accepted range that the library does not recognise, so
  // the expected result is SCARD_E_UNKNOWN_CARD.
  static const BYTE kForeignAtr[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00,
                                     0x00, 0x03, 0x06, 0x03, 0x00, 0x01, 0x00};
  // The array is static so that the pointer stored in the record stays valid while Acquire runs.
  // At 40 bytes it is beyond the 33 that the acquire tests already refuse.
  static BYTE kLongAtr[40] = {0x3B};
  const std::vector<AcquireCase> cases = {
      {"unknown flag bits", [](CARD_DATA&) {}, 0x00000100u, SCARD_E_INVALID_PARAMETER},
      {"version 3", [](CARD_DATA& d) { d.dwVersion = 3; }, 0, ERROR_REVISION_MISMATCH},
      {"version 0", [](CARD_DATA& d) { d.dwVersion = 0; }, 0, ERROR_REVISION_MISMATCH},
      {"null ATR", [](CARD_DATA& d) { d.pbAtr = nullptr; }, 0, SCARD_E_INVALID_PARAMETER},
      {"zero ATR length", [](CARD_DATA& d) { d.cbAtr = 0; }, 0, SCARD_E_INVALID_PARAMETER},
      {"40-byte ATR", [](CARD_DATA& d) { d.pbAtr = kLongAtr; d.cbAtr = sizeof(kLongAtr); }, 0,
       SCARD_E_INVALID_PARAMETER},
      {"foreign ATR", [](CARD_DATA& d) { d.pbAtr = const_cast<PBYTE>(kForeignAtr); d.cbAtr = sizeof(kForeignAtr); },
       0, SCARD_E_UNKNOWN_CARD},
      {"null card name", [](CARD_DATA& d) { d.pwszCardName = nullptr; }, 0, SCARD_E_INVALID_PARAMETER},
      {"null card handle", [](CARD_DATA& d) { d.hScard = 0; }, 0, SCARD_E_INVALID_HANDLE},
      {"null alloc", [](CARD_DATA& d) { d.pfnCspAlloc = nullptr; }, 0, SCARD_E_INVALID_PARAMETER},
      {"null realloc", [](CARD_DATA& d) { d.pfnCspReAlloc = nullptr; }, 0, SCARD_E_INVALID_PARAMETER},
      {"null free", [](CARD_DATA& d) { d.pfnCspFree = nullptr; }, 0, SCARD_E_INVALID_PARAMETER},
  };
  // Every refusal, including an unknown flag bit and a null alloc, must leave the record without a
  // context or a CardReadFile entry point and must keep no allocation.
  for (const AcquireCase& c : cases) {
    SCOPED_TRACE(c.name);
    testhost::AllocationScope scope;
    testhost::HostRecord record;
    c.spoil(*record);
    EXPECT_EQ(CardAcquireContext(record.get(), c.flags), c.expected);
    EXPECT_EQ(record->pvVendorSpecific, nullptr);
    EXPECT_EQ(record->pfnCardReadFile, nullptr);
    EXPECT_EQ(scope.Leaked(), 0u);
  }
  // A null record is refused before anything is read from it.
  EXPECT_EQ(CardAcquireContext(nullptr, 0), SCARD_E_INVALID_PARAMETER);
}

}  // namespace
}  // namespace zorvo::testing
