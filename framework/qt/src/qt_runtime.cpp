#include "pelu/framework/qt/qt_runtime.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "pelu/log/queued_sink.h"
#include "pelu/log/rotating_file_sink.h"
#include "qt_app.h"
#include "qt_test_faces.h"
#include "qt_window.h"
#include "scheme_handler.h"
#include "single_instance.h"

namespace pelu::fw::qt {

namespace {

int g_signal_fds[2] = {-1, -1};

// Lines that may wait for a stalled standard output before further ones are
// dropped (the log file still gets every line).
constexpr std::size_t kStdoutQueueRecords = 4096;

// Async-signal-safe: keeps errno for the code it interrupted, and never blocks (the
// write end is non-blocking; a full pipe already holds a pending quit).
void on_quit_signal(int) {
  const int saved_errno = errno;
  char c = 1;
  ssize_t n = ::write(g_signal_fds[1], &c, 1);
  (void)n;
  errno = saved_errno;
}

}  // namespace

struct QtRuntime::Impl {
  int argc;
  std::vector<std::string> args;
  // args with the engine's flags: what the toolkit's application is given.
  std::vector<std::string> engine_args;
  std::vector<char*> argv;
  std::unique_ptr<QApplication> qapp;
  AppDefinition definition;
  AppConfig config;
  std::shared_ptr<QtApp> app;
  std::shared_ptr<QtTestFaces> faces;
  std::shared_ptr<HotKeySystem> hot_keys;
  std::unique_ptr<SingleInstance> instance;
  std::shared_ptr<pelu::log::RotatingFileSink> file_sink;
  std::shared_ptr<pelu::log::QueuedSink> stdout_sink;
  std::vector<int> sink_ids;

  std::expected<void, std::string> claim_single_instance(const ServiceSpec& spec);
  void install_log(const LogConfig& log);
  // The stop phase (see QtApp::stop), then the engine's profile, the
  // single-instance listener and the log sinks; releases the application. Main
  // thread; the same for an exit and before a restart.
  void stop();
};

QtRuntime::QtRuntime(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < argc; ++i) impl_->args.emplace_back(argv[i]);
  // The engine cannot sandbox its renderers when the program runs as root (as
  // in containers and CI); a normal user keeps the sandbox.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  // Hidden windows whose page must keep working (the dictation page transcribes
  // while nobody sees it) ask for no background throttling; the engine has no
  // setting per page for its timer and renderer throttling, so it is off for the
  // program's pages as a whole. The engine reads its flags either from its flag
  // variable, when that is set, or else from the arguments after its marker
  // "--webEngineArgs"; the flags go where it will read them, after those given.
  std::vector<std::string> engine_args = impl_->args;
  {
    const char* const background_flags[] = {"--disable-background-timer-throttling",
                                            "--disable-renderer-backgrounding",
                                            "--disable-backgrounding-occluded-windows"};
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
      QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
      for (const char* flag : background_flags) {
        if (flags.contains(flag)) continue;
        if (!flags.isEmpty()) flags += ' ';
        flags += flag;
      }
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    } else {
      auto marker =
          std::find(engine_args.begin(), engine_args.end(), std::string("--webEngineArgs"));
      if (marker == engine_args.end()) {
        engine_args.emplace_back("--webEngineArgs");
        marker = engine_args.end() - 1;
      }
      engine_args.insert(marker + 1, std::begin(background_flags), std::end(background_flags));
    }
  }
  QWebEngineUrlScheme scheme(kLocalScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  impl_->engine_args = std::move(engine_args);
  impl_->argc = static_cast<int>(impl_->engine_args.size());
  for (auto& a : impl_->engine_args) impl_->argv.push_back(a.data());
  impl_->argv.push_back(nullptr);
  impl_->qapp = std::make_unique<QApplication>(impl_->argc, impl_->argv.data());
  QApplication::setQuitOnLastWindowClosed(false);
}

QtRuntime::~QtRuntime() {
  if (impl_) impl_->stop();
}

