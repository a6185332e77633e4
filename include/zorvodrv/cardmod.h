/*
 * Declares the binary interface a card module and its host share: the base types, the result and
 * flag constants, the structures passed through the entry points, and CARD_DATA. CARD_DATA is the
 * single record through which the host hands over callbacks and handles and the module returns its
 * function table. The host fills the leading fields and calls the one exported CardAcquireContext.
 * From then on it reaches every other operation through the pointers the module wrote into the
 * record; the fuzz harness ends each session with pfnCardDeleteContext. The static_asserts at the
 * end pin every size and offset both sides rely on, so adding, removing or reordering a field
 * stops the build.
 */
#pragma once
// The smart card minidriver interface (version 7) as the host and this library share it:
// the CARD_DATA record, the entry-point and callback signatures, the structures passed
// through them and their constants. Written for this project from the published facts;
// the layout is checked below with static_assert for 32-bit Windows and for 64-bit targets.
//
// Platforms:
// - Windows: the SDK headers (windows.h, wincrypt.h, winscard.h, bcrypt.h) are included
//   first and supply the base types, the CryptoAPI/CNG structures and most constants;
//   this file adds only what they lack.
// - Elsewhere: the same names with the published sizes. DWORD/ULONG are 32 bits, BOOL is
//   int32_t, WCHAR is char16_t (wide strings are UTF-16 everywhere), pointers and PC/SC
//   handles are native size. Do not include this header together with pcsc-lite's
//   headers: they give DWORD 8 bytes on 64-bit Linux. The PC/SC seam converts.
//
// All SCARD_* result codes are unsigned 32-bit constants here on every platform (the
// Windows headers define them as signed HRESULTs, which would not fit a DWORD return).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Keep windows.h from defining min/max and pulling in unrelated APIs.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>
#include <winscard.h>
#include <bcrypt.h>
// L makes a wchar_t literal, which is WCHAR on Windows; elsewhere u makes a char16_t literal, the
// WCHAR of this header. Either way every name built with this macro has 2-byte elements, so
// ZORVO_WTEXT("AES") is four units including the terminator.
#define ZORVO_WTEXT(s) L##s
#define ZORVO_EXPORT
#else
#define ZORVO_WTEXT(s) u##s
// Default visibility keeps CardAcquireContext exported from the shared object even when the build
// hides other symbols; on Windows the macro is empty.
#define ZORVO_EXPORT __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------------
// Base types
// ---------------------------------------------------------------------------------
#if !defined(_WIN32)
#ifndef WINAPI
#define WINAPI
#endif
// These are uint32_t rather than unsigned long, so the 64-bit offsets checked at the end, cbAtr at
// 16 for one, hold on LP64 targets as well.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint16_t WORD;
// char16_t matches the 2-byte WCHAR asserted at the end and the u-prefixed literals of
// ZORVO_WTEXT. wchar_t is 4 bytes on Linux and could not be used here.
typedef char16_t WCHAR;
typedef uint32_t ALG_ID;
typedef size_t SIZE_T;
// uintptr_t is pointer-sized, which the static_assert at the end requires of ULONG_PTR and
// SCARDHANDLE.
typedef uintptr_t ULONG_PTR;
typedef BYTE* PBYTE;
typedef UCHAR* PUCHAR;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef void* PVOID;
typedef void* LPVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* HWND;
// Opaque pointer-sized integers, so a uintptr_t handle, such as the fuzz reader keeps, converts to
// them without loss.
typedef ULONG_PTR SCARDCONTEXT;
typedef ULONG_PTR SCARDHANDLE;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif  // !_WIN32

// Pointer-sized, so CARD_DERIVE_KEY.hKey is 4 bytes at offset 36 on 32-bit targets and 8 bytes at
// offset 64 on 64-bit ones.
typedef ULONG_PTR CARD_KEY_HANDLE;
typedef CARD_KEY_HANDLE* PCARD_KEY_HANDLE;
// A PIN_ID is a bit index into a PIN_SET: CREATE_PIN_SET turns id 2 into the mask 4.
typedef DWORD PIN_ID;
typedef DWORD* PPIN_ID;
typedef DWORD PIN_SET;
typedef DWORD* PPIN_SET;

// ---------------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------------
#undef SCARD_S_SUCCESS
#undef SCARD_F_INTERNAL_ERROR
#undef SCARD_E_CANCELLED
#undef SCARD_E_INVALID_HANDLE
#undef SCARD_E_INVALID_PARAMETER
#undef SCARD_E_INVALID_TARGET
#undef SCARD_E_NO_MEMORY
#undef SCARD_F_WAITED_TOO_LONG
#undef SCARD_E_INSUFFICIENT_BUFFER
#undef SCARD_E_UNKNOWN_READER
#undef SCARD_E_TIMEOUT
#undef SCARD_E_SHARING_VIOLATION
#undef SCARD_E_NO_SMARTCARD
#undef SCARD_E_UNKNOWN_CARD
#undef SCARD_E_CANT_DISPOSE
#undef SCARD_E_PROTO_MISMATCH
#undef SCARD_E_NOT_READY
#undef SCARD_E_INVALID_VALUE
#undef SCARD_E_SYSTEM_CANCELLED
#undef SCARD_F_COMM_ERROR
#undef SCARD_F_UNKNOWN_ERROR
#undef SCARD_E_INVALID_ATR
#undef SCARD_E_NOT_TRANSACTED
#undef SCARD_E_READER_UNAVAILABLE
#undef SCARD_P_SHUTDOWN
#undef SCARD_E_PCI_TOO_SMALL
#undef SCARD_E_READER_UNSUPPORTED
#undef SCARD_E_DUPLICATE_READER
#undef SCARD_E_CARD_UNSUPPORTED
#undef SCARD_E_NO_SERVICE
#undef SCARD_E_SERVICE_STOPPED
#undef SCARD_E_UNEXPECTED
#undef SCARD_E_ICC_INSTALLATION
#undef SCARD_E_ICC_CREATEORDER
#undef SCARD_E_UNSUPPORTED_FEATURE
#undef SCARD_E_DIR_NOT_FOUND
#undef SCARD_E_FILE_NOT_FOUND
#undef SCARD_E_NO_DIR
#undef SCARD_E_NO_FILE
#undef SCARD_E_NO_ACCESS
#undef SCARD_E_WRITE_TOO_MANY
#undef SCARD_E_BAD_SEEK
#undef SCARD_E_INVALID_CHV
#undef SCARD_E_UNKNOWN_RES_MNG
#undef SCARD_E_NO_SUCH_CERTIFICATE
#undef SCARD_E_CERTIFICATE_UNAVAILABLE
#undef SCARD_E_NO_READERS_AVAILABLE
#undef SCARD_E_COMM_DATA_LOST
#undef SCARD_E_NO_KEY_CONTAINER
#undef SCARD_E_SERVER_TOO_BUSY
#undef SCARD_E_PIN_CACHE_EXPIRED
#undef SCARD_E_NO_PIN_CACHE
#undef SCARD_E_READ_ONLY_CARD
#undef SCARD_W_UNSUPPORTED_CARD
#undef SCARD_W_UNRESPONSIVE_CARD
#undef SCARD_W_UNPOWERED_CARD
#undef SCARD_W_RESET_CARD
#undef SCARD_W_REMOVED_CARD
#undef SCARD_W_SECURITY_VIOLATION
#undef SCARD_W_WRONG_CHV
#undef SCARD_W_CHV_BLOCKED
#undef SCARD_W_EOF
#undef SCARD_W_CANCELLED_BY_USER
#undef SCARD_W_CARD_NOT_AUTHENTICATED
#undef SCARD_W_CACHE_ITEM_NOT_FOUND
#undef SCARD_W_CACHE_ITEM_STALE
#undef SCARD_W_CACHE_ITEM_TOO_BIG

// The U suffix makes each value unsigned, so it compares with a DWORD return without sign
// conversion. The #undef list above removes any earlier definition, so these replace the
// platform's own even after the Windows headers.
#define SCARD_S_SUCCESS 0x00000000U
#define SCARD_F_INTERNAL_ERROR 0x80100001U
#define SCARD_E_CANCELLED 0x80100002U
#define SCARD_E_INVALID_HANDLE 0x80100003U
#define SCARD_E_INVALID_PARAMETER 0x80100004U
#define SCARD_E_INVALID_TARGET 0x80100005U
#define SCARD_E_NO_MEMORY 0x80100006U
#define SCARD_F_WAITED_TOO_LONG 0x80100007U
#define SCARD_E_INSUFFICIENT_BUFFER 0x80100008U
#define SCARD_E_UNKNOWN_READER 0x80100009U
#define SCARD_E_TIMEOUT 0x8010000AU
#define SCARD_E_SHARING_VIOLATION 0x8010000BU
#define SCARD_E_NO_SMARTCARD 0x8010000CU
#define SCARD_E_UNKNOWN_CARD 0x8010000DU
#define SCARD_E_CANT_DISPOSE 0x8010000EU
#define SCARD_E_PROTO_MISMATCH 0x8010000FU
#define SCARD_E_NOT_READY 0x80100010U
#define SCARD_E_INVALID_VALUE 0x80100011U
#define SCARD_E_SYSTEM_CANCELLED 0x80100012U
#define SCARD_F_COMM_ERROR 0x80100013U
#define SCARD_F_UNKNOWN_ERROR 0x80100014U
#define SCARD_E_INVALID_ATR 0x80100015U
#define SCARD_E_NOT_TRANSACTED 0x80100016U
#define SCARD_E_READER_UNAVAILABLE 0x80100017U
#define SCARD_P_SHUTDOWN 0x80100018U
#define SCARD_E_PCI_TOO_SMALL 0x80100019U
#define SCARD_E_READER_UNSUPPORTED 0x8010001AU
#define SCARD_E_DUPLICATE_READER 0x8010001BU
#define SCARD_E_CARD_UNSUPPORTED 0x8010001CU
#define SCARD_E_NO_SERVICE 0x8010001DU
#define SCARD_E_SERVICE_STOPPED 0x8010001EU
#define SCARD_E_UNEXPECTED 0x8010001FU
#define SCARD_E_ICC_INSTALLATION 0x80100020U
#define SCARD_E_ICC_CREATEORDER 0x80100021U
#define SCARD_E_UNSUPPORTED_FEATURE 0x80100022U
#define SCARD_E_DIR_NOT_FOUND 0x80100023U
#define SCARD_E_FILE_NOT_FOUND 0x80100024U
#define SCARD_E_NO_DIR 0x80100025U
#define SCARD_E_NO_FILE 0x80100026U
#define SCARD_E_NO_ACCESS 0x80100027U
#define SCARD_E_WRITE_TOO_MANY 0x80100028U
#define SCARD_E_BAD_SEEK 0x80100029U
#define SCARD_E_INVALID_CHV 0x8010002AU
#define SCARD_E_UNKNOWN_RES_MNG 0x8010002BU
#define SCARD_E_NO_SUCH_CERTIFICATE 0x8010002CU
#define SCARD_E_CERTIFICATE_UNAVAILABLE 0x8010002DU
#define SCARD_E_NO_READERS_AVAILABLE 0x8010002EU
#define SCARD_E_COMM_DATA_LOST 0x8010002FU
#define SCARD_E_NO_KEY_CONTAINER 0x80100030U
#define SCARD_E_SERVER_TOO_BUSY 0x80100031U
#define SCARD_E_PIN_CACHE_EXPIRED 0x80100032U
#define SCARD_E_NO_PIN_CACHE 0x80100033U
#define SCARD_E_READ_ONLY_CARD 0x80100034U
// The warnings start at 0x80100065U, leaving a gap after the last error, 0x80100034U, so errors
// and warnings form two separate ranges under the same 0x8010 prefix.
#define SCARD_W_UNSUPPORTED_CARD 0x80100065U
#define SCARD_W_UNRESPONSIVE_CARD 0x80100066U
#define SCARD_W_UNPOWERED_CARD 0x80100067U
#define SCARD_W_RESET_CARD 0x80100068U
#define SCARD_W_REMOVED_CARD 0x80100069U
#define SCARD_W_SECURITY_VIOLATION 0x8010006AU
#define SCARD_W_WRONG_CHV 0x8010006BU
#define SCARD_W_CHV_BLOCKED 0x8010006CU
#define SCARD_W_EOF 0x8010006DU
#define SCARD_W_CANCELLED_BY_USER 0x8010006EU
#define SCARD_W_CARD_NOT_AUTHENTICATED 0x8010006FU
#define SCARD_W_CACHE_ITEM_NOT_FOUND 0x80100070U
#define SCARD_W_CACHE_ITEM_STALE 0x80100071U
#define SCARD_W_CACHE_ITEM_TOO_BIG 0x80100072U

