#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "internal.h"
#include "pelu/log/log.h"

extern char** environ;

namespace pelu::fw::qt {

namespace {

constexpr const char* kMenuIdProperty = "pelu_menu_id";

// ---- dialogs ---------------------------------------------------------------------

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QtApp* app) : app_(app) {}

  void message(MessageDialog d, std::function<void()> done) override {
    app_->run_on_main_thread([app = app_, d = std::move(d), done = std::move(done)] {
      auto* box = new QMessageBox(icon(d.kind), QString::fromStdString(d.title),
                                  QString::fromStdString(d.message), QMessageBox::Ok);
      if (!d.ok_label.empty()) box->button(QMessageBox::Ok)->setText(QString::fromStdString(d.ok_label));
      box->setAttribute(Qt::WA_DeleteOnClose);
      QObject::connect(box, &QMessageBox::finished, [done](int) {
        if (done) std::thread(done).detach();
      });
      if (auto* faces = app->test_faces()) faces->dialog_opened(box, d.kind, {box->button(QMessageBox::Ok)});
      box->open();
    });
  }

  void confirm(ConfirmDialog d, std::function<void(bool)> answer) override {
    app_->run_on_main_thread([app = app_, d = std::move(d), answer = std::move(answer)] {
      auto* box = new QMessageBox(icon(d.kind), QString::fromStdString(d.title),
                                  QString::fromStdString(d.message), QMessageBox::NoButton);
      auto* ok = box->addButton(QString::fromStdString(d.ok_label), QMessageBox::AcceptRole);
      auto* cancel = box->addButton(QString::fromStdString(d.cancel_label), QMessageBox::RejectRole);
      box->setAttribute(Qt::WA_DeleteOnClose);
      QObject::connect(box, &QMessageBox::finished, [box, ok, answer](int) {
        bool yes = box->clickedButton() == ok;
        std::thread([answer, yes] { answer(yes); }).detach();
      });
      if (auto* faces = app->test_faces()) faces->dialog_opened(box, d.kind, {ok, cancel});
      box->open();
    });
  }

 private:
  static QMessageBox::Icon icon(DialogKind k) {
    switch (k) {
      case DialogKind::Warning: return QMessageBox::Warning;
      case DialogKind::Error: return QMessageBox::Critical;
      default: return QMessageBox::Information;
    }
  }
  QtApp* app_;
};

// ---- opener ----------------------------------------------------------------------

class SpawnOpener final : public Opener {
 public:
  explicit SpawnOpener(QtTestFaces* faces) : faces_(faces) {}

  std::expected<void, std::string> open_url(const std::string& url) override { return open(url); }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return open(path.string());
  }

 private:
  // The target goes to xdg-open as one argument, never through a shell.
  std::expected<void, std::string> open(const std::string& target) {
    if (faces_) {
      faces_->record_open(target);
      if (faces_->open_nothing()) return {};
    }
    pid_t pid;
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (rc != 0) return std::unexpected(std::string("cannot start xdg-open: ") + std::strerror(rc));
    // Reap it without making the caller wait.
    std::thread([pid] { int status; waitpid(pid, &status, 0); }).detach();
    return {};
  }

  QtTestFaces* faces_;  // null in a normal run
};

// ---- global shortcuts ------------------------------------------------------------

// Keeps the registered shortcuts; the keyboard that triggers them is the
// platform's key watcher.
class ShortcutRegistry final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(
      const std::string& shortcut, std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    if (handlers_.count(shortcut)) return std::unexpected("shortcut " + shortcut + " is already registered");
    handlers_[shortcut] = std::move(handler);
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(const std::string& shortcut) override {
    std::lock_guard lock(mutex_);
    if (!handlers_.erase(shortcut)) return std::unexpected("shortcut " + shortcut + " is not registered");
    return {};
  }
  bool is_registered(const std::string& shortcut) const override {
    std::lock_guard lock(mutex_);
    return handlers_.count(shortcut) > 0;
  }

 private:
  mutable std::mutex mutex_;  // guards handlers_
  std::map<std::string, std::function<void(const std::string&)>> handlers_;
};

// ---- menus and tray ----------------------------------------------------------------

