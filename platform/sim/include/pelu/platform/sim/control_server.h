#pragma once
// The control socket of the simulated Mac: a Unix-domain stream socket on which
// each line is one JSON request and gets one reply line.
//
// The socket file is made with mode 0600; a path that exists and is no socket is
// refused, as is a socket on which another program still listens (a stale one is
// replaced). Only peers of the program's own user are served. Several clients may
// be connected; their requests are answered one at a time, in the order they
// arrive. A line longer than kMaxLineBytes, malformed JSON, an unknown op or a
// wrong field gets an error reply; nothing a client sends ends the program. The
// socket file is removed when the server stops, and at the process's exit.
//
// Requests carry no "at_ms" here: delays belong in scenario files.
//
// Thread safety: start and the destructor on one thread; requests are handled on
// the server's own thread "pelu-sim-control".

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "pelu/platform/sim/control_ops.h"

namespace pelu::platform::sim {

class ControlServer {
 public:
  static constexpr std::size_t kMaxLineBytes = 1 << 20;
  static constexpr std::size_t kMaxClients = 16;

  // Binds the socket and starts serving `ops`, which must outlive the server. The
  // error names the path and the reason.
  static std::expected<std::unique_ptr<ControlServer>, std::string> start(
      const std::filesystem::path& path, const ControlOps& ops);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::filesystem::path& path() const;

  struct Impl;

 private:
  explicit ControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelu::platform::sim
