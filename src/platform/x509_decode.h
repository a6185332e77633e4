#pragma once
// What both platform certificate decoders do alike (x509_common.cpp).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/x509.h"

namespace zorvo::platform {

// Clears `out` and `error`; false (kInvalidArgument) unless `der` holds 1 to
// `maxSize` bytes, `maxSize` being what the platform decoder can take.
bool StartDecode(const uint8_t* der, size_t size, size_t maxSize, X509Data& out, X509Error* error);

// Records `what`, leaves `out` empty; always false.
bool DecodeFailed(X509Error* error, X509Error what, X509Data& out);

// rsadsi and rsaEncryption: the key algorithms decoded as RSA keys.
bool IsRsaKeyOid(const std::string& oid);

}  // namespace zorvo::platform
