/*
 * Gives a Qt application its desktop services: opening URLs and files, menus, tray icons and
 * message dialogs. Menu item and tray handles keep their own copy of the state, so it can be read
 * from other threads, and pass the Qt work to the main thread through MainThreadQueue. Tray menus
 * and the main window's menu bar both come from build_menu, which either wires an item to a
 * built-in action or routes its click to the application's handler. Dialogs open on the main
 * thread, but their answers run one by one on a separate thread. The describe, find and trigger
 * functions work on the same QActions that the user clicks.
 */
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <system_error>
#include <thread>

#include "pelu/log/log.h"
#include "qt_app.h"
#include "qt_test_faces.h"
#include "qt_window.h"
#include "scheme_handler.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp so that the
// children inherit this process's environment.
extern char** environ;

namespace pelu::fw::qt {

namespace {

// Dynamic property that ties a QAction to the id from its spec. build_menu sets it only for a
// non-empty id; describe_menu and find_menu_action read it back.
constexpr const char* kMenuIdProperty = "pelu_menu_id";

// ---- opener ----------------------------------------------------------------------

class SpawnOpener final : public Opener {
 public:
  explicit SpawnOpener(QtTestFaces* faces) : faces_(faces) {}

  std::expected<void, std::string> open_url(const std::string& url) override { return open(url); }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return open(path.string());
  }
  // Asks the desktop's file manager to show the file selected; without one, the
  // folder that holds it is opened.
  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
    // With test faces the request is recorded under a prefix, so /tmp/a.txt is noted as
    // reveal:/tmp/a.txt. If nothing may be opened, the call succeeds there without starting a
    // process. Otherwise a fallback to open() below records the parent folder as a second entry.
    if (faces_) {
      faces_->record_open("reveal:" + path.string());
      if (faces_->open_nothing()) return {};
    }
    // dbus-send splits array items at commas, so a comma in the path is escaped.
    const std::string uri = QUrl::fromLocalFile(QString::fromStdString(path.string()))
                                .toString(QUrl::FullyEncoded)
                                .replace(",", "%2C")
                                .toStdString();
    const std::string items = "array:string:" + uri;
    const char* argv[] = {"dbus-send",
                          "--session",
                          "--type=method_call",
                          "--dest=org.freedesktop.FileManager1",
                          "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1.ShowItems",
                          items.c_str(),
                          "string:",
                          nullptr};
    if (spawn(argv)) return {};
    return open(path.parent_path().string());
  }

 private:
  // Returns true once the child has started. Its exit status is collected but not looked at, so
  // true says nothing about whether the program did its job.
  static bool spawn(const char* const* argv) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      return false;
    // A child that has exited stays a zombie until someone waits for it. The detached thread does
    // that and captures the pid by value, since this frame is gone by then.
    std::thread([pid] {
      int status;
      waitpid(pid, &status, 0);
    }).detach();
    return true;
  }

  // The target goes to xdg-open as one argument, never through a shell.
  std::expected<void, std::string> open(const std::string& target) {
    // As in reveal_path, the target is recorded first, so tests see it whether or not xdg-open is
    // then started.
    if (faces_) {
      faces_->record_open(target);
      if (faces_->open_nothing()) return {};
    }
    pid_t pid;
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    // posix_spawnp returns the error number instead of setting errno, which is why rc itself goes
    // to strerror.
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (rc != 0) return std::unexpected(std::string("cannot start xdg-open: ") + std::strerror(rc));
    // Reap it without making the caller wait.
    std::thread([pid] {
      int status;
      waitpid(pid, &status, 0);
    }).detach();
    return {};
  }

  QtTestFaces* faces_;  // null in a normal run
};

// ---- menus and tray ----------------------------------------------------------------

// Any thread; the action is touched on the main thread only, through the queue,
// which drops the change once the application stopped.
class QtMenuItem final : public MenuItem {
 public:
  QtMenuItem(std::shared_ptr<MainThreadQueue> main, QAction* action, std::string id, bool enabled,
             bool checked)
      : main_(std::move(main)),
        action_(action),
        id_(std::move(id)),
        enabled_(enabled),
        checked_(checked) {}

