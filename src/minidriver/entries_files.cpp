// File and directory entry points.
#include <cstring>
#include <string>
#include <vector>

#include "card/file_info.h"
#include "card/zorvo_card.h"
#include "mdfs/md_files.h"
#include "minidriver/call_frame.h"
#include "minidriver/card_services.h"
#include "minidriver/entry_points.h"
#include "pkcs15/card_file.h"
#include "pkcs15/objects.h"
#include "pkcs15/pkcs15.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zorvo {
namespace {

// Names longer than this are refused. ReadName looks at most one character past the limit.
constexpr size_t kMaxNameLength = 8;
// The path that CardReadFile and CardEnumFiles pass to ConfirmFile before doing anything else with
// the card.
const uint8_t kPkcs15DfPath[2] = {0x50, 0x15};

// A host name of at most `max` characters, read without running past it; false for
// a longer one. Null reads as "".
bool ReadName(const char* text, std::string& out, size_t max = kMaxNameLength) {
  out.clear();
  if (text == nullptr) return true;
  // strnlen stops at max + 1, so an unterminated host string is never read further than is needed
  // to see that it is too long. For example, "cmapfile" has length 8 and passes, while "cmapfile1"
  // gives 9 and is refused.
  const size_t length = strnlen(text, max + 1);
  if (length > max) return false;
  // The stored name is the result of ToLowerName, so every comparison below is made against that
  // result, not the host's own text.
  out = ToLowerName(std::string(text, length));
  return true;
}

// Copies `data` into a block from the host's allocator.
DWORD HandToHost(CARD_DATA* cardData, const Bytes& data, PBYTE* out, PDWORD size) {
  // An empty file still gets a one-byte block, so the host receives a non-null pointer with size
  // 0. That byte is never written.
  auto* block = static_cast<PBYTE>(cardData->pfnCspAlloc(data.empty() ? 1 : data.size()));
  if (block == nullptr) return SCARD_E_NO_MEMORY;
  // memcpy is skipped for empty data, where data() may be null.
  if (!data.empty()) std::memcpy(block, data.data(), data.size());
  *out = block;
  *size = static_cast<DWORD>(data.size());
  return SCARD_S_SUCCESS;
}

// Only three read outcomes get codes of their own; SecurityStatusNotSatisfied becomes the warning
// SCARD_W_SECURITY_VIOLATION. Everything else goes through the general ToScardResult mapping.
DWORD ReadStatusToScard(ResponseStatus status) {
  switch (status) {
    case ResponseStatus::Success:
      return SCARD_S_SUCCESS;
    case ResponseStatus::FileNotFound:
      return SCARD_E_FILE_NOT_FOUND;
    case ResponseStatus::SecurityStatusNotSatisfied:
      return SCARD_W_SECURITY_VIOLATION;
    default:
      return ToScardResult(status);
  }
}

// The data-object file `directory`:`file` (root and mscp directly, other directories
// only when the card has them).
DWORD ReadDataObjectFileOf(PKCS15& p15, ZorvoCard& card, const std::string& directory,
                           const std::string& file, Bytes& out) {
  // The root ("") and mscp are taken as present. Any other directory must be found on the card
  // first, and any failure there reports SCARD_E_DIR_NOT_FOUND rather than the card's status.
  if (!directory.empty() && directory != "mscp") {
    const ResponseStatus found = FindHostDirectory(card, directory);
    if (found != ResponseStatus::Success) return SCARD_E_DIR_NOT_FOUND;
  }
  DataObject* object = FindMdDataObject(p15, directory, file);
  if (object == nullptr) return SCARD_E_FILE_NOT_FOUND;
  return ReadStatusToScard(ReadDataObjectFile(card, *object, out));
}

DWORD ReadFileBody(CallFrame& frame, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD dwFlags,
                   PBYTE* ppbData, PDWORD pcbData) {
  CARD_DATA* cardData = frame.CardData();
  // The checks run in this order, so a call with a null ppbData and a zero hSCardCtx reports
  // SCARD_E_INVALID_PARAMETER, not SCARD_E_INVALID_HANDLE.
  if (ppbData == nullptr || pcbData == nullptr) {
    Log("- CardReadFile() - NULL ppbData or pcbData");
    return SCARD_E_INVALID_PARAMETER;
  }
  if (pszDirectoryName == nullptr && pszFileName == nullptr) {
    Log("- CardReadFile() - pszDirectoryName == NULL && pszFileName == NULL ,SCARD_E_INVALID_PARAMETER");
    return SCARD_E_INVALID_PARAMETER;
  }
  if (cardData->hSCardCtx == 0) {
    Log("- CardReadFile()  hSCardCtx = 0 ,SCARD_E_INVALID_HANDLE");
    return SCARD_E_INVALID_HANDLE;
  }
  if (cardData->hScard == 0) {
    Log("- CardReadFile()  hScard = 0 ,SCARD_E_INVALID_HANDLE");
    return SCARD_E_INVALID_HANDLE;
  }
  if (dwFlags != 0) {
    Log("- CardReadFile() - invalid flags, SCARD_E_INVALID_PARAMETER");
    return SCARD_E_INVALID_PARAMETER;
  }
  ZorvoContext* context = frame.Context();
  if (context == nullptr) return SCARD_F_INTERNAL_ERROR;
  std::string directory, file;
  // A name over kMaxNameLength characters in either argument is an invalid parameter. A null
  // directory reads as the root.
  if (!ReadName(pszDirectoryName, directory) || !ReadName(pszFileName, file)) {
    return SCARD_E_INVALID_PARAMETER;
  }
  // A null file name with a directory set passes the earlier both-null check but is refused here,
  // because it reads as empty.
  if (file.empty()) {
    Log("- CardReadFile(): empty file name, SCARD_E_INVALID_PARAMETER");
    return SCARD_E_INVALID_PARAMETER;
  }
  ZorvoCard* card = GetCard(cardData);
  // Nothing has been loaded or allocated yet, so failing here leaves the host's output arguments
  // untouched.
  if (card == nullptr) return SCARD_E_UNEXPECTED;
  // Known to exist while the card's serial and change counter are those it was found
  // under: a warm read asks the card for nothing but the counter.
  const ResponseStatus selected = card->ConfirmFile(ByteView(kPkcs15DfPath));
  // Every file, including those served from the context alone, needs this confirmation to succeed
  // first.
  if (selected != ResponseStatus::Success) {
    Log("- CardReadFile(): Couldn't select PKCS#15 directory, returning SCARD_E_UNEXPECTED. "
        "ResponseStatus: %d, last PC/SC status: %x",
        static_cast<int>(selected), static_cast<unsigned>(card->LastError()));
    return SCARD_E_UNEXPECTED;
  }

  Bytes data;
  DWORD result = SCARD_S_SUCCESS;
  bool dumpAsFile = false;
  // Declared before any GetPKCS15 call, so its destructor gives the structure back its earlier
  // card on every return path, after the data has been handed over.
  PKCS15CardConnection connection;
  // cardid comes from the card's data object when the structure lists one. Otherwise, including
  // when the structure cannot be loaded, it is derived from the applet information, and only a
  // failure to get that information gives SCARD_E_FILE_NOT_FOUND.
  if (directory.empty() && file == "cardid") {
    PKCS15* p15 = GetPKCS15(context, card, connection, load::kDodf);
    if (p15 != nullptr && FindMdDataObject(*p15, "", "cardid") != nullptr) {
      result = ReadDataObjectFileOf(*p15, *card, directory, file, data);
    } else {
      AppletInfo applet;
      if (card->CurrentAppletInfo(applet) != ResponseStatus::Success) return SCARD_E_FILE_NOT_FOUND;
      data = CardIdFromApplet(applet);
    }
  } else if (directory.empty() && file == "cardcf") {
    // ReadCardCacheFile gets pointers to the context's cardcf image and read flag, so whatever it
    // fills in stays in the context for later calls.
    CardcfState state{&context->cacheFreshness, &context->cardCacheFileRead,
                      context->changeCounter, GetConfig().cacheMode};
    // When it gives false, the image is seeded from a structure loaded with certificates and
    // private keys. If that cannot be loaded either, the image goes out as it stands, which is all
    // zero in a fresh context because the block is zeroed.
    if (!ReadCardCacheFile(*card, state)) {
      if (PKCS15* p15 = GetPKCS15(context, card, connection, load::kCertificates | load::kPrkdf)) {
        SeedFreshness(*p15, context->cacheFreshness);
      }
    }
    // The reply is always the first kCardcfSize bytes of the context image, whichever path filled
    // it.
    const auto* image = reinterpret_cast<const uint8_t*>(&context->cacheFreshness);
    data.assign(image, image + kCardcfSize);
  } else if (directory.empty() && file == "cardapps") {
    // Fixed content: no card object data or PKCS#15 load is needed for it.
    data = CardAppsContent();
  } else {
    // Any other name needs the whole structure. Failing to load it is reported as an internal
    // error, not as file not found.
    PKCS15* p15 = GetPKCS15(context, card, connection, load::kAll);
    if (p15 == nullptr) {
      Log("- CardReadFile: PKCS#15 structure is not loaded, SCARD_F_INTERNAL_ERROR");
      return SCARD_F_INTERNAL_ERROR;
    }
    bool served = false;
    if (directory == "mscp") {
      if (file == "cmapfile") {
        // The result is ignored: when the map cannot be built, the previous image in the context
        // is returned.
        EnsureContainerMap(context, card);
        // The size is capped so that a containerMapSize beyond the limit never reads past it. For
        // example, a stored size 4 over the cap yields exactly the cap's worth of bytes.
        const uint32_t size = context->containerMapSize <= kContainerMapSize
                                  ? context->containerMapSize
                                  : static_cast<uint32_t>(kContainerMapSize);
        data.assign(context->containerMap, context->containerMap + size);
        served = true;
        // Selects the kLogDumpFiles level for the dump below instead of kLogDumpData.
        dumpAsFile = true;
      } else if (IsCertificateFileName(file)) {
        // A certificate name that ReadCertificateFile does not serve leaves served false and falls
        // through to the data-object lookup below.
        served = ReadCertificateFile(*p15, file, data);
      } else if (file == "msroots" && !GetConfig().msrootsCompatibilityMode) {
        const ResponseStatus built = ReadMsroots(*p15, *card, data);
        if (built == ResponseStatus::FileNotFound) return SCARD_E_FILE_NOT_FOUND;
        if (built != ResponseStatus::Success) return SCARD_F_INTERNAL_ERROR;
        served = true;
      }
    }
    // Anything not served above, in mscp or in any other directory, is looked up as a data object.
    if (!served) result = ReadDataObjectFileOf(*p15, *card, directory, file, data);
  }
  // Only a successful read reaches the host allocator, so on failure ppbData and pcbData are never
  // written.
  if (result != SCARD_S_SUCCESS) return result;
  result = HandToHost(cardData, data, ppbData, pcbData);
  // The hex dump happens only after the copy succeeded, and only at the log level that dumpAsFile
  // picks.
  if (result == SCARD_S_SUCCESS && LogLevelHas(dumpAsFile ? kLogDumpFiles : kLogDumpData)) {
    LogHexDump("     pbData =", data.data(), data.size());
  }
  return result;
}

// Access condition of a file from the first access byte (and the second's high nibble).
CARD_FILE_ACCESS_CONDITION AccessFromBytes(const uint8_t* bytes) {
  // Only the first byte decides, except for 0x03, where the high nibble of the second byte must be
  // 3. For example, bytes 03 30 give EveryoneReadAdminWriteAc, 03 20 give UnknownAc, and any first
  // byte not listed gives AdminReadWriteAc.
  switch (bytes[0]) {
    case 0xF1:
      return UserWriteExecuteAc;
    case 0x11:
      return UserReadWriteAc;
    case 0x01:
      return EveryoneReadUserWriteAc;
    case 0x03:
      return (bytes[1] >> 4) == 3 ? EveryoneReadAdminWriteAc : UnknownAc;
    default:
      return AdminReadWriteAc;
  }
}

// Select failures map differently from reads: WrongLength becomes SCARD_E_WRITE_TOO_MANY, and
// anything unlisted, including TransmitFailed, becomes SCARD_E_UNEXPECTED.
DWORD SelectStatusToScard(ResponseStatus status) {
  switch (status) {
    case ResponseStatus::WrongLength:
      return SCARD_E_WRITE_TOO_MANY;
    case ResponseStatus::SecurityStatusNotSatisfied:
      return SCARD_W_SECURITY_VIOLATION;
    case ResponseStatus::FileNotFound:
      return SCARD_E_FILE_NOT_FOUND;
    default:
      return SCARD_E_UNEXPECTED;
  }
}

DWORD GetFileInfoBody(CallFrame& frame, LPSTR pszDirectoryName, LPSTR pszFileName,
                      PCARD_FILE_INFO info) {
  // Unlike CardReadFile, a null file name is refused outright. The directory may still be null,
  // which means the root.
  if (info == nullptr || pszFileName == nullptr) return SCARD_E_INVALID_PARAMETER;
  std::string directory, file;
  if (!ReadName(pszDirectoryName, directory) || !ReadName(pszFileName, file) || file.empty()) {
    return SCARD_E_INVALID_PARAMETER;
  }
  // Versions 0 and 1 are accepted. The structure is stamped 1 before anything else, so it stays
  // stamped even when the call fails later.
  if (info->dwVersion > 1) {
    Log("- CardGetFileInfo(): Invalid struct version - ERROR_REVISION_MISMATCH");
    return ERROR_REVISION_MISMATCH;
  }
  info->dwVersion = 1;
  ZorvoContext* context = frame.Context();
  ZorvoCard* card = GetCard(frame.CardData());
  if (context == nullptr || card == nullptr) return SCARD_F_INTERNAL_ERROR;
  PKCS15CardConnection connection;
  // The whole structure is loaded even for the fixed answers below, so a card whose structure
  // cannot be loaded fails even for cardcf.
  PKCS15* p15 = GetPKCS15(context, card, connection, load::kAll);
  if (p15 == nullptr) {
    Log(" - CardGetFileInfo(): PKCS15 structure is not loaded, SCARD_F_INTERNAL_ERROR");
    return SCARD_F_INTERNAL_ERROR;
  }
  // cardcf and cardid get fixed sizes and access conditions without any file being selected on the
  // card.
  if (directory.empty() && file == "cardcf") {
    info->cbFileSize = kCardcfSize;
    info->AccessCondition = EveryoneReadUserWriteAc;
    return SCARD_S_SUCCESS;
  }
  if (directory.empty() && file == "cardid") {
    info->cbFileSize = 20;
    info->AccessCondition = UnknownAc;
    return SCARD_S_SUCCESS;
  }
  // CardEnumFiles lists cardapps and CardReadFile serves its fixed content; only a
  // data-object file of that name on the card has information of its own.
  if (directory.empty() && file == "cardapps" && FindMdDataObject(*p15, "", "cardapps") == nullptr) {
    info->cbFileSize = static_cast<DWORD>(CardAppsContent().size());
    info->AccessCondition = EveryoneReadAdminWriteAc;
    return SCARD_S_SUCCESS;
  }
  Bytes path;
  // The reported size is always kContainerMapSize, whatever containerMapSize the context holds.
  if (directory == "mscp" && file == "cmapfile") {
    info->cbFileSize = static_cast<DWORD>(kContainerMapSize);
    info->AccessCondition = EveryoneReadUserWriteAc;
    return SCARD_S_SUCCESS;
  }
  if (directory == "mscp" && IsCertificateFileName(file)) {
    CertObject* cert = nullptr;
    // The first certificate whose file name matches is used.
    for (const auto& candidate : p15->Certificates()) {
      if (CertificateFileName(*candidate) == file) {
        cert = candidate.get();
        break;
      }
    }
    if (cert == nullptr) return SCARD_E_FILE_NOT_FOUND;
    if (!cert->GetPath(path, true)) return SCARD_E_UNEXPECTED;
  } else if (directory == "mscp" && file == "msroots" && !GetConfig().msrootsCompatibilityMode) {
    DataObject* object = p15->FindDataObject("mscp", "mscp:msroots");
    // Without an msroots object, or when its path is missing, shorter than two bytes or starts
    // with the two bytes tested here, no card file is asked and the size of the built content is
    // reported.
    if (object == nullptr || !object->GetPath(path, true) || path.size() < 2 ||
        (path[0] == 0x44 && path[1] == 0x05)) {
      // Built from the trusted certificates: no card file to ask, the built size stands.
      Bytes built;
      const ResponseStatus status = ReadMsroots(*p15, *card, built);
      if (status == ResponseStatus::FileNotFound) return SCARD_E_FILE_NOT_FOUND;
      if (status != ResponseStatus::Success) return SCARD_F_INTERNAL_ERROR;
      info->cbFileSize = static_cast<DWORD>(built.size());
      info->AccessCondition = EveryoneReadUserWriteAc;
      return SCARD_S_SUCCESS;
    }
  } else {
    // The same directory and object lookup as ReadDataObjectFileOf, leading to the object's path
    // instead of its data.
    if (!directory.empty() && directory != "mscp" &&
        FindHostDirectory(*card, directory) != ResponseStatus::Success) {
      return SCARD_E_DIR_NOT_FOUND;
    }
    DataObject* object = FindMdDataObject(*p15, directory, file);
    if (object == nullptr) return SCARD_E_FILE_NOT_FOUND;
    if (!object->GetPath(path, true)) return SCARD_E_UNEXPECTED;
  }
  FileInfo fileInfo;
  // Size and access condition come from the card's file information for the path resolved above.
  const ResponseStatus selected = SelectCardFile(*card, path, &fileInfo);
  if (selected != ResponseStatus::Success) return SelectStatusToScard(selected);
  info->cbFileSize = fileInfo.size;
  info->AccessCondition = AccessFromBytes(fileInfo.securityAttributes);
  uint16_t security = 0;
  // When the security status can be read, a file that status does not open gives
  // SCARD_W_SECURITY_VIOLATION, with cbFileSize and AccessCondition already filled. For example,
  // UserReadWriteAc with status 0x0002 (bits 0x0005 clear) gives the warning, while with 0x0001
  // the call succeeds. UserWriteExecuteAc always gives it, and an unreadable status gives success.
  if (card->GetSecurityStatus(security) == ResponseStatus::Success) {
    const CARD_FILE_ACCESS_CONDITION ac = info->AccessCondition;
    if (ac == UserWriteExecuteAc || (ac == AdminReadWriteAc && (security & 0x0004) == 0) ||
        (ac == UserReadWriteAc && (security & 0x0005) == 0)) {
      return SCARD_W_SECURITY_VIOLATION;
    }
  }
  return SCARD_S_SUCCESS;
}

DWORD EnumFilesBody(CallFrame& frame, LPSTR pszDirectoryName, LPSTR* pmszFileNames,
                    LPDWORD pdwcbFileName, DWORD dwFlags) {
  // All argument checks come before any card or structure work.
  if (dwFlags != 0 || pmszFileNames == nullptr || pdwcbFileName == nullptr) {
    Log("CardEnumFiles() - SCARD_E_INVALID_PARAMETER");
    return SCARD_E_INVALID_PARAMETER;
  }
  std::string directory;
  // An over-long directory name reports SCARD_E_DIR_NOT_FOUND here, not SCARD_E_INVALID_PARAMETER
  // as in the other two calls.
  if (!ReadName(pszDirectoryName, directory)) return SCARD_E_DIR_NOT_FOUND;
  ZorvoContext* context = frame.Context();
  ZorvoCard* card = GetCard(frame.CardData());
  if (context == nullptr || card == nullptr) return SCARD_F_INTERNAL_ERROR;
  PKCS15CardConnection connection;
  PKCS15* p15 = GetPKCS15(context, card, connection, load::kAll);
  if (p15 == nullptr) return SCARD_F_INTERNAL_ERROR;
  // A failed confirmation is only logged, and the listing goes on.
  if (card->ConfirmFile(ByteView(kPkcs15DfPath)) != ResponseStatus::Success) {
    Log("CardEnumFiles: Failed to select P15 root path!");
  }
  if (!directory.empty() && directory != "mscp" &&
      FindHostDirectory(*card, directory) != ResponseStatus::Success) {
    Log("- CardEnumFiles(): SCARD_E_DIR_NOT_FOUND");
    return SCARD_E_DIR_NOT_FOUND;
  }
  const std::vector<std::string> names =
      DirectoryListing(*p15, directory, GetConfig().msrootsCompatibilityMode);
  if (names.empty()) {
    Log("- CardEnumFiles - SCARD_E_FILE_NOT_FOUND");
    return SCARD_E_FILE_NOT_FOUND;
  }
  // The multi-string size is each name plus its terminator, plus one final terminator. For
  // example, "cardid" and "cardcf" give 7 + 7 + 1 = 15 bytes.
  size_t total = 1;
  for (const std::string& name : names) total += name.size() + 1;
  auto* block = static_cast<char*>(frame.CardData()->pfnCspAlloc(total));
  if (block == nullptr) {
    Log("- CardEnumFiles() OUT OF MEM");
    return SCARD_E_NO_MEMORY;
  }
  // Zeroing first supplies every terminator; the loop only copies name bytes and steps over one
  // zero after each.
  std::memset(block, 0, total);
  size_t at = 0;
  for (const std::string& name : names) {
    std::memcpy(block + at, name.data(), name.size());
    at += name.size() + 1;
  }
  *pmszFileNames = block;
  *pdwcbFileName = static_cast<DWORD>(total);
  Log("- CardEnumFiles()");
  return SCARD_S_SUCCESS;
}

}  // namespace

