/*
 * Carries a page's calls to native code and channel messages back, with a per-document token as
 * the gate in both directions. hello() issues the token, so it has to come before invoke() and
 * service(), which drop a call with another token and hand the rest to the window. handle_invoke
 * then checks origin, permission and arguments before the application dispatches the command.
 * Channel messages go from the sending thread through the main-thread queue to the bridge's
 * channelMessage signal. The bridge and its sinks share one mutex-guarded BridgeState.
 */
#include "bridge.h"

#include <QCoreApplication>
#include <QUrl>
#include <random>

#include "pelu/framework/ipc.h"
#include "qt_app.h"
#include "qt_window.h"

namespace pelu::fw::qt {

namespace {

// Makes 32 hex digits, each from the low four bits of one draw: a draw of 0x2B gives 11, so 'b'.
std::string random_token() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) out += kHex[rd() & 15];
  return out;
}

// Messages queued for the page and not yet handed to the engine. Beyond this a
// send fails, so that a stalled page cannot make the program grow without bound.
constexpr int kMaxInFlight = 8192;

class BridgeChannelSink final : public Channel::Sink {
 public:
  BridgeChannelSink(std::shared_ptr<MainThreadQueue> main, std::shared_ptr<BridgeState> state,
                    QPointer<Bridge> bridge, std::string token)
      : main_(std::move(main)),
        state_(std::move(state)),
        bridge_(std::move(bridge)),
        token_(std::move(token)) {}

  // False means the message was not queued: the bridge is closed, the document was replaced or the
  // queue is full. True does not promise delivery, since the token is checked again on the main
  // thread.
  bool send(std::uint64_t id, Json message) override {
    {
      std::lock_guard lock(state_->mutex);
      // Test and increment share one lock, so concurrent senders cannot pass the limit together:
      // at 8191 one more is accepted, at 8192 none.
      if (state_->closed || token_ != state_->token || state_->in_flight >= kMaxInFlight)
        return false;
      ++state_->in_flight;
    }
    QString text = QString::fromStdString(message.dump());
    QString token = QString::fromStdString(token_);
    // The bridge pointer is only looked at on the main thread, where it is deleted.
    // The count goes down when the message leaves the queue, run or dropped.
    struct InFlight {
      explicit InFlight(std::shared_ptr<BridgeState> s) : state(std::move(s)) {}
      InFlight(const InFlight&) = delete;
      InFlight& operator=(const InFlight&) = delete;
      // Takes the state's mutex, which is not recursive, so the last reference must not be
      // released while that mutex is held.
      ~InFlight() {
        std::lock_guard lock(state->mutex);
        --state->in_flight;
      }
      std::shared_ptr<BridgeState> state;
    };
    // Shared because InFlight cannot be copied: however many copies of the closure exist, the
    // count drops once, when the last reference goes.
    auto in_flight = std::make_shared<InFlight>(state_);
    return main_->post([in_flight, bridge = bridge_, token, id, text] {
      {
        // A new hello() or close() may have come while the message waited; it is then dropped
        // instead of reaching the next document.
        std::lock_guard lock(in_flight->state->mutex);
        if (in_flight->state->closed || token.toStdString() != in_flight->state->token) return;
      }
      if (bridge) emit bridge->channelMessage(token, static_cast<int>(id), text);
    });
  }

 private:
  std::shared_ptr<MainThreadQueue> main_;
  std::shared_ptr<BridgeState> state_;
  QPointer<Bridge> bridge_;
  std::string token_;
};

}  // namespace

QString Bridge::hello(const QString&) {
  QString token;
  {
    // The lock ends before the window is told, so code reached from there may take the mutex
    // again, as close() does.
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return {};
    state_->token = random_token();
    token = QString::fromStdString(state_->token);
  }
  // Only a new document says hello: the top frame's load replaced the old one.
  if (auto window = window_.lock()) window->on_document_created();
  return token;
}

void Bridge::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->token.clear();
}

