#include "pelu/shell/server/health_probe.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <mutex>

namespace pelu::shell {

ConnectError classify_probe_error(const ProbeError& error) {
  if (error.timeout) return ConnectError::Timeout;
  for (const std::string& text : error.texts) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    if (lower.find("certificate") != std::string::npos ||
        lower.find("trust") != std::string::npos) {
      return ConnectError::Certificate;
    }
  }
  return ConnectError::Unreachable;
}

void ProbeCancel::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  // Called under the lock, so that unregistering waits for a running callback.
  if (on_cancel_) on_cancel_();
}

bool ProbeCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void ProbeCancel::on_cancel(std::function<void()> on_cancel) {
  std::lock_guard lock(mutex_);
  on_cancel_ = std::move(on_cancel);
  if (cancelled_ && on_cancel_) on_cancel_();
}

ProbeResult send_probe(const Url& probe_url, const ProbeOptions& options,
                       const std::shared_ptr<ProbeCancel>& cancel) {
  ProbeResult out;
  // Qt's network stack needs the application object of the process.
  if (!QCoreApplication::instance()) return out;
  if (cancel && cancel->cancelled()) {
    out.kind = ProbeResult::Kind::Cancelled;
    return out;
  }
  static std::once_flag proxy_once;
  std::call_once(proxy_once, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

  QUrl url(QString::fromStdString(probe_url.str()), QUrl::StrictMode);
  if (!url.isValid()) return out;

  QEventLoop loop;
  QNetworkAccessManager manager;
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kProbeUserAgent));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);

  QNetworkReply* reply = manager.get(request);
  bool timed_out = false;
  std::vector<std::string> tls_texts;

  // The connect timer runs until the request is on its way (the connection and
  // any TLS handshake stand); then the answer timer bounds the wait for the answer.
  QTimer connect_timer;
  connect_timer.setSingleShot(true);
  QTimer answer_timer;
  answer_timer.setSingleShot(true);
  auto expire = [&] {
    timed_out = true;
    reply->abort();
  };
  QObject::connect(&connect_timer, &QTimer::timeout, reply, expire);
  QObject::connect(&answer_timer, &QTimer::timeout, reply, expire);
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [&] {
    connect_timer.stop();
    if (!answer_timer.isActive() && !timed_out) answer_timer.start(options.answer_timeout);
  });
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&](const QList<QSslError>& errors) {
    for (const QSslError& e : errors) tls_texts.push_back(e.errorString().toStdString());
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (cancel) {
    cancel->on_cancel([reply] {
      QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    });
  }
  connect_timer.start(options.connect_timeout);
  if (!reply->isFinished()) loop.exec();
  if (cancel) cancel->on_cancel(nullptr);
  connect_timer.stop();
  answer_timer.stop();

  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  std::unique_ptr<QNetworkReply> owned(reply);
  if (cancel && cancel->cancelled() && !timed_out) {
    out.kind = ProbeResult::Kind::Cancelled;
    return out;
  }

  const QNetworkReply::NetworkError code = reply->error();
  out.error.timeout = timed_out || code == QNetworkReply::TimeoutError;
  out.error.texts.push_back(reply->errorString().toStdString());
  out.error.texts.insert(out.error.texts.end(), tls_texts.begin(), tls_texts.end());

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    out.kind = ProbeResult::Kind::RequestFailed;
  } else {
    out.kind = ProbeResult::Kind::Answered;
    out.status = status.toInt();
    // An HTTP error status sets the reply's error too, and such a body is not
    // read; a success status with an error means the body did not arrive (a
    // broken connection, the answer time-out).
    const bool success = out.status >= 200 && out.status <= 299;
    if (code == QNetworkReply::NoError || !success) {
      out.body_ok = true;
      out.body = reply->readAll().toStdString();
    }
  }
  return out;
}

}  // namespace pelu::shell
