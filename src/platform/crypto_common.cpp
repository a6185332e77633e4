// What crypto.h answers the same on every platform.
#include "platform/crypto.h"

namespace zorvo::platform {

size_t HashSize(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1: return 20;
    case HashAlgorithm::kSha256: return 32;
    case HashAlgorithm::kSha384: return 48;
    case HashAlgorithm::kSha512: return 64;
  }
  return 0;
}

}  // namespace zorvo::platform
