/*
 * Describes, opens and closes the four dictation windows. The page and editor windows load from
 * the server under a shared navigation policy; the indicator and answer windows load local pages.
 * Functions that take an AppHandle hand their work over through the application, while those that
 * take an App& do it at once and so belong on the main thread. For the editor, open_editor stores
 * which application was in front, and hide_editor_on_main takes that process id back out and
 * returns the focus to it.
 */
#include "pelu/shell/dictation/dictation_windows.h"

#include <unistd.h>

#include "pelu/log/log.h"
#include "pelu/shell/glass/glass.h"
#include "pelu/shell/main_window/navigation.h"
#include "pelu/shell/main_window/shell_script.h"
#include "pelu/shell/tray_menus/window_events.h"

namespace pelu::shell {

namespace {

constexpr const char* kPageTarget = "pelu_med_desktop_lib::dictation::page";
constexpr const char* kIndicatorTarget = "pelu_med_desktop_lib::dictation::indicator";
constexpr const char* kAnswerTarget = "pelu_med_desktop_lib::dictation::answer";
constexpr const char* kEditorTarget = "pelu_med_desktop_lib::dictation::editor";
constexpr const char* kMacosTarget = "pelu_med_desktop_lib::dictation::platform::macos";

std::optional<Url> joined(const Url& server_url, std::string_view path) {
  auto url = server_url.join(path);
  if (!url) return std::nullopt;
  return *url;
}

// What both server-page windows get: the shell script, the two origins only, no
// new window, and their page-load hook.
void server_page_policies(fw::WindowSpec& spec, const DictationWindowContext& context,
                          PageLoadHook hook) {
  spec.initialization_scripts.push_back(
      desktop_shell_script(ServerPair{context.server_url, context.auth_url}, context.app_version));
  // Both addresses are copied into the closure, because it is called on later navigations, when
  // the context may be gone.
  spec.on_navigation = [server = context.server_url, auth = context.auth_url](const Url& target) {
    return dictation_navigation_policy(server, auth, target);
  };
  spec.on_new_window = deny_new_window;
  spec.on_page_load = std::move(hook);
}

void destroy_if_exists(fw::App& app, const char* label) {
  if (fw::WindowPtr window = app.get_window(label)) (void)window->destroy();
}

}  // namespace

std::optional<Url> dictation_editor_url(const Url& server_url) {
  return joined(server_url, "desktop/editor");
}

fw::WindowSpec dictation_page_spec(const DictationWindowContext& context, const Url& page) {
  fw::WindowSpec spec;
  spec.label = kDictationLabel;
  spec.content = page;
  spec.title = "Pelu-Med Diktat";
  spec.inner_size = {480, 320};
  spec.visible = false;
  spec.focused = false;
  spec.web_view_focused = false;
  // The window is opened hidden, and a web view may slow down the timers and scripts of a page
  // nobody sees. This page has to keep pace all the same.
  spec.background_throttling = false;
  server_page_policies(spec, context, context.on_dictation_page_load);
  return spec;
}

fw::WindowSpec dictation_indicator_spec() {
  fw::WindowSpec spec;
  spec.label = kDictationIndicatorLabel;
  spec.content = fw::WindowSpec::LocalPage{"dictation-indicator.html"};
  spec.title = "Pelu-Med";
  spec.inner_size = {340, 44};
  spec.visible = false;
  spec.resizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focused = false;
  // Not even a click may give this window the keyboard, or the application the user dictates into
  // would lose it.
  spec.focusable = false;
  spec.visible_on_all_workspaces = true;
  spec.web_view_focused = false;
  return spec;
}

fw::WindowSpec dictation_answer_spec() {
  fw::WindowSpec spec;
  spec.label = kDictationAnswerLabel;
  spec.content = fw::WindowSpec::LocalPage{"dictation-answer.html"};
  spec.title = "Pelu-Med";
  spec.inner_size = {440, 260};
  spec.visible = false;
  spec.resizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focused = false;
  // Unlike the indicator, it can take the keyboard once the user turns to it, but it does not do
  // so by appearing.
  spec.focusable = true;
  spec.visible_on_all_workspaces = true;
  spec.shadow = true;
  spec.web_view_focused = false;
  // A click on a button works at once even while another application is active; without this the
  // first click would only bring the window forward.
  spec.accept_first_mouse = true;
  return spec;
}

fw::WindowSpec dictation_editor_spec(const DictationWindowContext& context, const Url& page) {
  fw::WindowSpec spec;
  spec.label = kDictationEditorLabel;
  spec.content = page;
  spec.title = "Pelu-Med – Diktat-Editor";
  spec.inner_size = {1000, 680};
  spec.min_inner_size = fw::Size{720, 440};
  spec.visible = false;
  spec.background_throttling = false;
  server_page_policies(spec, context, context.on_editor_page_load);
  return spec;
}

void open_dictation_windows(const fw::AppHandle& app, DictationWindowContext context) {
  app->deliver_on_main_thread([weak = std::weak_ptr<fw::App>(app), context = std::move(context)] {
    if (auto a = weak.lock()) open_dictation_windows_on_main(*a, context);
  });
}

void open_dictation_windows_on_main(fw::App& app, const DictationWindowContext& context) {
  // A page window that exists ends the call before the other two are looked at.
  if (app.get_window(kDictationLabel)) return;
  // Without a valid page address only the page window is left out; the indicator and the answer
  // window are still built.
  if (auto page = dictation::dictation_page_url(context.server_url)) {
    auto built = app.build_window(dictation_page_spec(context, *page));
    if (built)
      log::info(kPageTarget, "dictation: page window opened");
    else
      log::warn(kPageTarget, "dictation: page window failed: {}", built.error().message);
  }
  // Checked separately, because an earlier call may have built this window and failed at the page
  // window.
  if (!app.get_window(kDictationIndicatorLabel)) {
    auto built = app.build_window(glass_builder(dictation_indicator_spec()));
    if (built)
      apply_glass(app.handle(), *built, kIndicatorCornerRadius);
    else
      log::warn(kIndicatorTarget, "dictation: indicator window failed: {}", built.error().message);
  }
  if (!app.get_window(kDictationAnswerLabel)) {
    auto built = app.build_window(dictation_answer_spec());
    if (!built)
      log::warn(kAnswerTarget, "dictation: answer window failed: {}", built.error().message);
  }
}

void close_dictation_page(fw::App& app) { destroy_if_exists(app, kDictationLabel); }
void close_answer_window(fw::App& app) { destroy_if_exists(app, kDictationAnswerLabel); }
void close_indicator_window(fw::App& app) { destroy_if_exists(app, kDictationIndicatorLabel); }

// The editor is not among the windows closed here, so an open one stays.
void close_dictation_windows(const fw::AppHandle& app) {
  app->deliver_on_main_thread([weak = std::weak_ptr<fw::App>(app)] {
    auto a = weak.lock();
    if (!a) return;
    close_dictation_page(*a);
    close_answer_window(*a);
    close_indicator_window(*a);
  });
}

void open_editor(const fw::AppHandle& app, DictationWindowContext context,
                 std::shared_ptr<dictation::EditorState> editor) {
  // One hand-over keeps the three steps in order: remember who is in front, build
  // the editor when it is missing, then show it.
  app->deliver_on_main_thread([weak = std::weak_ptr<fw::App>(app), context = std::move(context),
                               editor = std::move(editor)] {
    auto a = weak.lock();
    if (!a) return;
    // Must come before the editor is shown: from then on this application is in front, and
    // frontmost_pid returns nothing for its own process.
    if (editor) remember_frontmost_app(*a, *editor);
    if (!a->get_window(kDictationEditorLabel)) {
      if (auto page = dictation_editor_url(context.server_url)) {
        auto built = a->build_window(dictation_editor_spec(context, *page));
        if (built)
          log::info(kEditorTarget, "dictation: editor window opened");
        else
          log::warn(kEditorTarget, "dictation: editor window failed: {}", built.error().message);
      }
    }
    // Runs for a new window as well as for one that existed. If building failed, it finds no
    // window and returns.
    show_editor_window(*a);
  });
}

void show_editor_window(fw::App& app) {
  fw::WindowPtr window = app.get_window(kDictationEditorLabel);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void hide_editor(const fw::AppHandle& app, std::shared_ptr<dictation::EditorState> editor) {
  app->post_to_window(kDictationEditorLabel, [editor = std::move(editor)](fw::App& a, fw::Window&) {
    if (editor) hide_editor_on_main(a, *editor);
  });
}

void hide_editor_on_main(fw::App& app, dictation::EditorState& editor) {
  fw::WindowPtr window = app.get_window(kDictationEditorLabel);
  if (!window) return;
  // Takes the process id and leaves the slot empty in one step, so one opening gives the focus
  // back at most once. A second hide finds nothing and only hides.
  const std::optional<std::int32_t> pid = editor.return_app.with(
      [](std::optional<std::int32_t>& held) { return std::exchange(held, std::nullopt); });
  // The other application is brought forward before the editor goes, so the hide does not leave it
  // to the system which window comes next.
  if (pid) activate_pid(dictation_desktop(app), *pid);
  (void)window->hide();
}

void remember_frontmost_app(fw::App& app, dictation::EditorState& editor) {
  const auto pid = frontmost_pid(dictation_desktop(app));
  // Written even when there is no process id. That clears the one from an earlier opening, which
  // would otherwise be activated on the next hide although it was not in front this time.
  editor.return_app.with([&](std::optional<std::int32_t>& app_pid) { app_pid = pid; });
}

std::optional<int> frontmost_pid(const DictationDesktop& desktop) {
  if (!desktop.workspace) return std::nullopt;
  auto pid = desktop.workspace->frontmostApplicationProcessIdentifier();
  // macOS reports -1 for an application without a process id, so a number below 1 names nothing
  // that could be activated later.
  if (!pid || *pid < 1) return std::nullopt;
  // The desktop can supply its own process id, and getpid is the fallback. With an own id of 500,
  // a front process 500 gives nothing and a front process 812 gives 812.
  const int own = desktop.own_pid ? desktop.own_pid() : static_cast<int>(::getpid());
  if (*pid == own) return std::nullopt;
  return pid;
}

void activate_pid(const DictationDesktop& desktop, int pid) {
  std::optional<bool> activated;
  if (desktop.workspace) activated = desktop.workspace->activateRunningApplication(pid, 0);
  // A missing workspace, a missing answer and a plain false end in the same log line. The caller
  // is not told, and the editor is hidden either way.
  if (!activated || !*activated) log::info(kMacosTarget, "dictation: focus not given back");
}

}  // namespace pelu::shell
