#pragma once
// The single-instance service's claim on this user's instance.
//
// An exclusive lock (flock) on a file beside the instance's socket decides which
// start is the instance; the lock is held as long as the process lives. Only the
// holder touches the socket: it removes a stale one and listens. A start that does
// not get the lock hands its message to the holder through the socket and ends.
// The lock file itself is never removed: two starts must always lock the same
// file.
//
// Thread: main thread (the socket's notifications arrive there).

#include <QByteArray>
#include <QLocalServer>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

namespace pelu::fw::qt {

// Where the instance's socket and lock file live: the user's runtime folder when
// there is one (one instance per user session), else the temporary folder with
// names that carry the user's id.
struct InstancePaths {
  std::string socket;
  std::string lock;
};
InstancePaths single_instance_paths(const std::string& identifier);

class SingleInstance {
 public:
  enum class Outcome {
    Instance,    // this process holds the lock and listens on the socket
    HandedOver,  // another process is the instance and received the message
    Unanswered,  // another process holds the lock but took no message in time
    Failed,      // the lock or the socket cannot be had: see error
  };
  struct Claim {
    Outcome outcome;
    std::string error;
  };

  explicit SingleInstance(InstancePaths paths);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the instance or hands `message` to the process that holds it. While
  // the holder has taken the lock but does not listen yet, the hand-over is tried
  // again until `wait` has passed.
  Claim claim(const QByteArray& message, std::chrono::milliseconds wait);

  // Instance only: each later start's message, once its sender has disconnected.
  void on_message(std::function<void(const QByteArray&)> handler);

  // Stops listening (the lock stays held until the process ends).
  void close_socket();

 private:
  Claim become_instance();
  bool hand_over(const QByteArray& message);

  InstancePaths paths_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void(const QByteArray&)> handler_;
};

}  // namespace pelu::fw::qt
