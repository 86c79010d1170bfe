#pragma once
// The four dictation windows: the hidden page that transcribes (`dictation`), the
// indicator and answer panels, and the editor; and the focus hand-back of the
// editor to the application that was in front before it.
//
// Thread: the functions without "on_main" may be called from any thread (the
// supervisor's); they hand their window work to the main thread without waiting,
// which builds, shows and destroys the windows in the order it was handed over.
// The "on_main" functions, remember_frontmost_app and show_editor_window run on
// the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pelu/framework/app.h"
#include "pelu/shell/dictation/dictation_desktop.h"
#include "pelu/shell/dictation/dictation_shared.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "pelu/shell/glass/glass.h"
#include "pelu/url/url.h"

namespace pelu::shell {

using PageLoadHook = std::function<void(fw::Window&, const Url&, fw::PageLoadEvent)>;

// What the builders of the two server-page windows need: the server and identity
// server URLs, the program's version (for the shell script), and each window's
// page-load hook.
struct DictationWindowContext {
  Url server_url;
  Url auth_url;
  std::string app_version;
  PageLoadHook on_dictation_page_load;
  PageLoadHook on_editor_page_load;
};

// The server URL joined with "desktop/editor"; none when it cannot be joined (the
// page's address is dictation_page_url).
std::optional<Url> dictation_editor_url(const Url& server_url);

fw::WindowSpec dictation_page_spec(const DictationWindowContext& context, const Url& page);
fw::WindowSpec dictation_indicator_spec();
fw::WindowSpec dictation_answer_spec();
fw::WindowSpec dictation_editor_spec(const DictationWindowContext& context, const Url& page);

// Makes the missing windows `dictation`, `dictation-indicator` and
// `dictation-answer`; when `dictation` exists nothing happens at all.
void open_dictation_windows(const fw::AppHandle& app, DictationWindowContext context);
void open_dictation_windows_on_main(fw::App& app, const DictationWindowContext& context);

// Destroys `dictation`, `dictation-answer` and `dictation-indicator`, in this
// order, each when it exists, without a close request.
void close_dictation_windows(const fw::AppHandle& app);
void close_dictation_page(fw::App& app);
void close_answer_window(fw::App& app);
void close_indicator_window(fw::App& app);

// Remembers the frontmost application, builds the editor when it is missing and
// shows and focuses it.
void open_editor(const fw::AppHandle& app, DictationWindowContext context,
                 std::shared_ptr<dictation::EditorState> editor);
// Un-minimises, shows and focuses `dictation-editor`; each step's failure is
// ignored.
void show_editor_window(fw::App& app);
// Hides the editor and gives the focus back to the application remembered when it
// opened.
void hide_editor(const fw::AppHandle& app, std::shared_ptr<dictation::EditorState> editor);
void hide_editor_on_main(fw::App& app, dictation::EditorState& editor);
void remember_frontmost_app(fw::App& app, dictation::EditorState& editor);

// The frontmost application's process id; none when there is none, the id is
// below 1, or it is this program's own.
std::optional<int> frontmost_pid(const DictationDesktop& desktop);
// Activates the application; logs "dictation: focus not given back" when there is
// no such application or the system refuses.
void activate_pid(const DictationDesktop& desktop, int pid);

}  // namespace pelu::shell
