// File and directory entry points.
#include "minidriver/call_frame.h"
#include "minidriver/entry_points.h"

namespace zorvo {

DWORD WINAPI CardCreateDirectory(PCARD_DATA pCardData, LPSTR, CARD_DIRECTORY_ACCESS_CONDITION) {
  return RunEntryPoint("CardCreateDirectory", pCardData, NotBuiltYet);
}

DWORD WINAPI CardDeleteDirectory(PCARD_DATA pCardData, LPSTR) {
  return RunEntryPoint("CardDeleteDirectory", pCardData, NotBuiltYet);
}

DWORD WINAPI CardCreateFile(PCARD_DATA pCardData, LPSTR, LPSTR, DWORD,
                            CARD_FILE_ACCESS_CONDITION) {
  return RunEntryPoint("CardCreateFile", pCardData, NotBuiltYet);
}

DWORD WINAPI CardReadFile(PCARD_DATA pCardData, LPSTR, LPSTR, DWORD, PBYTE*, PDWORD) {
  return RunEntryPoint("CardReadFile", pCardData, NotBuiltYet);
}

DWORD WINAPI CardWriteFile(PCARD_DATA pCardData, LPSTR, LPSTR, DWORD, PBYTE, DWORD) {
  return RunEntryPoint("CardWriteFile", pCardData, NotBuiltYet);
}

DWORD WINAPI CardDeleteFile(PCARD_DATA pCardData, LPSTR, LPSTR, DWORD) {
  return RunEntryPoint("CardDeleteFile", pCardData, NotBuiltYet);
}

DWORD WINAPI CardEnumFiles(PCARD_DATA pCardData, LPSTR, LPSTR*, LPDWORD, DWORD) {
  return RunEntryPoint("CardEnumFiles", pCardData, NotBuiltYet);
}

DWORD WINAPI CardGetFileInfo(PCARD_DATA pCardData, LPSTR, LPSTR, PCARD_FILE_INFO) {
  return RunEntryPoint("CardGetFileInfo", pCardData, NotBuiltYet);
}

}  // namespace zorvo
