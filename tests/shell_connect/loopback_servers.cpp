/*
 * Runs the test servers on real loopback sockets, each server object with a thread that its
 * constructor starts and its destructor joins. The port is known when a constructor returns, so a
 * test can build its address at once. LoopbackServer answers from settings that a test may change
 * under the mutex while it serves. The two raw listeners sit in a blocking accept, which their
 * destructors end by shutting the socket down before the join. A global test environment keeps the
 * Qt application object alive around the whole run.
 */
#include "loopback_servers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace pelu::shell::testing {

namespace {

// The HTTP client of the shell needs the process's Qt application object; the
// tests have no event loop on the main thread, the probe runs its own.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static and not locals of this function.
    static int argc = 1;
    static char name[] = "shell_connect_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A socket bound to a free loopback port; listening on it when `listen`.
int loopback_socket(bool listen, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, and bound_port() reads back which one it was.
  sockaddr_in a = loopback(0);
  // A failed bind ends the whole run, because the callers would otherwise go on with a port that
  // belongs to no server.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("loopback_socket: bind");
    std::abort();
  }
  if (listen) ::listen(fd, 16);
  *port = bound_port(fd);
  return fd;
}

}  // namespace

TestCertificate::TestCertificate(int not_before_days, int not_after_days) {
  key = EVP_EC_gen("P-256");
  cert = X509_new();
  // The field counts from zero, so 2 stands for X.509 version 3, which the extension added below
  // needs.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 4711);
  // Days become seconds relative to now: -2 gives -172800. A negative not_after_days makes a
  // certificate that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(not_before_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(not_after_days) * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Clients match the host against these names. They do not include ::1, so a server that listens
  // there presents a certificate for other hosts.
  if (X509_EXTENSION* ext =
          X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
    // X509_add_ext stores a copy, so the extension made here is still owned by this function and
    // is freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field set above; a later change would
  // invalidate it.
  X509_sign(cert, key, EVP_sha256());
}

TestCertificate::~TestCertificate() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

LoopbackServer::LoopbackServer() : tls_(false), server_(std::make_unique<httplib::Server>()) {
  start();
}

LoopbackServer::LoopbackServer(const TestCertificate& certificate, std::string address)
    : tls_(true),
      address_(std::move(address)),
      server_(std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key)) {
  start();
}

void LoopbackServer::start() {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the hook runs, so a test can see the request while its answer is still
      // held back.
      requests_.push_back({req.method, req.path, req.get_header_value("User-Agent")});
      // The hook is copied out and called without the lock, since it may block for as long as the
      // test likes. Held across it, the mutex would also block requests() and answer() on the
      // test's thread.
      hook = hook_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    // The settings are read after the hook, so a hook may still change the answer. A redirect
    // takes precedence over status and body until the location is set to an empty string.
    if (!location_.empty()) {
      res.set_redirect(location_);
      return;
    }
    res.status = status_;
    res.set_content(body_, content_type_.c_str());
  });
  // Binding happens before the thread starts, so port_ is set without a race and origin() is valid
  // from then on.
  port_ = server_->bind_to_any_port(address_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  thread_.join();
}

void LoopbackServer::answer(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
  content_type_ = std::move(content_type);
}

void LoopbackServer::redirect_to(const std::string& location) {
  std::lock_guard lock(mutex_);
  location_ = location;
}

void LoopbackServer::before_answer(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::string LoopbackServer::origin() const {
  const std::string host =
      address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

SilentListener::SilentListener() {
  fd_ = loopback_socket(true, &port_);
  thread_ = std::thread([this] {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // The connection stays open until the destructor, because closing it would give the client
      // an end of stream instead of silence. It is stored before the counter rises.
      connections_.push_back(c);
      accepted_.fetch_add(1);
    }
  });
}

SilentListener::~SilentListener() {
  ::shutdown(fd_, SHUT_RDWR);
  // The listening socket is closed after the join. Closed earlier, its number could be reused
  // while the thread still passes it to accept4.
  thread_.join();
  for (int c : connections_) ::close(c);
  ::close(fd_);
}

RefusingProxy::RefusingProxy() {
  fd_ = loopback_socket(true, &port_);
  thread_ = std::thread([this] {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buffer[512];
      // A request head may arrive in pieces, so reading goes on to the blank line, with a bound of
      // about 8 KiB. A client that hangs up early leaves a partial head, which is recorded as it
      // is.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, std::size_t(n));
      }
      {
        std::lock_guard lock(mutex_);
        // Stored before the 502 is sent, so a client that has received its refusal is sure to find
        // its line in request_lines(). Without a line break the whole head is kept.
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      static constexpr char kRefusal[] =
          "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(c, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  });
}

RefusingProxy::~RefusingProxy() {
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

std::vector<std::string> RefusingProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int closed_port() {
  // Bound and never listening, and held to the end of the process: connections are
  // refused, and no other program (a parallel test's server) can take the port,
  // as it could one that was only found free and let go.
  static const int port = [] {
    int p = 0;
    (void)loopback_socket(false, &p);
    return p;
  }();
  return port;
}

}  // namespace pelu::shell::testing