// Win32 codes some entry points return.
#ifndef ERROR_REVISION_MISMATCH
#define ERROR_REVISION_MISMATCH 1306U
#endif
#ifndef ERROR_INSUFFICIENT_BUFFER
// Win32 codes are small numbers outside the 0x8010xxxx range, so a returned DWORD tells them apart
// from SCARD codes by value. Each is guarded, so a definition already in scope is kept.
#define ERROR_INSUFFICIENT_BUFFER 122U
#endif
#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80U
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145U
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87U
#endif
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8U
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50U
#endif
#ifndef ERROR_ALREADY_EXISTS
#define ERROR_ALREADY_EXISTS 183U
#endif
#ifndef ERROR_CALL_NOT_IMPLEMENTED
#define ERROR_CALL_NOT_IMPLEMENTED 120U
#endif

// ---------------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------------
#define CARD_DATA_VERSION_FOUR 4U
// Each number names a section of CARD_DATA below. Version 5 begins at pfnCardDeriveKey, 6 at
// pfnCardGetChallengeEx and 7 at pfnCspUnpadData, and each only appends.
#define CARD_DATA_VERSION_FIVE 5U
#define CARD_DATA_VERSION_SIX 6U
#define CARD_DATA_VERSION_SEVEN 7U
// Seven is the version whose full layout the static_asserts at the end check.
#define CARD_DATA_CURRENT_VERSION CARD_DATA_VERSION_SEVEN

// Structure versions are independent of the CARD_DATA version: in a version-7 record, PIN_INFO is
// at 6 and CARD_FILE_INFO at 1.
#define CARD_CAPABILITIES_CURRENT_VERSION 1U
#define CONTAINER_INFO_CURRENT_VERSION 1U
#define PIN_CACHE_POLICY_CURRENT_VERSION 6U
#define PIN_INFO_CURRENT_VERSION 6U
#define CARD_SIGNING_INFO_BASIC_VERSION 1U
#define CARD_SIGNING_INFO_CURRENT_VERSION 2U
#define CARD_RSA_KEY_DECRYPT_INFO_VERSION_ONE 1U
#define CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO 2U
#define CARD_RSA_KEY_DECRYPT_INFO_CURRENT_VERSION CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO
#define CARD_DH_AGREEMENT_INFO_VERSION 2U
#define CARD_DERIVE_KEY_VERSION 1U
#define CARD_DERIVE_KEY_VERSION_TWO 2U
#define CARD_DERIVE_KEY_CURRENT_VERSION CARD_DERIVE_KEY_VERSION_TWO
// The fuzz harness writes this into CARD_FILE_INFO.dwVersion before calling CardGetFileInfo and
// leaves the other fields zero.
#define CARD_FILE_INFO_CURRENT_VERSION 1U
#define CARD_FREE_SPACE_INFO_CURRENT_VERSION 1U
#define CARD_KEY_SIZES_CURRENT_VERSION 1U
#define CARD_CACHE_FILE_CURRENT_VERSION 1U
#define CARD_IMPORT_KEYPAIR_VERSION_SEVEN 7U
#define CARD_IMPORT_KEYPAIR_CURRENT_VERSION CARD_IMPORT_KEYPAIR_VERSION_SEVEN
#define CARD_CHANGE_AUTHENTICATOR_VERSION_SEVEN 7U
#define CARD_CHANGE_AUTHENTICATOR_CURRENT_VERSION CARD_CHANGE_AUTHENTICATOR_VERSION_SEVEN
#define CARD_CHANGE_AUTHENTICATOR_RESPONSE_VERSION_SEVEN 7U
#define CARD_CHANGE_AUTHENTICATOR_RESPONSE_CURRENT_VERSION CARD_CHANGE_AUTHENTICATOR_RESPONSE_VERSION_SEVEN
#define CARD_AUTHENTICATE_VERSION_SEVEN 7U
#define CARD_AUTHENTICATE_CURRENT_VERSION CARD_AUTHENTICATE_VERSION_SEVEN
#define CARD_AUTHENTICATE_RESPONSE_VERSION_SEVEN 7U
#define CARD_AUTHENTICATE_RESPONSE_CURRENT_VERSION CARD_AUTHENTICATE_RESPONSE_VERSION_SEVEN

// ---------------------------------------------------------------------------------
// Flags and values
// ---------------------------------------------------------------------------------
#define SCARD_PROVIDER_CARD_MODULE 0x80000001U
#define CARD_DATA_VALUE_UNKNOWN 0xFFFFFFFFU
// Bits 29 and 30 do not overlap the low CARD_PADDING_* bits; CARD_PADDING_INFO_PRESENT |
// CARD_PADDING_PKCS1 gives 0x40000002.
#define CARD_BUFFER_SIZE_ONLY 0x20000000U
#define CARD_PADDING_INFO_PRESENT 0x40000000U
// Not the BCRYPT_PAD_* values: PSS and OAEP are the other way round there.
#define CARD_PADDING_NONE 0x00000001U
// Each padding value is its own bit, so a set of schemes is their OR: PKCS1 with PSS is 6, and all
// four are 0xF.
#define CARD_PADDING_PKCS1 0x00000002U
#define CARD_PADDING_PSS 0x00000004U
#define CARD_PADDING_OAEP 0x00000008U
// Bit 24, clear of both the padding bits and CARD_BUFFER_SIZE_ONLY.
#define CARD_RETURN_KEY_HANDLE 0x01000000U
// Values, not bits: 1 selects generation and 2 selects import.
#define CARD_CREATE_CONTAINER_KEY_GEN 1U
#define CARD_CREATE_CONTAINER_KEY_IMPORT 2U
// The authentication kinds are the low values 1 and 2, while the session-PIN flags sit at bits 28
// and 29, so CARD_AUTHENTICATE_PIN_PIN | CARD_AUTHENTICATE_GENERATE_SESSION_PIN is 0x10000002.
#define CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE 1U
#define CARD_AUTHENTICATE_PIN_PIN 2U
#define CARD_AUTHENTICATE_GENERATE_SESSION_PIN 0x10000000U
#define CARD_AUTHENTICATE_SESSION_PIN 0x20000000U
#define CARD_PIN_SILENT_CONTEXT 0x00000040U
#define CARD_PIN_STRENGTH_PLAINTEXT 0x1U
#define CARD_PIN_STRENGTH_SESSION_PIN 0x2U
#define CARD_SECURE_KEY_INJECTION_NO_CARD_MODE 0x1U
// Separate bits: plain text with RSA key establishment is 3, and all four together are 0xF.
#define CARD_KEY_IMPORT_PLAIN_TEXT 0x1U
#define CARD_KEY_IMPORT_RSA_KEYEST 0x2U
#define CARD_KEY_IMPORT_ECC_KEYEST 0x4U
#define CARD_KEY_IMPORT_SHARED_SYMMETRIC 0x8U
#define CARD_CIPHER_OPERATION 0x1U
#define CARD_ASYMMETRIC_OPERATION 0x2U
// Algorithm and chaining-mode names are UTF-16 through ZORVO_WTEXT, so they compare as WCHAR
// strings, never with strcmp.
#define CARD_3DES_112_ALGORITHM ZORVO_WTEXT("3DES_112")
#define CARD_3DES_ALGORITHM ZORVO_WTEXT("3DES")
#define CARD_AES_ALGORITHM ZORVO_WTEXT("AES")
// Same value, 1, as BCRYPT_BLOCK_PADDING further down.
#define CARD_BLOCK_PADDING 0x1U
#define CARD_CHAIN_MODE_CBC ZORVO_WTEXT("ChainingModeCBC")

// Key specifications (dwKeySpec).
#ifndef AT_KEYEXCHANGE
#define AT_KEYEXCHANGE 1U
#endif
#ifndef AT_SIGNATURE
#define AT_SIGNATURE 2U
#endif
// The elliptic-curve key specs follow AT_SIGNATURE as plain values, not bits. The ECDHE value for
// a curve is its ECDSA value plus 3: P-384 is 4 and 7.
#define AT_ECDSA_P256 3U
#define AT_ECDSA_P384 4U
#define AT_ECDSA_P521 5U
#define AT_ECDHE_P256 6U
#define AT_ECDHE_P384 7U
#define AT_ECDHE_P521 8U

// PIN identifiers and sets.
#define MAX_PINS 8U
// Role numbers are PIN_IDs: ROLE_USER's bit in a PIN_SET is CREATE_PIN_SET(1), which is 2, and
// ROLE_ADMIN's is 4.
#define ROLE_EVERYONE 0U
#define ROLE_USER 1U
#define ROLE_ADMIN 2U
#define PIN_SET_NONE 0x00U
// 0xFF covers bits 0 to 7, one for each of the MAX_PINS ids 0 to 7.
#define PIN_SET_ALL_ROLES 0xFFU
// Shifts an unsigned 1, so PinId has to stay below 32 for the shift to be defined. Within MAX_PINS
// every id gives a one-bit mask.
#define CREATE_PIN_SET(PinId) (1U << (PinId))
// SET_PIN and CLEAR_PIN assign to their first argument and so need a PIN_SET lvalue, while
// IS_PIN_SET only reads it. Starting from s = 0, SET_PIN(s, 1) leaves s at 2 and IS_PIN_SET(s, 1)
// true.
#define SET_PIN(PinSet, PinId) ((PinSet) |= CREATE_PIN_SET(PinId))
#define IS_PIN_SET(PinSet, PinId) (0U != ((PinSet) & CREATE_PIN_SET(PinId)))
#define CLEAR_PIN(PinSet, PinId) ((PinSet) &= ~CREATE_PIN_SET(PinId))
#define PIN_CHANGE_FLAG_UNBLOCK 0x01U
#define PIN_CHANGE_FLAG_CHANGEPIN 0x02U
#define PIN_INFO_REQUIRE_SECURE_ENTRY 1U
// UTF-16 constants, like the LPWSTR pwszUserId parameters of the PIN entry points.
#define wszCARD_USER_EVERYONE ZORVO_WTEXT("anonymous")
#define wszCARD_USER_USER ZORVO_WTEXT("user")
#define wszCARD_USER_ADMIN ZORVO_WTEXT("admin")