std::expected<void, std::string> QtRuntime::Impl::claim_single_instance(const ServiceSpec& spec) {
  instance = std::make_unique<SingleInstance>(single_instance_paths(config.package.identifier));
  Json hello = {{"args", args}, {"cwd", QDir::currentPath().toStdString()}};
  auto claim = instance->claim(QByteArray::fromStdString(hello.dump()), std::chrono::seconds(5));
  switch (claim.outcome) {
    case SingleInstance::Outcome::HandedOver:
      // Another instance runs and was told; this start ends here.
      std::exit(0);
    case SingleInstance::Outcome::Unanswered:
      // Another instance runs but is busy or hung; this start must not run
      // beside it.
      std::fprintf(stderr, "error: %s\n", claim.error.c_str());
      std::exit(1);
    case SingleInstance::Outcome::Failed:
      return std::unexpected("single instance: " + claim.error);
    case SingleInstance::Outcome::Instance:
      break;
  }
  auto callback = spec.on_second_instance;
  instance->on_message([this, callback](const QByteArray& bytes) {
    Json msg = Json::parse(bytes.toStdString(), nullptr, false);
    std::vector<std::string> second_args;
    std::string cwd;
    if (msg.is_object()) {
      if (msg.contains("args") && msg["args"].is_array()) {
        for (auto& a : msg["args"])
          if (a.is_string()) second_args.push_back(a.get<std::string>());
      }
      if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
    }
    if (callback && app && !app->main_thread()->closed()) callback(app->handle(), second_args, cwd);
  });
  return {};
}

void QtRuntime::Impl::install_log(const LogConfig& log) {
  if (log.to_stdout) {
    // Standard output may stall (a terminal on hold, a pipe nobody reads): it is
    // written from a queue of its own, so that no thread that logs waits for it.
    stdout_sink = std::make_shared<pelu::log::QueuedSink>(
        [](const pelu::log::Record& r) {
          std::string line = pelu::log::format_line(r);
          line += '\n';
          std::fwrite(line.data(), 1, line.size(), stdout);
          std::fflush(stdout);
        },
        kStdoutQueueRecords);
    sink_ids.push_back(
        pelu::log::add_sink([sink = stdout_sink](const pelu::log::Record& r) { sink->push(r); }));
  }
  if (log.to_log_dir) {
    auto file = std::make_shared<pelu::log::RotatingFileSink>(
        app->paths().log_dir, config.package.name, log.max_file_bytes, log.keep_rotated);
    file_sink = file;
    sink_ids.push_back(pelu::log::add_sink(
        [file](const pelu::log::Record& r) { file->write_line(pelu::log::format_line(r)); }));
  }
}

void QtRuntime::set_hot_key_system(std::shared_ptr<HotKeySystem> system) {
  impl_->hot_keys = std::move(system);
}

std::shared_ptr<TestFaces> QtRuntime::enable_test_faces(TestFaceOptions options) {
  if (!impl_->faces) impl_->faces = std::make_shared<QtTestFaces>(options);
  return impl_->faces;
}

