#pragma once
// Digests, HMAC and random bytes for the upper layers. A failing step is logged as
// "<step> failed: %x" with the system's error code and the result is false.
#include <cstddef>
#include <cstdint>

#include "platform/crypto.h"
#include "runtime/bytes.h"

namespace zorvo {

using platform::HashAlgorithm;

bool Sha1Digest(ByteView data, Bytes& out);
bool Sha256Digest(ByteView data, Bytes& out);
bool HashDigest(HashAlgorithm algorithm, ByteView data, Bytes& out);
bool HmacDigest(HashAlgorithm algorithm, ByteView key, ByteView data, Bytes& out);
bool RandomBytes(uint8_t* out, size_t size);

}  // namespace zorvo
