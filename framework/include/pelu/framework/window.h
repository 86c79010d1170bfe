#pragma once
// Windows with one web view each, found by their label.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pelu/framework/error.h"
#include "pelu/framework/types.h"

namespace pelu::fw {

class Window;

enum class PageLoadEvent { Started, Finished };
enum class NavigationDecision { Allow, Refuse };

// A download: when requested the hook may replace the destination; when finished it
// learns the outcome.
struct DownloadEvent {
  enum class Kind { Requested, Finished } kind = Kind::Requested;
  Url url;
  std::filesystem::path destination;          // requested: may be replaced by the hook
  std::optional<std::filesystem::path> path;  // finished: the final path, if any
  bool success = false;                       // finished
};

// A request to open a new window. The engine opens windows only on a user action
// (a click or a key in the frame that asks, as browsers' popup rule has it);
// window.open of the window's top document without one still reaches the hook,
// with `user_gesture` false and the document's URL, so that the application
// decides what its own pages may do.
struct NewWindowRequest {
  Url url;
  bool user_gesture = false;
  std::optional<Url>
      top_document;  // set only for the top document's window.open without a user action
};

// How a window's web content process ended while the window was alive.
struct RenderProcessGone {
  enum class Status { Normal, Abnormal, Crashed, Killed } status = Status::Crashed;
  int exit_code = 0;
};

// "normal", "abnormal", "crashed", "killed".
const char* render_process_status_name(RenderProcessGone::Status status);

struct WindowSpec {
  std::string label;
  // Either a local page (a key of the local pages, such as "index.html") or an
  // external URL.
  struct LocalPage {
    std::string path;
  };
  std::variant<LocalPage, Url> content = LocalPage{"index.html"};
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Position> position;  // none: centred when `center`, else the system's choice
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool focused = true;
  bool focusable = true;
  bool visible = true;
  bool visible_on_all_workspaces = false;
  bool shadow = true;
  bool transparent = false;
  bool skip_taskbar = false;
  // The web view takes the keyboard focus when the window is shown.
  bool web_view_focused = true;
  // False: the page keeps running at full speed while its window is hidden or
  // inactive (no timer throttling, no paused rendering).
  bool background_throttling = true;
  // The web view acts on the first mouse click of an inactive window, without
  // that click first activating the window.
  bool accept_first_mouse = false;
  // Scripts run in the top frame at the creation of every document, before the
  // page's own scripts, in this order.
  std::vector<std::string> initialization_scripts;

  // Navigations of the top frame, whatever their URL (a window that shows a local
  // page may always load local pages). A URL that the engine loads without asking
  // (about:blank) is put to the hook when its load starts; a refusal then loads
  // the previous document again.
  std::function<NavigationDecision(const Url&)> on_navigation;
  // Navigations of sub-frames. None: frames may load http, https, about, data and
  // blob URLs (and local pages in a window that shows one), nothing else. Nothing
  // a frame asks for is ever handed to the system's URL handlers by the engine.
  std::function<NavigationDecision(const Url&)> on_frame_navigation;
  // Requests to open a new window; a refusal opens nothing.
  std::function<NavigationDecision(const NewWindowRequest&)> on_new_window;
  // Called for a download; returning false cancels it.
  std::function<bool(Window&, DownloadEvent&)> on_download;
  // Raised only for loads that replace the document: Started once the new
  // document takes the old one's place, Finished when it has loaded (or failed
  // with an error page). A refused navigation or one that turns into a download
  // raises nothing.
  std::function<void(Window&, const Url&, PageLoadEvent)> on_page_load;
  // A page's request to use the microphone, with the requesting origin; true
  // grants it. None: every request is refused.
  std::function<bool(const Url& origin)> on_microphone_request;
  // The web content process of the window ended; the window shows nothing until
  // it loads a page again.
  std::function<void(Window&, const RenderProcessGone&)> on_render_process_gone;
};

// A live window. Operations run on the main thread. Called from another thread they
// are queued for it and the caller waits for the answer at most kWindowOpTimeout
// (app.h); after that the call fails with TimedOut and the operation may still
// take effect later, when the main thread gets to it. The queued operation holds
// the window weakly: a window destroyed (and dropped) meanwhile is not touched.
// After the window is destroyed operations fail with WindowDestroyed, after the
// application stopped with AppGone.
//
// The hooks of a WindowSpec are called on the main thread, for the engine, and may
// close or destroy their own window: the window is kept alive until the hook
// returns.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  // The same as the window's close button: raises CloseRequested, which may be
  // prevented.
  virtual Result<void> close() = 0;
  // Destroys the window at once, without a close request.
  virtual Result<void> destroy() = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<Frame> frame() = 0;
  // Also for a window that the user cannot resize: the program may still change it.
  virtual Result<void> set_frame(const Frame& frame) = 0;
  // The same, moving there in a short animation (NSWindow's animator).
  virtual Result<void> animate_frame(const Frame& frame) = 0;
  // The window's inner size in logical points; works on fixed-size windows too.
  virtual Result<void> set_size(const Size& inner_size) = 0;
  // The window's outer top-left corner in physical pixels of the virtual desktop.
  virtual Result<void> set_position(const Position& physical) = 0;
  // Shows the window in front of the others without activating the program or
  // giving the window the focus (orderFrontRegardless).
  virtual Result<void> order_front_regardless() = 0;
  // Takes the window off the screen without closing it (orderOut:).
  virtual Result<void> order_out() = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;

  // Runs a script in the top frame; the result is dropped.
  virtual Result<void> eval(const std::string& script) = 0;
  virtual Result<void> reload() = 0;
  virtual Result<void> navigate(const Url& url) = 0;
  virtual Result<Url> url() = 0;
  // Adds a script that runs in the top frame at the creation of every later
  // document, after the window's own initialization scripts.
  virtual Result<void> add_document_script(const std::string& script) = 0;
  // The top document's capture of the microphone; none when the web view cannot
  // tell.
  virtual Result<std::optional<MediaCaptureState>> microphone_capture_state() = 0;

  // The cookies that the web view would send to this URL.
  virtual Result<std::vector<Cookie>> cookies_for_url(const Url& url) = 0;
  virtual Result<void> set_cookie(const Cookie& cookie) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace pelu::fw