  const std::string& id() const override { return id_; }
  // The atomic changes at once and the QAction later, when the queue runs the task. A caller that
  // reads is_enabled() right after this call therefore sees the new value. set_checked works the
  // same way.
  void set_enabled(bool enabled) override {
    enabled_ = enabled;
    apply([enabled](QAction* a) { a->setEnabled(enabled); });
  }
  void set_checked(bool checked) override {
    checked_ = checked;
    apply([checked](QAction* a) { a->setChecked(checked); });
  }
  void set_text(const std::string& text) override {
    apply([text](QAction* a) { a->setText(QString::fromStdString(text)); });
  }
  bool is_enabled() const override { return enabled_; }
  bool is_checked() const override { return checked_; }
  // Takes over the state after a user's click. Qt has already changed the action by then, so only
  // the copy is updated and nothing is sent to the queue.
  void sync_checked(bool c) { checked_ = c; }

 private:
  // The task holds a QPointer and not this item, so the item may be destroyed before the task
  // runs. If the menu has deleted the action in the meantime, the pointer is null and the change
  // is dropped.
  void apply(const std::function<void(QAction*)>& f) {
    QPointer<QAction> action = action_;
    main_->deliver([action, f] {
      if (action) f(action);
    });
  }
  const std::shared_ptr<MainThreadQueue> main_;
  QPointer<QAction> action_;
  std::string id_;
  std::atomic<bool> enabled_;
  std::atomic<bool> checked_;
};

// The web view that holds the keyboard focus, if any.
QWebEngineView* focused_view() {
  // The focus may sit on a child widget inside the web view, so the search climbs from the focused
  // widget through its parents. It ends with null if no ancestor is a web view or nothing has the
  // focus.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (auto* view = qobject_cast<QWebEngineView*>(w)) return view;
  }
  return nullptr;
}

// Each text is escaped because the box renders rich text: a name such as A<B would otherwise be
// read as markup. Version 1.2 with short version 12 is shown as "1.2 (12)"; the short version
// appears only together with a version. open() returns at once, and the box deletes itself when
// closed.
void about_box(const QString& title, const AboutMetadata& about) {
  QString text = "<b>" + QString::fromStdString(about.name).toHtmlEscaped() + "</b>";
  if (!about.version.empty()) {
    text += "<br>" + QString::fromStdString(about.version).toHtmlEscaped();
    if (!about.short_version.empty()) {
      text += " (" + QString::fromStdString(about.short_version).toHtmlEscaped() + ")";
    }
  }
  if (!about.comments.empty())
    text += "<p>" + QString::fromStdString(about.comments).toHtmlEscaped() + "</p>";
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
  box->setTextFormat(Qt::RichText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// Wires a predefined item to the action it stands for on this desktop. Returns
// false for items that have no meaning here (they stay disabled).
bool wire_predefined(QAction* action, MenuItemSpec::Kind kind, const MenuItemSpec& spec) {
  using K = MenuItemSpec::Kind;
  // The view is looked up at each click, not when the menu is built, so the action follows the
  // focus from window to window. Without a focused view the click does nothing.
  auto on_view = [action](QWebEnginePage::WebAction web_action) {
    QObject::connect(action, &QAction::triggered, [web_action] {
      if (auto* view = focused_view()) view->page()->triggerAction(web_action);
    });
  };
  // Same idea for window actions: the active window is found at click time, and f is skipped if
  // the application has none.
  auto on_window = [action](const std::function<void(QWidget*)>& f) {
    QObject::connect(action, &QAction::triggered, [f] {
      if (QWidget* w = QApplication::activeWindow()) f(w);
    });
  };
  switch (kind) {
    case K::Undo:
      on_view(QWebEnginePage::Undo);
      return true;
    case K::Redo:
      on_view(QWebEnginePage::Redo);
      return true;
    case K::Cut:
      on_view(QWebEnginePage::Cut);
      return true;
    case K::Copy:
      on_view(QWebEnginePage::Copy);
      return true;
    case K::Paste:
      on_view(QWebEnginePage::Paste);
      return true;
    case K::SelectAll:
      on_view(QWebEnginePage::SelectAll);
      return true;
    case K::Minimize:
      on_window([](QWidget* w) { w->showMinimized(); });
      return true;
    case K::Zoom:
      on_window([](QWidget* w) { w->isMaximized() ? w->showNormal() : w->showMaximized(); });
      return true;
    case K::Fullscreen:
      on_window([](QWidget* w) { w->isFullScreen() ? w->showNormal() : w->showFullScreen(); });
      return true;
    case K::CloseWindow:
      on_window([](QWidget* w) { w->close(); });
      return true;
    case K::Hide:
      // Hiding the application: its windows go to the task bar.
      QObject::connect(action, &QAction::triggered, [] {
        // The cast limits this to the framework's own windows; open menus and message boxes are
        // top-level widgets too and must not be minimized.
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->isVisible() && w->isWindow() && qobject_cast<WindowWidget*>(w)) w->showMinimized();
        }
      });
      return true;
    case K::About: {
      // Title and metadata are copied into the handler, because the spec need not live as long as
      // the action. A spec without metadata gives an About box with empty fields.
      AboutMetadata about = spec.about.value_or(AboutMetadata{});
      QString title = QString::fromStdString(spec.text);
      QObject::connect(action, &QAction::triggered, [title, about] { about_box(title, about); });
      return true;
    }
    default:
      // Hide Others, Show All, Services: nothing on this desktop corresponds.
      return false;
  }
}