// Does not check the token: a channel made for a replaced document is still returned, but its
// sends fail.
Channel make_bridge_channel(std::shared_ptr<MainThreadQueue> main,
                            std::shared_ptr<BridgeState> state, QPointer<Bridge> bridge,
                            std::string token, std::uint64_t id) {
  return Channel(id, std::make_shared<BridgeChannelSink>(std::move(main), std::move(state),
                                                         std::move(bridge), std::move(token)));
}

void Bridge::invoke(const QString& token, int id, const QString& command, const QString& args,
                    const QString& href) {
  {
    // The token is empty until hello(), so without the empty() test a call passing an empty token
    // would match.
    std::lock_guard lock(state_->mutex);
    // A call of an earlier document, or of a page that never said hello.
    if (state_->closed || state_->token.empty() || token.toStdString() != state_->token) return;
  }
  // Held for the length of the call: the command may destroy the window.
  auto window = window_.lock();
  if (!window) return;
  window->handle_invoke(token.toStdString(), id, command.toStdString(), args.toStdString(),
                        href.toStdString());
}

void Bridge::service(const QString& token, int id, const QString& name, const QString& args,
                     const QString& href) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->token.empty() || token.toStdString() != state_->token) return;
  }
  auto window = window_.lock();
  if (!window) return;
  window->handle_service(token.toStdString(), id, name.toStdString(), args.toStdString(),
                         href.toStdString());
}

// Each refusal from the origin check on is answered through the responder, and the cheap checks
// come before the arguments are parsed.
void QtWindow::handle_invoke(const std::string& token, int id, const std::string& command,
                             const std::string& args, const std::string& href) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  if (!alive_ || !page_ || !bridge_) return;
  QPointer<Bridge> bridge = bridge_.data();
  Responder responder = responder_for(token, id);

  // The permission decision uses the engine's own URL; the href sent by the page only has to share
  // its origin.
  auto page_url = Url::parse(page_->url().toString(QUrl::FullyEncoded).toStdString());
  auto caller = Url::parse(href);
  if (!page_url || !caller || !same_origin(*page_url, *caller)) {
    responder.reject(Json("command " + command + " refused: the page has changed"));
    return;
  }
  const bool local = page_url->scheme() == kLocalScheme && page_url->host() == kLocalHost;
  const auto& permissions = app_->permissions();
  if (!permissions.knows(command)) {
    responder.reject(Json("command " + command + " not found"));
    return;
  }
  if (!permissions.allowed(command, spec_.label,
                           local ? ContentOrigin::Local : ContentOrigin::Remote, page_url->str())) {
    responder.reject(Json(command + " not allowed on window " + spec_.label));
    return;
  }
  if (args.size() > kMaxArgsBytes) {
    responder.reject(Json("invalid args for command " + command + ": too large"));
    return;
  }
  if (json_nesting_exceeds(args, kMaxArgsDepth)) {
    responder.reject(Json("invalid args for command " + command + ": nested deeper than " +
                          std::to_string(kMaxArgsDepth) + " levels"));
    return;
  }
  // The false turns exceptions off, so malformed text yields a discarded value.
  Json parsed = Json::parse(args, nullptr, false);
  if (parsed.is_discarded()) {
    responder.reject(Json("invalid args for command " + command + ": not JSON"));
    return;
  }
  Invocation inv;
  inv.command = command;
  inv.args = std::move(parsed);
  // Taken from the raw text, because a parsed object holds one value per key: {"a":1,"a":2} no
  // longer shows the repeat.
  inv.duplicate_keys = json_objects_with_duplicate_keys(args);
  inv.window_label = spec_.label;
  inv.page_url = *page_url;
  inv.app = app_->handle();
  inv.responder = responder;
  // Called from any thread: it touches neither the bridge nor the window.
  inv.make_channel = [main = main_, state = bridge_->state(), bridge,
                      token](std::uint64_t channel_id) {
    return make_bridge_channel(main, state, bridge, token, channel_id);
  };
  app_->dispatch(inv);
}

}  // namespace pelu::fw::qt
