// The in-process PC/SC router: simulated readers behind the pcsc-lite API, and a
// shared object loaded later reaching them through the same calls.
#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "sim/pcsc_router.h"
#include "sim/profiles.h"
#include "sim_test_util.h"

namespace zorvo::sim {
namespace {

using test::H;

// GET DATA for the applet information with Le 0; in these tests the answer is 22 bytes, the 20
// data bytes plus the status word.
const BYTE kAppletInfo[] = {0x00, 0xCA, 0x01, 0xA0, 0x00};

class PcscRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The router is global to the process, so forwarding is turned off and old readers removed to
    // leave this test's reader as the only one.
    SetPcscForwarding(false);
    RemoveAllSimulatedReaders();
    card_ = std::make_shared<SimCard>();
    ASSERT_TRUE(ApplyProfile("blank", *card_));
    reader_ = AddSimulatedReader(card_);
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
  }
  void TearDown() override {
    // The context is released before the readers disappear.
    SCardReleaseContext(context_);
    RemoveAllSimulatedReaders();
  }
  SCARDHANDLE Connect(DWORD share = SCARD_SHARE_SHARED) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Both protocols are offered, and the simulated reader must choose T1.
    EXPECT_EQ(SCardConnect(context_, reader_.c_str(), share, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                           &card, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    return card;
  }
  LONG Transmit(SCARDHANDLE card, Bytes* answer = nullptr) {
    BYTE buffer[512];
    DWORD length = sizeof buffer;
    LONG rc = SCardTransmit(card, SCARD_PCI_T1, kAppletInfo, sizeof kAppletInfo, nullptr, buffer, &length);
    // On failure the answer is emptied, because length is meaningful only after success.
    if (answer != nullptr) answer->assign(buffer, buffer + (rc == SCARD_S_SUCCESS ? length : 0));
    return rc;
  }

  std::shared_ptr<SimCard> card_;
  std::string reader_;
  SCARDCONTEXT context_ = 0;
};

TEST_F(PcscRouterTest, SimulatedReaderAnswersThroughThePcscApi) {
  EXPECT_EQ(reader_, "Zorvo Simulated Reader 0");
  // Adding a reader under a name already in use returns an empty name.
  EXPECT_EQ(AddSimulatedReader(card_, reader_), "");  // the name is taken
  EXPECT_EQ(SimulatedCard(reader_), card_);

  DWORD size = 0;
  // The usual two-call pattern: the first call, with no buffer, reports the size; the reader list
  // is a multi-string ending in two NUL bytes.
  ASSERT_EQ(SCardListReaders(context_, nullptr, nullptr, &size), SCARD_S_SUCCESS);
  std::string readers(size, '\0');
  ASSERT_EQ(SCardListReaders(context_, nullptr, readers.data(), &size), SCARD_S_SUCCESS);
  EXPECT_EQ(readers, reader_ + std::string("\0\0", 2));

  SCARDHANDLE card = Connect();
  Bytes answer;
  ASSERT_EQ(Transmit(card, &answer), SCARD_S_SUCCESS);
  ASSERT_EQ(answer.size(), 22u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5), Bytes({'Z', 'o', 'r', 'v', 'o'}));
  EXPECT_EQ(test::Sw(answer), 0x9000);