// Cache modes (value of the "Cache Mode" property).
#define CP_CACHE_MODE_GLOBAL_CACHE 1U
// Values 1 to 3, not bits; no mode is 0.
#define CP_CACHE_MODE_SESSION_ONLY 2U
#define CP_CACHE_MODE_NO_CACHE 3U

// Container map.
#define MAX_CONTAINER_NAME_LEN 39
// bFlags bits of a CONTAINER_MAP_RECORD, so a valid default container has bFlags 3.
#define CONTAINER_MAP_VALID_CONTAINER 1U
#define CONTAINER_MAP_DEFAULT_CONTAINER 2U

// KDF names and parameter buffer types.
#ifndef BCRYPT_KDF_HASH
#define BCRYPT_KDF_HASH ZORVO_WTEXT("HASH")
#endif
#ifndef BCRYPT_KDF_HMAC
// Each name and buffer type is guarded on its own, so a partial set from the platform headers is
// completed rather than redefined.
#define BCRYPT_KDF_HMAC ZORVO_WTEXT("HMAC")
#endif
#ifndef BCRYPT_KDF_TLS_PRF
#define BCRYPT_KDF_TLS_PRF ZORVO_WTEXT("TLS_PRF")
#endif
#ifndef BCRYPT_KDF_SP80056A_CONCAT
#define BCRYPT_KDF_SP80056A_CONCAT ZORVO_WTEXT("SP800_56A_CONCAT")
#endif
#ifndef BCRYPT_KDF_RAW_SECRET
#define BCRYPT_KDF_RAW_SECRET ZORVO_WTEXT("TRUNCATE")
#endif
#ifndef BCRYPT_KDF_HKDF
#define BCRYPT_KDF_HKDF ZORVO_WTEXT("HKDF")
#endif
#ifndef KDF_HASH_ALGORITHM
// BufferType values for BCryptBuffer entries, numbered consecutively from 0; KDF_HKDF_INFO, the
// last, is 0x14, which is 20.
#define KDF_HASH_ALGORITHM 0x0U
#endif
#ifndef KDF_SECRET_PREPEND
#define KDF_SECRET_PREPEND 0x1U
#endif
#ifndef KDF_SECRET_APPEND
#define KDF_SECRET_APPEND 0x2U
#endif
#ifndef KDF_HMAC_KEY
#define KDF_HMAC_KEY 0x3U
#endif
#ifndef KDF_TLS_PRF_LABEL
#define KDF_TLS_PRF_LABEL 0x4U
#endif
#ifndef KDF_TLS_PRF_SEED
#define KDF_TLS_PRF_SEED 0x5U
#endif
#ifndef KDF_SECRET_HANDLE
#define KDF_SECRET_HANDLE 0x6U
#endif
#ifndef KDF_TLS_PRF_PROTOCOL
#define KDF_TLS_PRF_PROTOCOL 0x7U
#endif
#ifndef KDF_ALGORITHMID
#define KDF_ALGORITHMID 0x8U
#endif
#ifndef KDF_PARTYUINFO
#define KDF_PARTYUINFO 0x9U
#endif
#ifndef KDF_PARTYVINFO
#define KDF_PARTYVINFO 0xAU
#endif
#ifndef KDF_SUPPPUBINFO
#define KDF_SUPPPUBINFO 0xBU
#endif
#ifndef KDF_SUPPPRIVINFO
#define KDF_SUPPPRIVINFO 0xCU
#endif
#ifndef KDF_LABEL
#define KDF_LABEL 0xDU
#endif
#ifndef KDF_CONTEXT
#define KDF_CONTEXT 0xEU
#endif
#ifndef KDF_SALT
#define KDF_SALT 0xFU
#endif
#ifndef KDF_ITERATION_COUNT
#define KDF_ITERATION_COUNT 0x10U
#endif
#ifndef KDF_GENERIC_PARAMETER
#define KDF_GENERIC_PARAMETER 0x11U
#endif
#ifndef KDF_KEYBITLENGTH
#define KDF_KEYBITLENGTH 0x12U
#endif
#ifndef KDF_HKDF_SALT
#define KDF_HKDF_SALT 0x13U
#endif
#ifndef KDF_HKDF_INFO
#define KDF_HKDF_INFO 0x14U
#endif
#ifndef KDF_USE_SECRET_AS_HMAC_KEY_FLAG
// A flag rather than a BufferType, even though its value 1 equals KDF_SECRET_PREPEND.
#define KDF_USE_SECRET_AS_HMAC_KEY_FLAG 0x1U
#endif
#ifndef BCRYPTBUFFER_VERSION
// The ulVersion a BCryptBufferDesc carries.
#define BCRYPTBUFFER_VERSION 0U
#endif

// Algorithm identifiers.
#ifndef CALG_MD5
#define CALG_MD5 0x00008003U
#endif
#ifndef CALG_SHA1
// Guarded, so the SDK's values apply on Windows. These are ALG_ID values, the type of
// CARD_SIGNING_INFO.aiHashAlg and PUBLICKEYSTRUC.aiKeyAlg.
#define CALG_SHA1 0x00008004U
#endif
#ifndef CALG_SHA
// Defined from CALG_SHA1, so the two compare equal whichever header supplied CALG_SHA1.
#define CALG_SHA CALG_SHA1
#endif
#ifndef CALG_SHA_256
#define CALG_SHA_256 0x0000800CU
#endif
#ifndef CALG_SHA_384
#define CALG_SHA_384 0x0000800DU
#endif
#ifndef CALG_SHA_512
#define CALG_SHA_512 0x0000800EU
#endif
#ifndef CALG_SSL3_SHAMD5
#define CALG_SSL3_SHAMD5 0x00008008U
#endif
#ifndef CALG_RSA_SIGN
#define CALG_RSA_SIGN 0x00002400U
#endif
#ifndef CALG_RSA_KEYX
#define CALG_RSA_KEYX 0x0000A400U
#endif
#ifndef CALG_ECDSA
#define CALG_ECDSA 0x00002203U
#endif
#ifndef CALG_ECDH
#define CALG_ECDH 0x0000AA05U
#endif
#ifndef CALG_ECDH_EPHEM
#define CALG_ECDH_EPHEM 0x0000AE06U
#endif

// BCrypt padding flags, for comparison only.
#ifndef BCRYPT_PAD_NONE
#define BCRYPT_PAD_NONE 0x1U
#endif
#ifndef BCRYPT_PAD_PKCS1
#define BCRYPT_PAD_PKCS1 0x2U
#endif
#ifndef BCRYPT_PAD_OAEP
// With these values, a BCRYPT_PAD_OAEP of 4 tested against the CARD_PADDING_* constants matches
// CARD_PADDING_PSS, so a scheme has to be translated by name in both directions.
#define BCRYPT_PAD_OAEP 0x4U
#endif
#ifndef BCRYPT_PAD_PSS
#define BCRYPT_PAD_PSS 0x8U
#endif
#ifndef BCRYPT_SUPPORTED_PAD_ROUTER
// A third, separate bit set: PSS is 0x10 here, against 8 in BCRYPT_PAD_* and 4 in CARD_PADDING_*.
#define BCRYPT_SUPPORTED_PAD_ROUTER 0x1U
#endif
#ifndef BCRYPT_SUPPORTED_PAD_PKCS1_ENC
#define BCRYPT_SUPPORTED_PAD_PKCS1_ENC 0x2U
#endif
#ifndef BCRYPT_SUPPORTED_PAD_PKCS1_SIG
#define BCRYPT_SUPPORTED_PAD_PKCS1_SIG 0x4U
#endif
#ifndef BCRYPT_SUPPORTED_PAD_OAEP
#define BCRYPT_SUPPORTED_PAD_OAEP 0x8U
#endif
#ifndef BCRYPT_SUPPORTED_PAD_PSS
#define BCRYPT_SUPPORTED_PAD_PSS 0x10U
#endif
#ifndef BCRYPT_BLOCK_PADDING
#define BCRYPT_BLOCK_PADDING 0x1U
#endif

// CAPI blob types and magics.
#ifndef SIMPLEBLOB
#define SIMPLEBLOB 0x1
#endif
#ifndef PUBLICKEYBLOB
// bType values of PUBLICKEYSTRUC, which are small integers rather than bits.
#define PUBLICKEYBLOB 0x6
#endif
#ifndef PRIVATEKEYBLOB
#define PRIVATEKEYBLOB 0x7
#endif
#ifndef PLAINTEXTKEYBLOB
#define PLAINTEXTKEYBLOB 0x8
#endif
#ifndef OPAQUEKEYBLOB
#define OPAQUEKEYBLOB 0x9
#endif
#ifndef PUBLICKEYBLOBEX
#define PUBLICKEYBLOBEX 0xA
#endif
#ifndef SYMMETRICWRAPKEYBLOB
#define SYMMETRICWRAPKEYBLOB 0xB
#endif
#ifndef KEYSTATEBLOB
#define KEYSTATEBLOB 0xC
#endif
#ifndef CUR_BLOB_VERSION
// The value for PUBLICKEYSTRUC.bVersion.
#define CUR_BLOB_VERSION 2
#endif
// RSAPUBKEY.magic: "RSA1" public, "RSA2" private.
#define ZORVO_RSA1_MAGIC 0x31415352U
// The two RSA magics differ only in the most significant byte, 0x31 against 0x32, and equal the
// BCRYPT RSA public and private magics below.
#define ZORVO_RSA2_MAGIC 0x32415352U
#ifndef BCRYPT_RSAPUBLIC_MAGIC
#define BCRYPT_RSAPUBLIC_MAGIC 0x31415352U
#endif
#ifndef BCRYPT_RSAPRIVATE_MAGIC
#define BCRYPT_RSAPRIVATE_MAGIC 0x32415352U
#endif
#ifndef BCRYPT_RSAFULLPRIVATE_MAGIC
// One higher again in that same top byte, 0x33.
#define BCRYPT_RSAFULLPRIVATE_MAGIC 0x33415352U
#endif
#ifndef BCRYPT_ECDSA_PUBLIC_P256_MAGIC
// For each curve, the public magic is one below its private partner in the top byte: 0x31534345U
// and 0x32534345U for P-256. ECDSA and ECDH magics differ in the second byte from the top.
#define BCRYPT_ECDSA_PUBLIC_P256_MAGIC 0x31534345U
#endif
#ifndef BCRYPT_ECDSA_PRIVATE_P256_MAGIC
#define BCRYPT_ECDSA_PRIVATE_P256_MAGIC 0x32534345U
#endif
#ifndef BCRYPT_ECDSA_PUBLIC_P384_MAGIC
#define BCRYPT_ECDSA_PUBLIC_P384_MAGIC 0x33534345U
#endif
#ifndef BCRYPT_ECDSA_PRIVATE_P384_MAGIC
#define BCRYPT_ECDSA_PRIVATE_P384_MAGIC 0x34534345U
#endif
#ifndef BCRYPT_ECDSA_PUBLIC_P521_MAGIC
#define BCRYPT_ECDSA_PUBLIC_P521_MAGIC 0x35534345U
#endif
#ifndef BCRYPT_ECDSA_PRIVATE_P521_MAGIC
#define BCRYPT_ECDSA_PRIVATE_P521_MAGIC 0x36534345U
#endif
#ifndef BCRYPT_ECDH_PUBLIC_P256_MAGIC
#define BCRYPT_ECDH_PUBLIC_P256_MAGIC 0x314B4345U
#endif
#ifndef BCRYPT_ECDH_PRIVATE_P256_MAGIC
#define BCRYPT_ECDH_PRIVATE_P256_MAGIC 0x324B4345U
#endif
#ifndef BCRYPT_ECDH_PUBLIC_P384_MAGIC
#define BCRYPT_ECDH_PUBLIC_P384_MAGIC 0x334B4345U
#endif
#ifndef BCRYPT_ECDH_PRIVATE_P384_MAGIC
#define BCRYPT_ECDH_PRIVATE_P384_MAGIC 0x344B4345U
#endif
#ifndef BCRYPT_ECDH_PUBLIC_P521_MAGIC
#define BCRYPT_ECDH_PUBLIC_P521_MAGIC 0x354B4345U
#endif
#ifndef BCRYPT_ECDH_PRIVATE_P521_MAGIC
#define BCRYPT_ECDH_PRIVATE_P521_MAGIC 0x364B4345U
#endif