class QtMenuItem final : public MenuItem {
 public:
  QtMenuItem(QtApp* app, QAction* action, std::string id, bool enabled, bool checked)
      : app_(app), action_(action), id_(std::move(id)), enabled_(enabled), checked_(checked) {}

  const std::string& id() const override { return id_; }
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
  void sync_checked(bool c) { checked_ = c; }

 private:
  void apply(std::function<void(QAction*)> f) {
    QPointer<QAction> action = action_;
    app_->run_on_main_thread([action, f] {
      if (action) f(action);
    });
  }
  QtApp* app_;
  QPointer<QAction> action_;
  std::string id_;
  std::atomic<bool> enabled_;
  std::atomic<bool> checked_;
};

void build_menu(QtApp* app, QMenu* menu, const std::vector<MenuItemSpec>& items,
                std::map<std::string, MenuItemPtr>& out) {
  for (const auto& spec : items) {
    using K = MenuItemSpec::Kind;
    if (spec.kind == K::Separator) {
      menu->addSeparator();
      continue;
    }
    if (spec.kind == K::Submenu) {
      QMenu* sub = menu->addMenu(QString::fromStdString(spec.text));
      sub->setEnabled(spec.enabled);
      build_menu(app, sub, spec.items, out);
      continue;
    }
    QString text = QString::fromStdString(spec.text);
    QAction* action = menu->addAction(text);
    action->setEnabled(spec.enabled);
    if (!spec.id.empty()) action->setProperty(kMenuIdProperty, QString::fromStdString(spec.id));
    if (!spec.accelerator.empty()) action->setShortcut(QKeySequence(QString::fromStdString(spec.accelerator)));
    std::string id = spec.id;
    switch (spec.kind) {
      case K::Check:
        action->setCheckable(true);
        action->setChecked(spec.checked);
        break;
      case K::Quit:
        if (text.isEmpty()) action->setText(QObject::tr("Quit"));
        QObject::connect(action, &QAction::triggered, [app] { app->request_exit(std::nullopt); });
        continue;
      case K::Copy: case K::Cut: case K::Paste: case K::SelectAll: case K::Undo: case K::Redo:
      case K::About: case K::Services: case K::Hide: case K::HideOthers: case K::ShowAll:
      case K::CloseWindow: case K::Minimize: case K::Fullscreen:
        // Items that the platform itself carries out; the web view handles the
        // editing ones through its own key bindings.
        action->setEnabled(false);
        continue;
      default:
        break;
    }
    auto item = std::make_shared<QtMenuItem>(app, action, id, spec.enabled, spec.checked);
    if (!id.empty()) out[id] = item;
    std::weak_ptr<QtMenuItem> weak = item;
    QObject::connect(action, &QAction::triggered, [app, id, weak](bool checked) {
      if (auto i = weak.lock()) i->sync_checked(checked);
      app->raise_menu_event(id);
    });
  }
}

class QtTrayIcon final : public TrayIcon {
 public:
  QtTrayIcon(QtApp* app, std::string id) : app_(app), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  std::expected<void, std::string> set_icon(std::vector<std::uint8_t> png) override {
    QPointer<QSystemTrayIcon> icon = icon_;
    app_->run_on_main_thread([icon, png] {
      QPixmap pixmap;
      if (icon && pixmap.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG")) icon->setIcon(QIcon(pixmap));
    });
    return {};
  }
  std::expected<void, std::string> set_tooltip(const std::string& text) override {
    QPointer<QSystemTrayIcon> icon = icon_;
    app_->run_on_main_thread([icon, text] {
      if (icon) icon->setToolTip(QString::fromStdString(text));
    });
    return {};
  }
  MenuItemPtr item(const std::string& id) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  QPointer<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  std::string title_;  // the text beside the icon in the menu bar; main thread
  std::mutex mutex_;  // guards items_
  std::map<std::string, MenuItemPtr> items_;

 private:
  QtApp* app_;
  std::string id_;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(QtApp* app) { return std::make_unique<QtDialogs>(app); }
std::unique_ptr<Opener> make_opener(QtTestFaces* faces) { return std::make_unique<SpawnOpener>(faces); }

// ---- menus as the test faces read them ------------------------------------------------

Json describe_menu(const QList<QAction*>& actions) {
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
      items.push_back({{"id", id.isEmpty() ? Json(nullptr) : Json(id.toStdString())},
                       {"label", a->text().toStdString()},
                       {"enabled", a->isEnabled()},
                       {"checked", a->isChecked()}});
    }
  }
  return items;
}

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
  if (!action->isEnabled() || !action->isVisible()) return std::unexpected("menu item `" + id + "` is disabled");
  action->trigger();
  return {};
}

