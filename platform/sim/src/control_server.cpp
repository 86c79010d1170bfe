#include "pelu/platform/sim/control_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "pelu/log/log.h"

namespace pelu::platform::sim {

namespace {

constexpr const char* kTarget = "pelu_sim::control";
// A client that reads no replies is dropped once this much waits for it.
constexpr std::size_t kMaxPendingReplyBytes = 4 << 20;

std::string errno_text(int err) { return std::strerror(err); }

// Socket files to remove when the process exits without stopping its servers (a
// second start that hands over to the running instance ends with exit()).
struct ExitCleanup {
  std::mutex mutex;  // guards files
  std::vector<std::pair<std::string, ino_t>> files;
};

ExitCleanup& exit_cleanup() {
  static ExitCleanup* cleanup = [] {
    auto* c = new ExitCleanup;
    std::atexit([] {
      auto& self = exit_cleanup();
      std::lock_guard lock(self.mutex);
      for (const auto& [file, ino] : self.files) {
        struct stat st{};
        if (::lstat(file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino)
          ::unlink(file.c_str());
      }
      self.files.clear();
    });
    return c;
  }();
  return *cleanup;
}

struct Client {
  int fd = -1;
  std::string in;
  std::string out;
  bool discarding = false;  // inside a line that was too long
  bool closing = false;     // the peer finished sending; close once the replies are out
};

}  // namespace

struct ControlServer::Impl {
  std::filesystem::path path;
  const ControlOps* ops = nullptr;
  int listen_fd = -1;
  int wake_fd = -1;
  ino_t ino = 0;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      ssize_t n = ::write(wake_fd, &one, sizeof one);
      (void)n;
      thread.join();
    }
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    if (ino != 0) {
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino)
        ::unlink(path.c_str());
      auto& cleanup = exit_cleanup();
      std::lock_guard lock(cleanup.mutex);
      std::erase_if(cleanup.files, [&](const auto& f) { return f.first == path.string(); });
    }
  }

  void run();
  void handle_line(Client& client, std::string_view line);
  void read_from(Client& client);
  bool write_to(Client& client);  // false: the client is gone
};

void ControlServer::Impl::handle_line(Client& client, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ControlJson reply;
  auto request = ControlRequest::parse(line);
  if (!request) {
    reply = ControlOps::error_reply(request.error());
  } else if (request->at_ms()) {
    reply = ControlOps::error_reply(
        "field `at_ms` belongs in a scenario file; the socket applies requests at once");
  } else {
    reply = ops->handle(*request);
  }
  client.out += ControlOps::reply_line(reply);
  client.out += '\n';
}

void ControlServer::Impl::read_from(Client& client) {
  char buffer[64 * 1024];
  ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    client.closing = true;
    client.in.clear();
    return;
  }
  if (n == 0) {
    // The last line may lack its line break.
    if (!client.in.empty() && !client.discarding) handle_line(client, client.in);
    client.in.clear();
    client.closing = true;
    return;
  }
  std::string_view data(buffer, std::size_t(n));
  while (!data.empty()) {
    auto newline = data.find('\n');
    std::string_view part = data.substr(0, newline);
    if (client.discarding) {
      if (newline == std::string_view::npos) return;
      client.discarding = false;
    } else if (client.in.size() + part.size() > kMaxLineBytes) {
      client.in.clear();
      client.in.shrink_to_fit();
      client.out += ControlOps::reply_line(ControlOps::error_reply(
          "request longer than " + std::to_string(kMaxLineBytes) + " bytes"));
      client.out += '\n';
      if (newline == std::string_view::npos) {
        client.discarding = true;
        return;
      }
    } else if (newline == std::string_view::npos) {
      client.in.append(part);
      return;
    } else if (client.in.empty()) {
      handle_line(client, part);
    } else {
      client.in.append(part);
      std::string line = std::move(client.in);
      client.in.clear();
      handle_line(client, line);
    }
    data.remove_prefix(newline + 1);
  }
}

bool ControlServer::Impl::write_to(Client& client) {
  while (!client.out.empty()) {
    ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return client.out.size() <= kMaxPendingReplyBytes;
      return false;
    }
    client.out.erase(0, std::size_t(n));
  }
  if (client.out.capacity() > std::size_t{64} * 1024) client.out.shrink_to_fit();
  return !client.closing;
}

void ControlServer::Impl::run() {
  pthread_setname_np(pthread_self(), "pelu-sim-control");
  std::list<Client> clients;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (auto& c : clients) {
      short events = 0;
      // A client waits for its replies before more of its requests are read.
      if (!c.closing && c.out.size() < (1 << 20)) events |= POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      log::warn(kTarget, "control socket poll failed: {}", errno_text(errno));
      break;
    }
    if (fds[0].revents) break;
    std::size_t i = 2;
    for (auto it = clients.begin(); it != clients.end(); ++i) {
      Client& c = *it;
      bool keep = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_from(c);
      if (fds[i].revents & POLLNVAL) keep = false;
      if (keep) keep = write_to(c);
      if (!keep) {
        ::close(c.fd);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
            peer.uid != ::geteuid()) {
          log::warn(kTarget, "control socket refused a peer of another user");
          ::close(fd);
        } else if (clients.size() >= kMaxClients) {
          std::string line =
              ControlOps::reply_line(ControlOps::error_reply("too many clients")) + "\n";
          ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
          (void)n;
          ::close(fd);
        } else {
          clients.push_back(Client{fd});
        }
      }
    }
  }
  for (auto& c : clients) ::close(c.fd);
}

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::start(
    const std::filesystem::path& path, const ControlOps& ops) {
  const std::string name = path.string();
  auto fail = [&](const std::string& reason) {
    return std::unexpected("control socket " + name + ": " + reason);
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.empty()) return fail("no path given");
  if (name.size() >= sizeof addr.sun_path) {
    return fail("the path is longer than " + std::to_string(sizeof addr.sun_path - 1) + " bytes");
  }
  std::memcpy(addr.sun_path, name.data(), name.size());

  struct stat st{};
  if (::lstat(name.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("the path exists and is not a socket");
    // A socket on which a program listens belongs to that program; a stale one
    // (left by a program that ended abruptly) is replaced.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return fail(errno_text(errno));
    bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) return fail("another program listens on it");
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
      return fail("cannot remove the stale socket: " + errno_text(errno));
  } else if (errno != ENOENT) {
    return fail(errno_text(errno));
  }

  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->ops = &ops;
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return fail(errno_text(errno));
  // The socket's own mode is the mode of the file that bind makes, so the file
  // never exists with wider access; the chmod after bind covers an unusual umask.
  ::fchmod(impl->listen_fd, 0600);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(errno_text(errno));
  }
  if (::chmod(name.c_str(), 0600) != 0 || ::lstat(name.c_str(), &st) != 0) {
    int err = errno;
    ::unlink(name.c_str());
    return fail(errno_text(err));
  }
  impl->ino = st.st_ino;
  {
    auto& cleanup = exit_cleanup();
    std::lock_guard lock(cleanup.mutex);
    cleanup.files.emplace_back(name, st.st_ino);
  }
  if (::listen(impl->listen_fd, 16) != 0) return fail(errno_text(errno));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail(errno_text(errno));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  log::info(kTarget, "control socket listening on {}", name);
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlServer::~ControlServer() = default;

const std::filesystem::path& ControlServer::path() const { return impl_->path; }

}  // namespace pelu::platform::sim
