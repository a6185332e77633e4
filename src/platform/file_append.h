#pragma once
// Log file output: a file opened for appending, written through C stdio and closed
// after each entry. No heap of ours (the C library's own buffers only).
#include <cstdio>

namespace zorvo::platform {

// Opens (creating if needed) `path` for appending, shared with other writers and not
// inherited by child processes. Null when it cannot be opened.
std::FILE* OpenAppend(const char* path);

}  // namespace zorvo::platform