// Creating and deleting directories and files, and writing files, go straight to NotBuiltYet. In
// this file only reading, listing and file information have bodies.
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

DWORD WINAPI CardReadFile(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR pszFileName,
                          DWORD dwFlags, PBYTE* ppbData, PDWORD pcbData) {
  return RunEntryPoint("CardReadFile", pCardData, [&](CallFrame& frame) -> DWORD {
    return ReadFileBody(frame, pszDirectoryName, pszFileName, dwFlags, ppbData, pcbData);
  });
}

DWORD WINAPI CardWriteFile(PCARD_DATA pCardData, LPSTR, LPSTR, DWORD, PBYTE, DWORD) {
  return RunEntryPoint("CardWriteFile", pCardData, NotBuiltYet);
}

DWORD WINAPI CardDeleteFile(PCARD_DATA pCardData, LPSTR, LPSTR, DWORD) {
  return RunEntryPoint("CardDeleteFile", pCardData, NotBuiltYet);
}

DWORD WINAPI CardEnumFiles(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR* pmszFileNames,
                           LPDWORD pdwcbFileName, DWORD dwFlags) {
  return RunEntryPoint("CardEnumFiles", pCardData, [&](CallFrame& frame) -> DWORD {
    return EnumFilesBody(frame, pszDirectoryName, pmszFileNames, pdwcbFileName, dwFlags);
  });
}

DWORD WINAPI CardGetFileInfo(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR pszFileName,
                             PCARD_FILE_INFO pCardFileInfo) {
  return RunEntryPoint("CardGetFileInfo", pCardData, [&](CallFrame& frame) -> DWORD {
    return GetFileInfoBody(frame, pszDirectoryName, pszFileName, pCardFileInfo);
  });
}

}  // namespace zorvo
