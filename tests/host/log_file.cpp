/*
 * Temporary files for tests. LogFile gives a unique empty path for the library to log into and
 * reads the lines back with the bracketed prefix removed. ConfigFile writes the given content to
 * its own unique path. Both delete their file on destruction.
 */
#include "host/log_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zorvo::testhost {

namespace {
// mkstemp creates the file and fills in the XXXXXX in place; the descriptor is closed at once
// because only the path is needed.
std::string TempPath(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}
}  // namespace

LogFile::LogFile() : path_(TempPath("zorvo-log")) {}

LogFile::~LogFile() { std::remove(path_.c_str()); }

std::vector<std::string> LogFile::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    // "[d.m.yyyy hh:mm:ss:mmmm][tid]message"
    size_t first = line.find(']');
    // Keeps everything after the second ']', so "[a][b]ready" gives "ready"; a line with fewer
    // than two closing brackets is kept whole.
    size_t second = first == std::string::npos ? first : line.find(']', first + 1);
    lines.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  return lines;
}

bool LogFile::HasLine(const std::string& wanted) const {
  // Each check rereads the whole file, so it sees lines written since the previous call.
  for (const std::string& line : Lines()) {
    if (line == wanted) return true;
  }
  return false;
}

bool LogFile::Mentions(const std::string& part) const {
  for (const std::string& line : Lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// The temporary stream opens with trunc, which empties the file, and closes at the end of the
// statement.
void LogFile::Clear() const { std::ofstream(path_, std::ios::trunc); }

ConfigFile::ConfigFile(const std::string& content) : path_(TempPath("zorvo-config")) {
  std::ofstream(path_) << content;
}

ConfigFile::~ConfigFile() { std::remove(path_.c_str()); }

}  // namespace zorvo::testhost