// ---------------------------------------------------------------------------------
// Property names (UTF-16; compared exactly)
// ---------------------------------------------------------------------------------
#define CP_CARD_FREE_SPACE ZORVO_WTEXT("Free Space")
// Exact UTF-16 comparison means case and spacing count, so "Key Sizes" does not match "key sizes".
#define CP_CARD_CAPABILITIES ZORVO_WTEXT("Capabilities")
#define CP_CARD_KEYSIZES ZORVO_WTEXT("Key Sizes")
#define CP_CARD_READ_ONLY ZORVO_WTEXT("Read Only Mode")
#define CP_CARD_CACHE_MODE ZORVO_WTEXT("Cache Mode")
#define CP_SUPPORTS_WIN_X509_ENROLLMENT ZORVO_WTEXT("Supports Windows x.509 Enrollment")
#define CP_CARD_GUID ZORVO_WTEXT("Card Identifier")
#define CP_CARD_SERIAL_NO ZORVO_WTEXT("Card Serial Number")
#define CP_CARD_PIN_INFO ZORVO_WTEXT("PIN Information")
#define CP_CARD_LIST_PINS ZORVO_WTEXT("PIN List")
#define CP_CARD_AUTHENTICATED_STATE ZORVO_WTEXT("Authenticated State")
#define CP_CARD_PIN_STRENGTH_VERIFY ZORVO_WTEXT("PIN Strength Verify")
#define CP_CARD_PIN_STRENGTH_CHANGE ZORVO_WTEXT("PIN Strength Change")
#define CP_CARD_PIN_STRENGTH_UNBLOCK ZORVO_WTEXT("PIN Strength Unblock")
#define CP_PARENT_WINDOW ZORVO_WTEXT("Parent Window")
#define CP_PIN_CONTEXT_STRING ZORVO_WTEXT("PIN Context String")
#define CP_KEY_IMPORT_SUPPORT ZORVO_WTEXT("Key Import Support")
#define CP_ENUM_ALGORITHMS ZORVO_WTEXT("Algorithms")
#define CP_PADDING_SCHEMES ZORVO_WTEXT("Padding Schemes")
#define CP_CHAINING_MODES ZORVO_WTEXT("Chaining Modes")
#define CCP_CONTAINER_INFO ZORVO_WTEXT("Container Info")
#define CCP_PIN_IDENTIFIER ZORVO_WTEXT("PIN Identifier")
#define CCP_ASSOCIATED_ECDH_KEY ZORVO_WTEXT("Associated ECDH Key")
#define CSF_IMPORT_KEYPAIR ZORVO_WTEXT("Import Key Pair")
#define CSF_CHANGE_AUTHENTICATOR ZORVO_WTEXT("Change Authenticator")
#define CSF_AUTHENTICATE ZORVO_WTEXT("Authenticate")
#define CKP_CHAINING_MODE ZORVO_WTEXT("ChainingMode")
#define CKP_INITIALIZATION_VECTOR ZORVO_WTEXT("IV")
#define CKP_BLOCK_LENGTH ZORVO_WTEXT("BlockLength")

// ---------------------------------------------------------------------------------
// Logical file and directory names (narrow; compared in lower case)
// ---------------------------------------------------------------------------------
#define szBASE_CSP_DIR "mscp"
#define szINTERMEDIATE_CERTS_DIR "mscerts"
// The fuzz harness reads cardid, cardcf and cardapps from the root and cmapfile from mscp in every
// session; cardapps has no constant here.
#define szCACHE_FILE "cardcf"
#define szCARD_IDENTIFIER_FILE "cardid"
#define szCONTAINER_MAP_FILE "cmapfile"
#define szROOT_STORE_FILE "msroots"
// Prefixes only. The fuzz harness requires every name CardEnumFiles lists to be at most 8
// characters, so a prefix plus whatever follows it has to fit in that.
#define szUSER_SIGNATURE_CERT_PREFIX "ksc"
#define szUSER_KEYEXCHANGE_CERT_PREFIX "kxc"
#define szUSER_SIGNATURE_PRIVATE_KEY_PREFIX "kss"
#define szUSER_SIGNATURE_PUBLIC_KEY_PREFIX "ksp"
#define szUSER_KEYEXCHANGE_PRIVATE_KEY_PREFIX "kxs"
#define szUSER_KEYEXCHANGE_PUBLIC_KEY_PREFIX "kxp"

// ---------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------
typedef enum {
  // Explicit 0, then positional: ExternalPinType is 1 and EmptyPinType is 3. The value travels in
  // PIN_INFO.PinType, so reordering would change what the other side reads.
  AlphaNumericPinType = 0,
  ExternalPinType,
  ChallengeResponsePinType,
  EmptyPinType
} SECRET_TYPE;

// Positional from 0: PrimaryCardPin is 5 and UnblockOnlyPin is 6.
typedef enum {
  AuthenticationPin = 0,
  DigitalSignaturePin,
  EncryptionPin,
  NonRepudiationPin,
  AdministratorPin,
  PrimaryCardPin,
  UnblockOnlyPin
} SECRET_PURPOSE;

// PinCacheNone is 2, so a zero-filled policy reads as PinCacheNormal.
typedef enum {
  PinCacheNormal = 0,
  PinCacheTimed,
  PinCacheNone,
  PinCacheAlwaysPrompt
} PIN_CACHE_POLICY_TYPE;

// A zero-filled value reads as InvalidDirAc.
typedef enum {
  InvalidDirAc = 0,
  UserCreateDeleteDirAc,
  AdminCreateDeleteDirAc
} CARD_DIRECTORY_ACCESS_CONDITION;

// Positional from 0, so UnknownAc is 4 and AdminReadWriteAc is 6. The fuzz harness zero-fills
// CARD_FILE_INFO, so a field the module leaves unset reads as InvalidAc.
typedef enum {
  InvalidAc = 0,
  EveryoneReadUserWriteAc,
  UserWriteExecuteAc,
  EveryoneReadAdminWriteAc,
  UnknownAc,
  UserReadWriteAc,
  AdminReadWriteAc
} CARD_FILE_ACCESS_CONDITION;

// ---------------------------------------------------------------------------------
// Structures shared with CryptoAPI and CNG (declared by the Windows SDK there)
// ---------------------------------------------------------------------------------
#if !defined(_WIN32)
typedef struct {
  // Two bytes and a WORD put aiKeyAlg at offset 4 with no padding, for 8 bytes in all. Off Windows
  // only; the SDK supplies it there.
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
} PUBLICKEYSTRUC, BLOBHEADER;

// Three DWORDs, 12 bytes; magic holds ZORVO_RSA1_MAGIC or ZORVO_RSA2_MAGIC.
typedef struct {
  DWORD magic;
  DWORD bitlen;
  DWORD pubexp;
} RSAPUBKEY;

typedef struct {
  LPCWSTR pszAlgId;
} BCRYPT_PKCS1_PADDING_INFO;

// On 64-bit targets cbSalt is followed by 4 bytes of padding, making 16; on 32-bit targets the
// size is 8.
typedef struct {
  LPCWSTR pszAlgId;
  ULONG cbSalt;
} BCRYPT_PSS_PADDING_INFO;

// On 64-bit targets: pszAlgId at 0, pbLabel at 8, cbLabel at 16, padded to 24. On 32-bit targets:
// 12 bytes with no padding.
typedef struct {
  LPCWSTR pszAlgId;
  PUCHAR pbLabel;
  ULONG cbLabel;
} BCRYPT_OAEP_PADDING_INFO;

// 12 bytes on 32-bit targets and 16 on 64-bit ones, where pvBuffer sits at 8. BufferType holds one
// of the KDF_* values above.
typedef struct {
  ULONG cbBuffer;
  ULONG BufferType;
  PVOID pvBuffer;
} BCryptBuffer, *PBCryptBuffer;

// pBuffers is at offset 8 on both widths, after two ULONGs, so the size is 12 or 16.
typedef struct {
  ULONG ulVersion;
  ULONG cBuffers;
  PBCryptBuffer pBuffers;
} BCryptBufferDesc, *PBCryptBufferDesc;

// Two ULONGs, 8 bytes; dwMagic holds one of the BCRYPT ECDSA or ECDH magics.
typedef struct {
  ULONG dwMagic;
  ULONG cbKey;
} BCRYPT_ECCKEY_BLOB, *PBCRYPT_ECCKEY_BLOB;
#endif  // !_WIN32

// Plain aliases of the BCrypt types, so the same objects pass either way without conversion.
typedef BCryptBuffer NCryptBuffer;
typedef BCryptBuffer* PNCryptBuffer;
typedef BCryptBufferDesc NCryptBufferDesc;
typedef BCryptBufferDesc* PNCryptBufferDesc;

// ---------------------------------------------------------------------------------
// Minidriver structures
// ---------------------------------------------------------------------------------
typedef struct {
  // BOOL is 4 bytes here, so the structure is three 4-byte fields, 12 bytes.
  DWORD dwVersion;
  BOOL fCertificateCompression;
  BOOL fKeyGen;
} CARD_CAPABILITIES, *PCARD_CAPABILITIES;

