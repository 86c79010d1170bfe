/*
 * Answers a page request with bytes from the asset store, drawing a new nonce for each one, and
 * refuses another host or a method other than GET.
 */
#include "scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

namespace pelu::fw::qt {

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != kLocalHost || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  std::string key = url.path(QUrl::FullyDecoded).toStdString();
  if (key.empty() || key == "/") key = "/index.html";
  auto served = assets_->serve(key, make_nonce());
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Parented to the job, so the buffer lives until the job is deleted.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(served->bytes));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(served->mime_type), buffer);
}

}  // namespace pelu::fw::qt
