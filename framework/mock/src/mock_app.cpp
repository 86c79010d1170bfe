/*
 * Plays a desktop application without a desktop: windows, trays, dialogs, openers and hot keys are
 * plain records that a caller can inspect, trigger or make fail on demand. Window calls go through
 * on_main to the main thread, and most then through op, which logs the name, applies a planned
 * failure or changes the state. MockApp owns the maps of windows, trays and stores, and hands
 * events to handlers after letting go of its mutex. Posted work runs when run_pending or
 * pump_until drains the queue. stop() ends things in a fixed order: windows, states, then the
 * saving of stores.
 */
#include "pelu/framework/mock/mock_app.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "pelu/framework/file_settings_store.h"

namespace pelu::fw::mock {

namespace {

// Shows nothing and answers nothing. The callback travels into the record, so the asking code
// stays unanswered until someone takes the record from dialogs_shown() and calls it.
class MockDialogs final : public Dialogs {
 public:
  explicit MockDialogs(MockApp* app) : app_(app) {}
  void message(MessageDialog d, std::function<void()> done) override {
    // The leading false marks a plain message: the cancel label and the yes/no callback stay
    // empty, and done takes the last place. confirm() fills the same record the other way round.
    app_->record_dialog({false, d.kind, d.title, d.message, d.ok_label, "", {}, std::move(done)});
  }
  void confirm(ConfirmDialog d, std::function<void(bool)> answer) override {
    app_->record_dialog(
        {true, d.kind, d.title, d.message, d.ok_label, d.cancel_label, std::move(answer), {}});
  }

 private:
  MockApp* app_;
};

// Reports success for whatever it is given. Addresses and paths share one list in call order,
// while revealed paths go to a list of their own.
class MockOpener final : public Opener {
 public:
  explicit MockOpener(MockApp* app) : app_(app) {}
  std::expected<void, std::string> open_url(const std::string& url) override {
    app_->record_opened(url);
    return {};
  }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    app_->record_opened(path.string());
    return {};
  }
  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
    app_->record_revealed(path);
    return {};
  }

 private:
  MockApp* app_;
};

class MockMenuItem final : public MenuItem {
 public:
  explicit MockMenuItem(const MenuItemSpec& s)
      : id_(s.id),
        check_(s.kind == MenuItemSpec::Kind::Check),
        enabled_(s.enabled),
        checked_(s.checked),
        text_(s.text) {}
  bool is_check() const { return check_; }
  const std::string& id() const override { return id_; }
  void set_enabled(bool e) override { enabled_ = e; }
  void set_checked(bool c) override { checked_ = c; }
  void set_text(const std::string& t) override {
    std::lock_guard lock(mutex_);
    text_ = t;
  }
  bool is_enabled() const override { return enabled_; }
  bool is_checked() const override { return checked_; }

 private:
  std::string id_;
  bool check_;
  // Atomic, so reading or switching an item needs no lock; mutex_ covers only text_.
  std::atomic<bool> enabled_, checked_;
  std::mutex mutex_;
  std::string text_;
};

