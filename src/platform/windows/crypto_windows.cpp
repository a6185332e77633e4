// Digests through CryptoAPI verify-only contexts; HMAC and random bytes through CNG.
#include <windows.h>
#include <wincrypt.h>
#include <bcrypt.h>

#include <climits>

#include "platform/crypto.h"

namespace zorvo::platform {
namespace {

// Names the CryptoAPI provider and its type, plus the ALG_ID to create a hash with.
struct Provider {
  const char* name;
  DWORD type;
  ALG_ID alg;
};

// SHA-1 uses the RSA_FULL provider, and the SHA-2 family uses the AES provider type. A value
// outside the enum yields a null name and zero type and algorithm.
Provider ProviderFor(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1:
      return {"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, CALG_SHA1};
    case HashAlgorithm::kSha256:
      return {"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, CALG_SHA_256};
    case HashAlgorithm::kSha384:
      return {"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, CALG_SHA_384};
    case HashAlgorithm::kSha512:
      return {"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, CALG_SHA_512};
  }
  return {nullptr, 0, 0};
}

// Gives the CNG algorithm identifier for each hash, or null for a value outside the enum.
const wchar_t* CngName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1: return BCRYPT_SHA1_ALGORITHM;
    case HashAlgorithm::kSha256: return BCRYPT_SHA256_ALGORITHM;
    case HashAlgorithm::kSha384: return BCRYPT_SHA384_ALGORITHM;
    case HashAlgorithm::kSha512: return BCRYPT_SHA512_ALGORITHM;
  }
  return nullptr;
}

// Overwrites step and code on every call and always returns false, so callers can write `return
// Fail(...)`.
bool Fail(CryptoError* error, const char* step, uint32_t code) {
  if (error != nullptr) {
    error->step = step;
    error->code = code;
  }
  return false;
}

// Records only the first cleanup failure and leaves step and code alone, so the primary error
// survives later cleanup errors.
void CleanupFailed(CryptoError* error, const char* step) {
  if (error != nullptr && error->cleanupStep == nullptr) {
    error->cleanupStep = step;
    error->cleanupCode = GetLastError();
  }
}

}  // namespace

// Acquires a verify-only context, creates the hash, feeds the data, checks the size and reads the
// value. It then destroys the hash and releases the context on every path that opened them; `out`
// must hold HashSize(algorithm) bytes.
bool Hash(HashAlgorithm algorithm, const uint8_t* data, size_t size, uint8_t* out,
          CryptoError* error) {
  Provider provider = ProviderFor(algorithm);
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextA(&prov, nullptr, provider.name, provider.type, CRYPT_VERIFYCONTEXT)) {
    return Fail(error, "CryptAcquireContext", GetLastError());
  }
  bool ok = false;
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(prov, provider.alg, 0, 0, &hash)) {
    Fail(error, "CryptCreateHash", GetLastError());
  } else {
    DWORD hashSize = 0;
    DWORD sizeLength = sizeof hashSize;
    // This is also the capacity passed for HP_HASHVAL; checking it against HP_HASHSIZE first means
    // the value read fills `out` exactly.
    DWORD valueLength = static_cast<DWORD>(HashSize(algorithm));
    // CryptHashData takes a DWORD length, so inputs over 4 GiB are rejected instead of truncated.
    if (size > 0xFFFFFFFFu || !CryptHashData(hash, data, static_cast<DWORD>(size), 0)) {
      Fail(error, "CryptHashData", GetLastError());
    } else if (!CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize),
                                  &sizeLength, 0) ||
               hashSize != valueLength ||
               !CryptGetHashParam(hash, HP_HASHVAL, out, &valueLength, 0)) {
      Fail(error, "CryptGetHashParam", GetLastError());
    } else {
      ok = true;
    }
    // A failed destroy is recorded as cleanup only; it does not change `ok`.
    if (!CryptDestroyHash(hash)) CleanupFailed(error, "CryptDestroyHash");
  }
  if (!CryptReleaseContext(prov, 0)) CleanupFailed(error, "CryptReleaseContext");
  return ok;
}

// Opens a CNG provider in HMAC mode, checks its hash length against HashSize, creates a keyed
// hash, feeds the data and finishes into `out`.
bool Hmac(HashAlgorithm algorithm, const uint8_t* key, size_t keySize, const uint8_t* data,
          size_t size, uint8_t* out, CryptoError* error) {
  // CNG lengths are ULONG, so an oversized key or data is reported as BCryptHashData with code 0,
  // before any handle is opened.
  if (keySize > ULONG_MAX || size > ULONG_MAX) return Fail(error, "BCryptHashData", 0);
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&alg, CngName(algorithm), nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!BCRYPT_SUCCESS(status)) {
    return Fail(error, "BCryptOpenAlgorithmProvider", static_cast<uint32_t>(status));
  }
  bool ok = false;
  DWORD hashLength = 0;
  ULONG got = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&hashLength),
                             sizeof hashLength, &got, 0);
  // On a length mismatch the status is still success, so the recorded code is 0.
  if (!BCRYPT_SUCCESS(status) || hashLength != HashSize(algorithm)) {
    Fail(error, "BCryptGetProperty", static_cast<uint32_t>(status));
  } else if (!BCRYPT_SUCCESS(status = BCryptCreateHash(alg, &hash, nullptr, 0,
                                                       const_cast<PUCHAR>(key),
                                                       static_cast<ULONG>(keySize), 0))) {
    Fail(error, "BCryptCreateHash", static_cast<uint32_t>(status));
  } else {
    if (!BCRYPT_SUCCESS(status = BCryptHashData(hash, const_cast<PUCHAR>(data),
                                                static_cast<ULONG>(size), 0))) {
      Fail(error, "BCryptHashData", static_cast<uint32_t>(status));
    } else if (!BCRYPT_SUCCESS(status = BCryptFinishHash(hash, out, hashLength, 0))) {
      Fail(error, "BCryptFinishHash", static_cast<uint32_t>(status));
    } else {
      ok = true;
    }
    // Reached only when BCryptCreateHash succeeded, so the handle is valid here.
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

// BCryptGenRandom takes a ULONG count, so the buffer is filled in pieces. Size 0 returns true
// without a call, and after a failure the earlier pieces stay written.
bool RandomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
    ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += piece;
    size -= piece;
  }
  return true;
}

}  // namespace zorvo::platform
