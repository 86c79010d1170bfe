/*
 * Lets a caller outside the main thread inspect and operate the running user interface: dialogs,
 * tray, menus and windows. Such a request goes through on_main, which queues the work, waits for
 * its answer and turns a missing application or a timeout into an error text. Two kinds of state
 * are kept apart: the application pointer and the records of opened targets and cookie reads are
 * guarded by the mutex, while the list of open dialogs has no lock and belongs to the main thread.
 * Requests succeed only between attach and detach.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>

#include "qt_app.h"
#include "qt_test_faces.h"
#include "qt_window.h"
#include "scheme_handler.h"

namespace pelu::fw::qt {

namespace {

// Upper bound on the remembered targets; at this size each new one pushes out the oldest.
constexpr std::size_t kMaxOpened = 10000;

// Kinds other than warning and error are reported as info.
const char* kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning:
      return "warning";
    case DialogKind::Error:
      return "error";
    default:
      return "info";
  }
}

std::string not_running() { return "the program's user interface is not running"; }

}  // namespace

QtTestFaces::QtTestFaces(TestFaceOptions options) : options_(options) {}

void QtTestFaces::attach(const std::shared_ptr<QtApp>& app) {
  std::lock_guard lock(mutex_);
  app_ = app;
}

// Also stops work that is already queued, because on_main looks at this pointer again just before
// running it.
void QtTestFaces::detach() {
  std::lock_guard lock(mutex_);
  app_.reset();
}

void QtTestFaces::record_open(const std::string& target) {
  std::lock_guard lock(mutex_);
  // A program that opens without end must not grow without end: the oldest go.
  if (opened_.size() >= kMaxOpened) opened_.erase(opened_.begin());
  opened_.push_back(target);
}

std::vector<std::string> QtTestFaces::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void QtTestFaces::record_cookie_read(const std::string& label) {
  std::lock_guard lock(mutex_);
  ++cookie_reads_[label];
}

Json QtTestFaces::cookie_reads() const {
  std::lock_guard lock(mutex_);
  Json out = Json::object();
  for (const auto& [label, n] : cookie_reads_) out[label] = n;
  return out;
}

// Runs the work on the main thread and blocks the caller until it answers or kMainThreadTimeout
// passes. The result nests two layers: the outer one says whether the call got through, the inner
// one is the work's own value or error.
template <class T>
std::expected<T, std::string> QtTestFaces::on_main(
    std::function<std::expected<T, std::string>(QtApp&)> work) {
  using Answer = std::expected<T, std::string>;
  std::shared_ptr<MainThreadQueue> queue;
  std::weak_ptr<QtApp> weak;
  {
    // The lock must end before the wait below. The queued work takes the same mutex on the main
    // thread, so holding it here would stall both sides until the timeout. Leaving the block also
    // drops the strong pointer, so a waiting caller does not keep the application alive.
    std::lock_guard lock(mutex_);
    auto app = app_.lock();
    if (!app) return std::unexpected(not_running());
    queue = app->main_thread();
    weak = app;
  }
  // The queued work holds the faces and only a weak owner of the application: a
  // reply that comes too late finds nobody waiting and does no harm.
  auto answer = call_on_main_thread<Answer>(
      *queue,
      [self = shared_from_this(), weak, work = std::move(work)]() -> Answer {
        auto app = weak.lock();
        bool attached;
        {
          // Two conditions have to hold: the application still exists, and detach has not been
          // called since the work was queued. The mutex is released again before the work runs, so
          // the work may reach code that takes it, such as record_open.
          std::lock_guard lock(self->mutex_);
          attached = !self->app_.expired();
        }
        return app && attached ? work(*app) : Answer(std::unexpected(not_running()));
      },
      kMainThreadTimeout);
  if (answer) return std::move(*answer);
  if (answer.error().code == ErrorCode::TimedOut) {
    return std::unexpected("the main thread did not answer within " +
                           std::to_string(kMainThreadTimeout.count()) + " ms");
  }
  // Failures of the call other than a timeout are all reported as a user interface that is not
  // running.
  return std::unexpected(not_running());
}

// ---- dialogs -----------------------------------------------------------------------

void QtTestFaces::dialog_opened(QMessageBox* box, DialogKind kind,
                                const std::vector<QAbstractButton*>& buttons) {
  // Must run on the main thread, since dialogs_ is changed here without the mutex. The entry
  // leaves the list when the box finishes; the weak pointer lets the box outlive the faces.
  OpenDialog d{box, kind, {}};
  for (QAbstractButton* b : buttons) d.buttons.emplace_back(b);
  dialogs_.push_back(std::move(d));
  QObject::connect(box, &QMessageBox::finished, box, [self = weak_from_this(), box](int) {
    if (auto faces = self.lock())
      std::erase_if(faces->dialogs_, [box](const OpenDialog& open) { return open.box == box; });
  });
}

// Gives the form that dialogs() reports and answer_dialog() compares with, so a caller asks for
// "OK" and not "&OK".
std::string QtTestFaces::button_label(const QAbstractButton* button) {
  // The platform's own labels carry a mnemonic marker ("&OK").
  QString text = button->text();
  text.remove(QLatin1Char('&'));
  return text.toStdString();
}

std::expected<Json, std::string> QtTestFaces::dialogs() {
  // Capturing this is enough, because the closure that on_main queues owns a shared pointer to the
  // faces.
  return on_main<Json>([this](QtApp&) -> std::expected<Json, std::string> {
    // Entries whose box is gone are removed first, so the loop below can use d.box without a test.
    std::erase_if(dialogs_, [](const OpenDialog& d) { return !d.box; });
    Json out = Json::array();
    for (const auto& d : dialogs_) {
      Json buttons = Json::array();
      for (const auto& b : d.buttons)
        if (b) buttons.push_back(button_label(b));
      out.push_back({{"kind", kind_name(d.kind)},
                     {"title", d.box->windowTitle().toStdString()},
                     {"message", d.box->text().toStdString()},
                     {"buttons", std::move(buttons)}});
    }
    return out;
  });
}

// Only the oldest open dialog can be answered, by an exact label. Asking for "Yes" when it offers
// OK and Cancel clicks nothing and returns an error that ends in "(it has: OK, Cancel)".
std::expected<void, std::string> QtTestFaces::answer_dialog(const std::string& label) {
  return on_main<void>([this, label](QtApp&) -> std::expected<void, std::string> {
    std::erase_if(dialogs_, [](const OpenDialog& d) { return !d.box; });
    if (dialogs_.empty()) return std::unexpected(std::string("no dialog is open"));
    const OpenDialog& oldest = dialogs_.front();
    std::string names;
    for (const auto& b : oldest.buttons) {
      if (!b) continue;
      std::string name = button_label(b);
      if (name == label) {
        // The dialog closes and its answer runs on the dialog service's thread.
        b->click();
        // Return at once: the click can finish the box, whose handler erases this entry, and then
        // neither the entry nor its button list may be touched.
        return {};
      }
      names += (names.empty() ? "" : ", ") + name;
    }
    return std::unexpected("the oldest open dialog has no button `" + label +
                           "` (it has: " + names + ")");
  });
}

// ---- tray and menus ------------------------------------------------------------------

std::expected<Json, std::string> QtTestFaces::tray() {
  return on_main<Json>(
      [](QtApp& app) -> std::expected<Json, std::string> { return describe_trays(app); });
}

std::expected<void, std::string> QtTestFaces::click_tray_item(const std::string& id) {
  return on_main<void>([id](QtApp& app) { return click_tray_action(app, id); });
}

std::expected<Json, std::string> QtTestFaces::app_menu() {
  return on_main<Json>([](QtApp& app) -> std::expected<Json, std::string> {
    Json out = Json::array();
    QMenuBar* bar = app.menu_bar();
    // A program without a menu bar yields an empty list, not an error.
    if (!bar) return out;
    for (QAction* top : bar->actions()) {
      // Top-level actions without a submenu are left out.
      if (!top->menu()) continue;
      out.push_back({{"label", top->text().toStdString()},
                     {"enabled", top->isEnabled()},
                     {"items", describe_menu(top->menu()->actions())}});
    }
    return out;
  });
}

std::expected<void, std::string> QtTestFaces::click_menu_item(const std::string& id) {
  return on_main<void>([id](QtApp& app) -> std::expected<void, std::string> {
    QMenuBar* bar = app.menu_bar();
    // Without a menu bar the action is null, and trigger_menu_action settles the answer for that
    // case too.
    QAction* action = bar ? find_menu_action(bar->actions(), id) : nullptr;
    return trigger_menu_action(action, id);
  });
}

// ---- windows ----------------------------------------------------------------------

std::expected<Json, std::string> QtTestFaces::windows() {
  return on_main<Json>([](QtApp& app) -> std::expected<Json, std::string> {
    Json out = Json::array();
    for (const auto& label : app.window_labels()) {
      auto window = std::dynamic_pointer_cast<QtWindow>(app.get_window(label));
      // Labels that lead to no window, to one of another type or to one no longer alive are
      // skipped, so the list can be shorter than window_labels().
      QWidget* w = window && window->alive() ? window->widget() : nullptr;
      if (!w) continue;
      // Frame geometry includes the title bar and borders the window system adds, unlike the
      // widget's own size.
      QRect g = w->frameGeometry();
      out.push_back(
          {{"label", label},
           {"title", w->windowTitle().toStdString()},
           {"visible", w->isVisible()},
           {"focused", w->isActiveWindow()},
           {"frame", {{"x", g.x()}, {"y", g.y()}, {"width", g.width()}, {"height", g.height()}}},
           {"always_on_top", w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)}});
    }
    return out;
  });
}

std::expected<void, std::string> QtTestFaces::deactivate_windows() {
  return on_main<void>([](QtApp&) -> std::expected<void, std::string> {
    // As when another application becomes active: the active window loses its
    // activation and the windows' focus events follow.
    QApplication::setActiveWindow(nullptr);
    return {};
  });
}

}  // namespace pelu::fw::qt