// On 64-bit targets each pointer is aligned to 8: pbSigPublicKey sits at 16, after 4 bytes of
// padding, and pbKeyExPublicKey at 32, for 40 bytes in all. On 32-bit targets the size is 24.
typedef struct {
  DWORD dwVersion;
  DWORD dwReserved;
  DWORD cbSigPublicKey;
  PBYTE pbSigPublicKey;
  DWORD cbKeyExPublicKey;
  PBYTE pbKeyExPublicKey;
} CONTAINER_INFO, *PCONTAINER_INFO;

typedef struct {
  DWORD dwVersion;
  PIN_CACHE_POLICY_TYPE PinCachePolicyType;
  DWORD dwPinCachePolicyInfo;
} PIN_CACHE_POLICY, *PPIN_CACHE_POLICY;

// Nine 4-byte fields, counting the three inside PIN_CACHE_POLICY, so dwFlags sits at 32 and the
// size is 36 on every target. The two permission fields are PIN_SET masks.
typedef struct {
  DWORD dwVersion;
  SECRET_TYPE PinType;
  SECRET_PURPOSE PinPurpose;
  PIN_SET dwChangePermission;
  PIN_SET dwUnblockPermission;
  PIN_CACHE_POLICY PinCachePolicy;
  DWORD dwFlags;
} PIN_INFO, *PPIN_INFO;

// On 32-bit targets bContainerIndex is padded to 4 bytes, pbData sits at 20 and dwPaddingType at
// 40, for 44 in all. On 64-bit targets pbData moves to 24 and dwPaddingType to 64, for 72.
typedef struct {
  DWORD dwVersion;
  BYTE bContainerIndex;
  DWORD dwKeySpec;
  DWORD dwSigningFlags;
  ALG_ID aiHashAlg;
  PBYTE pbData;
  DWORD cbData;
  PBYTE pbSignedData;
  DWORD cbSignedData;
  LPVOID pPaddingInfo;  // version 2 only
  DWORD dwPaddingType;  // version 2 only
} CARD_SIGNING_INFO, *PCARD_SIGNING_INFO;

// On 32-bit targets dwPaddingType sits at 24, for 28 bytes. On 64-bit targets pbData is at 16 and
// pPaddingInfo at 32, which puts dwPaddingType at 40, for 48 with tail padding.
typedef struct {
  DWORD dwVersion;
  BYTE bContainerIndex;
  DWORD dwKeySpec;
  PBYTE pbData;
  DWORD cbData;
  LPVOID pPaddingInfo;  // version 2 only
  DWORD dwPaddingType;  // version 2 only
} CARD_RSA_DECRYPT_INFO, *PCARD_RSA_DECRYPT_INFO;

// The trailing BYTE is padded out: bSecretAgreementIndex sits at 28 of 32 bytes on 32-bit targets
// and at 36 of 40 on 64-bit ones, where pbReserved is at 24.
typedef struct {
  DWORD dwVersion;
  BYTE bContainerIndex;
  DWORD dwFlags;
  DWORD dwPublicKey;  // byte count of pbPublicKey
  PBYTE pbPublicKey;
  PBYTE pbReserved;
  DWORD cbReserved;
  BYTE bSecretAgreementIndex;
} CARD_DH_AGREEMENT_INFO, *PCARD_DH_AGREEMENT_INFO;

// bSecretAgreementIndex is padded to pointer alignment. On 64-bit targets pParameterList sits at
// 24, pwszAlgId at 48 and hKey at 64, for 72 bytes; on 32-bit targets hKey sits at 36, for 40.
typedef struct {
  DWORD dwVersion;
  DWORD dwFlags;
  LPWSTR pwszKDF;
  BYTE bSecretAgreementIndex;
  PVOID pParameterList;  // BCryptBufferDesc
  PBYTE pbDerivedKey;
  DWORD cbDerivedKey;
  LPWSTR pwszAlgId;       // version 2 only
  DWORD dwKeyLen;         // version 2 only
  CARD_KEY_HANDLE hKey;   // version 2 only
} CARD_DERIVE_KEY, *PCARD_DERIVE_KEY;

// Three 4-byte fields, 12 bytes on every target, with the access condition as a 4-byte enum.
typedef struct {
  DWORD dwVersion;
  DWORD cbFileSize;
  CARD_FILE_ACCESS_CONDITION AccessCondition;
} CARD_FILE_INFO, *PCARD_FILE_INFO;

// Four DWORDs, 16 bytes.
typedef struct {
  DWORD dwVersion;
  DWORD dwBytesAvailable;
  DWORD dwKeyContainersAvailable;
  DWORD dwMaxKeyContainers;
} CARD_FREE_SPACE_INFO, *PCARD_FREE_SPACE_INFO;

// Five DWORDs, 20 bytes.
typedef struct {
  DWORD dwVersion;
  DWORD dwMinimumBitlen;
  DWORD dwDefaultBitlen;
  DWORD dwMaximumBitlen;
  DWORD dwIncrementalBitlen;
} CARD_KEY_SIZES, *PCARD_KEY_SIZES;

// wszGuid is 40 WCHARs, MAX_CONTAINER_NAME_LEN plus a terminator, filling bytes 0 to 79. bFlags
// and bReserved follow at 80 and 81, putting wSigKeySizeBits at 82 and the size at 86 with no
// padding.
typedef struct {
  WCHAR wszGuid[MAX_CONTAINER_NAME_LEN + 1];
  BYTE bFlags;
  BYTE bReserved;
  WORD wSigKeySizeBits;          // little-endian on the card
  WORD wKeyExchangeKeySizeBits;  // little-endian on the card
} CONTAINER_MAP_RECORD, *PCONTAINER_MAP_RECORD;

// 1 + 1 + 2 + 2 bytes; the first WORD falls at offset 2, so no padding is needed and the size is
// 6.
typedef struct {
  BYTE bVersion;
  BYTE bPinsFreshness;
  WORD wContainersFreshness;
  WORD wFilesFreshness;
} CARD_CACHE_FILE_FORMAT, *PCARD_CACHE_FILE_FORMAT;

// Secure key injection (version 7). The variable-length data of the last four
// structures follows the fixed part, at offset sizeof(structure).
typedef struct {
  // A pointer and a count: 8 bytes on 32-bit targets, 16 on 64-bit ones.
  PBYTE pbEncryptedData;
  DWORD cbEncryptedData;
} CARD_ENCRYPTED_DATA, *PCARD_ENCRYPTED_DATA;

// bContainerIndex is padded to 4 bytes, so the fixed part is 24 bytes on every target and anything
// following it starts at offset 24.
typedef struct {
  DWORD dwVersion;
  BYTE bContainerIndex;
  PIN_ID PinId;
  DWORD dwKeySpec;
  DWORD dwKeySize;
  DWORD cbInput;
} CARD_IMPORT_KEYPAIR, *PCARD_IMPORT_KEYPAIR;

// Seven DWORD-sized fields, so the fixed part is 28 bytes.
typedef struct {
  DWORD dwVersion;
  DWORD dwFlags;
  PIN_ID dwAuthenticatingPinId;
  DWORD cbAuthenticatingPinData;
  PIN_ID dwTargetPinId;
  DWORD cbTargetData;
  DWORD cRetryCount;
} CARD_CHANGE_AUTHENTICATOR, *PCARD_CHANGE_AUTHENTICATOR;

// Two DWORDs, 8 bytes.
typedef struct {
  DWORD dwVersion;
  DWORD cAttemptsRemaining;
} CARD_CHANGE_AUTHENTICATOR_RESPONSE, *PCARD_CHANGE_AUTHENTICATOR_RESPONSE;

// Four DWORD-sized fields, so the fixed part is 16 bytes.
typedef struct {
  DWORD dwVersion;
  DWORD dwFlags;
  PIN_ID PinId;
  DWORD cbPinData;
} CARD_AUTHENTICATE, *PCARD_AUTHENTICATE;

// Three DWORDs, 12 bytes.
typedef struct {
  DWORD dwVersion;
  DWORD cbSessionPin;
  DWORD cAttemptsRemaining;
} CARD_AUTHENTICATE_RESPONSE, *PCARD_AUTHENTICATE_RESPONSE;

// ---------------------------------------------------------------------------------
// Entry points and host callbacks
// ---------------------------------------------------------------------------------
struct CARD_DATA;
typedef CARD_DATA* PCARD_DATA;

// Host callbacks.
typedef LPVOID(WINAPI* PFN_CSP_ALLOC)(SIZE_T Size);
typedef LPVOID(WINAPI* PFN_CSP_REALLOC)(LPVOID Address, SIZE_T Size);
typedef void(WINAPI* PFN_CSP_FREE)(LPVOID Address);
// Each of the three cache callbacks takes pvCacheContext back as its first argument and names the
// entry with a UTF-16 tag.
typedef DWORD(WINAPI* PFN_CSP_CACHE_ADD_FILE)(PVOID pvCacheContext, LPWSTR wszTag, DWORD dwFlags,
                                              PBYTE pbData, DWORD cbData);
typedef DWORD(WINAPI* PFN_CSP_CACHE_LOOKUP_FILE)(PVOID pvCacheContext, LPWSTR wszTag, DWORD dwFlags,
                                                 PBYTE* ppbData, PDWORD pcbData);
typedef DWORD(WINAPI* PFN_CSP_CACHE_DELETE_FILE)(PVOID pvCacheContext, LPWSTR wszTag, DWORD dwFlags);
// Host padding for a signature: ppbPaddedBuffer and pcbPaddedBuffer are out-parameters for a
// buffer at most cbMaxWidth wide.
typedef DWORD(WINAPI* PFN_CSP_PAD_DATA)(PCARD_SIGNING_INFO pSigningInfo, DWORD cbMaxWidth,
                                        DWORD* pcbPaddedBuffer, PBYTE* ppbPaddedBuffer);
typedef DWORD(WINAPI* PFN_CSP_UNPAD_DATA)(PCARD_RSA_DECRYPT_INFO pRSADecryptInfo,
                                          DWORD* pcbUnpaddedData, PBYTE* ppbUnpaddedData);
// A host callback, like the two above, though it is reached through a CARD_DATA field the
// version-5 section holds.
typedef DWORD(WINAPI* PFN_CSP_GET_DH_AGREEMENT)(PCARD_DATA pCardData, PVOID hSecretAgreement,
                                                BYTE* pbSecretAgreementIndex, DWORD dwFlags);

// Card module functions.
typedef DWORD(WINAPI* PFN_CARD_ACQUIRE_CONTEXT)(PCARD_DATA pCardData, DWORD dwFlags);
// The fuzz harness requires that, after this returns, pvVendorSpecific is null and no host block
// taken since the context was acquired is still held.
typedef DWORD(WINAPI* PFN_CARD_DELETE_CONTEXT)(PCARD_DATA pCardData);
typedef DWORD(WINAPI* PFN_CARD_QUERY_CAPABILITIES)(PCARD_DATA pCardData,
                                                   PCARD_CAPABILITIES pCardCapabilities);
typedef DWORD(WINAPI* PFN_CARD_DELETE_CONTAINER)(PCARD_DATA pCardData, BYTE bContainerIndex,
                                                 DWORD dwReserved);
typedef DWORD(WINAPI* PFN_CARD_CREATE_CONTAINER)(PCARD_DATA pCardData, BYTE bContainerIndex,
                                                 DWORD dwFlags, DWORD dwKeySpec, DWORD dwKeySize,
                                                 PBYTE pbKeyData);
