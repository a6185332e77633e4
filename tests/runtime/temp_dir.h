/*
 * Gives each test a directory of its own, created with a unique name under the system temp path by
 * mkdtemp and deleted recursively by the destructor; File joins a name onto it. ReadFile and
 * WriteFile move whole files in binary mode.
 */
#pragma once
// A scratch directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

namespace zorvo::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of the
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvo-rt-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  // Opening without append replaces any earlier content.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace zorvo::testing
