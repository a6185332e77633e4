// zorvo-card-sim against a stand-in for the vpcd reader driver: the framing of
// controls and APDUs, and the reconnection when the reader side goes away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_card.h"
#include "sim_test_util.h"

extern char** environ;

namespace zorvo::sim {
namespace {

using test::H;

// The reader side: listens where the card connects, as vpcd does.
class FakeVpcd {
 public:
  FakeVpcd() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~FakeVpcd() {
    Drop();
    close(listener_);
  }
  int Port() const { return port_; }

  // Waits (bounded) for the card to connect.
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  void Drop() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }
  // Sends one frame; the length and the payload go separately, as vpcd sends them.
  Bytes Exchange(const Bytes& payload) {
    uint8_t header[2] = {static_cast<uint8_t>(payload.size() >> 8),
                         static_cast<uint8_t>(payload.size() & 0xFF)};
    EXPECT_EQ(send(connection_, header, 2, 0), 2);
    EXPECT_EQ(send(connection_, payload.data(), payload.size(), 0),
              static_cast<ssize_t>(payload.size()));
    return Receive();
  }
  void Control(uint8_t code) {
    uint8_t frame[3] = {0x00, 0x01, code};
    EXPECT_EQ(send(connection_, frame, 3, 0), 3);
  }
  Bytes Receive() {
    uint8_t header[2];
    if (!ReadAll(header, 2)) return {};
    Bytes payload(static_cast<size_t>((header[0] << 8) | header[1]));
    if (!ReadAll(payload.data(), payload.size())) return {};
    return payload;
  }

 private:
  bool ReadAll(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      pollfd p{connection_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      ssize_t n = recv(connection_, out + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Waits (bounded) for the process to end; a process that does not end is killed.
bool Ended(pid_t pid, int& status) {
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

TEST(CardSimOverVpcd, AnswersFramesAndComesBackAfterTheReaderLeaves) {
  FakeVpcd vpcd;
  pid_t card = Spawn({ZORVO_CARD_SIM, "--port", std::to_string(vpcd.Port()), "--profile", "blank",
                      "--version", "3.7.2", "--serial", "0102030405060708090A"});
  ASSERT_GT(card, 0);

  ASSERT_TRUE(vpcd.Accept());
  vpcd.Control(1);  // power on: no answer
  EXPECT_EQ(vpcd.Exchange({0x04}), SimCard::DefaultAtr());
  Bytes info = vpcd.Exchange(H("00CA01A000"));
  EXPECT_EQ(info, H("5A6F72766F 030702 0102030405060708090A 0000 9000"));
  EXPECT_EQ(vpcd.Exchange(H("0020000100")), H("63C3"));  // the blank profile's PINs

  // The reader goes away (pcscd restarting); the card connects again by itself.
  vpcd.Drop();
  ASSERT_TRUE(vpcd.Accept());
  EXPECT_EQ(vpcd.Exchange({0x04}), SimCard::DefaultAtr());
  EXPECT_EQ(vpcd.Exchange(H("00CA01AC00")), H("0000 9000"));

  // A stop request right after an answer, while the card turns to read again.
  kill(card, SIGTERM);
  int status = 0;
  ASSERT_TRUE(Ended(card, status)) << "zorvo-card-sim ignored SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CardSimOverVpcd, RefusesUnknownProfilesAndVersions) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{ZORVO_CARD_SIM, "--profile", "no-such-profile"},
        std::vector<std::string>{ZORVO_CARD_SIM, "--version", "four"},
        std::vector<std::string>{ZORVO_CARD_SIM, "--serial", "0102"}}) {
    pid_t pid = Spawn(args);
    int status = 0;
    ASSERT_TRUE(Ended(pid, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[1];
  }
}

}  // namespace
}  // namespace zorvo::sim