// Adds the specs to the menu in order and recurses into submenus. All levels share one flat map,
// out, so ids must be unique across the whole tree: with a repeated id the later item replaces the
// earlier one in out. Separators, submenus and items carried out by the framework get no entry
// there.
void build_menu(QtApp* app, QMenu* menu, const std::vector<MenuItemSpec>& items,
                std::map<std::string, MenuItemPtr>& out,
                const std::function<void(QtApp&, const std::string&)>& on_click) {
  // The menu's actions may outlive the application object: they hold it weakly.
  const std::weak_ptr<App> weak_app = app->weak_from_this();
  for (const auto& spec : items) {
    using K = MenuItemSpec::Kind;
    if (spec.kind == K::Separator) {
      menu->addSeparator();
      continue;
    }
    if (spec.kind == K::Submenu) {
      QMenu* sub = menu->addMenu(QString::fromStdString(spec.text));
      sub->setEnabled(spec.enabled);
      build_menu(app, sub, spec.items, out, on_click);
      continue;
    }
    QString text = QString::fromStdString(spec.text);
    QAction* action = menu->addAction(text);
    action->setEnabled(spec.enabled);
    if (!spec.id.empty()) action->setProperty(kMenuIdProperty, QString::fromStdString(spec.id));
    if (!spec.accelerator.empty())
      action->setShortcut(QKeySequence(QString::fromStdString(spec.accelerator)));
    std::string id = spec.id;
    switch (spec.kind) {
      case K::Check:
        action->setCheckable(true);
        action->setChecked(spec.checked);
        break;
      case K::Quit:
        if (text.isEmpty()) action->setText(QObject::tr("Quit"));
        // Quit goes straight to request_exit, without an exit code and without on_click. The
        // action is also the context object, so the connection ends with it.
        QObject::connect(action, &QAction::triggered, action, [weak_app] {
          if (auto a = weak_app.lock()) static_cast<QtApp&>(*a).request_exit(std::nullopt);
        });
        // Continues the for loop, not the switch, so no QtMenuItem is made and no click handler is
        // attached. The predefined items below leave the same way.
        continue;
      case K::Copy:
      case K::Cut:
      case K::Paste:
      case K::SelectAll:
      case K::Undo:
      case K::Redo:
      case K::About:
      case K::Services:
      case K::Hide:
      case K::HideOthers:
      case K::ShowAll:
      case K::CloseWindow:
      case K::Minimize:
      case K::Zoom:
      case K::Fullscreen:
        // Items that the framework itself carries out; they never reach the
        // application's handler.
        if (!wire_predefined(action, spec.kind, spec)) action->setEnabled(false);
        continue;
      default:
        break;
    }
    auto item =
        std::make_shared<QtMenuItem>(app->main_thread(), action, id, spec.enabled, spec.checked);
    // The map holds the strong reference to the item. An item without an id is released at the end
    // of this pass; its action stays in the menu and still calls on_click, with an empty id.
    if (!id.empty()) out[id] = item;
    std::weak_ptr<QtMenuItem> weak = item;
    QObject::connect(action, &QAction::triggered, action,
                     [weak_app, id, weak, on_click](bool checked) {
                       // The state is synced before the handler runs, so a handler that asks
                       // is_checked() gets the value after the click.
                       if (auto i = weak.lock()) i->sync_checked(checked);
                       if (auto a = weak_app.lock()) on_click(static_cast<QtApp&>(*a), id);
                     });
  }
}

