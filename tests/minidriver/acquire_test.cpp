// CardAcquireContext: the host's record checks in their order, ATR recognition,
// version negotiation and the entry points each version gets.
#include <cstring>
#include <string>
#include <vector>

#include "minidriver/context.h"
#include "minidriver/frame_fixture.h"

namespace zorvo::testing {
namespace {

using testhost::HostOptions;
using testhost::HostRecord;
using Bytes = std::vector<uint8_t>;

// `length` bytes of 3B 00..., with `marker` written at `offset`.
Bytes AtrWith(size_t length, size_t offset, const char* marker) {
  // The marker is copied without its terminating NUL, so the caller must keep offset +
  // strlen(marker) <= length. For example, "Zorvo" at offset 9 of 14 bytes fills bytes 9 to 13
  // exactly.
  Bytes atr(length, 0x00);
  atr[0] = 0x3B;
  std::memcpy(atr.data() + offset, marker, std::strlen(marker));
  return atr;
}

struct AtrCase {
  const char* name;
  Bytes atr;
  bool accepted;
};

class AcquireTest : public FrameTest {};

// Each row is checked twice: directly against IsZorvoAtr, and through a full CardAcquireContext,
// where an unrecognised ATR must give SCARD_E_UNKNOWN_CARD. The "Vindar at 5" row puts the
// marker's last letter in the ATR's last byte and still expects refusal. Having the marker
// somewhere in the ATR is therefore not enough.
TEST_F(AcquireTest, RecognisesZorvoAtrsByLengthAndMarkerPosition) {
  const std::vector<AtrCase> cases = {
      {"14 bytes, Zorvo at 9", AtrWith(14, 9, "Zorvo"), true},
      {"14 bytes, Zorvo at 8", AtrWith(14, 8, "Zorvo"), true},
      {"32 bytes, Zorvo at 9", AtrWith(32, 9, "Zorvo"), true},
      {"13 bytes, Zorvo at 8", AtrWith(13, 8, "Zorvo"), false},
      {"14 bytes, Zorvo at 7", AtrWith(14, 7, "Zorvo"), false},
      {"10 bytes, Zorvo at 4", AtrWith(10, 4, "Zorvo"), true},
      {"12 bytes, Zorvo at 4", AtrWith(12, 4, "Zorvo"), false},
      {"16 bytes, Pelkor at 9", AtrWith(16, 9, "Pelkor"), true},
      {"16 bytes, Vindar at 9", AtrWith(16, 9, "Vindar"), true},
      {"15 bytes, Pelkor at 8", AtrWith(15, 8, "Pelkor"), false},
      {"11 bytes, Vindar at 4", AtrWith(11, 4, "Vindar"), true},
      {"11 bytes, Vindar at 5 (last byte)", AtrWith(11, 5, "Vindar"), false},
      {"16 bytes, Pelkor at 10", AtrWith(16, 10, "Pelkor"), false},
      {"16 bytes, lower case zorvo at 9", AtrWith(16, 9, "zorvo"), false},
      {"2 bytes", Bytes{0x3B, 0x00}, false},
  };
  for (const AtrCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsZorvoAtr(c.atr.data(), static_cast<DWORD>(c.atr.size())), c.accepted);
    HostRecord record(HostOptions{.atr = c.atr, .cardName = u"any name"});
    EXPECT_EQ(Acquire(record), c.accepted ? SCARD_S_SUCCESS : SCARD_E_UNKNOWN_CARD);
    // DeleteContext is expected to succeed even after a refused acquisition, when the record holds
    // no context.
    EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
  }
}

// Each row spoils one field of an otherwise valid record. The code returned shows which check
// fired first, and the logged line shows which message that check writes.
TEST_F(AcquireTest, RefusesBadRecordsInOrderWithTheirLogLines) {
  EnableLog();
  struct Case {
    const char* name;
    void (*spoil)(CARD_DATA&);
    DWORD flags;
    DWORD expected;
    const char* line;  // expected log line, or null for none
  };
  const std::vector<Case> cases = {
      {"version 3", [](CARD_DATA& d) { d.dwVersion = 3; }, 0, ERROR_REVISION_MISMATCH, nullptr},
      {"flags", [](CARD_DATA&) {}, CARD_SECURE_KEY_INJECTION_NO_CARD_MODE,
       SCARD_E_INVALID_PARAMETER, nullptr},
      {"no realloc", [](CARD_DATA& d) { d.pfnCspReAlloc = nullptr; }, 0,
       SCARD_E_INVALID_PARAMETER, "One or more of the memory allocator functions was NULL"},
      {"no free", [](CARD_DATA& d) { d.pfnCspFree = nullptr; }, 0, SCARD_E_INVALID_PARAMETER,
       "One or more of the memory allocator functions was NULL"},
      {"no ATR", [](CARD_DATA& d) { d.pbAtr = nullptr; }, 0, SCARD_E_INVALID_PARAMETER,
       "- CardAcquireContext(pCardData->pbAtr == NULL) = SCARD_E_INVALID_PARAMETER"},
      {"ATR length 0", [](CARD_DATA& d) { d.cbAtr = 0; }, 0, SCARD_E_INVALID_PARAMETER,
       "- CardAcquireContext(pCardData->pbAtr == NULL) = SCARD_E_INVALID_PARAMETER"},
      {"ATR length 1", [](CARD_DATA& d) { d.cbAtr = 1; }, 0, SCARD_E_INVALID_PARAMETER,
       "- CardAcquireContext(pCardData->cbAtr: invalid length) = SCARD_E_INVALID_PARAMETER"},
      {"ATR length 33", [](CARD_DATA& d) { d.cbAtr = 33; }, 0, SCARD_E_INVALID_PARAMETER,
       "- CardAcquireContext(pCardData->cbAtr: invalid length) = SCARD_E_INVALID_PARAMETER"},
      {"unknown card, also without a name", [](CARD_DATA& d) {
         // This changes a byte of a recognised ATR so that, by the expected SCARD_E_UNKNOWN_CARD,
         // the card is no longer recognised.
         d.pbAtr[9] = 'X';
         // The name is also nulled, yet the result is SCARD_E_UNKNOWN_CARD rather than the
         // null-name error. ATR recognition must therefore come before the card-name check.
         d.pwszCardName = nullptr;
       }, 0, SCARD_E_UNKNOWN_CARD, "- CardAcquireContext(pCard) = SCARD_E_UNKNOWN_CARD"},
      {"no card name", [](CARD_DATA& d) { d.pwszCardName = nullptr; }, 0,
       SCARD_E_INVALID_PARAMETER,
       "- CardAcquireContext(pCardData->pwszCardName == NULL) = SCARD_E_INVALID_PARAMETER"},
      {"no card handle", [](CARD_DATA& d) { d.hScard = 0; }, 0, SCARD_E_INVALID_HANDLE,
       "hScard = 0 ,SCARD_E_INVALID_HANDLE"},
  };
  testhost::AllocationScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes atr(40, 0);
    const Bytes zorvo = testhost::ZorvoAtr();
    std::copy(zorvo.begin(), zorvo.end(), atr.begin());  // room for a cbAtr of 33
    HostRecord record(HostOptions{.atr = atr});
    // HostOptions received the 40-byte buffer. cbAtr is reset to the real ATR length so that only
    // the spoil function makes the length wrong.
    record->cbAtr = static_cast<DWORD>(zorvo.size());
    c.spoil(*record);
    // The log is cleared per row so that HasLine and Mentions see only this row's acquisition.
    log_.Clear();
    EXPECT_EQ(Acquire(record, c.flags), c.expected);
    // A refused acquisition must neither create a context nor install any entry point.
    EXPECT_EQ(record->pvVendorSpecific, nullptr);
    EXPECT_EQ(record->pfnCardDeleteContext, nullptr);
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.HasLine(c.line)) << c.line;
    }
    // The RESULT line is logged only on success, as the success test below shows.
    EXPECT_FALSE(log_.Mentions("CardAcquireContext() RESULT"));
  }
  // Checking once over every row shows that no refused acquisition keeps an allocation.
  EXPECT_EQ(scope.Leaked(), 0u);
  EXPECT_EQ(CardAcquireContext(nullptr, 0), SCARD_E_INVALID_PARAMETER);
}