typedef DWORD(WINAPI* PFN_CARD_CREATE_CONTAINER_EX)(PCARD_DATA pCardData, BYTE bContainerIndex,
                                                    DWORD dwFlags, DWORD dwKeySpec,
                                                    DWORD dwKeySize, PBYTE pbKeyData,
                                                    PIN_ID PinId);
typedef DWORD(WINAPI* PFN_CARD_GET_CONTAINER_INFO)(PCARD_DATA pCardData, BYTE bContainerIndex,
                                                   DWORD dwFlags, PCONTAINER_INFO pContainerInfo);
typedef DWORD(WINAPI* PFN_CARD_AUTHENTICATE_PIN)(PCARD_DATA pCardData, LPWSTR pwszUserId,
                                                 PBYTE pbPin, DWORD cbPin,
                                                 PDWORD pcAttemptsRemaining);
typedef DWORD(WINAPI* PFN_CARD_GET_CHALLENGE)(PCARD_DATA pCardData, PBYTE* ppbChallengeData,
                                              PDWORD pcbChallengeData);
typedef DWORD(WINAPI* PFN_CARD_AUTHENTICATE_CHALLENGE)(PCARD_DATA pCardData, PBYTE pbResponseData,
                                                       DWORD cbResponseData,
                                                       PDWORD pcAttemptsRemaining);
typedef DWORD(WINAPI* PFN_CARD_UNBLOCK_PIN)(PCARD_DATA pCardData, LPWSTR pwszUserId,
                                            PBYTE pbAuthenticationData,
                                            DWORD cbAuthenticationData, PBYTE pbNewPinData,
                                            DWORD cbNewPinData, DWORD cRetryCount, DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_CHANGE_AUTHENTICATOR)(PCARD_DATA pCardData, LPWSTR pwszUserId,
                                                     PBYTE pbCurrentAuthenticator,
                                                     DWORD cbCurrentAuthenticator,
                                                     PBYTE pbNewAuthenticator,
                                                     DWORD cbNewAuthenticator, DWORD cRetryCount,
                                                     DWORD dwFlags, PDWORD pcAttemptsRemaining);
typedef DWORD(WINAPI* PFN_CARD_DEAUTHENTICATE)(PCARD_DATA pCardData, LPWSTR pwszUserId,
                                               DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_CREATE_DIRECTORY)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                                 CARD_DIRECTORY_ACCESS_CONDITION AccessCondition);
typedef DWORD(WINAPI* PFN_CARD_DELETE_DIRECTORY)(PCARD_DATA pCardData, LPSTR pszDirectoryName);
typedef DWORD(WINAPI* PFN_CARD_CREATE_FILE)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                            LPSTR pszFileName, DWORD cbInitialCreationSize,
                                            CARD_FILE_ACCESS_CONDITION AccessCondition);
// The data comes back through ppbData and pcbData as a host-allocated block that the caller frees
// with pfnCspFree.
typedef DWORD(WINAPI* PFN_CARD_READ_FILE)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                          LPSTR pszFileName, DWORD dwFlags, PBYTE* ppbData,
                                          PDWORD pcbData);
typedef DWORD(WINAPI* PFN_CARD_WRITE_FILE)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                           LPSTR pszFileName, DWORD dwFlags, PBYTE pbData,
                                           DWORD cbData);
typedef DWORD(WINAPI* PFN_CARD_DELETE_FILE)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                            LPSTR pszFileName, DWORD dwFlags);
// A null directory means the root. The result is a run of zero-terminated names in one host block
// of *pdwcbFileName bytes; the harness stops at an empty name or at the end of the size, so both
// "a\0b\0" and "a\0b\0\0" pass.
typedef DWORD(WINAPI* PFN_CARD_ENUM_FILES)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                           LPSTR* pmszFileNames, LPDWORD pdwcbFileName,
                                           DWORD dwFlags);
// The caller sets pCardFileInfo->dwVersion before the call.
typedef DWORD(WINAPI* PFN_CARD_GET_FILE_INFO)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                              LPSTR pszFileName, PCARD_FILE_INFO pCardFileInfo);
typedef DWORD(WINAPI* PFN_CARD_QUERY_FREE_SPACE)(PCARD_DATA pCardData, DWORD dwFlags,
                                                 PCARD_FREE_SPACE_INFO pCardFreeSpaceInfo);
typedef DWORD(WINAPI* PFN_CARD_QUERY_KEY_SIZES)(PCARD_DATA pCardData, DWORD dwKeySpec,
                                                DWORD dwFlags, PCARD_KEY_SIZES pKeySizes);
typedef DWORD(WINAPI* PFN_CARD_SIGN_DATA)(PCARD_DATA pCardData, PCARD_SIGNING_INFO pInfo);
typedef DWORD(WINAPI* PFN_CARD_RSA_DECRYPT)(PCARD_DATA pCardData, PCARD_RSA_DECRYPT_INFO pInfo);
typedef DWORD(WINAPI* PFN_CARD_CONSTRUCT_DH_AGREEMENT)(PCARD_DATA pCardData,
                                                       PCARD_DH_AGREEMENT_INFO pAgreementInfo);
typedef DWORD(WINAPI* PFN_CARD_DERIVE_KEY)(PCARD_DATA pCardData, PCARD_DERIVE_KEY pAgreementInfo);
typedef DWORD(WINAPI* PFN_CARD_DESTROY_DH_AGREEMENT)(PCARD_DATA pCardData,
                                                     BYTE bSecretAgreementIndex, DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_GET_CHALLENGE_EX)(PCARD_DATA pCardData, PIN_ID PinId,
                                                 PBYTE* ppbChallengeData, PDWORD pcbChallengeData,
                                                 DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_AUTHENTICATE_EX)(PCARD_DATA pCardData, PIN_ID PinId, DWORD dwFlags,
                                                PBYTE pbPinData, DWORD cbPinData,
                                                PBYTE* ppbSessionPin, PDWORD pcbSessionPin,
                                                PDWORD pcAttemptsRemaining);
typedef DWORD(WINAPI* PFN_CARD_CHANGE_AUTHENTICATOR_EX)(
    PCARD_DATA pCardData, DWORD dwFlags, PIN_ID dwAuthenticatingPinId,
    PBYTE pbAuthenticatingPinData, DWORD cbAuthenticatingPinData, PIN_ID dwTargetPinId,
    PBYTE pbTargetData, DWORD cbTargetData, DWORD cRetryCount, PDWORD pcAttemptsRemaining);
// The second parameter is a PIN_SET, whatever its name says.
typedef DWORD(WINAPI* PFN_CARD_DEAUTHENTICATE_EX)(PCARD_DATA pCardData, PIN_SET PinId,
                                                  DWORD dwFlags);
// Property names are UTF-16, like the CP_ and CCP_ constants. The caller supplies pbData of cbData
// bytes and pdwDataLen receives a length.
typedef DWORD(WINAPI* PFN_CARD_GET_CONTAINER_PROPERTY)(PCARD_DATA pCardData, BYTE bContainerIndex,
                                                       LPCWSTR wszProperty, PBYTE pbData,
                                                       DWORD cbData, PDWORD pdwDataLen,
                                                       DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_SET_CONTAINER_PROPERTY)(PCARD_DATA pCardData, BYTE bContainerIndex,
                                                       LPCWSTR wszProperty, PBYTE pbData,
                                                       DWORD cbDataLen, DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_GET_PROPERTY)(PCARD_DATA pCardData, LPCWSTR wszProperty,
                                             PBYTE pbData, DWORD cbData, PDWORD pdwDataLen,
                                             DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_SET_PROPERTY)(PCARD_DATA pCardData, LPCWSTR wszProperty,
                                             PBYTE pbData, DWORD cbDataLen, DWORD dwFlags);
typedef DWORD(WINAPI* PFN_MD_IMPORT_SESSION_KEY)(PCARD_DATA pCardData, LPCWSTR pwszBlobType,
                                                 LPCWSTR pwszAlgId, PCARD_KEY_HANDLE phKey,
                                                 PBYTE pbInput, DWORD cbInput);
typedef DWORD(WINAPI* PFN_MD_ENCRYPT_DATA)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                           LPCWSTR pwszSecureFunction, PBYTE pbInput,
                                           DWORD cbInput, DWORD dwFlags,
                                           PCARD_ENCRYPTED_DATA* ppEncryptedData,
                                           PDWORD pcEncryptedData);
typedef DWORD(WINAPI* PFN_CARD_IMPORT_SESSION_KEY)(PCARD_DATA pCardData, BYTE bContainerIndex,
                                                   LPVOID pPaddingInfo, LPCWSTR pwszBlobType,
                                                   LPCWSTR pwszAlgId, PCARD_KEY_HANDLE phKey,
                                                   PBYTE pbInput, DWORD cbInput, DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_GET_SHARED_KEY_HANDLE)(PCARD_DATA pCardData, PBYTE pbInput,
                                                      DWORD cbInput, PBYTE* ppbOutput,
                                                      PDWORD pcbOutput, PCARD_KEY_HANDLE phKey);
typedef DWORD(WINAPI* PFN_CARD_GET_ALGORITHM_PROPERTY)(PCARD_DATA pCardData, LPCWSTR pwszAlgId,
                                                       LPCWSTR pwszProperty, PBYTE pbData,
                                                       DWORD cbData, PDWORD pdwDataLen,
                                                       DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_GET_KEY_PROPERTY)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                                 LPCWSTR pwszProperty, PBYTE pbData, DWORD cbData,
                                                 PDWORD pdwDataLen, DWORD dwFlags);
typedef DWORD(WINAPI* PFN_CARD_SET_KEY_PROPERTY)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                                 LPCWSTR pwszProperty, PBYTE pbInput,
                                                 DWORD cbInput, DWORD dwFlags);
// Key handles are the pointer-sized CARD_KEY_HANDLE, produced through the PCARD_KEY_HANDLE
// out-parameters of the import entry points.
typedef DWORD(WINAPI* PFN_CARD_DESTROY_KEY)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey);
typedef DWORD(WINAPI* PFN_CARD_PROCESS_ENCRYPTED_DATA)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                                       LPCWSTR pwszSecureFunction,
                                                       PCARD_ENCRYPTED_DATA pEncryptedData,
                                                       DWORD cEncryptedData, PBYTE pbOutput,
                                                       DWORD cbOutput, PDWORD pdwOutputLen,
                                                       DWORD dwFlags);

