/*
 * Decides by a file lock whether this process becomes the instance, and otherwise passes its
 * message to the process that is. The claim tries the lock first and the socket second, in a loop,
 * until one works, an error ends it or the time is up. Winning the lock leads to a listening
 * server, whose sockets collect bytes until the sender disconnects and then call the handler. The
 * lock descriptor stays open as a member after the claim, since closing it gives up the lock.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pelu::fw::qt {

// An empty variable counts as unset. With /run/user/1000 and the identifier demo the socket is
// /run/user/1000/pelu-demo.sock; in a temporary folder /tmp it is /tmp/pelu-demo-1000 for user
// 1000.
InstancePaths single_instance_paths(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string base = std::string(runtime) + "/pelu-" + identifier;
    return {base + ".sock", base + ".lock"};
  }
  const std::string base =
      QDir::tempPath().toStdString() + "/pelu-" + identifier + "-" + std::to_string(::getuid());
  return {base, base + ".lock"};
}

SingleInstance::SingleInstance(InstancePaths paths) : paths_(std::move(paths)) {}

SingleInstance::~SingleInstance() {
  // The socket goes first, while the lock is still held: closing the server removes its socket
  // file, which after the unlock could already belong to the next instance.
  close_socket();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::close_socket() {
  if (!server_) return;
  server_->close();
  delete server_;
  server_ = nullptr;
}

void SingleInstance::on_message(std::function<void(const QByteArray&)> handler) {
  handler_ = std::move(handler);
}

SingleInstance::Claim SingleInstance::claim(const QByteArray& message,
                                            std::chrono::milliseconds wait) {
  if (lock_fd_ < 0) {
    // Not through a link another user planted, and only a file of this user.
    lock_fd_ = ::open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) {
      return {Outcome::Failed,
              "cannot open the instance lock " + paths_.lock + ": " + std::strerror(errno)};
    }
    struct stat st{};
    // Examines the opened descriptor, not the path, so the file checked is the one that gets
    // locked.
    if (::fstat(lock_fd_, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
      ::close(lock_fd_);
      lock_fd_ = -1;
      return {Outcome::Failed, "the instance lock " + paths_.lock + " is not a file of this user"};
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return become_instance();
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return {Outcome::Failed, "cannot lock " + paths_.lock + ": " + std::strerror(errno)};
    }
    // Another process holds the instance; it listens shortly after taking the
    // lock. The lock is tried again too: the holder may be ending.
    if (hand_over(message)) return {Outcome::HandedOver, {}};
    // Checked after an attempt, so even a wait of zero tries the lock and the hand-over once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return {Outcome::Unanswered,
              "another instance holds " + paths_.lock + " but does not answer"};
    }
    QThread::msleep(20);
  }
}

SingleInstance::Claim SingleInstance::become_instance() {
  const QString name = QString::fromStdString(paths_.socket);
  // Only the lock holder gets here, so a socket that exists is a stale one of an
  // instance that ended.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    std::string error =
        "cannot listen on " + paths_.socket + ": " + server_->errorString().toStdString();
    close_socket();
    return {Outcome::Failed, error};
  }
  QObject::connect(server_, &QLocalServer::newConnection, server_, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      auto received = std::make_shared<QByteArray>();
      // The message is complete when the sender disconnects.
      QObject::connect(socket, &QLocalSocket::readyRead, socket,
                       [socket, received] { received->append(socket->readAll()); });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket, received] {
        received->append(socket->readAll());
        const QByteArray& message = *received;
        socket->deleteLater();
        // A message that arrives while no handler is set is dropped.
        if (handler_) handler_(message);
      });
    }
  });
  return {Outcome::Instance, {}};
}

// True means the bytes were written to the socket, not that the holder's handler has run. False
// sends the claim round its loop again.
bool SingleInstance::hand_over(const QByteArray& message) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(paths_.socket));
  if (!socket.waitForConnected(500)) return false;
  socket.write(message);
  socket.flush();
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(1000)) return false;
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return true;
}

}  // namespace pelu::fw::qt
