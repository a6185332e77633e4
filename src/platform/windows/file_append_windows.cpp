#include <share.h>

#include "platform/file_append.h"

namespace zorvo::platform {

// Shared for reading and writing, so other processes logging to the same file and
// readers of the log are not locked out.
std::FILE* OpenAppend(const char* path) { return _fsopen(path, "a", _SH_DENYNO); }

}  // namespace zorvo::platform
