#pragma once
// A loopback HTTP server that plays a remote web application's pages.
//
// Thread: constructed and destroyed on one thread; it answers on a thread of its
// own.

#include <cstdint>
#include <memory>

namespace pelu::fw::test {

class PageServer {
 public:
  PageServer();  // listens on 127.0.0.1 on a free port
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelu::fw::test