// The tray icon. Any thread; the icon is touched on the main thread only, through
// the queue. This desktop's tray shows no text beside an icon, so a title is drawn
// onto the icon as a red dot while one is set; the text itself is kept for readers
// (tooltips and titles are read back from any thread).
class QtTrayIcon final : public TrayIcon, public std::enable_shared_from_this<QtTrayIcon> {
 public:
  QtTrayIcon(std::shared_ptr<MainThreadQueue> main, std::string id)
      : main_(std::move(main)), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  Result<void> set_icon(std::vector<std::uint8_t> png) override {
    // Tasks hold the tray weakly, so a pending change does not keep it alive. This needs the tray
    // to be owned by a shared_ptr, as build_tray arranges.
    auto self = weak_from_this();
    // QPixmap belongs to the GUI thread, so the PNG is decoded inside the task. Data that does not
    // decode leaves the current picture in place. The returned Result only tells whether the queue
    // took the task.
    if (!main_->deliver([self, png] {
          auto tray = self.lock();
          QPixmap pixmap;
          if (!tray || !pixmap.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG"))
            return;
          tray->base_ = pixmap;
          tray->redraw();
        })) {
      return std::unexpected(app_gone_error());
    }
    return {};
  }
  Result<void> set_tooltip(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      tooltip_ = text;
    }
    QPointer<QSystemTrayIcon> icon = icon_;
    if (!main_->deliver([icon, text] {
          if (icon) icon->setToolTip(QString::fromStdString(text));
        })) {
      return std::unexpected(app_gone_error());
    }
    return {};
  }
  Result<void> set_title(const std::optional<std::string>& title) override {
    {
      // The lock ends before the task is delivered, because redraw() takes the same mutex.
      std::lock_guard lock(mutex_);
      title_ = title;
    }
    auto self = weak_from_this();
    if (!main_->deliver([self] {
          if (auto tray = self.lock()) tray->redraw();
        })) {
      return std::unexpected(app_gone_error());
    }
    return {};
  }
  std::optional<std::string> title() const override {
    std::lock_guard lock(mutex_);
    return title_;
  }
  std::string tooltip() const override {
    std::lock_guard lock(mutex_);
    return tooltip_;
  }
  // Main thread: the icon and its menu go; the handle stays, inert.
  void release() {
    // Deleting the icon clears the QPointer, so a redraw still in the queue returns early. The
    // icon goes before the menu it uses as its context menu.
    delete icon_.data();
    std::lock_guard lock(mutex_);
    items_.clear();
    menu_.reset();
  }
  MenuItemPtr item(const std::string& id) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  // Shows the base picture, with the dot while a title is set. Main thread.
  void redraw() {
    if (!icon_) return;
    bool titled = false;
    {
      std::lock_guard lock(mutex_);
      // An empty title counts as no title and removes the dot.
      titled = title_ && !title_->empty();
    }
    if (!titled || base_.isNull()) {
      icon_->setIcon(QIcon(base_));
      return;
    }
    // The dot is painted on a copy; base_ stays unmarked so that the plain picture can come back
    // when the title is cleared.
    QPixmap badged = base_.copy();
    QPainter painter(&badged);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 38, 38));
    // The diameter is half the shorter side, but at least 4 pixels. A 22x22 picture gets an 11
    // pixel dot at (11, 11), a 6x6 picture a 4 pixel dot at (2, 2), always flush with the lower
    // right corner.
    const int d = std::max(4, std::min(badged.width(), badged.height()) / 2);
    painter.drawEllipse(badged.width() - d, badged.height() - d, d, d);
    painter.end();
    icon_->setIcon(QIcon(badged));
  }

  // Owned by the QApplication, its parent, which may delete it first; hence a QPointer.
  QPointer<QSystemTrayIcon> icon_;
  QPixmap base_;  // main thread
  // Owned here, because QSystemTrayIcon does not take ownership of its context menu.
  std::unique_ptr<QMenu> menu_;
  mutable std::mutex mutex_;  // guards items_, title_, tooltip_
  std::map<std::string, MenuItemPtr> items_;
  std::optional<std::string> title_;
  std::string tooltip_;

 private:
  const std::shared_ptr<MainThreadQueue> main_;
  std::string id_;
};

QMessageBox::Icon dialog_icon(DialogKind k) {
  switch (k) {
    case DialogKind::Warning:
      return QMessageBox::Warning;
    case DialogKind::Error:
      return QMessageBox::Critical;
    default:
      return QMessageBox::Information;
  }
}

}  // namespace

