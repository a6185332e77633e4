// PIN entry points.
#include "minidriver/call_frame.h"
#include "minidriver/entry_points.h"

namespace zorvo {

// Only pCardData is passed on: RunEntryPoint gets it with the entry point's name and NotBuiltYet,
// and its DWORD result goes back to the host unchanged. The unnamed PIN, buffer and length
// parameters are neither read nor written here.
DWORD WINAPI CardAuthenticatePin(PCARD_DATA pCardData, LPWSTR, PBYTE, DWORD, PDWORD) {
  return RunEntryPoint("CardAuthenticatePin", pCardData, NotBuiltYet);
}

DWORD WINAPI CardGetChallenge(PCARD_DATA pCardData, PBYTE*, PDWORD) {
  return RunEntryPoint("CardGetChallenge", pCardData, NotBuiltYet);
}

DWORD WINAPI CardAuthenticateChallenge(PCARD_DATA pCardData, PBYTE, DWORD, PDWORD) {
  // The frame voids any open challenge: read pendingChallenge before entering it.
  return RunEntryPoint("CardAuthenticateChallenge", pCardData, NotBuiltYet);
}

// As in the other entry points here, every parameter after pCardData is unnamed, so neither the
// PIN data nor the retry count and flags reach the frame.
DWORD WINAPI CardUnblockPin(PCARD_DATA pCardData, LPWSTR, PBYTE, DWORD, PBYTE, DWORD, DWORD,
                            DWORD) {
  return RunEntryPoint("CardUnblockPin", pCardData, NotBuiltYet);
}

DWORD WINAPI CardChangeAuthenticator(PCARD_DATA pCardData, LPWSTR, PBYTE, DWORD, PBYTE, DWORD,
                                     DWORD, DWORD, PDWORD) {
  return RunEntryPoint("CardChangeAuthenticator", pCardData, NotBuiltYet);
}

DWORD WINAPI CardDeauthenticate(PCARD_DATA pCardData, LPWSTR, DWORD) {
  return RunEntryPoint("CardDeauthenticate", pCardData, NotBuiltYet);
}

// The Ex variants take a PIN_ID or PIN_SET where the older calls take a user-name string. They go
// through the same RunEntryPoint call, each under its own name string.
DWORD WINAPI CardGetChallengeEx(PCARD_DATA pCardData, PIN_ID, PBYTE*, PDWORD, DWORD) {
  return RunEntryPoint("CardGetChallengeEx", pCardData, NotBuiltYet);
}

DWORD WINAPI CardAuthenticateEx(PCARD_DATA pCardData, PIN_ID, DWORD, PBYTE, DWORD, PBYTE*,
                                PDWORD, PDWORD) {
  return RunEntryPoint("CardAuthenticateEx", pCardData, NotBuiltYet);
}

DWORD WINAPI CardChangeAuthenticatorEx(PCARD_DATA pCardData, DWORD, PIN_ID, PBYTE, DWORD, PIN_ID,
                                       PBYTE, DWORD, DWORD, PDWORD) {
  return RunEntryPoint("CardChangeAuthenticatorEx", pCardData, NotBuiltYet);
}

DWORD WINAPI CardDeauthenticateEx(PCARD_DATA pCardData, PIN_SET, DWORD) {
  return RunEntryPoint("CardDeauthenticateEx", pCardData, NotBuiltYet);
}

}  // namespace zorvo
