/*
 * Implements the out-of-line steps of the entry-point frame. BeginCall voids any pending challenge
 * and publishes the calling record's host allocator. The three log helpers write the entry, exit
 * and exception lines, and ResultName supplies the result names. RunEntryPoint calls BeginCall
 * first and refuses the call when it returns false, so the log helpers run only after an allocator
 * has been published.
 */
#include "minidriver/call_frame.h"

#include <cstdint>
#include "minidriver/log_format.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"

namespace zorvo {

// Requires a non-null cardData, which RunEntryPoint checks before calling. The challenge is voided
// before the allocator check, so even a call that is refused for a missing allocator ends any
// pending challenge. The allocator is published again on every call, because consecutive calls on
// one thread may come from different host records.
bool BeginCall(const char* name, CARD_DATA* cardData) noexcept {
  // A challenge is good for the one call that follows it; the entry points that
  // consume one read it before they enter the frame.
  if (ZorvoContext* context = ContextOf(cardData)) context->pendingChallenge = 0;
  if (LogLevelHas(kLogAllocations)) {
    Log("pfnCspAlloc: %zx, pfnCspFree: %zx,", AddressOf(cardData->pfnCspAlloc),
        AddressOf(cardData->pfnCspFree));
  }
  if (cardData->pfnCspAlloc == nullptr || cardData->pfnCspFree == nullptr) {
    // Publishing nulls would also take the fallback allocator from every other thread.
    Log("- %s() no host allocator in CARD_DATA, SCARD_E_INVALID_PARAMETER", name);
    return false;
  }
  PublishHostAllocator(cardData->pfnCspAlloc, cardData->pfnCspFree);
  return true;
}

void LogFrameEntry(const char* name) noexcept { Log("+ %s()", name); }

// A code that ResultName does not know is written in hex, so adding a case to ResultName turns
// that code's exit line from a number into its name.
void LogFrameExit(const char* name, DWORD result) noexcept {
  if (const char* text = ResultName(result)) {
    Log("- %s() RESULT = %s", name, text);
  } else {
    Log("- %s() RESULT = %x", name, static_cast<unsigned>(result));
  }
}

// RunEntryPoint only ever passes SCARD_E_NO_MEMORY or SCARD_E_UNEXPECTED here, and ResultName
// names both, so the %s never receives null from the frame.
void LogFrameException(const char* name, DWORD result) noexcept {
  Log("- %s() stopped by an exception, RESULT = %s", name, ResultName(result));
}

// Only the listed codes have names; every other value returns null, which LogFrameExit tests
// before formatting.
const char* ResultName(DWORD result) noexcept {
  switch (result) {
    case SCARD_S_SUCCESS: return "SCARD_S_SUCCESS";
    case SCARD_F_INTERNAL_ERROR: return "SCARD_F_INTERNAL_ERROR";
    case SCARD_E_CANCELLED: return "SCARD_E_CANCELLED";
    case SCARD_E_INVALID_HANDLE: return "SCARD_E_INVALID_HANDLE";
    case SCARD_E_INVALID_PARAMETER: return "SCARD_E_INVALID_PARAMETER";
    case SCARD_E_NO_MEMORY: return "SCARD_E_NO_MEMORY";
    case SCARD_E_INSUFFICIENT_BUFFER: return "SCARD_E_INSUFFICIENT_BUFFER";
    case SCARD_E_NO_SMARTCARD: return "SCARD_E_NO_SMARTCARD";
    case SCARD_E_UNKNOWN_CARD: return "SCARD_E_UNKNOWN_CARD";
    case SCARD_E_INVALID_VALUE: return "SCARD_E_INVALID_VALUE";
    case SCARD_F_COMM_ERROR: return "SCARD_F_COMM_ERROR";
    case SCARD_E_UNEXPECTED: return "SCARD_E_UNEXPECTED";
    case SCARD_E_UNSUPPORTED_FEATURE: return "SCARD_E_UNSUPPORTED_FEATURE";
    case SCARD_E_DIR_NOT_FOUND: return "SCARD_E_DIR_NOT_FOUND";
    case SCARD_E_FILE_NOT_FOUND: return "SCARD_E_FILE_NOT_FOUND";
    case SCARD_E_NO_ACCESS: return "SCARD_E_NO_ACCESS";
    case SCARD_E_WRITE_TOO_MANY: return "SCARD_E_WRITE_TOO_MANY";
    case SCARD_E_INVALID_CHV: return "SCARD_E_INVALID_CHV";
    case SCARD_E_COMM_DATA_LOST: return "SCARD_E_COMM_DATA_LOST";
    case SCARD_E_NO_KEY_CONTAINER: return "SCARD_E_NO_KEY_CONTAINER";
    case SCARD_E_READ_ONLY_CARD: return "SCARD_E_READ_ONLY_CARD";
    case SCARD_W_REMOVED_CARD: return "SCARD_W_REMOVED_CARD";
    case SCARD_W_SECURITY_VIOLATION: return "SCARD_W_SECURITY_VIOLATION";
    case SCARD_W_WRONG_CHV: return "SCARD_W_WRONG_CHV";
    case SCARD_W_CHV_BLOCKED: return "SCARD_W_CHV_BLOCKED";
    case SCARD_W_CANCELLED_BY_USER: return "SCARD_W_CANCELLED_BY_USER";
    case SCARD_W_CARD_NOT_AUTHENTICATED: return "SCARD_W_CARD_NOT_AUTHENTICATED";
    case ERROR_REVISION_MISMATCH: return "ERROR_REVISION_MISMATCH";
    case ERROR_INSUFFICIENT_BUFFER: return "ERROR_INSUFFICIENT_BUFFER";
    case ERROR_FILE_EXISTS: return "ERROR_FILE_EXISTS";
    case ERROR_DIR_NOT_EMPTY: return "ERROR_DIR_NOT_EMPTY";
    default: return nullptr;
  }
}

}  // namespace zorvo