// ---------------------------------------------------------------------------------
// CARD_DATA
// ---------------------------------------------------------------------------------
struct CARD_DATA {
  // Filled by the host before CardAcquireContext.
  DWORD dwVersion;  // requested; the module writes back the version it serves
  // cbAtr gives the number of bytes at pbAtr. On 64-bit targets the DWORD before and after pbAtr
  // each carry 4 bytes of padding.
  PBYTE pbAtr;
  DWORD cbAtr;
  LPWSTR pwszCardName;
  // These three allocation callbacks precede the cache callbacks; the fuzz harness calls
  // pfnCspFree on blocks the module returned.
  PFN_CSP_ALLOC pfnCspAlloc;
  PFN_CSP_REALLOC pfnCspReAlloc;
  PFN_CSP_FREE pfnCspFree;
  PFN_CSP_CACHE_ADD_FILE pfnCspCacheAddFile;
  PFN_CSP_CACHE_LOOKUP_FILE pfnCspCacheLookupFile;
  PFN_CSP_CACHE_DELETE_FILE pfnCspCacheDeleteFile;
  // Handed back by the module as the first argument to each of the three cache callbacks above.
  PVOID pvCacheContext;
  PFN_CSP_PAD_DATA pfnCspPadData;
  SCARDCONTEXT hSCardCtx;
  SCARDHANDLE hScard;
  // The module's own per-context state.
  PVOID pvVendorSpecific;
  // Written by the module (version 4 layout).
  PFN_CARD_DELETE_CONTEXT pfnCardDeleteContext;
  PFN_CARD_QUERY_CAPABILITIES pfnCardQueryCapabilities;
  PFN_CARD_DELETE_CONTAINER pfnCardDeleteContainer;
  PFN_CARD_CREATE_CONTAINER pfnCardCreateContainer;
  PFN_CARD_GET_CONTAINER_INFO pfnCardGetContainerInfo;
  PFN_CARD_AUTHENTICATE_PIN pfnCardAuthenticatePin;
  PFN_CARD_GET_CHALLENGE pfnCardGetChallenge;
  PFN_CARD_AUTHENTICATE_CHALLENGE pfnCardAuthenticateChallenge;
  PFN_CARD_UNBLOCK_PIN pfnCardUnblockPin;
  PFN_CARD_CHANGE_AUTHENTICATOR pfnCardChangeAuthenticator;
  PFN_CARD_DEAUTHENTICATE pfnCardDeauthenticate;
  PFN_CARD_CREATE_DIRECTORY pfnCardCreateDirectory;
  PFN_CARD_DELETE_DIRECTORY pfnCardDeleteDirectory;
  // Two empty slots that keep pfnCardCreateFile at 120 on 32-bit targets and 240 on 64-bit ones;
  // removing them would shift every later entry point.
  LPVOID pvUnused3;
  LPVOID pvUnused4;
  PFN_CARD_CREATE_FILE pfnCardCreateFile;
  PFN_CARD_READ_FILE pfnCardReadFile;
  PFN_CARD_WRITE_FILE pfnCardWriteFile;
  PFN_CARD_DELETE_FILE pfnCardDeleteFile;
  PFN_CARD_ENUM_FILES pfnCardEnumFiles;
  PFN_CARD_GET_FILE_INFO pfnCardGetFileInfo;
  PFN_CARD_QUERY_FREE_SPACE pfnCardQueryFreeSpace;
  PFN_CARD_QUERY_KEY_SIZES pfnCardQueryKeySizes;
  PFN_CARD_SIGN_DATA pfnCardSignData;
  PFN_CARD_RSA_DECRYPT pfnCardRSADecrypt;
  PFN_CARD_CONSTRUCT_DH_AGREEMENT pfnCardConstructDHAgreement;
  // Version 5.
  PFN_CARD_DERIVE_KEY pfnCardDeriveKey;
  PFN_CARD_DESTROY_DH_AGREEMENT pfnCardDestroyDHAgreement;
  PFN_CSP_GET_DH_AGREEMENT pfnCspGetDHAgreement;  // host's
  // Version 6.
  PFN_CARD_GET_CHALLENGE_EX pfnCardGetChallengeEx;
  PFN_CARD_AUTHENTICATE_EX pfnCardAuthenticateEx;
  PFN_CARD_CHANGE_AUTHENTICATOR_EX pfnCardChangeAuthenticatorEx;
  PFN_CARD_DEAUTHENTICATE_EX pfnCardDeauthenticateEx;
  PFN_CARD_GET_CONTAINER_PROPERTY pfnCardGetContainerProperty;
  PFN_CARD_SET_CONTAINER_PROPERTY pfnCardSetContainerProperty;
  PFN_CARD_GET_PROPERTY pfnCardGetProperty;
  PFN_CARD_SET_PROPERTY pfnCardSetProperty;
  // Version 7.
  PFN_CSP_UNPAD_DATA pfnCspUnpadData;  // host's
  PFN_MD_IMPORT_SESSION_KEY pfnMDImportSessionKey;
  PFN_MD_ENCRYPT_DATA pfnMDEncryptData;
  PFN_CARD_IMPORT_SESSION_KEY pfnCardImportSessionKey;
  PFN_CARD_GET_SHARED_KEY_HANDLE pfnCardGetSharedKeyHandle;
  PFN_CARD_GET_ALGORITHM_PROPERTY pfnCardGetAlgorithmProperty;
  PFN_CARD_GET_KEY_PROPERTY pfnCardGetKeyProperty;
  PFN_CARD_SET_KEY_PROPERTY pfnCardSetKeyProperty;
  PFN_CARD_DESTROY_KEY pfnCardDestroyKey;
  PFN_CARD_PROCESS_ENCRYPTED_DATA pfnCardProcessEncryptedData;
  // The last field: 248 plus 4 gives 252, and 496 plus 8 gives 504, the sizes asserted below.
  PFN_CARD_CREATE_CONTAINER_EX pfnCardCreateContainerEx;
};

// The library's one export.
extern "C" ZORVO_EXPORT DWORD WINAPI CardAcquireContext(PCARD_DATA pCardData, DWORD dwFlags);

// ---------------------------------------------------------------------------------
// Layout checks against the published offsets
// ---------------------------------------------------------------------------------
static_assert(sizeof(DWORD) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4 && sizeof(WORD) == 2 &&
                  sizeof(WCHAR) == 2 && sizeof(ALG_ID) == 4,
              "base type sizes");
// Enumerations sit inside structures such as PIN_INFO and CARD_FILE_INFO, so a narrower enum would
// move dwFlags off 32 and cbFileSize-based sizes off 12.
static_assert(sizeof(SECRET_TYPE) == 4 && sizeof(CARD_FILE_ACCESS_CONDITION) == 4,
              "enumerations are 4 bytes");
// SCARDHANDLE comes from the SDK on Windows and from ULONG_PTR here, so this check holds on both
// sides.
static_assert(sizeof(ULONG_PTR) == sizeof(void*) && sizeof(SCARDHANDLE) == sizeof(void*),
              "handles are pointer-sized");
// These structures hold only DWORD, enum, BYTE and WORD fields, so each has one size on every
// target and is checked once.
static_assert(sizeof(CARD_CAPABILITIES) == 12 && sizeof(PIN_CACHE_POLICY) == 12 &&
                  sizeof(PIN_INFO) == 36 && offsetof(PIN_INFO, dwFlags) == 32 &&
                  sizeof(CARD_FILE_INFO) == 12 && sizeof(CARD_FREE_SPACE_INFO) == 16 &&
                  sizeof(CARD_KEY_SIZES) == 20 && sizeof(CONTAINER_MAP_RECORD) == 86 &&
                  offsetof(CONTAINER_MAP_RECORD, wSigKeySizeBits) == 82 &&
                  sizeof(CARD_CACHE_FILE_FORMAT) == 6 && sizeof(CARD_IMPORT_KEYPAIR) == 24 &&
                  sizeof(CARD_CHANGE_AUTHENTICATOR) == 28 &&
                  sizeof(CARD_CHANGE_AUTHENTICATOR_RESPONSE) == 8 &&
                  sizeof(CARD_AUTHENTICATE) == 16 && sizeof(CARD_AUTHENTICATE_RESPONSE) == 12 &&
                  sizeof(PUBLICKEYSTRUC) == 8 && sizeof(RSAPUBKEY) == 12 &&
                  sizeof(BCRYPT_ECCKEY_BLOB) == 8,
              "fixed-size structures");

