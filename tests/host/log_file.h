#pragma once
// A fresh log file for one test: its path goes into the LogFile setting, its lines
// come back without the "[date time][thread]" prefix.
#include <string>
#include <vector>

namespace zorvo::testhost {

class LogFile {
 public:
  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::string> Lines() const;
  // Whether a line equals `line` exactly / contains `part`.
  bool HasLine(const std::string& line) const;
  bool Mentions(const std::string& part) const;
  void Clear() const;

 private:
  std::string path_;
};

// A configuration file for the shared object (ZORVODRV_CONFIG), removed again.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& content);
  ~ConfigFile();
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zorvo::testhost
