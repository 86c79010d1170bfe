#include "page_server.h"

#include <httplib.h>

#include <thread>

namespace pelu::fw::test {

namespace {

// The first script records what the page found before any of its own code ran.
constexpr const char* kAppPage = R"HTML(<!doctype html><html><head><title>remote</title>
<script>
var d = Object.getOwnPropertyDescriptor(window, '__PELU_IPC__');
window.__early = { ipc: typeof window.__PELU_IPC__,
                   writable: d ? d.writable : null, configurable: d ? d.configurable : null };
</script></head><body>remote</body></html>)HTML";

}  // namespace

struct PageServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
};

PageServer::PageServer() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(R"(/[a-z]+\.html)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kAppPage, "text/html");
  });
  impl_->server.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
    res.set_content("file content", "application/octet-stream");
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

PageServer::~PageServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t PageServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

}  // namespace pelu::fw::test