  BYTE* atr = nullptr;
  // SCARD_AUTOALLOCATE makes the call allocate the ATR buffer, which must be handed back through
  // SCardFreeMemory.
  DWORD atrLength = SCARD_AUTOALLOCATE;
  ASSERT_EQ(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, reinterpret_cast<LPBYTE>(&atr), &atrLength),
            SCARD_S_SUCCESS);
  EXPECT_EQ(Bytes(atr, atr + atrLength), card_->Atr());
  EXPECT_EQ(SCardFreeMemory(context_, atr), SCARD_S_SUCCESS);
  // The ATR carries the five bytes "Zorvo" from offset 9.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(card_->Atr().data()) + 9, 5), "Zorvo");

  char name[128];
  DWORD nameLength = sizeof name;
  BYTE status[64];
  DWORD statusLength = sizeof status;
  DWORD state = 0, protocol = 0;
  ASSERT_EQ(SCardStatus(card, name, &nameLength, &state, &protocol, status, &statusLength),
            SCARD_S_SUCCESS);
  EXPECT_EQ(std::string(name), reader_);
  EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
  EXPECT_EQ(Bytes(status, status + statusLength), card_->Atr());

  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  // After disconnecting, the handle is refused while the context stays valid.
  EXPECT_EQ(Transmit(card), SCARD_E_INVALID_HANDLE);
  EXPECT_EQ(SCardIsValidContext(context_), SCARD_S_SUCCESS);
}

TEST_F(PcscRouterTest, RefusesWhatAReaderWouldRefuse) {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  EXPECT_EQ(SCardConnect(context_, "No Such Reader", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card,
                         &protocol),
            SCARD_E_UNKNOWN_READER);
  // A T0-only request is refused, since this reader offers T1.
  EXPECT_EQ(SCardConnect(context_, reader_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card,
                         &protocol),
            SCARD_E_PROTO_MISMATCH);
  // An unknown context value is reported as an invalid handle.
  EXPECT_EQ(SCardConnect(context_ + 1000, reader_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                         &card, &protocol),
            SCARD_E_INVALID_HANDLE);

  card = Connect();
  BYTE small[10];
  DWORD length = sizeof small;
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, kAppletInfo, sizeof kAppletInfo, nullptr, small, &length),
            SCARD_E_INSUFFICIENT_BUFFER);
  // Besides refusing a too-small buffer, the call writes the needed length, 22, into length.
  EXPECT_EQ(length, 22u);
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T0, kAppletInfo, sizeof kAppletInfo, nullptr, small, &length),
            SCARD_E_PROTO_MISMATCH);
  // An exclusive connection is refused while the shared one above is open.
  EXPECT_EQ(SCardConnect(context_, reader_.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card,
                         &protocol),
            SCARD_E_SHARING_VIOLATION);

  card_->Remove();
  EXPECT_EQ(SCardConnect(context_, reader_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card,
                         &protocol),
            SCARD_E_NO_SMARTCARD);
}

