// The call frame every entry point runs in.
#include <stdexcept>
#include <vector>

#include "minidriver/call_frame.h"
#include "minidriver/context.h"
#include "minidriver/frame_fixture.h"
#include "runtime/host_memory.h"

namespace zorvo::testing {
namespace {

using testhost::HostRecord;

class CallFrameTest : public FrameTest {};

// Every entry point of a version 7 record, called with the given record and harmless
// arguments (nulls and zeros). Returns the results in table order.
std::vector<DWORD> CallEveryEntryPoint(const CARD_DATA& table, CARD_DATA* target) {
  // Results are kept in call order, so a failing element's index names the entry point that
  // produced it.
  std::vector<DWORD> results;
  results.push_back(table.pfnCardQueryCapabilities(target, nullptr));
  results.push_back(table.pfnCardDeleteContainer(target, 0, 0));
  results.push_back(table.pfnCardCreateContainer(target, 0, 0, 0, 0, nullptr));
  results.push_back(table.pfnCardGetContainerInfo(target, 0, 0, nullptr));
  results.push_back(table.pfnCardAuthenticatePin(target, nullptr, nullptr, 0, nullptr));
  results.push_back(table.pfnCardGetChallenge(target, nullptr, nullptr));
  results.push_back(table.pfnCardAuthenticateChallenge(target, nullptr, 0, nullptr));
  results.push_back(table.pfnCardUnblockPin(target, nullptr, nullptr, 0, nullptr, 0, 0, 0));
  results.push_back(
      table.pfnCardChangeAuthenticator(target, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr));
  results.push_back(table.pfnCardDeauthenticate(target, nullptr, 0));
  results.push_back(table.pfnCardCreateDirectory(target, nullptr, InvalidDirAc));
  results.push_back(table.pfnCardDeleteDirectory(target, nullptr));
  results.push_back(table.pfnCardCreateFile(target, nullptr, nullptr, 0, InvalidAc));
  results.push_back(table.pfnCardReadFile(target, nullptr, nullptr, 0, nullptr, nullptr));
  results.push_back(table.pfnCardWriteFile(target, nullptr, nullptr, 0, nullptr, 0));
  results.push_back(table.pfnCardDeleteFile(target, nullptr, nullptr, 0));
  results.push_back(table.pfnCardEnumFiles(target, nullptr, nullptr, nullptr, 0));
  results.push_back(table.pfnCardGetFileInfo(target, nullptr, nullptr, nullptr));
  results.push_back(table.pfnCardQueryFreeSpace(target, 0, nullptr));
  results.push_back(table.pfnCardQueryKeySizes(target, 0, 0, nullptr));
  results.push_back(table.pfnCardSignData(target, nullptr));
  results.push_back(table.pfnCardRSADecrypt(target, nullptr));
  results.push_back(table.pfnCardConstructDHAgreement(target, nullptr));
  results.push_back(table.pfnCardDeriveKey(target, nullptr));
  results.push_back(table.pfnCardDestroyDHAgreement(target, 0, 0));
  results.push_back(table.pfnCardGetChallengeEx(target, 0, nullptr, nullptr, 0));
  results.push_back(
      table.pfnCardAuthenticateEx(target, 0, 0, nullptr, 0, nullptr, nullptr, nullptr));
  results.push_back(table.pfnCardChangeAuthenticatorEx(target, 0, 0, nullptr, 0, 0, nullptr, 0,
                                                       0, nullptr));
  results.push_back(table.pfnCardDeauthenticateEx(target, 0, 0));
  results.push_back(table.pfnCardGetContainerProperty(target, 0, nullptr, nullptr, 0, nullptr, 0));
  results.push_back(table.pfnCardSetContainerProperty(target, 0, nullptr, nullptr, 0, 0));
  results.push_back(table.pfnCardGetProperty(target, nullptr, nullptr, 0, nullptr, 0));
  results.push_back(table.pfnCardSetProperty(target, nullptr, nullptr, 0, 0));
  results.push_back(table.pfnMDImportSessionKey(target, nullptr, nullptr, nullptr, nullptr, 0));
  results.push_back(
      table.pfnMDEncryptData(target, 0, nullptr, nullptr, 0, 0, nullptr, nullptr));
  results.push_back(table.pfnCardImportSessionKey(target, 0, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, 0, 0));
  results.push_back(table.pfnCardGetSharedKeyHandle(target, nullptr, 0, nullptr, nullptr, nullptr));
  results.push_back(
      table.pfnCardGetAlgorithmProperty(target, nullptr, nullptr, nullptr, 0, nullptr, 0));
  results.push_back(table.pfnCardGetKeyProperty(target, 0, nullptr, nullptr, 0, nullptr, 0));
  results.push_back(table.pfnCardSetKeyProperty(target, 0, nullptr, nullptr, 0, 0));
  results.push_back(table.pfnCardDestroyKey(target, 0));
  results.push_back(table.pfnCardProcessEncryptedData(target, 0, nullptr, nullptr, 0, nullptr, 0,
                                                      nullptr, 0));
  results.push_back(
      table.pfnCardCreateContainerEx(target, 0, 0, 0, 0, nullptr, 0));
  return results;
}

TEST_F(CallFrameTest, NoEntryPointCrashesOnANullOrContextlessRecord) {
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  // The table comes from a real acquired record, but every call gets a null target and so must
  // reject it with SCARD_E_INVALID_PARAMETER.
  for (DWORD result : CallEveryEntryPoint(*record, nullptr)) {
    EXPECT_EQ(result, SCARD_E_INVALID_PARAMETER);
  }
  // A record the library never saw: no context, no allocator, no handles.
  CARD_DATA bare{};
  // Different entry points may refuse a zeroed record for different reasons, so only success is
  // ruled out.
  for (DWORD result : CallEveryEntryPoint(*record, &bare)) {
    EXPECT_NE(result, SCARD_S_SUCCESS);
  }
  // A record with no context has nothing to free, so delete reports success.
  EXPECT_EQ(record->pfnCardDeleteContext(&bare), SCARD_S_SUCCESS);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(CallFrameTest, AnyCallEndsAnOpenChallenge) {
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  ZorvoContext* context = ContextOf(record.get());
  ASSERT_NE(context, nullptr);
  // Any non-zero value, 1 or 3 here, is cleared by the frame. This holds even for a call that then
  // fails its own argument checks, like the GetProperty call with nulls.
  context->pendingChallenge = 1;
  record->pfnCardGetProperty(record.get(), nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(context->pendingChallenge, 0);
  context->pendingChallenge = 3;
  record->pfnCardDestroyKey(record.get(), 1);
  EXPECT_EQ(context->pendingChallenge, 0);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(CallFrameTest, PublishesTheCallersAllocatorToTheThread) {
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  // The published allocator is cleared first, so the ownership check below passes only if the
  // CardDestroyKey frame published the record's allocator again.
  PublishHostAllocator(nullptr, nullptr);
  record->pfnCardDestroyKey(record.get(), 1);
  // The library's operator new takes its memory from what the frame published.
  testhost::AllocationScope scope;
  // The frame has already returned, yet HostNew still draws from the tracking allocator, so the
  // published allocator outlives the call on this thread.
  void* block = HostNew(24, AllocationKind::kSingle);
  EXPECT_TRUE(testhost::TrackingAllocator::Instance().Owns(block));
  HostDelete(block, AllocationKind::kSingle);
  EXPECT_EQ(scope.Leaked(), 0u);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(CallFrameTest, ARecordWithoutAllocatorIsRefusedAndLeavesOtherHostsAlone) {
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  // Acquiring with a complete record set the fallback free function to that record's HostFree.
  ASSERT_EQ(FallbackFree(), testhost::HostFree);
  // The copy keeps the real context pointer and entry table and differs only in having no free
  // function.
  CARD_DATA spoiled = *record;
  spoiled.pfnCspFree = nullptr;
  bool ran = false;
  // The frame checks the record before running the body, so the refusal comes back and ran stays
  // false.
  EXPECT_EQ(RunEntryPoint("CardTest", &spoiled,
                          [&](CallFrame&) -> DWORD {
                            ran = true;
                            return SCARD_S_SUCCESS;
                          }),
            SCARD_E_INVALID_PARAMETER);
  EXPECT_FALSE(ran);
  // The real entry point refuses the spoiled copy the same way.
  EXPECT_EQ(spoiled.pfnCardDestroyKey(&spoiled, 1), SCARD_E_INVALID_PARAMETER);
  HostRecord refused;
  refused->pfnCspAlloc = nullptr;
  EXPECT_EQ(CardAcquireContext(refused.get(), 0), SCARD_E_INVALID_PARAMETER);
  // Neither refused record, missing its free or its alloc, replaced the fallback another host had
  // set.
  EXPECT_EQ(FallbackFree(), testhost::HostFree);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(CallFrameTest, ExceptionsBecomeResultCodes) {
  EnableLog();
  HostRecord record;
  // std::bad_alloc maps to SCARD_E_NO_MEMORY. Any other exception, a std::runtime_error or a
  // thrown int, maps to SCARD_E_UNEXPECTED.
  EXPECT_EQ(RunEntryPoint("CardTest", record.get(),
                          [](CallFrame&) -> DWORD { throw std::bad_alloc(); }),
            SCARD_E_NO_MEMORY);
  EXPECT_EQ(RunEntryPoint("CardTest", record.get(),
                          [](CallFrame&) -> DWORD { throw std::runtime_error("parse"); }),
            SCARD_E_UNEXPECTED);
  EXPECT_EQ(RunEntryPoint("CardTest", record.get(), [](CallFrame&) -> DWORD { throw 5; }),
            SCARD_E_UNEXPECTED);
  // This record was never acquired, so the frame gives the body no context, and the body's own
  // result passes through unchanged.
  EXPECT_EQ(RunEntryPoint("CardTest", record.get(),
                          [](CallFrame& frame) -> DWORD {
                            return frame.Context() == nullptr ? SCARD_W_EOF : SCARD_S_SUCCESS;
                          }),
            SCARD_W_EOF);
  EXPECT_TRUE(log_.HasLine("+ CardTest()"));
  EXPECT_TRUE(log_.HasLine("- CardTest() stopped by an exception, RESULT = SCARD_E_NO_MEMORY"));
  EXPECT_TRUE(log_.HasLine("- CardTest() stopped by an exception, RESULT = SCARD_E_UNEXPECTED"));
  // A result returned normally is logged as bare hex digits, while results from exceptions are
  // logged by their symbolic names.
  EXPECT_TRUE(log_.HasLine("- CardTest() RESULT = 8010006d"));
}

TEST_F(CallFrameTest, SecureKeyInjectionIsRefusedAfterTheArgumentChecks) {
  EnableLog();
  HostRecord record;
  ASSERT_EQ(CardAcquireContext(record.get(), 0), SCARD_S_SUCCESS);
  BYTE data[4] = {};
  DWORD length = 0;
  CARD_KEY_HANDLE key = 0;
  PBYTE output = nullptr;
  // Every argument below points at real storage, so the complete calls pass the argument checks
  // and reach the refusal of the feature itself.
  const WCHAR* name = u"AES";
  CARD_ENCRYPTED_DATA encrypted{data, 4};
  PCARD_ENCRYPTED_DATA encryptedOut = nullptr;
  struct Case {
    const char* name;
    DWORD complete;   // all arguments given
    DWORD missing;    // one argument missing or a flag set
  };
  CARD_DATA& d = *record;
  // Each case makes two calls while the vector is built, before any log check. In the second call
  // one thing changes: MDImportSessionKey gets length 0, MDEncryptData version 0,
  // CardGetAlgorithmProperty flag 1, CardDestroyKey handle 0.
  const std::vector<Case> cases = {
      {"MDImportSessionKey", d.pfnMDImportSessionKey(&d, name, name, &key, data, 4),
       d.pfnMDImportSessionKey(&d, name, name, &key, data, 0)},
      {"MDEncryptData", d.pfnMDEncryptData(&d, 1, name, data, 4, 0, &encryptedOut, &length),
       d.pfnMDEncryptData(&d, 0, name, data, 4, 0, &encryptedOut, &length)},
      {"CardImportSessionKey",
       d.pfnCardImportSessionKey(&d, 0, data, name, name, &key, data, 4, 0),
       d.pfnCardImportSessionKey(&d, 0, nullptr, name, name, &key, data, 4, 0)},
      {"CardGetSharedKeyHandle", d.pfnCardGetSharedKeyHandle(&d, data, 4, &output, &length, &key),
       d.pfnCardGetSharedKeyHandle(&d, data, 4, &output, nullptr, &key)},
      {"CardGetAlgorithmProperty",
       d.pfnCardGetAlgorithmProperty(&d, name, name, data, 4, &length, 0),
       d.pfnCardGetAlgorithmProperty(&d, name, name, data, 4, &length, 1)},
      {"CardGetKeyProperty", d.pfnCardGetKeyProperty(&d, 1, name, data, 4, &length, 0),
       d.pfnCardGetKeyProperty(&d, 1, name, data, 4, &length, 2)},
      {"CardSetKeyProperty", d.pfnCardSetKeyProperty(&d, 1, name, data, 4, 0),
       d.pfnCardSetKeyProperty(&d, 1, nullptr, data, 4, 0)},
      {"CardDestroyKey", d.pfnCardDestroyKey(&d, 1), d.pfnCardDestroyKey(&d, 0)},
      {"CardProcessEncryptedData",
       d.pfnCardProcessEncryptedData(&d, 1, name, &encrypted, 1, data, 4, &length, 0),
       d.pfnCardProcessEncryptedData(&d, 1, name, &encrypted, 0, data, 4, &length, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.complete, SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(c.missing, SCARD_E_INVALID_PARAMETER);
    // Each refusal is logged as the entry point's name followed by the result's symbolic name.
    EXPECT_TRUE(log_.HasLine(std::string(c.name) + " - SCARD_E_UNSUPPORTED_FEATURE"));
    EXPECT_TRUE(log_.HasLine(std::string(c.name) + " - SCARD_E_INVALID_PARAMETER"));
  }
  // Refused calls never write their output pointers, so no buffer is handed to the host to free.
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(encryptedOut, nullptr);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

}  // namespace
}  // namespace zorvo::testing
