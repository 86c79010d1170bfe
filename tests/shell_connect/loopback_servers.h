#pragma once
// Real loopback servers for the connect command's tests: HTTP and HTTPS servers
// with handlers, a listener that accepts and never answers, and a closed port.
// The Qt application object that the HTTP client needs is made once per run.

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelu::shell::testing {

// A certificate for 127.0.0.1 and localhost, self-signed, valid from
// `not_before_days` to `not_after_days` relative to now.
struct TestCertificate {
  TestCertificate(int not_before_days, int not_after_days);
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

struct SeenRequest {
  std::string method, path, user_agent;
};

// An httplib server on 127.0.0.1 (or another loopback address) with a free port,
// serving on its own thread.
class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // HTTPS with this certificate, listening on `address` ("127.0.0.1" or "::1").
  explicit LoopbackServer(const TestCertificate& certificate, std::string address = "127.0.0.1");
  ~LoopbackServer();

  // Answers the probe path with this status, content type and body.
  void answer(int status, std::string body, std::string content_type = "application/json");
  void redirect_to(const std::string& location);
  // Runs before the answer, on the server's thread.
  void before_answer(std::function<void()> hook);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", "https://127.0.0.1:PORT" or "https://[::1]:PORT"
  std::string origin() const;
  std::vector<SeenRequest> requests() const;

 private:
  void start();
  bool tls_;
  std::string address_ = "127.0.0.1";
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards the fields below
  int status_ = 200;
  std::string body_ = R"({"onprem_mode":false})";
  std::string content_type_ = "application/json";
  std::string location_;
  std::function<void()> hook_;
  std::vector<SeenRequest> requests_;
};

// Listens on 127.0.0.1, accepts and never sends a byte: requests get no answer
// and TLS handshakes never finish.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;  // owned by the accept thread until it ends
  std::thread thread_;
};

// An HTTP proxy on 127.0.0.1 that refuses every request (502) and keeps the first
// line of each ("CONNECT host:443 HTTP/1.1"), so that a test sees where a client
// wanted to go without any network beyond loopback.
class RefusingProxy {
 public:
  RefusingProxy();
  ~RefusingProxy();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> request_lines() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on, held by this process to its end.
int closed_port();

}  // namespace pelu::shell::testing
