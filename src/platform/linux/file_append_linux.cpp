#include "platform/file_append.h"

namespace zorvo::platform {

// "e": close-on-exec, so host child processes do not inherit the log file.
std::FILE* OpenAppend(const char* path) { return std::fopen(path, "ae"); }

}  // namespace zorvo::platform
