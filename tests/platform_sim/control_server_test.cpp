/*
 * Runs the control server against real Unix socket clients. The fixture wires an op table to a
 * simulated Mac, and each test starts a server on a socket in a temporary folder, sends
 * newline-terminated JSON requests and reads one reply line for each. Because the Mac is shared
 * with the fixture, a test can also look directly at what the requests changed. The server is a
 * local of each test, so it is gone before the op table it uses.
 */
#include "pelu/platform/sim/control_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "pelu/platform/sim/sim_mac.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

// A blocking client of the control socket.
class Client {
 public:
  explicit Client(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and at most size - 1 bytes are copied, so the path stays null-terminated even
    // when it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A failed connection is only recorded, which leaves it to the test to judge.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view text) {
    while (!text.empty()) {
      // The kernel may take only part of the text, hence the loop. MSG_NOSIGNAL makes a write to a
      // closed connection return an error instead of killing the test process with SIGPIPE.
      ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      text.remove_prefix(std::size_t(n));
    }
  }
  // Closes only the sending half: the server sees the end of input, and replies can still be read.
  void shut_write() { ::shutdown(fd_, SHUT_WR); }
  // The next reply line, parsed; null when the server closed the connection.
  ControlJson reply() {
    for (;;) {
      // One recv can bring part of a line or several lines. Whatever follows the first line break
      // stays in buffer_ for the next call, so the buffer is searched before the socket is read.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return ControlJson::parse(line);
      }
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, std::size_t(n));
    }
  }
  // Pairs request and reply only if no earlier reply is still waiting, since reply() returns the
  // oldest one.
  ControlJson call(const std::string& line) {
    send(line + "\n");
    return reply();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class ControlSocket : public ::testing::Test {
 protected:
  ControlSocket() { add_control_ops(ops_, mac_); }
  std::filesystem::path path() const { return dir_.path() / "control.sock"; }
  std::unique_ptr<ControlServer> start() {
    auto server = ControlServer::start(path(), ops_);
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
  }
  // Members are destroyed in reverse order, so the ops go before the Mac they act on, and the
  // folder goes last.
  test::TempDir dir_;
  SimMac mac_;
  ControlOps ops_;
};

TEST_F(ControlSocket, SocketFileIsPrivateAndRemovedAtTheEnd) {
  auto server = start();
  struct stat st{};
  // lstat does not follow a symbolic link, so this examines the entry at the path itself.
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask keeps the permission bits: 0600 lets only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ControlSocket, RefusesAPathThatIsNoSocketOrInUse) {
  dir_.write("control.sock", "a file of the user");
  auto refused = ControlServer::start(path(), ops_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "control socket " + path().string() + ": the path exists and is not a socket");
  // The same path is tried as a regular file and then as a directory; both must be refused.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  EXPECT_FALSE(ControlServer::start(path(), ops_));
  std::filesystem::remove(path());

  // first has to stay alive while second is tried. The refused start must also leave the socket
  // file in place, which the client's connection below shows.
  auto first = start();
  auto second = ControlServer::start(path(), ops_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "control socket " + path().string() + ": another program listens on it");
  Client client(path());
  EXPECT_EQ(client.call(R"({"op":"audio.processes"})")["ok"], true);  // the first still serves

  // On Linux sun_path has 108 bytes including the final null, which leaves 107. The 120 characters
  // of the name exceed that whatever the folder is.
  std::string long_name = (dir_.path() / std::string(120, 'x')).string();
  auto too_long = ControlServer::start(long_name, ops_);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(),
            "control socket " + long_name + ": the path is longer than 107 bytes");
}

TEST_F(ControlSocket, StaleSocketIsReplaced) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
  // bind creates the socket file and close does not remove it, so the path exists with nobody
  // listening behind it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // bound, never listened: what a killed program leaves
  auto server = start();
  Client client(path());
  EXPECT_EQ(client.call(R"({"op":"audio.processes"})")["ok"], true);
}

