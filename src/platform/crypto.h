#pragma once
// Digests, HMAC and random bytes from the platform's crypto provider (OpenSSL libcrypto
// on Linux, CryptoAPI and CNG on Windows).
#include <cstddef>
#include <cstdint>

namespace zorvo::platform {

enum class HashAlgorithm { kSha1, kSha256, kSha384, kSha512 };

inline constexpr size_t kMaxHashSize = 64;
size_t HashSize(HashAlgorithm algorithm);

// What failed, for the caller's log line ("<step> failed: %x"). A failing clean-up
// is reported in cleanupStep without changing the result.
struct CryptoError {
  const char* step = nullptr;
  uint32_t code = 0;
  const char* cleanupStep = nullptr;
  uint32_t cleanupCode = 0;
};

// `out` receives HashSize(algorithm) bytes.
bool Hash(HashAlgorithm algorithm, const uint8_t* data, size_t size, uint8_t* out,
          CryptoError* error = nullptr);
bool Hmac(HashAlgorithm algorithm, const uint8_t* key, size_t keySize, const uint8_t* data,
          size_t size, uint8_t* out, CryptoError* error = nullptr);

// Fills `out` from the system's preferred random generator.
bool RandomBytes(uint8_t* out, size_t size);

}  // namespace zorvo::platform
