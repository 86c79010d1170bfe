#pragma once
// Glass panels: the small windows that float over other applications (the call
// prompt, the dictation indicator) with the system's translucent look.
//
// glass_builder prepares a window's description: a fully transparent window and
// web view, and the page global __PELU_GLASS__ = 'glass' that the local pages
// turn into their root element's class. Once the window is built, apply_glass
// hands the native look to the main thread: a rounded, shadowless, non-opaque
// window with the glass effect, else the vibrancy view, else an opaque panel.
//
// The opaque panel is the window's own state: the class "glass" is removed from
// the document on screen and from every later document of that window when it
// is created, so that a reload never brings back a see-through page with nothing
// behind it.

#include <memory>

#include "pelu/framework/app.h"
#include "pelu/platform/window_effects.h"

namespace pelu::shell {

inline constexpr double kCallPromptCornerRadius = 24.0;
inline constexpr double kIndicatorCornerRadius = 22.0;

// The initialization script of glass panels.
inline constexpr const char* kGlassGlobalScript = "window.__PELU_GLASS__ = 'glass';";
// Removes the glass class of the document on screen.
inline constexpr const char* kRemoveGlassClassScript =
    "document.documentElement.classList.remove('glass');";
// Keeps a new document of an opaque panel without the glass class: its page sets
// the class from the global before the body is drawn, and the observer takes it
// away again before anything is painted.
extern const char* const kOpaquePanelDocumentScript;

// The platform's window visual-effect service, as a managed state. Any thread.
struct GlassEffects {
  platform::WindowEffects* service = nullptr;  // owned by the composition root
};

// Returns the description with a fully transparent window and web view and the
// glass global for the top frame. Any thread.
fw::WindowSpec glass_builder(fw::WindowSpec spec);

// Queues apply_glass_on_main for the built window; returns at once. Any thread.
void apply_glass(const fw::AppHandle& app, const fw::WindowPtr& window, double corner_radius);

// The native look of the panel (see above). Without an effect service, or when
// both effects are refused, the warning "glass: not available, opaque panel
// instead: {}" is logged and the panel turns opaque. Main thread.
void apply_glass_on_main(platform::WindowEffects* effects, fw::Window& window,
                         double corner_radius);

}  // namespace pelu::shell