class MockTray final : public MockTrayIcon {
 public:
  explicit MockTray(const TraySpec& spec) : id_(spec.id), tooltip_(spec.tooltip) { add(spec.menu); }
  const std::string& id() const override { return id_; }
  Result<void> set_icon(std::vector<std::uint8_t>) override { return {}; }
  Result<void> set_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (auto e = take_failure("set_tooltip")) return std::unexpected(Error{ErrorCode::Failed, *e});
    tooltip_ = text;
    return {};
  }
  Result<void> set_title(const std::optional<std::string>& title) override {
    std::lock_guard lock(mutex_);
    if (auto e = take_failure("set_title")) return std::unexpected(Error{ErrorCode::Failed, *e});
    title_ = title;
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
  void fail_next(const std::string& operation, const std::string& error) override {
    std::lock_guard lock(mutex_);
    failures_[operation] = error;
  }
  // Reads items_ without the mutex. That works because the map is filled during construction and
  // not changed afterwards; adding items later would need a lock here.
  MenuItemPtr item(const std::string& id) override {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

 private:
  // Flattens the menu tree into one map by id. A menu with `open` and a submenu holding `a` and
  // `b` gives the keys open, a and b; the submenu itself gets no entry. Items without an id are
  // left out, and of two items with the same id the later one stays.
  void add(const std::vector<MenuItemSpec>& specs) {
    for (const auto& s : specs) {
      if (s.kind == MenuItemSpec::Kind::Submenu)
        add(s.items);
      else if (!s.id.empty())
        items_[s.id] = std::make_shared<MockMenuItem>(s);
    }
  }
  // Takes out the planned error for this operation, so it strikes once and the next call succeeds.
  // The caller must already hold mutex_, since failures_ is changed here.
  std::optional<std::string> take_failure(const std::string& operation) {
    auto it = failures_.find(operation);
    if (it == failures_.end()) return std::nullopt;
    std::string e = it->second;
    failures_.erase(it);
    return e;
  }
  std::string id_;
  std::map<std::string, MenuItemPtr> items_;
  mutable std::mutex mutex_;  // guards title_, tooltip_, failures_
  std::optional<std::string> title_;
  std::string tooltip_;
  std::map<std::string, std::string> failures_;
};

// Passes channel messages straight to the recording channel and shares its ownership, so the
// recorder lives at least as long as a channel that uses this sink.
class DirectSink final : public Channel::Sink {
 public:
  explicit DirectSink(std::shared_ptr<RecordingChannel> c) : c_(std::move(c)) {}
  bool send(std::uint64_t id, Json m) override { return c_->send(id, std::move(m)); }

 private:
  std::shared_ptr<RecordingChannel> c_;
};

}  // namespace

// ---- window ------------------------------------------------------------------------

template <class R>
Result<R> MockWindow::on_main(std::function<Result<R>(MockWindow&)> f) {
  // The work may wait in the queue while the window goes away. A weak reference keeps queued work
  // from prolonging the window's life, and turns a late run into the same error as a call on a
  // destroyed window.
  std::function<Result<R>()> work = [weak = weak_from_this(), f = std::move(f)]() -> Result<R> {
    auto self = weak.lock();
    if (!self) return std::unexpected(window_destroyed_error());
    return f(*self);
  };
  // On the main thread the work has to run in place. close() and destroy() nest further on_main
  // calls, and queueing those would make the thread wait for a queue it has to drain itself.
  auto answer = app_main_->is_main_thread()
                    ? work()
                    : call_on_main_thread<Result<R>>(*app_main_, std::move(work), kWindowOpTimeout);
  if (!answer) return std::unexpected(answer.error());
  return std::move(*answer);
}

// Expects the window's mutex_ to be held. The entry is erased as it is read, so one fail_next call
// spoils one operation.
std::optional<Error> MockWindow::take_failure_locked(const std::string& name) {
  auto it = failures_.find(name);
  if (it == failures_.end()) return std::nullopt;
  Error e = it->second;
  failures_.erase(it);
  return e;
}

// Common path of the operations that change a window. A destroyed window refuses before anything
// is logged, whereas a planned failure comes after the logging: the attempt shows in operations()
// but the state stays as it was. The passed function runs under the window's mutex_, so it may
// touch fields but must not call methods that lock again.
Result<void> MockWindow::op(const std::string& name, std::function<void(MockWindow&)> f) {
  return on_main<void>([name, f = std::move(f)](MockWindow& w) -> Result<void> {
    std::lock_guard lock(w.mutex_);
    if (w.destroyed_) return std::unexpected(window_destroyed_error());
    w.operations_.push_back(name);
    if (auto failure = w.take_failure_locked(name)) return std::unexpected(*failure);
    f(w);
    return {};
  });
}

// Asks first, then destroys. Without a veto operations() gains `close` and then `destroy`; if the
// handler prevents the event, only `close` is added and the window lives on.
Result<void> MockWindow::close() {
  return on_main<void>([](MockWindow& w) -> Result<void> {
    auto r = w.op("close", [](MockWindow&) {});
    if (!r) return r;
    // Raised after op has returned and released the window's mutex, so the handler can call
    // methods of this same window.
    WindowEvent e = w.app_->raise_window_event(WindowEvent::Kind::CloseRequested, w.spec_.label);
    if (!e.prevent->prevented()) return w.destroy();
    return {};
  });
}

