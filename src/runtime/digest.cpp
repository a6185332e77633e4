/*
 * Wraps the platform hash, HMAC and random-number calls in helpers that return Bytes. Each digest
 * is computed into a stack buffer of kMaxHashSize bytes. Finish then logs any failing step and
 * copies HashSize(algorithm) bytes out only on success, so `out` keeps its old contents on
 * failure.
 */
#include "runtime/digest.h"

#include "runtime/log.h"

namespace zorvo {
namespace {

bool Finish(bool ok, const platform::CryptoError& error, size_t size, const uint8_t* value,
            Bytes& out) {
  if (!ok && error.step != nullptr) Log("%s failed: %x", error.step, error.code);
  // A failing cleanup step is logged even when the main step succeeded, and it does not change the
  // result.
  if (error.cleanupStep != nullptr) Log("%s failed: %x", error.cleanupStep, error.cleanupCode);
  if (!ok) return false;
  out.assign(value, value + size);
  return true;
}

}  // namespace

bool HashDigest(HashAlgorithm algorithm, ByteView data, Bytes& out) {
  uint8_t value[platform::kMaxHashSize];
  platform::CryptoError error;
  bool ok = platform::Hash(algorithm, data.data(), data.size(), value, &error);
  return Finish(ok, error, platform::HashSize(algorithm), value, out);
}

bool Sha1Digest(ByteView data, Bytes& out) { return HashDigest(HashAlgorithm::kSha1, data, out); }

bool Sha256Digest(ByteView data, Bytes& out) {
  return HashDigest(HashAlgorithm::kSha256, data, out);
}

bool HmacDigest(HashAlgorithm algorithm, ByteView key, ByteView data, Bytes& out) {
  uint8_t value[platform::kMaxHashSize];
  platform::CryptoError error;
  bool ok = platform::Hmac(algorithm, key.data(), key.size(), data.data(), data.size(), value,
                           &error);
  return Finish(ok, error, platform::HashSize(algorithm), value, out);
}

bool RandomBytes(uint8_t* out, size_t size) {
  // A null buffer with size 0 is still passed on to the platform call.
  if (out == nullptr && size != 0) return false;
  return platform::RandomBytes(out, size);
}

}  // namespace zorvo