TEST_F(AcquireTest, OptionalHostCallbacksMayBeMissing) {
  EnableLog();
  HostRecord record;
  record->pfnCspCacheAddFile = nullptr;
  record->pfnCspCacheLookupFile = nullptr;
  record->pfnCspCacheDeleteFile = nullptr;
  record->pvCacheContext = nullptr;
  record->pfnCspPadData = nullptr;
  record->hSCardCtx = 0;
  // Missing cache, pad and context callbacks are tolerated. The log line reports the two cache
  // callbacks as NULL instead of refusing.
  ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
  EXPECT_TRUE(log_.HasLine(" pCardData->pfnCspAlloc == OK, pCardData->pfnCspReAlloc == OK,  "
                           "pCardData->pfnCspFree == OK, pCardData->pfnCspCacheAddFile == NULL, "
                           "pCardData->pfnCspCacheLookupFile == NULL"));
  // Entry points are still installed. DestroyKey is one that answers SCARD_E_UNSUPPORTED_FEATURE
  // rather than being left null.
  EXPECT_EQ(record->pfnCardDestroyKey(record.get(), 1), SCARD_E_UNSUPPORTED_FEATURE);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(AcquireTest, NegotiatesTheVersionAndWritesItBack) {
  struct Case {
    DWORD requested;
    bool readOnly;
    DWORD expected;
    DWORD negotiated;
  };
  // Versions below 4 are refused, 4 to 7 are kept, and anything higher is lowered to 7, including
  // 0xFFFFFFFF. In read-only mode the floor rises, so 5 is refused and 6 accepted. On refusal
  // dwVersion keeps the requested value, for example 3 stays 3.
  const std::vector<Case> cases = {
      {3, false, ERROR_REVISION_MISMATCH, 3}, {4, false, SCARD_S_SUCCESS, 4},
      {5, false, SCARD_S_SUCCESS, 5},         {7, false, SCARD_S_SUCCESS, 7},
      {9, false, SCARD_S_SUCCESS, 7},         {0xFFFFFFFF, false, SCARD_S_SUCCESS, 7},
      {5, true, ERROR_REVISION_MISMATCH, 5},  {6, true, SCARD_S_SUCCESS, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.requested << " read-only " << c.readOnly);
    config_.readOnly = c.readOnly;
    // The configuration must be installed before Acquire, because it is read while the version is
    // negotiated.
    SetConfigForTesting(config_);
    HostRecord record(HostOptions{.version = c.requested});
    EXPECT_EQ(Acquire(record), c.expected);
    EXPECT_EQ(record->dwVersion, c.negotiated);
    EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
  }
}

// Marks every module slot so that a slot the library leaves alone keeps its mark.
void MarkModuleSlots(CARD_DATA& data) {
  // This fills every byte from pfnCardDeleteContext to the end of CARD_DATA with 0xEE. That range
  // is where the library writes its entry points.
  auto* first = reinterpret_cast<uint8_t*>(&data.pfnCardDeleteContext);
  auto* end = reinterpret_cast<uint8_t*>(&data) + sizeof(CARD_DATA);
  std::memset(first, 0xEE, static_cast<size_t>(end - first));
}

// A slot whose pointer-sized bytes are all 0xEE was never written. A written null or a written
// function both read as unmarked.
bool Marked(const void* slot) {
  const auto* bytes = static_cast<const uint8_t*>(slot);
  for (size_t i = 0; i < sizeof(void*); ++i) {
    if (bytes[i] != 0xEE) return false;
  }
  return true;
}

// These two are host callbacks that should never be called. Their distinct addresses let the test
// confirm that the library left the host's slots alone.
DWORD WINAPI HostUnpad(PCARD_RSA_DECRYPT_INFO, DWORD*, PBYTE*) { return SCARD_E_UNEXPECTED; }
DWORD WINAPI HostGetDh(PCARD_DATA, PVOID, BYTE*, DWORD) { return SCARD_E_UNEXPECTED; }

TEST_F(AcquireTest, WritesTheEntryPointsOfTheNegotiatedVersionOnly) {
  for (DWORD version = 4; version <= 7; ++version) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    HostRecord record(HostOptions{.version = version});
    MarkModuleSlots(*record);
    // These are set after marking so that they hold known host functions rather than 0xEE bytes.
    record->pfnCspGetDHAgreement = HostGetDh;
    record->pfnCspUnpadData = HostUnpad;
    ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
    const CARD_DATA& d = *record;
    // Every version: the v4 block up to pfnCardRSADecrypt, with two null reserved slots.
    EXPECT_NE(d.pfnCardDeleteContext, nullptr);
    // Marked is checked here instead of non-null because the value written may legitimately be
    // null; only "written" is asserted.
    EXPECT_FALSE(Marked(&d.pfnCardQueryCapabilities));
    EXPECT_NE(d.pfnCardDeauthenticate, nullptr);
    EXPECT_EQ(d.pvUnused3, nullptr);
    EXPECT_EQ(d.pvUnused4, nullptr);
    EXPECT_NE(d.pfnCardRSADecrypt, nullptr);
    EXPECT_FALSE(Marked(&d.pfnCardSignData));
    // Version 5: the DH entry points (the card has 256-bit EC keys).
    EXPECT_EQ(Marked(&d.pfnCardConstructDHAgreement), version < 5);
    EXPECT_EQ(Marked(&d.pfnCardDeriveKey), version < 5);
    EXPECT_EQ(Marked(&d.pfnCardDestroyDHAgreement), version < 5);
    if (version >= 5) {
      // With the fixture's default card the DH entry points are real functions, not written nulls.
      EXPECT_NE(d.pfnCardDeriveKey, nullptr);
    }
    // Version 6 and 7.
    EXPECT_EQ(Marked(&d.pfnCardGetChallengeEx), version < 6);
    EXPECT_EQ(Marked(&d.pfnCardSetProperty), version < 6);
    EXPECT_EQ(Marked(&d.pfnMDImportSessionKey), version < 7);
    EXPECT_EQ(Marked(&d.pfnCardProcessEncryptedData), version < 7);
    EXPECT_EQ(Marked(&d.pfnCardCreateContainerEx), version < 7);
    // The host's own slots are never written.
    EXPECT_EQ(d.pfnCspGetDHAgreement, HostGetDh);
    EXPECT_EQ(d.pfnCspUnpadData, HostUnpad);
    EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
  }
}