Result<void> MockWindow::destroy() {
  return on_main<void>([](MockWindow& w) -> Result<void> {
    // The app's map may hold the last other reference, and w.app_->destroyed() drops it. This one
    // keeps the window alive until the function is done.
    auto keep = w.shared_from_this();
    // The flag is set before the app forgets the label and raises Destroyed, so a handler already
    // finds the window refusing operations. A planned failure returns before both steps, leaving
    // the window usable and still registered.
    auto r = w.op("destroy", [](MockWindow& self) { self.destroyed_ = true; });
    if (!r) return r;
    w.app_->destroyed(w.spec_.label);
    return {};
  });
}

Result<void> MockWindow::set_frame(const Frame& f) {
  return op("set_frame", [f](MockWindow& w) { w.frame_ = f; });
}

Result<void> MockWindow::set_size(const Size& size) {
  return op("set_size", [size](MockWindow& w) { w.frame_.size = size; });
}

Result<void> MockWindow::set_position(const Position& physical) {
  // Kept apart from frame_, so set_position does not alter what set_frame stored, nor the reverse.
  return op("set_position", [physical](MockWindow& w) { w.position_px_ = physical; });
}

Result<void> MockWindow::eval(const std::string& script) {
  return op("eval", [script](MockWindow& w) { w.scripts_.push_back(script); });
}

// Honours a planned failure but leaves no trace in operations(), unlike the operations that go
// through op.
Result<bool> MockWindow::is_focused() {
  return on_main<bool>([](MockWindow& w) -> Result<bool> {
    std::lock_guard lock(w.mutex_);
    if (w.destroyed_) return std::unexpected(window_destroyed_error());
    if (auto failure = w.take_failure_locked("is_focused")) return std::unexpected(*failure);
    return w.focused_;
  });
}

Result<void> MockWindow::add_document_script(const std::string& script) {
  return op("add_document_script",
            [script](MockWindow& w) { w.document_scripts_.push_back(script); });
}

Result<void> MockWindow::navigate(const Url& url) {
  return op("navigate", [url](MockWindow& w) { w.url_ = url; });
}

Result<Url> MockWindow::url() {
  return on_main<Url>([](MockWindow& w) -> Result<Url> {
    std::lock_guard lock(w.mutex_);
    if (w.destroyed_) return std::unexpected(window_destroyed_error());
    if (!w.url_)
      return *Url::parse("pelu://localhost/" +
                         std::get<WindowSpec::LocalPage>(w.spec_.content).path);
    return *w.url_;
  });
}

// The address is ignored: the answer is cookies_ as it stands. set_cookie appends to stored_
// instead, so a cookie set on the window does not come back from here.
Result<std::vector<Cookie>> MockWindow::cookies_for_url(const Url&) {
  return on_main<std::vector<Cookie>>([](MockWindow& w) -> Result<std::vector<Cookie>> {
    std::lock_guard lock(w.mutex_);
    if (w.destroyed_) return std::unexpected(window_destroyed_error());
    w.operations_.push_back("cookies_for_url");
    if (auto failure = w.take_failure_locked("cookies_for_url")) return std::unexpected(*failure);
    return w.cookies_;
  });
}

Result<void> MockWindow::set_cookie(const Cookie& cookie) {
  return op("set_cookie", [cookie](MockWindow& w) { w.stored_.push_back(cookie); });
}

std::vector<std::string> MockWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}
std::vector<std::string> MockWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}
std::vector<std::string> MockWindow::document_scripts() const {
  std::lock_guard lock(mutex_);
  return document_scripts_;
}
bool MockWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}
// The name must match the one the operation passes, such as `set_frame`. A second call for the
// same name replaces the first error rather than queueing another.
void MockWindow::fail_next(const std::string& operation, const std::string& message,
                           ErrorCode code) {
  std::lock_guard lock(mutex_);
  failures_[operation] = Error{code, message};
}

// ---- hot keys ------------------------------------------------------------------------

std::expected<std::uint64_t, std::string> MockHotKeys::register_hotkey(
    const Shortcut& shortcut, std::function<void(ShortcutState)> r) {
  std::lock_guard lock(mutex_);
  // A call from the wrong thread is counted, not refused, so that a test can check
  // off_main_thread_calls() afterwards.
  if (!main_->is_main_thread()) ++off_main_;
  // A planned failure comes before the check for duplicates and uses up no id.
  if (fail_) {
    std::string e = *fail_;
    fail_.reset();
    return std::unexpected(e);
  }
  for (const auto& [id, key] : keys_) {
    if (key.first == shortcut) return std::unexpected("hot key " + shortcut.text() + " is taken");
  }
  std::uint64_t id = next_id_++;
  // The callback sits behind a shared pointer so that report() can hold on to it after unlocking,
  // even if the key is unregistered meanwhile.
  keys_[id] = {shortcut, std::make_shared<std::function<void(ShortcutState)>>(std::move(r))};
  return id;
}