TEST_F(PcscRouterTest, RemovedOrResetCardInvalidatesOldConnections) {
  SCARDHANDLE card = Connect();
  // The card disappears after one more exchange, so the first Transmit succeeds and the second
  // reports removal.
  card_->RemoveAfter(1);
  EXPECT_EQ(Transmit(card), SCARD_S_SUCCESS);
  EXPECT_EQ(Transmit(card), SCARD_W_REMOVED_CARD);
  card_->Insert();
  // Inserting again does not revive the old handle; SCardReconnect below is needed first.
  EXPECT_EQ(Transmit(card), SCARD_W_REMOVED_CARD);  // a new card, not this connection's
  DWORD protocol = 0;
  ASSERT_EQ(SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(Transmit(card), SCARD_S_SUCCESS);

  // Another connection resets the card: the PIN state goes, this one must reconnect.
  BYTE verify[13] = {0x00, 0x20, 0x00, 0x01, 0x08, '1', '2', '3', '4', '5', '6', 0, 0};
  // Sixteen bytes are plenty for the status-word answer to VERIFY.
  BYTE buffer[16];
  DWORD length = sizeof buffer;
  ASSERT_EQ(SCardTransmit(card, SCARD_PCI_T1, verify, sizeof verify, nullptr, buffer, &length),
            SCARD_S_SUCCESS);
  ASSERT_TRUE(card_->Verified(1));
  SCARDHANDLE other = Connect();
  // Resetting through another handle clears the PIN state for every connection, and the first
  // handle then reports the reset.
  ASSERT_EQ(SCardDisconnect(other, SCARD_RESET_CARD), SCARD_S_SUCCESS);
  EXPECT_FALSE(card_->Verified(1));
  EXPECT_EQ(Transmit(card), SCARD_W_RESET_CARD);
}

TEST_F(PcscRouterTest, TransactionHoldsOtherConnectionsOff) {
  SCARDHANDLE first = Connect();
  SCARDHANDLE second = Connect();
  ASSERT_EQ(SCardBeginTransaction(first), SCARD_S_SUCCESS);
  // While first holds the transaction, second may neither send nor end a transaction it never
  // began.
  EXPECT_EQ(Transmit(second), SCARD_E_SHARING_VIOLATION);
  EXPECT_EQ(SCardEndTransaction(second, SCARD_LEAVE_CARD), SCARD_E_NOT_TRANSACTED);
  // Beginning a transaction blocks, so it runs on another thread; 50 ms without a result show it
  // is waiting.
  auto waiting = std::async(std::launch::async, [second] { return SCardBeginTransaction(second); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(Transmit(first), SCARD_S_SUCCESS);
  ASSERT_EQ(SCardEndTransaction(first, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  // The waiting call completes only once first has ended its transaction, after which the roles
  // are reversed.
  EXPECT_EQ(waiting.get(), SCARD_S_SUCCESS);
  EXPECT_EQ(Transmit(second), SCARD_S_SUCCESS);
  EXPECT_EQ(Transmit(first), SCARD_E_SHARING_VIOLATION);
  EXPECT_EQ(SCardEndTransaction(second, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

TEST_F(PcscRouterTest, StatusChangeReportsInsertionAndRemoval) {
  SCARD_READERSTATE state;
  std::memset(&state, 0, sizeof state);
  state.szReader = reader_.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  // UNAWARE asks for the present state at once; the answer is marked CHANGED and carries the ATR.
  ASSERT_EQ(SCardGetStatusChange(context_, 0, &state, 1), SCARD_S_SUCCESS);
  EXPECT_NE(state.dwEventState & SCARD_STATE_PRESENT, 0u);
  EXPECT_NE(state.dwEventState & SCARD_STATE_CHANGED, 0u);
  EXPECT_EQ(Bytes(state.rgbAtr, state.rgbAtr + state.cbAtr), card_->Atr());

  // Feeding the reported state back as current, with a timeout of 0, gives SCARD_E_TIMEOUT when
  // nothing has changed.
  state.dwCurrentState = state.dwEventState;
  EXPECT_EQ(SCardGetStatusChange(context_, 0, &state, 1), SCARD_E_TIMEOUT);
  card_->Remove();
  ASSERT_EQ(SCardGetStatusChange(context_, 0, &state, 1), SCARD_S_SUCCESS);
  EXPECT_NE(state.dwEventState & SCARD_STATE_EMPTY, 0u);
  EXPECT_NE(state.dwEventState & SCARD_STATE_CHANGED, 0u);
}

TEST_F(PcscRouterTest, LibraryLoadedLaterReachesTheSimulatedReader) {
  // RTLD_LOCAL keeps the probe's symbols private; its own SCard calls must still reach the
  // simulated reader.
  void* probe = dlopen(ZORVO_ROUTER_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  using ProbeFn = long (*)(SCARDCONTEXT, const char*, unsigned char*, unsigned long*);
  auto run = reinterpret_cast<ProbeFn>(dlsym(probe, "ZorvoProbeAppletInfo"));
  ASSERT_NE(run, nullptr);
  unsigned char answer[64];
  unsigned long length = sizeof answer;
  // Tracing starts just before the probe, so the trace holds only the probe's command.
  card_->SetTracing(true);
  EXPECT_EQ(run(context_, reader_.c_str(), answer, &length), SCARD_S_SUCCESS);
  EXPECT_EQ(length, 22u);
  ASSERT_EQ(card_->Trace().size(), 1u);
  EXPECT_EQ(card_->Trace()[0].command, H("00CA01A000"));
  dlclose(probe);
}

}  // namespace
}  // namespace zorvo::sim
