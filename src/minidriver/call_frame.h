#pragma once
// The frame every Card* entry point (other than CardAcquireContext and
// CardDeleteContext) runs in:
//   1. null CARD_DATA -> SCARD_E_INVALID_PARAMETER, nothing else happens
//   2. a challenge handed out earlier is void from now on (pendingChallenge = 0)
//   3. allocator line (LogLevel 0x80)
//   4. the calling host's allocator is published for this thread; a record without
//      pfnCspAlloc/pfnCspFree is refused here (SCARD_E_INVALID_PARAMETER) instead of
//      letting the body allocate from another host's allocator or call a null one
//   5. entry line, 6. body, 7. exit line
// No exception leaves: std::bad_alloc becomes SCARD_E_NO_MEMORY, anything else
// SCARD_E_UNEXPECTED.
//
// Usage:
//   DWORD WINAPI CardFoo(PCARD_DATA pCardData, ...) {
//     return RunEntryPoint("CardFoo", pCardData, [&](CallFrame& frame) -> DWORD {
//       ...
//     });
//   }
// Entry points that consume a challenge read ContextOf(pCardData)->pendingChallenge
// before calling RunEntryPoint: the frame voids it.
// With FrameLogging::kFrame the frame writes "+ CardFoo()" and "- CardFoo() RESULT = ..."
// itself; entry points whose lines carry their own parameters pass FrameLogging::kBody
// and log both lines in the body.
#include <new>
#include "minidriver/context.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

class CallFrame {
 public:
  CallFrame(const char* name, CARD_DATA* cardData) : name_(name), cardData_(cardData) {}
  const char* Name() const { return name_; }
  CARD_DATA* CardData() const { return cardData_; }
  // The context, or null when pvVendorSpecific is null.
  ZorvoContext* Context() const { return ContextOf(cardData_); }

 private:
  const char* name_;
  CARD_DATA* cardData_;
};

enum class FrameLogging { kFrame, kBody };

// Steps 2-4 of the frame; false when the record has no host allocator.
bool BeginCall(const char* name, CARD_DATA* cardData) noexcept;
void LogFrameEntry(const char* name) noexcept;
void LogFrameExit(const char* name, DWORD result) noexcept;
void LogFrameException(const char* name, DWORD result) noexcept;

// Name of a result code for log lines ("SCARD_E_NO_MEMORY"), or null when unnamed.
const char* ResultName(DWORD result) noexcept;

template <typename Body>
DWORD RunEntryPoint(const char* name, CARD_DATA* cardData, Body&& body,
                    FrameLogging logging = FrameLogging::kFrame) noexcept {
  if (cardData == nullptr) return SCARD_E_INVALID_PARAMETER;
  DWORD result = SCARD_E_UNEXPECTED;
  try {
    if (!BeginCall(name, cardData)) return SCARD_E_INVALID_PARAMETER;
    if (logging == FrameLogging::kFrame) LogFrameEntry(name);
    CallFrame frame(name, cardData);
    result = body(frame);
  } catch (const std::bad_alloc&) {
    LogFrameException(name, SCARD_E_NO_MEMORY);
    return SCARD_E_NO_MEMORY;
  } catch (...) {
    LogFrameException(name, SCARD_E_UNEXPECTED);
    return SCARD_E_UNEXPECTED;
  }
  if (logging == FrameLogging::kFrame) LogFrameExit(name, result);
  return result;
}

}  // namespace zorvo
