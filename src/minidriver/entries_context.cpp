// Capabilities, properties and the secure-key-injection entry points.
#include "minidriver/call_frame.h"
#include "minidriver/entry_points.h"
#include "runtime/log.h"

namespace zorvo {

// Body for entry points that only pass through RunEntryPoint: it ignores the frame and returns
// SCARD_E_UNSUPPORTED_FEATURE on every call, so their other arguments are never read. The file and
// crypto entry points use it too.
DWORD NotBuiltYet(CallFrame&) { return SCARD_E_UNSUPPORTED_FEATURE; }

DWORD WINAPI CardQueryCapabilities(PCARD_DATA pCardData, PCARD_CAPABILITIES) {
  return RunEntryPoint("CardQueryCapabilities", pCardData, NotBuiltYet);
}

DWORD WINAPI CardQueryFreeSpace(PCARD_DATA pCardData, DWORD, PCARD_FREE_SPACE_INFO) {
  return RunEntryPoint("CardQueryFreeSpace", pCardData, NotBuiltYet);
}

DWORD WINAPI CardQueryKeySizes(PCARD_DATA pCardData, DWORD, DWORD, PCARD_KEY_SIZES) {
  return RunEntryPoint("CardQueryKeySizes", pCardData, NotBuiltYet);
}

DWORD WINAPI CardGetProperty(PCARD_DATA pCardData, LPCWSTR, PBYTE, DWORD, PDWORD, DWORD) {
  return RunEntryPoint("CardGetProperty", pCardData, NotBuiltYet);
}

DWORD WINAPI CardSetProperty(PCARD_DATA pCardData, LPCWSTR, PBYTE, DWORD, DWORD) {
  return RunEntryPoint("CardSetProperty", pCardData, NotBuiltYet);
}

// Secure key injection is not offered: each of these checks its arguments and then
// refuses. `argumentsValid` false gives SCARD_E_INVALID_PARAMETER.
namespace {

// The caller computes argumentsValid before RunEntryPoint is entered, so that test is all that is
// done with the arguments. The lambda captures name and argumentsValid by reference; both live
// until Refuse returns.
DWORD Refuse(const char* name, PCARD_DATA cardData, bool argumentsValid) {
  return RunEntryPoint(
      name, cardData,
      [&](CallFrame&) -> DWORD {
        // Bad arguments are reported before the refusal, so a caller that passes a null pointer
        // sees SCARD_E_INVALID_PARAMETER and never the unsupported-feature result.
        if (!argumentsValid) {
          Log("%s - SCARD_E_INVALID_PARAMETER", name);
          return SCARD_E_INVALID_PARAMETER;
        }
        Log("%s - SCARD_E_UNSUPPORTED_FEATURE", name);
        return SCARD_E_UNSUPPORTED_FEATURE;
      },
      FrameLogging::kBody);
}

}  // namespace

DWORD WINAPI MDImportSessionKey(PCARD_DATA pCardData, LPCWSTR pwszBlobType, LPCWSTR pwszAlgId,
                                PCARD_KEY_HANDLE phKey, PBYTE pbInput, DWORD cbInput) {
  // Valid means every pointer is non-null and cbInput is non-zero. For example, cbInput 0 with all
  // pointers set gives SCARD_E_INVALID_PARAMETER.
  return Refuse("MDImportSessionKey", pCardData,
                pwszBlobType && pwszAlgId && phKey && pbInput && cbInput);
}

DWORD WINAPI MDEncryptData(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                           LPCWSTR pwszSecureFunction, PBYTE pbInput, DWORD cbInput, DWORD,
                           PCARD_ENCRYPTED_DATA* ppEncryptedData, PDWORD pcEncryptedData) {
  // The unnamed DWORD argument is not part of the check. hKey must be non-zero.
  return Refuse("MDEncryptData", pCardData,
                hKey && pwszSecureFunction && pbInput && cbInput && ppEncryptedData &&
                    pcEncryptedData);
}

DWORD WINAPI CardImportSessionKey(PCARD_DATA pCardData, BYTE, LPVOID pPaddingInfo,
                                  LPCWSTR pwszBlobType, LPCWSTR pwszAlgId,
                                  PCARD_KEY_HANDLE phKey, PBYTE pbInput, DWORD cbInput, DWORD) {
  // The BYTE and the last DWORD are not checked. pPaddingInfo must be non-null, like the rest.
  return Refuse("CardImportSessionKey", pCardData,
                pPaddingInfo && pwszBlobType && pwszAlgId && phKey && pbInput && cbInput);
}

DWORD WINAPI CardGetSharedKeyHandle(PCARD_DATA pCardData, PBYTE pbInput, DWORD cbInput,
                                    PBYTE* ppbOutput, PDWORD pcbOutput, PCARD_KEY_HANDLE phKey) {
  // All five output and input arguments must be set. A zero cbInput counts as invalid.
  return Refuse("CardGetSharedKeyHandle", pCardData,
                pbInput && cbInput && ppbOutput && pcbOutput && phKey);
}

DWORD WINAPI CardGetAlgorithmProperty(PCARD_DATA pCardData, LPCWSTR pwszAlgId,
                                      LPCWSTR pwszProperty, PBYTE pbData, DWORD cbData,
                                      PDWORD pdwDataLen, DWORD dwFlags) {
  // Here dwFlags must be exactly 0: any non-zero flag gives SCARD_E_INVALID_PARAMETER, even when
  // every pointer is set.
  return Refuse("CardGetAlgorithmProperty", pCardData,
                pwszAlgId && pwszProperty && pbData && cbData && pdwDataLen && dwFlags == 0);
}

DWORD WINAPI CardGetKeyProperty(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                LPCWSTR pwszProperty, PBYTE pbData, DWORD cbData,
                                PDWORD pdwDataLen, DWORD dwFlags) {
  // The same rule as CardGetAlgorithmProperty, with a non-zero hKey in place of the algorithm
  // name.
  return Refuse("CardGetKeyProperty", pCardData,
                hKey && pwszProperty && pbData && cbData && pdwDataLen && dwFlags == 0);
}

DWORD WINAPI CardSetKeyProperty(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                LPCWSTR pwszProperty, PBYTE pbInput, DWORD cbInput,
                                DWORD dwFlags) {
  // cbInput must be non-zero and dwFlags must be 0.
  return Refuse("CardSetKeyProperty", pCardData,
                hKey && pwszProperty && pbInput && cbInput && dwFlags == 0);
}

DWORD WINAPI CardDestroyKey(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey) {
  // Only the handle is checked, so a zero handle is the one case that gives
  // SCARD_E_INVALID_PARAMETER.
  return Refuse("CardDestroyKey", pCardData, hKey != 0);
}

DWORD WINAPI CardProcessEncryptedData(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                      LPCWSTR pwszSecureFunction,
                                      PCARD_ENCRYPTED_DATA pEncryptedData, DWORD cEncryptedData,
                                      PBYTE pbOutput, DWORD cbOutput, PDWORD pdwOutputLen,
                                      DWORD) {
  // The count cEncryptedData and cbOutput must both be non-zero. The trailing unnamed DWORD is
  // ignored.
  return Refuse("CardProcessEncryptedData", pCardData,
                hKey && pwszSecureFunction && pEncryptedData && cEncryptedData && pbOutput &&
                    cbOutput && pdwOutputLen);
}

}  // namespace zorvo