TEST_F(AcquireTest, DhEntryPointsNeed256BitEcKeysAndDeauthenticateNeedsApplet35) {
  struct Case {
    uint8_t major, minor;
    bool dh;
    bool deauthenticate;
  };
  // 3.4: no EC, no deauthenticate; 3.5: deauthenticate, no P-256 yet; 3.6: both;
  // 4.x: P-256 without the capability bit as well.
  const std::vector<Case> cases = {{3, 4, false, false},
                                   {3, 5, false, true},
                                   {3, 6, true, true},
                                   {2, 9, false, false},
                                   {4, 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "applet " << int{c.major} << "." << int{c.minor});
    // The fixture's card reports this version during Acquire, so it must be set before the call.
    Card().versionMajor = c.major;
    Card().versionMinor = c.minor;
    HostRecord record;
    ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
    EXPECT_EQ(record->pfnCardConstructDHAgreement != nullptr, c.dh);
    EXPECT_EQ(record->pfnCardDeriveKey != nullptr, c.dh);
    EXPECT_EQ(record->pfnCardDestroyDHAgreement != nullptr, c.dh);
    EXPECT_EQ(record->pfnCardDeauthenticate != nullptr, c.deauthenticate);
    auto* context = ContextOf(record.get());
    ASSERT_NE(context, nullptr);
    // The context keeps the applet version it read at acquisition.
    EXPECT_EQ(context->appletVersion.major, c.major);
    EXPECT_EQ(context->appletVersion.minor, c.minor);
    EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
  }
}

