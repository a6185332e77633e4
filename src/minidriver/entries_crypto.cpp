// Key container, signing, decryption and ECDH entry points.
#include "minidriver/call_frame.h"
#include "minidriver/entry_points.h"

namespace zorvo {

// Each entry point in this group hands only pCardData and NotBuiltYet to RunEntryPoint. Its other
// arguments are unnamed and never read, so the result cannot depend on container indexes, flags or
// key data.
DWORD WINAPI CardDeleteContainer(PCARD_DATA pCardData, BYTE, DWORD) {
  return RunEntryPoint("CardDeleteContainer", pCardData, NotBuiltYet);
}

DWORD WINAPI CardCreateContainer(PCARD_DATA pCardData, BYTE, DWORD, DWORD, DWORD, PBYTE) {
  return RunEntryPoint("CardCreateContainer", pCardData, NotBuiltYet);
}

DWORD WINAPI CardCreateContainerEx(PCARD_DATA pCardData, BYTE, DWORD, DWORD, DWORD, PBYTE,
                                   PIN_ID) {
  return RunEntryPoint("CardCreateContainerEx", pCardData, NotBuiltYet);
}

DWORD WINAPI CardGetContainerInfo(PCARD_DATA pCardData, BYTE, DWORD, PCONTAINER_INFO) {
  return RunEntryPoint("CardGetContainerInfo", pCardData, NotBuiltYet);
}

DWORD WINAPI CardGetContainerProperty(PCARD_DATA pCardData, BYTE, LPCWSTR, PBYTE, DWORD, PDWORD,
                                      DWORD) {
  return RunEntryPoint("CardGetContainerProperty", pCardData, NotBuiltYet);
}

DWORD WINAPI CardSetContainerProperty(PCARD_DATA pCardData, BYTE, LPCWSTR, PBYTE, DWORD, DWORD) {
  return RunEntryPoint("CardSetContainerProperty", pCardData, NotBuiltYet);
}

// Signing, RSA decryption and the ECDH calls below follow the same path: NotBuiltYet returns
// SCARD_E_UNSUPPORTED_FEATURE whatever the info structure holds, and nothing in it is checked or
// written.
DWORD WINAPI CardSignData(PCARD_DATA pCardData, PCARD_SIGNING_INFO) {
  return RunEntryPoint("CardSignData", pCardData, NotBuiltYet);
}

DWORD WINAPI CardRSADecrypt(PCARD_DATA pCardData, PCARD_RSA_DECRYPT_INFO) {
  return RunEntryPoint("CardRSADecrypt", pCardData, NotBuiltYet);
}

// Nothing is stored in the context's dhAgreements slots on this path.
DWORD WINAPI CardConstructDHAgreement(PCARD_DATA pCardData, PCARD_DH_AGREEMENT_INFO) {
  return RunEntryPoint("CardConstructDHAgreement", pCardData, NotBuiltYet);
}

DWORD WINAPI CardDeriveKey(PCARD_DATA pCardData, PCARD_DERIVE_KEY) {
  return RunEntryPoint("CardDeriveKey", pCardData, NotBuiltYet);
}

DWORD WINAPI CardDestroyDHAgreement(PCARD_DATA pCardData, BYTE, DWORD) {
  return RunEntryPoint("CardDestroyDHAgreement", pCardData, NotBuiltYet);
}

}  // namespace zorvo