void MockHotKeys::unregister_hotkey(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (!main_->is_main_thread()) ++off_main_;
  keys_.erase(id);
}

// Plays a key press or release. The callback runs on the calling thread with the mutex free, so it
// may register or unregister keys, its own included. False means that nobody holds the shortcut.
bool MockHotKeys::report(const Shortcut& shortcut, ShortcutState state) {
  std::shared_ptr<std::function<void(ShortcutState)>> r;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, key] : keys_) {
      if (key.first == shortcut) r = key.second;
    }
  }
  if (!r) return false;
  (*r)(state);
  return true;
}

std::vector<Shortcut> MockHotKeys::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<Shortcut> out;
  out.reserve(keys_.size());
  for (const auto& [id, key] : keys_) out.push_back(key.first);
  return out;
}

void MockHotKeys::fail_next(std::string error) {
  std::lock_guard lock(mutex_);
  fail_ = std::move(error);
}

int MockHotKeys::off_main_thread_calls() const {
  std::lock_guard lock(mutex_);
  return off_main_;
}

// ---- application ---------------------------------------------------------------------

PackageInfo MockApp::default_package() {
  return {"Pelu-Med", "0.12.0", "Pelu-Med desktop shell", "pelu-med-desktop", "de.pelumed.desktop"};
}

MockApp::OwnedFolder::OwnedFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "pelu-mock-XXXXXX").string();
  // mkdtemp creates the folder and writes its unique name over the X characters in place, which is
  // why it gets the string's own buffer.
  if (!::mkdtemp(name.data())) {
    throw std::filesystem::filesystem_error("no folder for the mock application", name,
                                            std::error_code(errno, std::generic_category()));
  }
  path_ = name;
}

MockApp::OwnedFolder::~OwnedFolder() {
  // With an error code remove_all reports a failed deletion instead of throwing, which a
  // destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Each application gets its own temporary folder and its own queue, so several can exist side by
// side. Of the paths below it, only the download folder is created here.
MockApp::MockApp(PackageInfo package, std::vector<std::string> args)
    : App(std::make_shared<MainThreadQueue>()),
      package_(std::move(package)),
      args_(std::move(args)) {
  const auto& dir = folder_.path();
  paths_.data_dir = dir / "data";
  paths_.log_dir = dir / "logs";
  paths_.download_dir = dir / "Downloads";
  paths_.home_dir = dir;
  std::filesystem::create_directories(*paths_.download_dir);
  dialogs_ = std::make_unique<MockDialogs>(this);
  opener_ = std::make_unique<MockOpener>(this);
  hot_keys_ = std::make_shared<MockHotKeys>(main_thread());
  shortcuts_ = std::make_unique<GlobalShortcuts>(main_thread(), hot_keys_);
}

// The states go first, as in the runtime's stop: a state's stores save what is
// pending while the folder is still there, which goes last.
MockApp::~MockApp() { states().release_all(); }

// The order of the checks decides the answer. A call from another thread or after stop() leaves a
// planned failure in place, whereas a taken label is noticed only after that failure has been
// spent.
Result<WindowPtr> MockApp::build_window(WindowSpec spec) {
  if (!is_main_thread()) return std::unexpected(not_main_thread_error("windows are built"));
  std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(app_gone_error());
  if (fail_build_) {
    std::string e = *fail_build_;
    fail_build_.reset();
    return std::unexpected(Error{ErrorCode::Failed, e});
  }
  if (windows_.count(spec.label)) {
    return std::unexpected(Error{ErrorCode::LabelTaken,
                                 "a window with the label `" + spec.label + "` already exists"});
  }
  auto w = std::make_shared<MockWindow>(this, main_thread(), std::move(spec));
  // The spec has been moved into the window by now, so the label is read back from there.
  windows_[w->label()] = w;
  return WindowPtr(w);
}

std::optional<Monitor> MockApp::monitor_from_point(const Position& p) {
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors_) {
    // The right and bottom edges do not belong to a monitor. With one at x 0, 1920 wide, and a
    // second starting at 1920, the point 1919 is on the first and 1920 on the second. If monitors
    // overlap, the first in the list wins.
    if (p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y &&
        p.y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

WindowPtr MockApp::get_window(const std::string& label) { return window(label); }

std::shared_ptr<MockWindow> MockApp::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> MockApp::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(windows_.size());
  for (auto& [l, w] : windows_) out.push_back(l);
  return out;
}

// Called by the window once it has marked itself. The label is free again before the event goes
// out, so a handler can build a new window under it; the lock ends first because
// raise_window_event takes it too.
void MockApp::destroyed(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  raise_window_event(WindowEvent::Kind::Destroyed, label);
}

// Drains until a pass runs nothing, so work posted by other work is run as well. Passes of 3, 1
// and 0 tasks return 4.
int MockApp::run_pending() {
  int n = 0;
  while (std::size_t ran = main_thread()->drain()) n += static_cast<int>(ran);
  return n;
}

// The condition is tested before the clock, so a condition already met gives true even with a wait
// of zero. The time limit is looked at between passes and does not interrupt a running task. It
// sleeps only when the queue was empty, leaving other threads time to post.
bool MockApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MockApp::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Set under the lock before the teardown begins: a second stop() returns at once, and handlers
    // that run during it can build no new windows or trays.
    stopped_ = true;
  }
  main_thread()->close();
  // Walks a copy of the labels, because destroy() removes entries from the map. Each is looked up
  // again, as a handler may have destroyed another window in the meantime.
  for (const auto& label : window_labels()) {
    if (auto w = window(label)) (void)w->destroy();
  }
  // Before the stores are saved, so that settings changed while the states are released still
  // reach the files.
  states().release_all();
  std::vector<std::shared_ptr<SettingsStore>> stores;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, store] : stores_) stores.push_back(store);
    // Only the icons go. The specs in trays_ stay, so tray_specs() still answers after the stop.
    tray_icons_.clear();
  }
  for (auto& store : stores) (void)store->save();
}