// ---- dialogs ---------------------------------------------------------------------

QtDialogs::QtDialogs(std::shared_ptr<MainThreadQueue> main, QtTestFaces* faces)
    : main_(std::move(main)), faces_(faces) {}

// The thread is moved out under the lock but joined after it is released: the worker needs the
// mutex to wake up and see stopping_. After stop() there is no thread left to join.
QtDialogs::~QtDialogs() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    answers_.clear();
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

// Queues an answer for the worker thread, which starts with the first answer and then runs them in
// order of arrival. Application code thus never runs on the main thread here and cannot block the
// interface. Once stopping_ is set, new answers are dropped.
void QtDialogs::answer_later(std::function<void()> answer) {
  std::lock_guard guard(mutex_);
  if (stopping_) return;
  answers_.push_back(std::move(answer));
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pelu-dialogs");
        std::unique_lock lock(mutex_);
        for (;;) {
          wake_.wait(lock, [this] { return stopping_ || !answers_.empty(); });
          if (stopping_) return;
          auto next = std::move(answers_.front());
          answers_.pop_front();
          // The answer runs unlocked, so it may take its time or lead to further answers being
          // queued without a deadlock.
          lock.unlock();
          next();
          next = nullptr;  // what the answer holds goes before the next one
          lock.lock();
        }
      });
    } catch (const std::system_error& e) {
      answers_.clear();
      pelu::log::warn("pelu_desktop::dialogs", "dialogs: no thread for the answers: {}", e.what());
      return;
    }
  }
  wake_.notify_all();
}

// Main thread, since it deletes widgets. An answer already running is waited for; those still
// queued are dropped.
void QtDialogs::stop() {
  std::thread thread;
  // Takes the queued answers out so that they are destroyed when this function returns, outside
  // the lock. Whatever they captured may run its own cleanup then.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    // Set before the boxes are deleted below, so nothing can be queued from here on.
    stopping_ = true;
    dropped.swap(answers_);
    thread = std::move(thread_);
  }
  wake_.notify_all();
  // The dialogs still open go unanswered; their answers hold what the
  // application gave them.
  for (auto& box : open_) delete box.data();
  open_.clear();
  if (thread.joinable()) thread.join();
}

void QtDialogs::show(QMessageBox* box) {
  // Closed boxes delete themselves and leave null pointers behind. Clearing them out here keeps
  // open_ from growing with each dialog.
  std::erase_if(open_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
  open_.emplace_back(box);
  box->open();
}

// May be called from any thread that can post to the queue; returns before the box is shown. done
// may be empty, and otherwise runs on the answer thread after the box closes.
void QtDialogs::message(MessageDialog d, std::function<void()> done) {
  main_->post([this, d = std::move(d), done = std::move(done)] {
    auto* box = new QMessageBox(dialog_icon(d.kind), QString::fromStdString(d.title),
                                QString::fromStdString(d.message), QMessageBox::Ok);
    if (!d.ok_label.empty())
      box->button(QMessageBox::Ok)->setText(QString::fromStdString(d.ok_label));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [this, done](int) {
      if (done) answer_later(done);
    });
    if (faces_) faces_->dialog_opened(box, d.kind, {box->button(QMessageBox::Ok)});
    show(box);
  });
}

void QtDialogs::confirm(ConfirmDialog d, std::function<void(bool)> answer) {
  main_->post([this, d = std::move(d), answer = std::move(answer)] {
    auto* box = new QMessageBox(dialog_icon(d.kind), QString::fromStdString(d.title),
                                QString::fromStdString(d.message), QMessageBox::NoButton);
    auto* ok = box->addButton(QString::fromStdString(d.ok_label), QMessageBox::AcceptRole);
    auto* cancel = box->addButton(QString::fromStdString(d.cancel_label), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [this, box, ok, answer](int) {
      // Only the accept button counts as yes; closing the box in another way gives false. The
      // button is read here because the box is gone by the time the answer runs.
      bool yes = box->clickedButton() == ok;
      answer_later([answer, yes] { answer(yes); });
    });
    if (faces_) faces_->dialog_opened(box, d.kind, {ok, cancel});
    show(box);
  });
}

std::unique_ptr<Opener> make_opener(QtTestFaces* faces) {
  return std::make_unique<SpawnOpener>(faces);
}

