#pragma once
// The native end of a page's IPC: the object that the page's web channel talks
// to, and the sending end of the page's channels.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pelu/framework/definition.h"

namespace pelu::fw::qt {

// The shared part of a bridge: the current document's token and the count of
// queued channel messages. Thread-safe; outlives the bridge object while channel
// sinks on other threads still hold it.
struct BridgeState {
  std::mutex mutex;  // guards token, closed, in_flight
  std::string token;
  bool closed = false;
  int in_flight = 0;
};

class Bridge;
class QtWindow;

// Arguments beyond this are refused before they are parsed.
inline constexpr std::size_t kMaxArgsBytes = std::size_t{4} * 1024 * 1024;

// The sending end of a channel of a document of the bridge. Any thread: it reads
// neither the bridge object nor the window (only the shared state and a guarded
// pointer, looked at on the main thread), so it may be made while the bridge is
// being deleted.
Channel make_bridge_channel(std::shared_ptr<MainThreadQueue> main,
                            std::shared_ptr<BridgeState> state, QPointer<Bridge> bridge,
                            std::string token, std::uint64_t id);

// The native end of a page's IPC, one per window. Calls carry the token that the
// current document received from hello(); a new document gets a new token, which
// ends the earlier document's calls and channels.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(std::weak_ptr<QtWindow> window, QObject* parent)
      : QObject(parent), window_(std::move(window)), state_(std::make_shared<BridgeState>()) {}

  Q_INVOKABLE QString hello(const QString& href);
  Q_INVOKABLE void invoke(const QString& token, int id, const QString& command, const QString& args,
                          const QString& href);
  // The framework's own services for the page (new windows, the opener's and the
  // dialogs' page scripts); answered through reply like invoke.
  Q_INVOKABLE void service(const QString& token, int id, const QString& name, const QString& args,
                           const QString& href);

  void close();
  // Main thread; the state outlives the bridge.
  const std::shared_ptr<BridgeState>& state() const { return state_; }

 signals:
  void reply(const QString& token, int id, bool ok, const QString& json);
  void channelMessage(const QString& token, int id, const QString& json);

 private:
  std::weak_ptr<QtWindow> window_;
  std::shared_ptr<BridgeState> state_;
};

}  // namespace pelu::fw::qt