std::expected<void, std::string> QtRuntime::build(AppDefinition definition, AppConfig config) {
  impl_->definition = std::move(definition);
  impl_->config = std::move(config);
  QCoreApplication::setApplicationName(QString::fromStdString(impl_->config.package.name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(impl_->config.package.version));
  // The main thread's queue is drained from the event loop: one queued call per
  // batch of work.
  auto main = std::make_shared<MainThreadQueue>([](const std::weak_ptr<MainThreadQueue>& queue) {
    QMetaObject::invokeMethod(
        qApp,
        [queue] {
          if (auto q = queue.lock()) q->drain();
        },
        Qt::QueuedConnection);
  });
  impl_->app = std::make_shared<QtApp>(std::move(main), &impl_->definition, &impl_->config,
                                       impl_->args, impl_->faces, impl_->hot_keys);
  if (impl_->faces) impl_->faces->attach(impl_->app);
  // Every window, the dialogs too, carries the application's icon.
  if (!impl_->app->window_icon().isNull()) QApplication::setWindowIcon(impl_->app->window_icon());
  for (const auto& service : impl_->definition.services) {
    switch (service.kind) {
      case ServiceSpec::Kind::SingleInstance:
        // Before anything else of the application: a start that is not the
        // instance ends here.
        if (auto claimed = impl_->claim_single_instance(service); !claimed) return claimed;
        break;
      case ServiceSpec::Kind::Log:
        impl_->install_log(service.log);
        break;
      case ServiceSpec::Kind::WindowState:
        impl_->app->set_window_state(std::make_unique<WindowStateFile>(
            impl_->app->paths().data_dir / "window-state.json", service.window_state_denylist));
        break;
      case ServiceSpec::Kind::Opener: {
        auto services = impl_->app->page_services();
        services.opener = true;
        services.open_link = service.open_link;
        impl_->app->set_page_services(std::move(services));
        break;
      }
      case ServiceSpec::Kind::Dialogs: {
        auto services = impl_->app->page_services();
        services.dialogs = true;
        impl_->app->set_page_services(std::move(services));
        break;
      }
      default:
        break;  // the other services are always present on the application handle
    }
  }
  for (auto& state : impl_->definition.states) state(*impl_->app);
  impl_->app->init_profile();
  return {};
}

namespace {

// Every descriptor above standard error gets FD_CLOEXEC.
void mark_descriptors_close_on_exec() {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
      int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
  }
}

}  // namespace

int QtRuntime::run(RunEventHandler handler) {
  auto app = impl_->app;
  if (!app) return 1;
  app->set_run_handler(std::move(handler));

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_fds) == 0) {
    auto* notifier = new QSocketNotifier(g_signal_fds[0], QSocketNotifier::Read, impl_->qapp.get());
    // The notifier lives as long as the toolkit; it must not keep the application.
    std::weak_ptr<QtApp> weak = app;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak] {
      char c[16];
      while (::read(g_signal_fds[0], c, sizeof c) > 0) {
      }
      // SIGTERM and SIGINT are the system's request to quit.
      if (auto a = weak.lock()) a->request_exit(std::nullopt);
    });
    struct sigaction sa{};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }

  if (impl_->definition.setup) {
    auto r = impl_->definition.setup(app);
    if (!r) {
      std::fprintf(stderr, "error: %s\n", r.error().c_str());
      std::fflush(stderr);
      app.reset();
      impl_->stop();
      return 1;
    }
  }
  impl_->qapp->exec();
  int code = app->exit_code();
  app.reset();
  // From here on no event loop answers the quit signals; a quit request during
  // the shutdown ends the process the ordinary way.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  impl_->stop();
  if (code == kRestartExitCode) {
    // The engine writes its cookie and storage files while it shuts down, which
    // happens when the application object goes; only then may the new program
    // start.
    impl_->qapp.reset();
    std::vector<char*> argv;
    for (auto& a : impl_->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Descriptors of this run (the engine's sockets and profile files, its
    // DevTools listener) must not live on in the new program.
    mark_descriptors_close_on_exec();
    ::execv("/proc/self/exe", argv.data());
    std::perror("restart failed");
    return 1;
  }
  return code;
}

void QtRuntime::Impl::stop() {
  if (!app) return;
  if (faces) faces->detach();
  app->set_run_handler({});
  app->stop();
  // Pages are deleted before the profile, so that cookies reach the disk.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete app->profile();
  // The profile's network side closes its cookie database on the engine's own
  // threads after the profile is gone; give it a moment before the process
  // moves on to end, so that cookies stored just before quitting reach the disk.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  // The socket closes; the lock stays with the process (a restart's new program
  // takes it again, as the lock's descriptor does not survive the exec).
  if (instance) instance->close_socket();
  for (int id : sink_ids) pelu::log::remove_sink(id);
  sink_ids.clear();
  file_sink.reset();
  stdout_sink.reset();
  // What still holds the handle (a worker that should have held it weakly) holds
  // an inert object: its queue is closed and its windows, states and tray are gone.
  app.reset();
}

}  // namespace pelu::fw::qt
