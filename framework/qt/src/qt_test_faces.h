#pragma once
// The runtime's test faces of the simulated build, and the menus as they read them.

#include <QAbstractButton>
#include <QAction>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelu/framework/qt/test_faces.h"
#include "qt_app.h"

namespace pelu::fw::qt {

// The test faces of the simulated build. The opener and the dialog service report
// to them; the faces read the rest from the application on the main thread.
class QtTestFaces final : public TestFaces, public std::enable_shared_from_this<QtTestFaces> {
 public:
  explicit QtTestFaces(TestFaceOptions options);

  // The application whose interface the faces read; from build until teardown.
  void attach(const std::shared_ptr<QtApp>& app);
  void detach();

  // Opener side. Any thread.
  void record_open(const std::string& target);
  bool open_nothing() const { return options_.open_nothing; }
  // Dialog side: a message box just made, with its buttons in order. Main thread.
  void dialog_opened(QMessageBox* box, DialogKind kind,
                     const std::vector<QAbstractButton*>& buttons);

  std::vector<std::string> opened() const override;
  std::expected<Json, std::string> dialogs() override;
  std::expected<void, std::string> answer_dialog(const std::string& button) override;
  std::expected<Json, std::string> tray() override;
  std::expected<void, std::string> click_tray_item(const std::string& id) override;
  std::expected<Json, std::string> app_menu() override;
  std::expected<void, std::string> click_menu_item(const std::string& id) override;
  std::expected<Json, std::string> windows() override;
  std::expected<void, std::string> deactivate_windows() override;
  Json cookie_reads() const override;
  // A window's cookies were read. Any thread.
  void record_cookie_read(const std::string& label);

 private:
  struct OpenDialog {
    QPointer<QMessageBox> box;
    DialogKind kind;
    std::vector<QPointer<QAbstractButton>> buttons;
  };
  // Runs the work through the application's main-thread queue and waits at most
  // kMainThreadTimeout.
  template <class T>
  std::expected<T, std::string> on_main(std::function<std::expected<T, std::string>(QtApp&)> work);
  static std::string button_label(const QAbstractButton* button);

  const TestFaceOptions options_;
  mutable std::mutex mutex_;  // guards app_, opened_, cookie_reads_
  std::weak_ptr<QtApp> app_;
  std::vector<std::string> opened_;
  std::map<std::string, std::uint64_t> cookie_reads_;
  std::vector<OpenDialog> dialogs_;  // main thread; oldest first
};

// Menus as the test faces read them (main thread): the items in order, the action
// with a menu id anywhere below, and a click on it (refused when disabled).
Json describe_menu(const QList<QAction*>& actions);
QAction* find_menu_action(const QList<QAction*>& actions, const std::string& id);
std::expected<void, std::string> trigger_menu_action(QAction* action, const std::string& id);
Json describe_trays(QtApp& app);
std::expected<void, std::string> click_tray_action(QtApp& app, const std::string& id);

std::unique_ptr<Opener> make_opener(QtTestFaces* faces);
std::unique_ptr<GlobalShortcuts> make_shortcuts();

}  // namespace pelu::fw::qt