bool MockApp::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Notes the code and goes on: neither the process nor the application is stopped.
void MockApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

std::expected<void, std::string> MockApp::add_capability(Capability c) {
  std::lock_guard lock(mutex_);
  if (fail_capability_) {
    std::string e = *fail_capability_;
    fail_capability_.reset();
    return std::unexpected(e);
  }
  std::string error;
  if (!permissions_->add_capability(c, &error)) return std::unexpected(error);
  // Kept only once the permissions have accepted it, since set_commands replays this list.
  capabilities_.push_back(std::move(c));
  return {};
}

// Permissions are built for a fixed set of commands, so a new set needs a new object, and the
// capabilities added so far are applied to it again. A refusal is ignored here, and the capability
// stays listed.
void MockApp::set_commands(std::vector<std::string> commands) {
  std::lock_guard lock(mutex_);
  permissions_ = std::make_unique<Permissions>(std::move(commands), std::vector<StaticGrant>{});
  for (const auto& c : capabilities_) (void)permissions_->add_capability(c, nullptr);
}

Result<TrayIconPtr> MockApp::build_tray(TraySpec spec) {
  if (!is_main_thread()) return std::unexpected(not_main_thread_error("the tray is built"));
  std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(app_gone_error());
  if (fail_tray_) {
    std::string e = *fail_tray_;
    fail_tray_.reset();
    return std::unexpected(Error{ErrorCode::Failed, e});
  }
  if (tray_icons_.count(spec.id)) {
    return std::unexpected(
        Error{ErrorCode::LabelTaken, "a tray icon with the id " + spec.id + " already exists"});
  }
  // Icon and map key are made from the spec before the last step moves it into trays_, where
  // click_tray_item later finds the menu handler.
  auto t = std::make_shared<MockTray>(spec);
  tray_icons_[spec.id] = t;
  trays_.push_back(std::move(spec));
  return TrayIconPtr(t);
}

TrayIconPtr MockApp::tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = tray_icons_.find(id);
  return it == tray_icons_.end() ? nullptr : it->second;
}

std::shared_ptr<MockTrayIcon> MockApp::mock_tray(const std::string& id) {
  return std::static_pointer_cast<MockTrayIcon>(tray(id));
}

MenuItemPtr MockApp::menu_item(const std::string&) { return nullptr; }

