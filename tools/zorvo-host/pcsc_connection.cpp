/*
 * Wraps pcsc-lite for the tool: listing readers, connecting to one reader's card, reading its ATR,
 * and turning PC/SC results into text. Open keeps the context and card handle as integers so that
 * callers need no PC/SC types. The handles stay valid until Close, which the destructor also
 * calls.
 */
#include "pcsc_connection.h"

#include <PCSC/winscard.h>

#include <cstdio>

#include "text.h"

namespace zorvo::host {

namespace {

// Builds "<step> failed: <text> (0x...)" for error messages.
std::string Describe(const char* step, LONG result) {
  return std::string(step) + " failed: " + PcscErrorText(static_cast<uint32_t>(result));
}

// The readers' names: their size asked for first, then the names.
LONG ReaderNames(SCARDCONTEXT context, std::vector<std::string>& names) {
  // If the first call reports length 0 there are no names, and the result is returned with names
  // untouched.
  DWORD length = 0;
  LONG result = SCardListReaders(context, nullptr, nullptr, &length);
  if (result == SCARD_S_SUCCESS && length > 0) {
    std::string buffer(length, '\0');
    result = SCardListReaders(context, nullptr, buffer.data(), &length);
    if (result == SCARD_S_SUCCESS) names = SplitMultiString(buffer.data(), length);
  }
  return result;
}

}  // namespace

std::string PcscErrorText(uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return std::string(pcsc_stringify_error(static_cast<LONG>(code))) + " (" + hex + ")";
}

PcscConnection::~PcscConnection() { Close(); }

std::vector<std::string> PcscConnection::ListReaders(std::string& error) {
  SCARDCONTEXT context = 0;
  LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) {
    error = Describe("SCardEstablishContext", result);
    return {};
  }
  std::vector<std::string> readers;
  result = ReaderNames(context, readers);
  // The context is released even when listing fails, and readers is then empty.
  if (result != SCARD_S_SUCCESS) error = Describe("SCardListReaders", result);
  SCardReleaseContext(context);
  return readers;
}

bool PcscConnection::Open(const std::string& reader, std::string& error) {
  // Reopening first drops any earlier card and context.
  Close();
  SCARDCONTEXT context = 0;
  LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) {
    error = Describe("SCardEstablishContext", result);
    return false;
  }
  // Stored before the reader loop so that every failure path below can release it through Close.
  context_ = static_cast<uintptr_t>(context);
  std::vector<std::string> candidates;
  if (!reader.empty()) {
    candidates.push_back(reader);
  } else {
    result = ReaderNames(context, candidates);
    if (result != SCARD_S_SUCCESS || candidates.empty()) {
      error = result != SCARD_S_SUCCESS ? Describe("SCardListReaders", result)
                                        : "no smart card reader found";
      Close();
      return false;
    }
  }
  // Tries the candidates in order and keeps the first that both connects and answers SCardStatus.
  // error holds the last failure, so it describes the final reader tried.
  for (const std::string& name : candidates) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    result = SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_T0, &card, &protocol);
    if (result != SCARD_S_SUCCESS) {
      error = Describe(("SCardConnect to \"" + name + "\"").c_str(), result);
      continue;
    }
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    char readerName[256];
    DWORD readerLength = sizeof readerName;
    DWORD state = 0;
    // SCardStatus supplies the ATR. The reader name it returns is not used; the candidate name is
    // kept instead.
    result = SCardStatus(card, readerName, &readerLength, &state, &protocol, atr, &atrLength);
    if (result != SCARD_S_SUCCESS) {
      error = Describe("SCardStatus", result);
      SCardDisconnect(card, SCARD_LEAVE_CARD);
      continue;
    }
    card_ = static_cast<uintptr_t>(card);
    reader_ = name;
    atr_.assign(atr, atr + atrLength);
    return true;
  }
  Close();
  return false;
}

void PcscConnection::Close() {
  if (card_ != 0) SCardDisconnect(static_cast<SCARDHANDLE>(card_), SCARD_LEAVE_CARD);
  if (context_ != 0) SCardReleaseContext(static_cast<SCARDCONTEXT>(context_));
  // Zeroing the handles makes a second Close do nothing, for example the destructor's call after
  // an explicit Close.
  card_ = 0;
  context_ = 0;
}

}  // namespace zorvo::host
