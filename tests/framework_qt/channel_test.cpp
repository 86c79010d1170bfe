// Channels: messages from a worker thread reach the page in order; a send to a
// page that has gone reports failure.

#include <gtest/gtest.h>

#include <optional>

#include "engine.h"

namespace pelu::fw::test {
namespace {

constexpr int kMessages = 2000;

// Opens a channel in the page and asks the handler to stream `count` numbered
// messages into it from a worker thread.
void start_channel(const std::string& window, int count) {
  auto started = js(window,
                    "(function () { window.__got = []; var c = new __PELU_IPC__.Channel();"
                    " c.onmessage = function (m) { __got.push(m.n); };"
                    " window.__answer = __PELU_IPC__.invoke('test_channel', { channel: c, count: " +
                        std::to_string(count) + " }); return true; })()");
  ASSERT_EQ(started, Json(true));
}

TEST(Channels, MessagesFromAWorkerArriveInOrder) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  start_channel("local-a", kMessages);
  auto count =
      wait_js("local-a", "__got.length >= " + std::to_string(kMessages) + " ? __got.length : null");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, kMessages);
  EXPECT_EQ(js("local-a", "__got.every(function (n, i) { return n === i; })"), Json(true));
  EXPECT_EQ(recorder().join_sender(), kMessages);
  close_window("local-a");
}

// Opens ipc.html in "local-a" and a channel to its page; the channel once the page
// got its first message over it, or none.
std::optional<Channel> open_page_with_channel() {
  if (!open_local("local-a", "ipc.html")) return std::nullopt;
  start_channel("local-a", 1);
  if (!wait_js("local-a", "__got.length === 1 ? true : null")) return std::nullopt;
  recorder().join_sender();
  return recorder().channel();
}

TEST(Channels, SendFailsAfterThePageNavigatedAway) {
  auto opened = open_page_with_channel();
  ASSERT_TRUE(opened);
  const Channel& channel = *opened;
  auto w = app()->get_window("local-a");
  EXPECT_TRUE(channel.send(Json{{"n", 1}}));

  const auto before = recorder().calls_of("test_record").size();
  ASSERT_TRUE(w->navigate(*Url::parse("pelu://localhost/next.html")));
  // The new document has its own IPC once its first call arrives.
  ASSERT_TRUE(spin_until([&] { return recorder().calls_of("test_record").size() > before; }));
  EXPECT_FALSE(channel.send(Json{{"n", 2}}));
  close_window("local-a");
}

TEST(Channels, SendFailsAsSoonAsTheDocumentIsReplaced) {
  auto opened = open_page_with_channel();
  ASSERT_TRUE(opened);
  const Channel& channel = *opened;
  auto w = app()->get_window("local-a");
  ASSERT_TRUE(w->navigate(*Url::parse(origin_b("/app.html"))));
  // The new page has no grant and calls nothing; its load alone ends the channel.
  ASSERT_TRUE(wait_loaded("local-a", origin_b("/app.html")));
  EXPECT_FALSE(channel.send(Json{{"n", 2}}));
  close_window("local-a");
}

TEST(Channels, SendFailsAfterTheWindowIsDestroyed) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  start_channel("local-a", 1);
  ASSERT_TRUE(wait_js("local-a", "__got.length === 1 ? true : null"));
  recorder().join_sender();
  Channel channel = recorder().channel();
  close_window("local-a");
  EXPECT_FALSE(channel.send(Json{{"n", 2}}));
  // From another thread as well.
  bool sent = true;
  std::thread([&] { sent = channel.send(Json{{"n", 3}}); }).join();
  EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace pelu::fw::test
