// zorvo-card-sim: the simulated Zorvo card behind the real pcscd, as a client of the
// vsmartcard virtual reader driver (vpcd). Frames are a 2-byte big-endian length and
// the payload; a 1-byte payload is a control (0 power off, 1 power on, 2 reset, 4 send
// the ATR), anything longer an APDU whose answer goes back in the same framing.
//
// zorvo-card-sim --wait-reader TEXT waits until a reader whose name contains TEXT
// shows a card (through the system's pcsc-lite), for scripts.
#include <PCSC/winscard.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "sim/profiles.h"
#include "sim/profiles/profiles.h"
#include "sim/sim_card.h"

namespace {

// Set only by OnSignal; Wait checks it before and after every ppoll(), and RunCard's reconnect
// loop stops on it.
volatile sig_atomic_t g_stop = 0;
// SIGTERM and SIGINT stay blocked except inside ppoll(), so a stop request can never
// slip in between a check of g_stop and a blocking call.
sigset_t g_waitMask;

// Only stores the flag, which is all a handler may safely do with a sig_atomic_t.
void OnSignal(int) { g_stop = 1; }

void InstallSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A write to a socket the reader side has closed then returns an error instead of ending the
  // process; SendFrame also passes MSG_NOSIGNAL.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  // The previous mask is saved into g_waitMask and the two stop signals are then removed from that
  // copy, so ppoll() runs with the old mask plus SIGTERM and SIGINT unblocked.
  sigprocmask(SIG_BLOCK, &stops, &g_waitMask);
  sigdelset(&g_waitMask, SIGTERM);
  sigdelset(&g_waitMask, SIGINT);
}

// Waits until fd is readable (fd < 0: only for `timeoutMs`); false once a stop arrived.
bool Wait(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  // Milliseconds are split into seconds and nanoseconds, e.g. 100 ms gives {0, 100000000}; with fd
  // < 0 the ppoll() call has no descriptors and serves as an interruptible sleep.
  timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  for (;;) {
    if (g_stop) return false;
    int n = ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, timeoutMs < 0 ? nullptr : &timeout,
                  &g_waitMask);
    // Both readiness and a timeout count as success; a stop that arrived during ppoll() turns
    // either into false.
    if (n >= 0) return !g_stop;
    // Another signal interrupting ppoll() retries the wait; any other error gives up.
    if (errno != EINTR) return false;
  }
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 35963;
  std::string version;  // empty: the profile's
  std::string profile = "zorvo-4.5";
  std::string serial;
  std::string readyFile;
  bool once = false;
  std::string waitReader;
  // Used only by --wait-reader mode.
  int timeoutMs = 10000;
};

void Usage() {
  std::fprintf(stderr,
               "usage: zorvo-card-sim [--host ADDR] [--port N] [--version X.Y[.Z]]\n"
               "                      [--profile NAME] [--serial 20HEX] [--ready-file PATH] [--once]\n"
               "       zorvo-card-sim --wait-reader TEXT [--timeout MS]\n"
               "--version and --serial override the profile's. Profiles (default zorvo-4.5):\n"
               "blank: DF 50 15 and the standard PIN objects, nothing else\n%s",
               zorvo::sim::ProfileListText().c_str());
}

bool ParseVersion(const std::string& text, zorvo::sim::AppletVersion& out) {
  unsigned major = 0, minor = 0, build = 0;
  // At least major and minor are required: "4.5" yields {4, 5, 0}, "4" fails, and any field above
  // 255 fails.
  int fields = std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &build);
  if (fields < 2 || major > 255 || minor > 255 || build > 255) return false;
  out = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor), static_cast<uint8_t>(build)};
  return true;
}

