/*
 * Implements SmartCard on top of the platform PC/SC wrappers. The object starts with borrowed
 * handles; Connect takes ownership of the card handle it opens, and the destructor releases only
 * what is owned, ending an open transaction first. Transmit builds the command bytes and exchanges
 * them through the virtual Exchange. It then wipes both buffers and records the status word and
 * PC/SC result that LastSw1, LastSw2, LastError and FailedExchangeStatus read back. inTransaction_
 * follows BeginTransaction and EndTransaction, so Disconnect and the destructor can close a
 * transaction left open.
 */
#include "card/smart_card.h"

#include <cstring>

#include "platform/pcsc.h"
#include "runtime/log.h"
#include "runtime/strings.h"

namespace zorvo {

namespace {

// Larger than the 258 bytes of the longest valid answer, so Transmit can receive a longer answer
// and refuse it.
constexpr uint32_t kReceiveBufferSize = 512;

int AsInt(uint32_t value) { return static_cast<int>(value); }

}  // namespace

SmartCard::SmartCard(SCARDCONTEXT context, SCARDHANDLE card) : hCard_(card), hContext_(context) {
  Log("SmartCard::SmartCard() - client's context and card handle set");
}

SmartCard::~SmartCard() {
  Log("SmartCard::~SmartCard() IN");
  atr_.clear();
  // Only an owned handle is touched; its transaction is ended before the disconnect, both leaving
  // the card in place.
  if (hCard_ != 0 && !handleBorrowed_) {
    if (inTransaction_) platform::PcscEndTransaction(hCard_, platform::kPcscLeaveCard);
    platform::PcscDisconnect(hCard_, platform::kPcscLeaveCard);
  }
  if (hContext_ != 0 && !contextBorrowed_) platform::PcscReleaseContext(hContext_);
  Log("SmartCard::~SmartCard() OUT");
}

// Marks both handles borrowed, so the destructor makes no PC/SC call for them.
void SmartCard::SetHandles(SCARDCONTEXT context, SCARDHANDLE card) {
  hContext_ = context;
  hCard_ = card;
  contextBorrowed_ = true;
  handleBorrowed_ = true;
}

bool SmartCard::Connect(const char* readerName, uint32_t shareMode, uint32_t preferredProtocols) {
  // A context is required: the reader is connected on it and the ATR memory is freed through it.
  if (hContext_ == 0) return false;
  platform::PcscHandle card = 0;
  uint32_t protocol = 0;
  lastError_ = platform::PcscConnect(hContext_, readerName, shareMode, preferredProtocols, card,
                                     protocol);
  if (lastError_ != 0) return false;
  hCard_ = static_cast<SCARDHANDLE>(card);
  activeProtocol_ = protocol;
  // We opened this connection, so we close it.
  handleBorrowed_ = false;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  // The ATR is fetched into PC/SC-allocated memory, copied into atr_ and freed; if the query
  // fails, atr_ keeps what it held and Connect still succeeds.
  if (platform::PcscGetAttribAllocated(hCard_, platform::kPcscAttrAtrString, buffer, length) ==
          0 &&
      buffer != nullptr) {
    atr_.assign(buffer, buffer + length);
    platform::PcscFreeMemory(hContext_, buffer);
  }
  return true;
}

bool SmartCard::Disconnect(uint32_t disposition) {
  Log("SmartCard::Disconnect");
  atr_.clear();
  if (hContext_ == 0 || hCard_ == 0) return false;
  // An open transaction is ended first, leaving the card; its result is then overwritten by the
  // disconnect result.
  if (inTransaction_) EndTransaction(platform::kPcscLeaveCard);
  lastError_ = platform::PcscDisconnect(hCard_, disposition);
  Log("SCardDisconnect returned %d", AsInt(lastError_));
  // On failure hCard_ is kept.
  if (lastError_ == 0) hCard_ = 0;
  return lastError_ == 0;
}

bool SmartCard::BeginTransaction() {
  Log("SmartCard::BeginTransaction");
  if (hCard_ == 0) return false;
  lastError_ = platform::PcscBeginTransaction(hCard_);
  Log("SCardBeginTransaction returned: %d", AsInt(lastError_));
  if (lastError_ != 0) return false;
  inTransaction_ = true;
  return true;
}

bool SmartCard::EndTransaction(uint32_t disposition) {
  Log("SmartCard::EndTransaction");
  if (hCard_ == 0) return false;
  // inTransaction_ is cleared only on success, so after a failed end, Disconnect and the
  // destructor still try to end it.
  lastError_ = platform::PcscEndTransaction(hCard_, disposition);
  Log("SCardEndTransaction returned %d", AsInt(lastError_));
  if (lastError_ != 0) return false;
  inTransaction_ = false;
  return true;
}

void SmartCard::Detach() {
  // Zeroed handles make the destructor skip every PC/SC call and make later Disconnect,
  // BeginTransaction and Transmit calls return false.
  inTransaction_ = false;
  hCard_ = 0;
  hContext_ = 0;
}

uint32_t SmartCard::Exchange(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                             uint32_t& responseLength) {
  return platform::PcscTransmitT1(hCard_, command, commandLength, response, responseLength);
}

bool SmartCard::Transmit(const Apdu& apdu, ApduResponse& response) {
  if (hCard_ == 0) return false;
  lastAnswerOversized_ = false;
  uint8_t command[kMaxCommandLength];
  const size_t commandLength = BuildCommandBytes(apdu, command);
  uint8_t received[kReceiveBufferSize];
  uint32_t receivedLength = kReceiveBufferSize;
  // receivedLength goes in as the buffer capacity and comes back as the count received.
  lastError_ = Exchange(command, static_cast<uint32_t>(commandLength), received, receivedLength);
  // Commands carry PINs and key parts.
  SecureWipe(command, sizeof command);
  // Fewer than 2 bytes cannot hold a status word, and a count above the capacity is refused.
  if (lastError_ != 0 || receivedLength < 2 || receivedLength > kReceiveBufferSize) {
    lastSw_[0] = lastSw_[1] = 0;
    response.dataLength = 0;
    SecureWipe(received, sizeof received);
    return false;
  }
  // The status word is the last two bytes and is recorded even if the data is then refused, so
  // LastSw1 and LastSw2 still show it. 258 bytes received give 256 data bytes, which are accepted;
  // 259 give 257, which are refused.
  const uint32_t dataLength = receivedLength - 2;
  lastSw_[0] = received[dataLength];
  lastSw_[1] = received[dataLength + 1];
  if (dataLength > kMaxResponseData) {
    // Short APDUs never answer more; a longer answer is refused, not copied.
    Log("SmartCard::Transmit - answer of %u data bytes refused", dataLength);
    lastAnswerOversized_ = true;
    response.dataLength = 0;
    SecureWipe(received, sizeof received);
    return false;
  }
  response.SW1 = lastSw_[0];
  response.SW2 = lastSw_[1];
  response.dataLength = dataLength;
  std::memcpy(response.data, received, dataLength);
  SecureWipe(received, sizeof received);
  // 9000 and 61xx are not logged; any other word is described and logged, yet Transmit still
  // returns true.
  if (!((response.SW1 == 0x90 && response.SW2 == 0x00) || response.SW1 == 0x61)) {
    Log("Card returned error status: %s", DescribeStatus(response.SW1, response.SW2).c_str());
  }
  return true;
}

ResponseStatus SmartCard::FailedExchangeStatus() const {
  // A removed card takes precedence over an oversized answer; anything else counts as a failed
  // transmission.
  if (lastError_ == SCARD_W_REMOVED_CARD) return ResponseStatus::CardRemoved;
  if (lastAnswerOversized_) return ResponseStatus::DataInvalid;
  return ResponseStatus::TransmitFailed;
}

}  // namespace zorvo