// Plays a click as a user would make it: an unknown or disabled item gives false and changes
// nothing. An enabled one gives true, even if the tray has no handler. The handler is copied out
// so that it runs without the app's lock.
bool MockApp::click_tray_item(const std::string& tray_id, const std::string& item_id) {
  std::function<void(const AppHandle&, const MenuEvent&)> handler;
  MenuItemPtr item;
  {
    std::lock_guard lock(mutex_);
    auto it = tray_icons_.find(tray_id);
    if (it == tray_icons_.end()) return false;
    item = it->second->item(item_id);
    for (const auto& spec : trays_) {
      if (spec.id == tray_id) handler = spec.on_menu_event;
    }
  }
  if (!item || !item->is_enabled()) return false;
  // A check item flips before the handler runs, so for an item that was off the handler already
  // reads is_checked() as true.
  if (auto* mock = dynamic_cast<MockMenuItem*>(item.get()); mock && mock->is_check()) {
    item->set_checked(!item->is_checked());
  }
  if (handler) handler(handle(), MenuEvent{item_id});
  return true;
}

// Callers asking for the same name share one store, so they see each other's changes. A failed
// open is not remembered, and the next call tries again.
std::expected<std::shared_ptr<SettingsStore>, std::string> MockApp::store(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (fail_store_) return std::unexpected(*fail_store_);
  if (auto it = stores_.find(name); it != stores_.end()) return it->second;
  auto s = FileSettingsStore::open(paths_.data_dir / name, std::chrono::milliseconds(100));
  if (!s) return std::unexpected(s.error());
  stores_[name] = *s;
  return std::shared_ptr<SettingsStore>(*s);
}

std::vector<Capability> MockApp::capabilities() const {
  std::lock_guard lock(mutex_);
  return capabilities_;
}
std::vector<RecordedDialog> MockApp::dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return dialogs_shown_;
}
std::vector<std::string> MockApp::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::vector<int> MockApp::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}
std::vector<TraySpec> MockApp::tray_specs() const {
  std::lock_guard lock(mutex_);
  return trays_;
}
void MockApp::fail_next_build_window(const std::string& e) {
  std::lock_guard lock(mutex_);
  fail_build_ = e;
}
void MockApp::fail_next_capability(const std::string& e) {
  std::lock_guard lock(mutex_);
  fail_capability_ = e;
}
void MockApp::fail_next_tray(const std::string& e) {
  std::lock_guard lock(mutex_);
  fail_tray_ = e;
}
// Unlike the fail_next calls this one lasts: store() does not clear it, and even stores already
// open are refused from then on.
void MockApp::fail_store(const std::string& e) {
  std::lock_guard lock(mutex_);
  fail_store_ = e;
}
void MockApp::record_dialog(RecordedDialog d) {
  std::lock_guard lock(mutex_);
  dialogs_shown_.push_back(std::move(d));
}
void MockApp::record_opened(std::string t) {
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(t));
}
void MockApp::record_revealed(std::filesystem::path p) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(std::move(p));
}
std::vector<std::filesystem::path> MockApp::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

void MockApp::set_window_event_handler(std::function<void(const AppHandle&, WindowEvent&)> h) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(h);
}

// The handler gets the event by reference and the same event is returned, which is how close()
// learns of a veto. Without a handler it comes back as it was made.
WindowEvent MockApp::raise_window_event(WindowEvent::Kind kind, const std::string& label) {
  WindowEvent e{kind, label};
  std::function<void(const AppHandle&, WindowEvent&)> h;
  {
    std::lock_guard lock(mutex_);
    h = window_event_handler_;
  }
  if (h) h(handle(), e);
  return e;
}

// Builds a command call as if a page had sent it, with a fixed page address. The window label is
// taken over unchecked, so no such window has to exist.
Invocation MockApp::invocation(const std::string& command, Json args, const std::string& window,
                               std::function<void(bool, Json)> reply,
                               const std::shared_ptr<RecordingChannel>& channel) {
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.window_label = window;
  inv.page_url = *Url::parse("https://praxis.example/");
  inv.app = handle();
  inv.responder = Responder(std::move(reply));
  // Without a recorder make_channel stays unset. With one, channels of different ids all report to
  // it, and the id passed along with each message tells them apart.
  if (channel) {
    inv.make_channel = [channel](std::uint64_t id) {
      return Channel(id, std::make_shared<DirectSink>(channel));
    };
  }
  return inv;
}

}  // namespace pelu::fw::mock