bool ParseSerial(const std::string& text, std::array<uint8_t, 10>& out) {
  if (text.size() != 20) return false;
  for (size_t i = 0; i < 10; ++i) {
    unsigned value = 0;
    // Each pair of hex digits becomes one byte, so "0A1B…" starts with 0x0A, 0x1B.
    if (std::sscanf(text.substr(2 * i, 2).c_str(), "%2x", &value) != 1) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Returns true only when exactly size bytes arrived; a stop request, a closed peer (recv returns
// 0) or an error returns false.
bool ReadExactly(int fd, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (!Wait(fd, -1)) return false;
    // The reader side sends length and command separately; a delayed ACK here
    // would cost tens of milliseconds per command.
    int one = 1;
    // TCP_QUICKACK does not stay set on Linux, so it is set again before every recv().
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    ssize_t n = recv(fd, buffer + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool SendFrame(int fd, const zorvo::Bytes& payload) {
  // The length prefix is big-endian: a 258-byte answer goes out as 01 02 followed by the payload.
  zorvo::Bytes frame{static_cast<uint8_t>(payload.size() >> 8),
                     static_cast<uint8_t>(payload.size() & 0xFF)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

int Connect(const Options& options) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  // The host must be a numeric IPv4 address, since inet_pton does no name lookup; any failure
  // closes the socket and yields -1, which RunCard treats as "retry later".
  if (inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Frames are small and answered one at a time, so they are sent at once instead of being held
  // for coalescing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Serves one connection until the reader side goes away.
void Serve(int fd, zorvo::sim::SimCard& card, const Options& options, bool& ready) {
  for (;;) {
    uint8_t header[2];
    if (!ReadExactly(fd, header, 2)) return;
    // Example: header 00 05 gives a 5-byte payload.
    size_t length = static_cast<size_t>((header[0] << 8) | header[1]);
    zorvo::Bytes payload(length);
    if (length > 0 && !ReadExactly(fd, payload.data(), length)) return;
    // One-byte frames are controls and get no reply except code 4; codes 0, 1 and 2 all reset the
    // card, and unknown codes are ignored.
    if (length == 1) {
      switch (payload[0]) {
        case 0:  // power off
        case 1:  // power on
        case 2:  // reset
          card.Reset();
          break;
        case 4:
          // Writing the ready file only after the ATR has been sent means scripts see it once the
          // reader has actually requested the card.
          if (!SendFrame(fd, card.Atr())) return;
          if (!ready && !options.readyFile.empty()) {
            std::ofstream(options.readyFile) << getpid() << "\n";
          }
          ready = true;
          break;
        default:
          break;
      }
      continue;
    }
    // An empty frame is skipped.
    if (length == 0) continue;
    // Any payload of two or more bytes is treated as an APDU, and the card's answer, status word
    // included, goes back as a single frame.
    zorvo::Bytes answer = card.Process(payload);
    if (!SendFrame(fd, answer)) return;
  }
}

// Returns 2 for bad options or an unknown profile, and 0 once a stop arrives or after the first
// connection with --once.
int RunCard(const Options& options) {
  zorvo::sim::SimConfig config;
  if (!options.version.empty() && !ParseVersion(options.version, config.version)) {
    std::fprintf(stderr, "zorvo-card-sim: bad version '%s'\n", options.version.c_str());
    return 2;
  }
  if (!options.serial.empty() && !ParseSerial(options.serial, config.serial)) {
    std::fprintf(stderr, "zorvo-card-sim: the serial is 20 hex digits\n");
    return 2;
  }
  const zorvo::sim::CardProfile* profile = zorvo::sim::FindProfile(options.profile);
  if (profile != nullptr) config = profile->config;
  zorvo::sim::SimCard card(config);
  // A listed profile is built from its table; any other name goes to ApplyProfile (for example
  // "blank"), and if both fail the name counts as unknown.
  const bool built = profile != nullptr ? zorvo::sim::BuildProfile(*profile, card)
                                        : zorvo::sim::ApplyProfile(options.profile, card);
  if (!built) {
    std::fprintf(stderr, "zorvo-card-sim: unknown profile '%s'; known: blank", options.profile.c_str());
    for (const auto& known : zorvo::sim::AllProfiles()) std::fprintf(stderr, " %s", known.name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  // Explicit options win over the profile's.
  zorvo::sim::AppletVersion version;
  if (!options.version.empty() && ParseVersion(options.version, version)) card.SetVersion(version);
  std::array<uint8_t, 10> serial{};
  if (!options.serial.empty() && ParseSerial(options.serial, serial)) card.SetSerial(serial);
  // Installed only after setup, so until here SIGINT and SIGTERM still end the process by default.
  InstallSignals();
  bool ready = false;
  while (!g_stop) {
    int fd = Connect(options);
    if (fd < 0) {
      // pcscd (and with it the reader) is not there yet, or restarting.
      Wait(-1, 100);
      continue;
    }
    Serve(fd, card, options, ready);
    close(fd);
    // Each new reader connection starts from a reset card, as it would after reinsertion.
    card.Reset();
    if (options.once) break;
  }
  return 0;
}

int WaitReader(const Options& options) {
  // A timeout of zero or less skips the loop entirely and reports failure with exit code 1.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    SCARDCONTEXT context = 0;
    // A new context is set up on every attempt, so a pcscd that starts or restarts during the wait
    // is still found.
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
      char readers[4096];
      DWORD length = sizeof readers;
      if (SCardListReaders(context, nullptr, readers, &length) == SCARD_S_SUCCESS) {
        // The reader list is a sequence of NUL-terminated names ending with an empty one; the walk
        // also stops at the returned length.
        for (const char* p = readers; p < readers + length && *p != '\0'; p += std::strlen(p) + 1) {
          // Plain substring match; the first reader that matches and holds a responsive card wins.
          if (std::strstr(p, options.waitReader.c_str()) == nullptr) continue;
          SCARD_READERSTATE state;
          std::memset(&state, 0, sizeof state);
          state.szReader = p;
          // SCARD_STATE_UNAWARE with a zero timeout makes SCardGetStatusChange report the current
          // state immediately.
          state.dwCurrentState = SCARD_STATE_UNAWARE;
          // A card that is present but mute (no usable ATR) does not count as ready.
          if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
              (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
              (state.dwEventState & SCARD_STATE_MUTE) == 0) {
            std::printf("%s\n", p);
            SCardReleaseContext(context);
            return 0;
          }
        }
      }
      SCardReleaseContext(context);
    }
    // Polls every 50 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "zorvo-card-sim: no card in a reader matching '%s'\n",
               options.waitReader.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the following argument as the option's value; a missing value prints usage and
    // exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--port") {
      // atoi returns 0 for non-numeric text, which the range check below then rejects.
      options.port = std::atoi(value().c_str());
    } else if (arg == "--version") {
      options.version = value();
    } else if (arg == "--profile") {
      options.profile = value();
    } else if (arg == "--serial") {
      options.serial = value();
    } else if (arg == "--ready-file") {
      options.readyFile = value();
    } else if (arg == "--once") {
      options.once = true;
    } else if (arg == "--wait-reader") {
      options.waitReader = value();
    } else if (arg == "--timeout") {
      options.timeoutMs = std::atoi(value().c_str());
    } else {
      Usage();
      return 2;
    }
  }
  if (options.port <= 0 || options.port > 65535) {
    Usage();
    return 2;
  }
  // --wait-reader selects the waiting mode, in which all card options are ignored.
  return options.waitReader.empty() ? RunCard(options) : WaitReader(options);
}