Json describe_trays(QtApp& app) {
  Json out = Json::array();
  for (const auto& tray : app.trays()) {
    auto* icon = dynamic_cast<QtTrayIcon*>(tray.get());
    if (!icon) continue;
    out.push_back({{"id", icon->id()},
                   {"title", icon->title_},
                   {"tooltip", icon->icon_ ? icon->icon_->toolTip().toStdString() : std::string()},
                   {"menu", icon->menu_ ? describe_menu(icon->menu_->actions()) : Json::array()}});
  }
  return out;
}

std::expected<void, std::string> click_tray_action(QtApp& app, const std::string& id) {
  for (const auto& tray : app.trays()) {
    auto* icon = dynamic_cast<QtTrayIcon*>(tray.get());
    if (!icon || !icon->menu_) continue;
    if (QAction* action = find_menu_action(icon->menu_->actions(), id)) return trigger_menu_action(action, id);
  }
  return std::unexpected("no tray menu item `" + id + "`");
}
std::unique_ptr<GlobalShortcuts> make_shortcuts() { return std::make_unique<ShortcutRegistry>(); }

std::expected<TrayIconPtr, std::string> QtApp::build_tray(TraySpec spec) {
  if (!is_main_thread()) return std::unexpected(std::string("the tray is built on the main thread"));
  {
    std::lock_guard lock(mutex_);
    if (trays_.count(spec.id)) return std::unexpected("a tray icon with the id " + spec.id + " already exists");
  }
  auto tray = std::make_shared<QtTrayIcon>(this, spec.id);
  tray->menu_ = std::make_unique<QMenu>();
  {
    std::lock_guard lock(tray->mutex_);
    build_menu(this, tray->menu_.get(), spec.menu, tray->items_);
  }
  auto* icon = new QSystemTrayIcon(qApp);
  QPixmap pixmap;
  if (!spec.icon_png.empty() &&
      !pixmap.loadFromData(spec.icon_png.data(), static_cast<uint>(spec.icon_png.size()), "PNG")) {
    delete icon;
    return std::unexpected(std::string("the tray icon image is not a PNG"));
  }
  icon->setIcon(QIcon(pixmap));
  icon->setToolTip(QString::fromStdString(spec.tooltip));
  icon->setContextMenu(tray->menu_.get());
  icon->show();
  tray->icon_ = icon;
  std::lock_guard lock(mutex_);
  trays_[spec.id] = tray;
  return TrayIconPtr(tray);
}

std::vector<TrayIconPtr> QtApp::trays() const {
  std::lock_guard lock(mutex_);
  std::vector<TrayIconPtr> out;
  for (const auto& [id, tray] : trays_) out.push_back(tray);
  return out;
}

TrayIconPtr QtApp::tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

MenuItemPtr QtApp::menu_item(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = menu_items_.find(id);
  return it == menu_items_.end() ? nullptr : it->second;
}

void QtApp::install_app_menu(QWidget* widget) {
  check_main_thread();
  // The application menu sits in the menu bar of the main window; other windows
  // (panels, the connect window) have none.
  if (!definition_->menu) return;
  auto* w = dynamic_cast<WindowWidget*>(widget);
  if (!w || !widget->layout()) return;
  bool is_main = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, win] : windows_) {
      if (label == "main" && !win->alive()) is_main = true;
    }
  }
  if (!is_main) return;
  auto* bar = new QMenuBar(widget);
  auto specs = definition_->menu(handle());
  std::map<std::string, MenuItemPtr> items;
  for (const auto& top : specs) {
    QMenu* menu = bar->addMenu(QString::fromStdString(top.text));
    build_menu(this, menu, top.items, items);
  }
  widget->layout()->setMenuBar(bar);
  menu_bar_ = bar;
  std::lock_guard lock(mutex_);
  for (auto& [id, item] : items) menu_items_[id] = item;
}

}  // namespace pelu::fw::qt
