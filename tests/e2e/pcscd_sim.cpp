/*
 * Brings a private pcscd and card simulator up and down by running the script at
 * ZORVO_PCSCD_SCRIPT with its check, start and stop verbs. Start makes a state folder and picks a
 * free loopback port. It passes both to the script as shell variable assignments built by
 * Environment, then parses the script's NAME=value output for the socket and reader names. Stop is
 * guarded by running_, so a failed Start and the destructor can both call it. Reader and Socket
 * hold values only after a successful Start.
 */
#include "pcscd_sim.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorvo::e2e {
namespace {

// Wraps text in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen); for example, it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// Runs a shell command; its standard output is returned, its exit status kept.
std::string Run(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  int rc = pclose(pipe);
  // A failed pclose and a command ended by a signal both give -1, so only a normal exit yields a
  // status from 0 to 255.
  status = rc >= 0 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

// Binds to port 0 on loopback so the kernel picks an unused port, then reads the port back and
// closes the socket. Any failure returns 0, which Start treats as an error.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// Takes the text after the first "name=" up to the next newline; for example, "ZORVO_READER=vpcd
// 0\n" gives "vpcd 0". With no newline, find returns npos and substr takes the rest. A missing
// name gives an empty string.
std::string Value(const std::string& output, const std::string& name) {
  size_t at = output.find(name + "=");
  if (at == std::string::npos) return {};
  size_t begin = at + name.size() + 1;
  return output.substr(begin, output.find('\n', begin) - begin);
}

}  // namespace

bool PcscdSim::Installed(std::string& reason) {
  int status = 0;
  // The output is discarded; only the script's exit status decides.
  Run(Quote(ZORVO_PCSCD_SCRIPT) + " check 2>&1", status);
  if (status == 0) return true;
  reason = "pcscd or the vpcd reader driver (vsmartcard-vpcd) is not installed";
  return false;
}

std::string PcscdSim::Environment() const {
  // The script stops the daemons itself should this process die without Stop().
  return "ZORVO_SIM_BIN=" + Quote(ZORVO_CARD_SIM) + " ZORVO_VPCD_PORT=" + std::to_string(port_) +
         " ZORVO_PCSCD_DIR=" + Quote(dir_) + " ZORVO_OWNER_PID=" + std::to_string(getpid()) + " ";
}

bool PcscdSim::Start(const std::string& simArgs, std::string& error) {
  char folder[] = "/tmp/zorvo-e2e-XXXXXX";
  // port_ is assigned inside the condition, so a FreePort result of 0 fails Start just as a failed
  // mkdtemp does.
  if (mkdtemp(folder) == nullptr || (port_ = FreePort()) == 0) {
    error = "no state folder or free port";
    return false;
  }
  dir_ = folder;
  int status = 0;
  std::string output = Run(Environment() + "ZORVO_SIM_ARGS=" + Quote(simArgs) + " " +
                               Quote(ZORVO_PCSCD_SCRIPT) + " start 2>&1",
                           status);
  // running_ is set before the result is checked so that the Stop below still runs the script's
  // stop and removes the folder when start fails partway.
  running_ = true;
  socket_ = Value(output, "PCSCLITE_CSOCK_NAME");
  reader_ = Value(output, "ZORVO_READER");
  if (status != 0 || socket_.empty() || reader_.empty()) {
    error = "pcscd-sim.sh start failed:\n" + output;
    Stop();
    return false;
  }
  // Overwrites any existing value so that pcsc-lite in this process connects to the private
  // daemon's socket.
  setenv("PCSCLITE_CSOCK_NAME", socket_.c_str(), 1);
  return true;
}

void PcscdSim::Stop() {
  // Clearing the flag first makes a second call, such as the destructor after an explicit Stop, do
  // nothing.
  if (!running_) return;
  running_ = false;
  int status = 0;
  Run(Environment() + Quote(ZORVO_PCSCD_SCRIPT) + " stop 2>&1", status);
  // The folder is removed only after the stop run, which still receives its path through
  // Environment.
  Run("rm -rf " + Quote(dir_), status);
}

}  // namespace zorvo::e2e