TEST_F(ControlSocket, EachLineGetsOneReplyWhateverItHolds) {
  auto server = start();
  Client client(path());
  ASSERT_TRUE(client.connected());
  // Two requests in one write, one split over two writes, Windows line ends.
  client.send(
      "{\"op\":\"audio.process.add\",\"pid\":1}\n{\"op\":\"audio.processes\"}\r\n{\"op\":\"audio."
      "pro");
  // Replies come in the order of the requests. The third request has no line break yet, so it is
  // answered only after the next send completes it.
  EXPECT_EQ(client.reply()["process"]["pid"], 1);
  EXPECT_EQ(client.reply()["processes"].size(), 1u);
  client.send("cess.remove\",\"pid\":1}\n");
  EXPECT_EQ(client.reply().dump(), R"({"ok":true})");
  // An empty line is answered too, not skipped. "not json" fails at byte 2 because its "n" could
  // still begin null. The last case passes parsing, as at_ms 5 is in range, and is refused by the
  // socket.
  const std::pair<const char*, const char*> cases[] = {
      {"", "malformed JSON at byte 1"},
      {"not json", "malformed JSON at byte 2"},
      {"{\"op\":\"x\xff\"}", "malformed JSON at byte 9"},
      {"[]", "a request must be a JSON object"},
      {R"({"op":"audio.nothing"})", "unknown op `audio.nothing`"},
      {R"({"op":"audio.process.remove","pid":"1"})", "field `pid` must be a whole number"},
      {R"({"op":"audio.process.add","pid":2,"at_ms":5})",
       "field `at_ms` belongs in a scenario file; the socket applies requests at once"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client.call(line), ControlOps::error_reply(error));
  }
  // Pid 1 was removed above and the add of pid 2 was refused, so nothing may be left.
  EXPECT_TRUE(mac_.coreaudio().processes().empty());
}

TEST_F(ControlSocket, OverlongLineIsOneErrorAndTheNextLineIsServed) {
  auto server = start();
  Client client(path());
  // The line is 100 bytes over the limit and arrives in pieces. It must give a single error, with
  // the remainder skipped up to its line break, or the next reply would not be the one to
  // audio.processes.
  std::string huge(ControlServer::kMaxLineBytes + 100, 'x');
  client.send(huge.substr(0, 1000));
  client.send(huge.substr(1000));
  client.send("\n{\"op\":\"audio.processes\"}\n");
  EXPECT_EQ(client.reply(), ControlOps::error_reply("request longer than 1048576 bytes"));
  EXPECT_EQ(client.reply()["ok"], true);
}

TEST_F(ControlSocket, LastLineWithoutABreakIsAnsweredWhenTheClientStopsSending) {
  auto server = start();
  Client client(path());
  client.send(R"({"op":"audio.processes"})");
  client.shut_write();
  EXPECT_EQ(client.reply()["ok"], true);
  EXPECT_TRUE(client.reply().is_null());  // then the server closes
}

TEST_F(ControlSocket, SeveralClientsAtOnce) {
  auto server = start();
  constexpr int kClients = 8;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  threads.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Client client(path());
      for (int i = 0; i < kEach; ++i) {
        // Client 0 uses pids 1 to 50, client 1 uses 51 to 100, and so on up to 400. No two adds
        // share a pid, so each should succeed.
        int pid = 1 + c * kEach + i;
        if (client.call(R"({"op":"audio.process.add","pid":)" + std::to_string(pid) + "}")["ok"] ==
            true)
          ++ok;
        if (client.call("garbage " + std::to_string(i))["ok"] == false) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every round counts twice, once for the add and once for the refused garbage: 2 * 8 * 50 = 800,
  // with 400 processes left.
  EXPECT_EQ(ok.load(), 2 * kClients * kEach);
  EXPECT_EQ(mac_.coreaudio().processes().size(), std::size_t(kClients * kEach));
}

TEST_F(ControlSocket, ClientsBeyondTheLimitAreToldSo) {
  auto server = start();
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < ControlServer::kMaxClients; ++i) {
    clients.push_back(std::make_unique<Client>(path()));
    // Waiting for a reply proves that the server has taken this client on, and that it is not
    // merely queued by the kernel.
    ASSERT_EQ(clients.back()->call(R"({"op":"audio.processes"})")["ok"], true);
  }
  Client extra(path());
  EXPECT_EQ(extra.reply(), ControlOps::error_reply("too many clients"));
  // Destroying the client closes its connection, which frees one place for the next.
  clients.pop_back();
  Client next(path());
  EXPECT_EQ(next.call(R"({"op":"audio.processes"})")["ok"], true);
}

}  // namespace
}  // namespace pelu::platform::sim
