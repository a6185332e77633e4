#pragma once
// The profiles' fixed keys and certificates (sim/profiles/data), compiled in.
#include <cstddef>

namespace zorvo::sim::embedded {

struct File {
  const char* name;
  const unsigned char* data;
  size_t size;
};

extern const File kFiles[];
extern const size_t kFileCount;

}  // namespace zorvo::sim::embedded