// ---- menus as the test faces read them ------------------------------------------------

Json describe_menu(const QList<QAction*>& actions) {
  // Lists what a user would see: hidden actions are left out, and submenus nest under "items".
  // Touches QActions, so it belongs on the main thread.
  Json items = Json::array();
  for (QAction* a : actions) {
    if (!a->isVisible()) continue;
    if (a->isSeparator()) {
      items.push_back({{"separator", true}});
    } else if (QMenu* sub = a->menu()) {
      items.push_back({{"label", a->text().toStdString()},
                       {"enabled", a->isEnabled()},
                       {"items", describe_menu(sub->actions())}});
    } else {
      QString id = a->property(kMenuIdProperty).toString();
      // An item built without an id is reported with a null id, not with an empty string.
      items.push_back({{"id", id.isEmpty() ? Json(nullptr) : Json(id.toStdString())},
                       {"label", a->text().toStdString()},
                       {"enabled", a->isEnabled()},
                       {"checked", a->isChecked()}});
      // The key sequence as Qt reads it ("Ctrl+Q"), only for items that have one.
      if (!a->shortcut().isEmpty()) {
        items.back()["accelerator"] =
            a->shortcut().toString(QKeySequence::PortableText).toStdString();
      }
    }
  }
  return items;
}

// Depth-first search that returns the first match. A submenu is searched but is never itself a
// result.
QAction* find_menu_action(const QList<QAction*>& actions, const std::string& id) {
  const QString wanted = QString::fromStdString(id);
  for (QAction* a : actions) {
    if (QMenu* sub = a->menu()) {
      if (QAction* found = find_menu_action(sub->actions(), id)) return found;
    } else if (!a->isSeparator() && a->property(kMenuIdProperty).toString() == wanted) {
      return a;
    }
  }
  return nullptr;
}

std::expected<void, std::string> trigger_menu_action(QAction* action, const std::string& id) {
  if (!action) return std::unexpected("no menu item `" + id + "`");
  // A user cannot click what the menu shows disabled, or an item of a disabled submenu.
  if (!action->isEnabled() || !action->isVisible())
    return std::unexpected("menu item `" + id + "` is disabled");
  // Takes the same path as a real click: a checkable item toggles and the connected handlers run
  // before trigger() returns.
  action->trigger();
  return {};
}

Json describe_trays(QtApp& app) {
  Json out = Json::array();
  for (const auto& tray : app.trays()) {
    auto* icon = dynamic_cast<QtTrayIcon*>(tray.get());
    if (!icon) continue;
    out.push_back({{"id", icon->id()},
                   {"title", icon->title().value_or("")},
                   {"tooltip", icon->tooltip()},
                   {"menu", icon->menu_ ? describe_menu(icon->menu_->actions()) : Json::array()}});
  }
  return out;
}

// Trays are searched in the order of their ids. If two tray menus share an item id, the first tray
// gets the click.
std::expected<void, std::string> click_tray_action(QtApp& app, const std::string& id) {
  for (const auto& tray : app.trays()) {
    auto* icon = dynamic_cast<QtTrayIcon*>(tray.get());
    if (!icon || !icon->menu_) continue;
    if (QAction* action = find_menu_action(icon->menu_->actions(), id))
      return trigger_menu_action(action, id);
  }
  return std::unexpected("no tray menu item `" + id + "`");
}

