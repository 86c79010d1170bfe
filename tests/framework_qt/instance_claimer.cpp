// Helper process of the single-instance tests: waits at a start gate (its standard
// input reaching its end), then claims the instance on the given socket and lock.
// Prints one line with the outcome; the instance then prints each received
// message on a line of its own and ends after the expected number.
//
//   instance_claimer <socket> <lock> <message> <expected messages>

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "single_instance.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  QCoreApplication app(argc, argv);
  const int expected = std::stoi(argv[4]);
  char gate;
  while (::read(0, &gate, 1) > 0) {
  }
  pelu::fw::qt::SingleInstance instance({argv[1], argv[2]});
  auto claim = instance.claim(QByteArray(argv[3]), std::chrono::seconds(10));
  using Outcome = pelu::fw::qt::SingleInstance::Outcome;
  if (claim.outcome == Outcome::HandedOver) {
    std::printf("handed-over\n");
    return 0;
  }
  if (claim.outcome == Outcome::Failed || claim.outcome == Outcome::Unanswered) {
    std::printf("failed %s\n", claim.error.c_str());
    return 1;
  }
  std::printf("instance\n");
  std::fflush(stdout);
  int received = 0;
  instance.on_message([&](const QByteArray& message) {
    std::printf("message %s\n", message.toStdString().c_str());
    std::fflush(stdout);
    if (++received == expected) QCoreApplication::quit();
  });
  if (expected > 0) app.exec();
  return 0;
}