TEST_F(AcquireTest, NewContextStartsFromItsDefinedValues) {
  Configure([](Config& c) {
    c.forceExternalPins = true;
    c.pinChallengeLength = 8;
  });
  Card().changeCounter = 0x0A0B;
  HostRecord record;
  ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
  const ZorvoContext* context = ContextOf(record.get());
  ASSERT_NE(context, nullptr);
  // The host's block starts as 0xA5 everywhere: each field below was written.
  EXPECT_EQ(context->p15, nullptr);
  // The freshness block starts at version 1, with pins at 0 and containers and files at 1, when
  // the cache mode is not 3.
  EXPECT_EQ(context->cacheFreshness.bVersion, 1);
  EXPECT_EQ(context->cacheFreshness.bPinsFreshness, 0);
  EXPECT_EQ(context->cacheFreshness.wContainersFreshness, 1);
  EXPECT_EQ(context->cacheFreshness.wFilesFreshness, 1);
  EXPECT_EQ(context->containerMapSize, 0u);
  EXPECT_EQ(context->containerMap[0], 0);
  // Index 255 is the last slot checked; the array is zeroed through at least that far.
  EXPECT_EQ(context->dhAgreements[255], nullptr);
  EXPECT_EQ(context->pendingChallenge, 0);
  EXPECT_EQ(context->parentWindow, 0u);
  EXPECT_EQ(context->pinContextString[0], 0);
  // forceExternalPins from the configuration becomes externalPins = 1, and pinChallengeLength 8
  // becomes challengeLength 8.
  EXPECT_EQ(context->externalPins, 1);
  EXPECT_EQ(context->challengeLength, 8u);
  EXPECT_EQ(context->changeCounter, 0x0A0B);
  EXPECT_NE(context->card, nullptr);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(AcquireTest, CacheMode3StartsTheCountersAtRandomValuesBelow32767) {
  Configure([](Config& c) { c.cacheMode = 3; });
  HostRecord record;
  ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
  const ZorvoContext* context = ContextOf(record.get());
  ASSERT_NE(context, nullptr);
  // Only an upper bound can be checked for a random start, so the assertions test < 32767 rather
  // than any particular value.
  EXPECT_LT(context->cacheFreshness.wContainersFreshness, 32767);
  EXPECT_LT(context->cacheFreshness.wFilesFreshness, 32767);
  EXPECT_EQ(context->cacheFreshness.bVersion, 1);
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(AcquireTest, EveryAcquisitionMakesANewContext) {
  HostRecord record;
  ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
  void* first = record->pvVendorSpecific;
  // A second Acquire on the same record replaces pvVendorSpecific without freeing the first
  // context. The first context is still owned by the tracking allocator.
  ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
  EXPECT_NE(record->pvVendorSpecific, first);
  EXPECT_TRUE(testhost::TrackingAllocator::Instance().Owns(first));
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
  // The first one is the host's to end.
  record->pvVendorSpecific = first;
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

TEST_F(AcquireTest, SuccessIsLoggedWithTheCallersDetails) {
  EnableLog();
  // The host requests version 9 with a named card. The log shows the requested 9 first and then
  // the selected version 7.
  HostRecord record(HostOptions{.version = 9, .cardName = u"Zorvo Test Card"});
  ASSERT_EQ(Acquire(record), SCARD_S_SUCCESS);
  EXPECT_TRUE(log_.HasLine("+ CardAcquireContext() Minidriver version :2.2.8, CardData version 9, "
                           "ATR len = 20, Card name = Zorvo Test Card"));
  EXPECT_TRUE(log_.Mentions("Calling process: "));
  EXPECT_TRUE(log_.Mentions("- ATR: Size = 20 ,value = OK"));
  EXPECT_TRUE(log_.HasLine("Selected card data version: 7, "));
  EXPECT_TRUE(log_.HasLine(" pCardData->pfnCspAlloc == OK, pCardData->pfnCspReAlloc == OK,  "
                           "pCardData->pfnCspFree == OK, pCardData->pfnCspCacheAddFile == OK, "
                           "pCardData->pfnCspCacheLookupFile == OK"));
  EXPECT_TRUE(log_.HasLine("- pCardData->pvVendorSpecific == NULL) "));
  EXPECT_TRUE(log_.Mentions("Adding context to context list: "));
  EXPECT_TRUE(log_.HasLine("- CardAcquireContext() RESULT = SCARD_S_SUCCESS"));
  EXPECT_EQ(testhost::DeleteContext(record.get()), SCARD_S_SUCCESS);
}

}  // namespace
}  // namespace zorvo::testing