// Builds menu, icon and handle, and enters the tray in trays_ only when all has succeeded, so a
// failed build leaves no entry. The id check and the late insert are separate locked steps; the
// main thread rule keeps two builds from interleaving between them.
Result<TrayIconPtr> QtApp::build_tray(TraySpec spec) {
  if (!is_main_thread()) return std::unexpected(not_main_thread_error("the tray is built"));
  if (main_thread()->closed()) return std::unexpected(app_gone_error());
  {
    std::lock_guard lock(mutex_);
    if (trays_.count(spec.id)) {
      return std::unexpected(
          Error{ErrorCode::LabelTaken, "a tray icon with the id " + spec.id + " already exists"});
    }
  }
  auto tray = std::make_shared<QtTrayIcon>(main_thread(), spec.id);
  tray->menu_ = std::make_unique<QMenu>();
  {
    std::lock_guard lock(tray->mutex_);
    std::function<void(QtApp&, const std::string&)> on_click = [](QtApp& a, const std::string& id) {
      a.raise_menu_event(id);
    };
    // A handler in the spec replaces the application-wide menu event for this tray; it does not
    // run in addition to it.
    if (spec.on_menu_event) {
      on_click = [handler = spec.on_menu_event](QtApp& a, const std::string& id) {
        handler(a.handle(), MenuEvent{id});
      };
    }
    build_menu(this, tray->menu_.get(), spec.menu, tray->items_, on_click);
  }
  auto* icon = new QSystemTrayIcon(qApp);
  QPixmap pixmap;
  // Image data is optional: an empty vector skips decoding and leaves a null pixmap. Data that is
  // present but not a PNG fails the build.
  if (!spec.icon_png.empty() &&
      !pixmap.loadFromData(spec.icon_png.data(), static_cast<uint>(spec.icon_png.size()), "PNG")) {
    delete icon;
    return std::unexpected(Error{ErrorCode::InvalidArgument, "the tray icon image is not a PNG"});
  }
  icon->setIcon(QIcon(pixmap));
  icon->setToolTip(QString::fromStdString(spec.tooltip));
  tray->base_ = pixmap;
  tray->tooltip_ = spec.tooltip;
  icon->setContextMenu(tray->menu_.get());
  if (spec.menu_on_left_click) {
    // The icon's handler may outlast the menu, so it holds the menu through a QPointer.
    QPointer<QMenu> menu = tray->menu_.get();
    QObject::connect(icon, &QSystemTrayIcon::activated,
                     [menu](QSystemTrayIcon::ActivationReason reason) {
                       if (menu && reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                     });
  }
  // Without a tray host on the desktop the icon stays invisible; the menu and
  // its items exist all the same.
  icon->show();
  tray->icon_ = icon;
  std::lock_guard lock(mutex_);
  trays_[spec.id] = tray;
  return TrayIconPtr(tray);
}

// Returns a copy, so callers can walk the trays and call into them without holding the mutex.
std::vector<TrayIconPtr> QtApp::trays() const {
  std::lock_guard lock(mutex_);
  std::vector<TrayIconPtr> out;
  out.reserve(trays_.size());
  for (const auto& [id, tray] : trays_) out.push_back(tray);
  return out;
}

TrayIconPtr QtApp::tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

// The trays are swapped out first and released without the application's mutex, as destroying
// icons and menus can run other code. Handles the application still holds stay valid but no longer
// show anything.
void QtApp::release_trays() {
  std::map<std::string, TrayIconPtr> trays;
  {
    std::lock_guard lock(mutex_);
    trays.swap(trays_);
    menu_items_.clear();
  }
  for (auto& [id, tray] : trays) static_cast<QtTrayIcon&>(*tray).release();
}

MenuItemPtr QtApp::menu_item(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = menu_items_.find(id);
  return it == menu_items_.end() ? nullptr : it->second;
}

// Returns the height the menu bar asks for, or 0 if the widget gets none, so the caller can allow
// for the space.
int QtApp::install_app_menu(QWidget* widget) {
  check_main_thread();
  // The application menu sits in the menu bar of the main window; other windows
  // (panels, the connect window) have none.
  if (!definition_->menu) return 0;
  auto* w = dynamic_cast<WindowWidget*>(widget);
  if (!w || !widget->layout()) return 0;
  bool is_main = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, win] : windows_) {
      if (label == "main" && !win->alive()) is_main = true;
    }
  }
  if (!is_main) return 0;
  auto* bar = new QMenuBar(widget);
  // The application's callback runs without the mutex, so it may use the handle freely. The lock
  // is taken only at the end, to publish the finished items.
  auto specs = definition_->menu(handle());
  std::map<std::string, MenuItemPtr> items;
  for (const auto& top : specs) {
    // Of a top-level spec only the text and the child items are used; each one becomes a menu in
    // the bar.
    QMenu* menu = bar->addMenu(QString::fromStdString(top.text));
    build_menu(this, menu, top.items, items,
               [](QtApp& a, const std::string& id) { a.raise_menu_event(id); });
  }
  widget->layout()->setMenuBar(bar);
  menu_bar_ = bar;
  std::lock_guard lock(mutex_);
  // An id that is already registered is replaced by the new item.
  for (auto& [id, item] : items) menu_items_[id] = item;
  return bar->sizeHint().height();
}

}  // namespace pelu::fw::qt
