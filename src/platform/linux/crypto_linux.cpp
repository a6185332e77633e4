/*
 * Backs the platform hash, HMAC and random-byte calls with OpenSSL libcrypto. Md maps the
 * algorithm enum to an EVP digest for Hash and Hmac, and both check the length OpenSSL produced
 * against HashSize. A failure returns false and, when an error record is passed, fills in the
 * failing step name and the oldest queued OpenSSL error code through Fail.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.h"

namespace zorvo::platform {
namespace {

const EVP_MD* Md(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1: return EVP_sha1();
    case HashAlgorithm::kSha256: return EVP_sha256();
    case HashAlgorithm::kSha384: return EVP_sha384();
    case HashAlgorithm::kSha512: return EVP_sha512();
  }
  return nullptr;
}

bool Fail(CryptoError* error, const char* step) {
  if (error != nullptr) {
    error->step = step;
    // ERR_get_error pops the oldest entry from this thread's OpenSSL error queue; it gives 0 when
    // the queue is empty, as after a length mismatch.
    error->code = static_cast<uint32_t>(ERR_get_error());
  }
  return false;
}

}  // namespace

bool Hash(HashAlgorithm algorithm, const uint8_t* data, size_t size, uint8_t* out,
          CryptoError* error) {
  static const uint8_t kEmpty = 0;
  unsigned int length = 0;
  // A zero-length input is given a pointer to a static byte, so a null `data` with `size` 0 still
  // hands OpenSSL a valid address.
  if (EVP_Digest(size != 0 ? data : &kEmpty, size, out, &length, Md(algorithm), nullptr) != 1) {
    return Fail(error, "EVP_Digest");
  }
  return length == HashSize(algorithm) || Fail(error, "EVP_Digest");
}

bool Hmac(HashAlgorithm algorithm, const uint8_t* key, size_t keySize, const uint8_t* data,
          size_t size, uint8_t* out, CryptoError* error) {
  static const uint8_t kEmpty = 0;
  // HMAC takes the key length as an int, so larger keys are refused before the cast.
  if (keySize > INT_MAX) return Fail(error, "HMAC");
  unsigned int length = 0;
  if (HMAC(Md(algorithm), keySize != 0 ? key : &kEmpty, static_cast<int>(keySize),
           size != 0 ? data : &kEmpty, size, out, &length) == nullptr) {
    return Fail(error, "HMAC");
  }
  return length == HashSize(algorithm) || Fail(error, "HMAC");
}

bool RandomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
    // RAND_bytes takes an int count, so a larger request is filled in INT_MAX-byte pieces.
    int piece = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, piece) != 1) return false;
    out += piece;
    size -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace zorvo::platform
