#pragma once
// The health probe of a server: one GET of "api/health/providers" through the
// system's HTTP stack (system proxy settings, system trust store), following no
// redirect.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelu/shell/build_version.h"
#include "pelu/shell/connect/connect_error.h"
#include "pelu/url/url.h"

namespace pelu::shell {

inline constexpr const char* kProbePath = "api/health/providers";
inline constexpr const char* kProbeUserAgent =
    "Pelu-Med-Desktop/" PELU_BUILD_VERSION;  // "Pelu-Med-Desktop/0.12.0"

struct ProbeOptions {
  // Until the connection (with its TLS handshake) stands.
  std::chrono::milliseconds connect_timeout{5000};
  // From the connection to the end of the answer. The server may accept and then
  // never answer; this bound keeps the connect page from waiting for ever.
  std::chrono::milliseconds answer_timeout{15000};
};

// The error of a failed probe request: whether the client reports it as a timeout,
// and the display texts of the error followed by those of its causes.
struct ProbeError {
  bool timeout = false;
  std::vector<std::string> texts;
};

// timeout, certificate or unreachable.
ConnectError classify_probe_error(const ProbeError& error);

// Lets another thread end a running probe early. Thread: any.
class ProbeCancel {
 public:
  void cancel();
  bool cancelled() const;
  // Runs `on_cancel` at once when already cancelled, else on cancel(). Null
  // unregisters.
  void on_cancel(std::function<void()> on_cancel);

 private:
  mutable std::mutex mutex_;  // guards both fields
  bool cancelled_ = false;
  std::function<void()> on_cancel_;
};

// What a probe request gave.
struct ProbeResult {
  enum class Kind {
    ClientFailed,   // the HTTP client could not be set up
    RequestFailed,  // no answer: `error`
    Answered,       // `status`, and `body` or `error` when reading the body failed
    Cancelled,
  } kind = Kind::ClientFailed;
  int status = 0;
  bool body_ok = false;
  std::string body;
  ProbeError error;
};

// Sends the probe and waits for it on the calling thread (which runs its own event
// loop meanwhile). Not on the main thread. Needs the process's Qt application
// object; without one the client cannot be set up.
ProbeResult send_probe(const Url& probe_url, const ProbeOptions& options,
                       const std::shared_ptr<ProbeCancel>& cancel);

}  // namespace pelu::shell
