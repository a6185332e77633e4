#pragma once
// The thin PC/SC layer under the card commands: handles, transactions and the one
// command/response exchange. The minidriver borrows the host's handles and never
// releases them.
#include <cstdint>
#include "card/apdu.h"
#include "card/response_status.h"
#include "runtime/bytes.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

class SmartCard {
 public:
  // Borrows both handles (the destructor leaves them alone).
  SmartCard(SCARDCONTEXT context, SCARDHANDLE card);
  virtual ~SmartCard();
  SmartCard(const SmartCard&) = delete;
  SmartCard& operator=(const SmartCard&) = delete;

  virtual bool Connect(const char* readerName, uint32_t shareMode, uint32_t preferredProtocols);
  virtual bool Disconnect(uint32_t disposition);
  // True when an answer with a status word came back, whatever the status word.
  virtual bool Transmit(const Apdu& apdu, ApduResponse& response);
  virtual bool BeginTransaction();
  virtual bool EndTransaction(uint32_t disposition);
  // Forgets the handles without any PC/SC call.
  virtual void Detach();

  uint32_t LastError() const { return lastError_; }
  uint8_t LastSw1() const { return lastSw_[0]; }
  uint8_t LastSw2() const { return lastSw_[1]; }
  uint32_t ActiveProtocol() const { return activeProtocol_; }
  SCARDHANDLE CardHandle() const { return hCard_; }
  SCARDCONTEXT ContextHandle() const { return hContext_; }
  ByteView Atr() const { return ByteView(atr_.data(), atr_.size()); }
  bool InTransaction() const { return inTransaction_; }

  // What a command reports after Transmit returned false: CardRemoved when PC/SC
  // said so, DataInvalid for an answer too long for a short APDU, else TransmitFailed.
  ResponseStatus FailedExchangeStatus() const;

 protected:
  // Sends `command` on hCard with the T=1 protocol information and receives into
  // `response` (capacity in `responseLength`, bytes received on return). Returns the
  // PC/SC result. The one place that talks to PC/SC; tests script a card here.
  virtual uint32_t Exchange(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                            uint32_t& responseLength);

  void SetHandles(SCARDCONTEXT context, SCARDHANDLE card);

  uint32_t lastError_ = 0;
  uint8_t lastSw_[2] = {0, 0};
  uint32_t activeProtocol_ = 0;
  SCARDHANDLE hCard_ = 0;
  SCARDCONTEXT hContext_ = 0;
  Bytes atr_;
  bool contextBorrowed_ = true;
  bool handleBorrowed_ = true;
  bool inTransaction_ = false;
  bool lastAnswerOversized_ = false;
};

}  // namespace zorvo