// Expands to a static_assert whose message is "CARD_DATA." followed by the stringized field name,
// so a moved field fails the build and names itself. It is undefined again at the end.
#define ZORVO_CHECK_FIELD(field, offset) \
  static_assert(offsetof(CARD_DATA, field) == (offset), "CARD_DATA." #field)

#if UINTPTR_MAX == 0xFFFFFFFFu
// 63 fields, each 4 bytes on a 32-bit target: 63 × 4 = 252.
static_assert(sizeof(CARD_DATA) == 252, "CARD_DATA is 252 bytes on 32-bit targets");
// Pointers are 4 bytes here, so padding appears only after a lone BYTE, as after bContainerIndex
// in CARD_SIGNING_INFO.
static_assert(sizeof(CONTAINER_INFO) == 24 && offsetof(CONTAINER_INFO, pbKeyExPublicKey) == 20 &&
                  sizeof(CARD_SIGNING_INFO) == 44 && offsetof(CARD_SIGNING_INFO, pbData) == 20 &&
                  offsetof(CARD_SIGNING_INFO, dwPaddingType) == 40 &&
                  sizeof(CARD_RSA_DECRYPT_INFO) == 28 &&
                  offsetof(CARD_RSA_DECRYPT_INFO, dwPaddingType) == 24 &&
                  sizeof(CARD_DH_AGREEMENT_INFO) == 32 &&
                  offsetof(CARD_DH_AGREEMENT_INFO, bSecretAgreementIndex) == 28 &&
                  sizeof(CARD_DERIVE_KEY) == 40 && offsetof(CARD_DERIVE_KEY, hKey) == 36 &&
                  sizeof(CARD_ENCRYPTED_DATA) == 8 && sizeof(BCryptBuffer) == 12 &&
                  sizeof(BCryptBufferDesc) == 12 && sizeof(BCRYPT_OAEP_PADDING_INFO) == 12 &&
                  sizeof(BCRYPT_PSS_PADDING_INFO) == 8,
              "32-bit structure layout");
// Every slot follows 4 bytes after the one before, whether DWORD or pointer.
ZORVO_CHECK_FIELD(dwVersion, 0);
ZORVO_CHECK_FIELD(pbAtr, 4);
ZORVO_CHECK_FIELD(cbAtr, 8);
ZORVO_CHECK_FIELD(pwszCardName, 12);
ZORVO_CHECK_FIELD(pfnCspAlloc, 16);
ZORVO_CHECK_FIELD(pfnCspReAlloc, 20);
ZORVO_CHECK_FIELD(pfnCspFree, 24);
ZORVO_CHECK_FIELD(pfnCspCacheAddFile, 28);
ZORVO_CHECK_FIELD(pfnCspCacheLookupFile, 32);
ZORVO_CHECK_FIELD(pfnCspCacheDeleteFile, 36);
ZORVO_CHECK_FIELD(pvCacheContext, 40);
ZORVO_CHECK_FIELD(pfnCspPadData, 44);
ZORVO_CHECK_FIELD(hSCardCtx, 48);
ZORVO_CHECK_FIELD(hScard, 52);
// pvVendorSpecific, the module's state, sits between the host's fields and the module's function
// table.
ZORVO_CHECK_FIELD(pvVendorSpecific, 56);
ZORVO_CHECK_FIELD(pfnCardDeleteContext, 60);
ZORVO_CHECK_FIELD(pfnCardQueryCapabilities, 64);
ZORVO_CHECK_FIELD(pfnCardDeleteContainer, 68);
ZORVO_CHECK_FIELD(pfnCardCreateContainer, 72);
ZORVO_CHECK_FIELD(pfnCardGetContainerInfo, 76);
ZORVO_CHECK_FIELD(pfnCardAuthenticatePin, 80);
ZORVO_CHECK_FIELD(pfnCardGetChallenge, 84);
ZORVO_CHECK_FIELD(pfnCardAuthenticateChallenge, 88);
ZORVO_CHECK_FIELD(pfnCardUnblockPin, 92);
ZORVO_CHECK_FIELD(pfnCardChangeAuthenticator, 96);
ZORVO_CHECK_FIELD(pfnCardDeauthenticate, 100);
ZORVO_CHECK_FIELD(pfnCardCreateDirectory, 104);
ZORVO_CHECK_FIELD(pfnCardDeleteDirectory, 108);
// The unused slots at 112 and 116 still take their place in the sequence.
ZORVO_CHECK_FIELD(pvUnused3, 112);
ZORVO_CHECK_FIELD(pvUnused4, 116);
ZORVO_CHECK_FIELD(pfnCardCreateFile, 120);
ZORVO_CHECK_FIELD(pfnCardReadFile, 124);
ZORVO_CHECK_FIELD(pfnCardWriteFile, 128);
ZORVO_CHECK_FIELD(pfnCardDeleteFile, 132);
ZORVO_CHECK_FIELD(pfnCardEnumFiles, 136);
ZORVO_CHECK_FIELD(pfnCardGetFileInfo, 140);
ZORVO_CHECK_FIELD(pfnCardQueryFreeSpace, 144);
ZORVO_CHECK_FIELD(pfnCardQueryKeySizes, 148);
ZORVO_CHECK_FIELD(pfnCardSignData, 152);
ZORVO_CHECK_FIELD(pfnCardRSADecrypt, 156);
ZORVO_CHECK_FIELD(pfnCardConstructDHAgreement, 160);
// pfnCardDeriveKey is the first version-5 field.
ZORVO_CHECK_FIELD(pfnCardDeriveKey, 164);
ZORVO_CHECK_FIELD(pfnCardDestroyDHAgreement, 168);
ZORVO_CHECK_FIELD(pfnCspGetDHAgreement, 172);
ZORVO_CHECK_FIELD(pfnCardGetChallengeEx, 176);
ZORVO_CHECK_FIELD(pfnCardAuthenticateEx, 180);
ZORVO_CHECK_FIELD(pfnCardChangeAuthenticatorEx, 184);
ZORVO_CHECK_FIELD(pfnCardDeauthenticateEx, 188);
ZORVO_CHECK_FIELD(pfnCardGetContainerProperty, 192);
ZORVO_CHECK_FIELD(pfnCardSetContainerProperty, 196);
ZORVO_CHECK_FIELD(pfnCardGetProperty, 200);
ZORVO_CHECK_FIELD(pfnCardSetProperty, 204);
// pfnCspUnpadData is the first version-7 field.
ZORVO_CHECK_FIELD(pfnCspUnpadData, 208);
ZORVO_CHECK_FIELD(pfnMDImportSessionKey, 212);
ZORVO_CHECK_FIELD(pfnMDEncryptData, 216);
ZORVO_CHECK_FIELD(pfnCardImportSessionKey, 220);
ZORVO_CHECK_FIELD(pfnCardGetSharedKeyHandle, 224);
ZORVO_CHECK_FIELD(pfnCardGetAlgorithmProperty, 228);
ZORVO_CHECK_FIELD(pfnCardGetKeyProperty, 232);
ZORVO_CHECK_FIELD(pfnCardSetKeyProperty, 236);
ZORVO_CHECK_FIELD(pfnCardDestroyKey, 240);
ZORVO_CHECK_FIELD(pfnCardProcessEncryptedData, 244);
ZORVO_CHECK_FIELD(pfnCardCreateContainerEx, 248);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The same 63 fields at 8 bytes each: the DWORDs dwVersion and cbAtr each take an 8-byte slot
// because a pointer follows, so 63 × 8 = 504.
static_assert(sizeof(CARD_DATA) == 504, "CARD_DATA is 504 bytes on 64-bit targets");
// On 64-bit targets a DWORD followed by a pointer leaves 4 bytes of padding, which is why each of
// these sizes is more than double its 32-bit counterpart.
static_assert(sizeof(CONTAINER_INFO) == 40 && offsetof(CONTAINER_INFO, pbKeyExPublicKey) == 32 &&
                  sizeof(CARD_SIGNING_INFO) == 72 && offsetof(CARD_SIGNING_INFO, pbData) == 24 &&
                  offsetof(CARD_SIGNING_INFO, dwPaddingType) == 64 &&
                  sizeof(CARD_RSA_DECRYPT_INFO) == 48 &&
                  offsetof(CARD_RSA_DECRYPT_INFO, dwPaddingType) == 40 &&
                  sizeof(CARD_DH_AGREEMENT_INFO) == 40 &&
                  offsetof(CARD_DH_AGREEMENT_INFO, bSecretAgreementIndex) == 36 &&
                  sizeof(CARD_DERIVE_KEY) == 72 && offsetof(CARD_DERIVE_KEY, hKey) == 64 &&
                  sizeof(CARD_ENCRYPTED_DATA) == 16 && sizeof(BCryptBuffer) == 16 &&
                  sizeof(BCryptBufferDesc) == 16 && sizeof(BCRYPT_OAEP_PADDING_INFO) == 24 &&
                  sizeof(BCRYPT_PSS_PADDING_INFO) == 16,
              "64-bit structure layout");
ZORVO_CHECK_FIELD(dwVersion, 0);
// pbAtr sits at 8, not 4: the pointer is aligned to 8 after the 4-byte dwVersion.
ZORVO_CHECK_FIELD(pbAtr, 8);
ZORVO_CHECK_FIELD(cbAtr, 16);
// cbAtr at 16 is padded again before the pointer, so pwszCardName sits at 24, and from here on
// every slot is 8 bytes apart.
ZORVO_CHECK_FIELD(pwszCardName, 24);
ZORVO_CHECK_FIELD(pfnCspAlloc, 32);
ZORVO_CHECK_FIELD(pfnCspReAlloc, 40);
ZORVO_CHECK_FIELD(pfnCspFree, 48);
ZORVO_CHECK_FIELD(pfnCspCacheAddFile, 56);
ZORVO_CHECK_FIELD(pfnCspCacheLookupFile, 64);
ZORVO_CHECK_FIELD(pfnCspCacheDeleteFile, 72);
ZORVO_CHECK_FIELD(pvCacheContext, 80);
ZORVO_CHECK_FIELD(pfnCspPadData, 88);
ZORVO_CHECK_FIELD(hSCardCtx, 96);
ZORVO_CHECK_FIELD(hScard, 104);
ZORVO_CHECK_FIELD(pvVendorSpecific, 112);
ZORVO_CHECK_FIELD(pfnCardDeleteContext, 120);
ZORVO_CHECK_FIELD(pfnCardQueryCapabilities, 128);
ZORVO_CHECK_FIELD(pfnCardDeleteContainer, 136);
ZORVO_CHECK_FIELD(pfnCardCreateContainer, 144);
ZORVO_CHECK_FIELD(pfnCardGetContainerInfo, 152);
ZORVO_CHECK_FIELD(pfnCardAuthenticatePin, 160);
ZORVO_CHECK_FIELD(pfnCardGetChallenge, 168);
ZORVO_CHECK_FIELD(pfnCardAuthenticateChallenge, 176);
ZORVO_CHECK_FIELD(pfnCardUnblockPin, 184);
ZORVO_CHECK_FIELD(pfnCardChangeAuthenticator, 192);
ZORVO_CHECK_FIELD(pfnCardDeauthenticate, 200);
ZORVO_CHECK_FIELD(pfnCardCreateDirectory, 208);
ZORVO_CHECK_FIELD(pfnCardDeleteDirectory, 216);
// The unused slots still take 8 bytes each, at 224 and 232.
ZORVO_CHECK_FIELD(pvUnused3, 224);
ZORVO_CHECK_FIELD(pvUnused4, 232);
ZORVO_CHECK_FIELD(pfnCardCreateFile, 240);
ZORVO_CHECK_FIELD(pfnCardReadFile, 248);
ZORVO_CHECK_FIELD(pfnCardWriteFile, 256);
ZORVO_CHECK_FIELD(pfnCardDeleteFile, 264);
ZORVO_CHECK_FIELD(pfnCardEnumFiles, 272);
ZORVO_CHECK_FIELD(pfnCardGetFileInfo, 280);
ZORVO_CHECK_FIELD(pfnCardQueryFreeSpace, 288);
ZORVO_CHECK_FIELD(pfnCardQueryKeySizes, 296);
ZORVO_CHECK_FIELD(pfnCardSignData, 304);
ZORVO_CHECK_FIELD(pfnCardRSADecrypt, 312);
ZORVO_CHECK_FIELD(pfnCardConstructDHAgreement, 320);
// The version-5 fields start here, at 328.
ZORVO_CHECK_FIELD(pfnCardDeriveKey, 328);
ZORVO_CHECK_FIELD(pfnCardDestroyDHAgreement, 336);
ZORVO_CHECK_FIELD(pfnCspGetDHAgreement, 344);
ZORVO_CHECK_FIELD(pfnCardGetChallengeEx, 352);
ZORVO_CHECK_FIELD(pfnCardAuthenticateEx, 360);
ZORVO_CHECK_FIELD(pfnCardChangeAuthenticatorEx, 368);
ZORVO_CHECK_FIELD(pfnCardDeauthenticateEx, 376);
ZORVO_CHECK_FIELD(pfnCardGetContainerProperty, 384);
ZORVO_CHECK_FIELD(pfnCardSetContainerProperty, 392);
ZORVO_CHECK_FIELD(pfnCardGetProperty, 400);
ZORVO_CHECK_FIELD(pfnCardSetProperty, 408);
// The version-7 fields start here, at 416.
ZORVO_CHECK_FIELD(pfnCspUnpadData, 416);
ZORVO_CHECK_FIELD(pfnMDImportSessionKey, 424);
ZORVO_CHECK_FIELD(pfnMDEncryptData, 432);
ZORVO_CHECK_FIELD(pfnCardImportSessionKey, 440);
ZORVO_CHECK_FIELD(pfnCardGetSharedKeyHandle, 448);
ZORVO_CHECK_FIELD(pfnCardGetAlgorithmProperty, 456);
ZORVO_CHECK_FIELD(pfnCardGetKeyProperty, 464);
ZORVO_CHECK_FIELD(pfnCardSetKeyProperty, 472);
ZORVO_CHECK_FIELD(pfnCardDestroyKey, 480);
ZORVO_CHECK_FIELD(pfnCardProcessEncryptedData, 488);
// The last field, ending at 504.
ZORVO_CHECK_FIELD(pfnCardCreateContainerEx, 496);
#else
#error "unsupported pointer size"
#endif

#undef ZORVO_CHECK_FIELD
