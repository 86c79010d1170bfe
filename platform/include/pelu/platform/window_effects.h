#pragma once
// Stand-ins for the native side of a panel window: the AppKit window behind a
// framework window (NSWindow), its content view (NSView) with its Core Animation
// layer (CALayer), and the window visual-effect service that places a glass effect
// view or a vibrancy view behind the page.
//
// The calls keep AppKit's names. A framework window is named by its label: the
// native window of a label is the one of the window that currently carries it.
//
// Thread safety: an implementation may be called from any thread; the effect
// service refuses calls made off the main thread, as AppKit requires them there.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelu::platform {

// NSWindowAnimationBehavior.
enum class NSWindowAnimationBehavior : std::int64_t {
  Default = 0,
  None = 2,
  DocumentWindow = 3,
  UtilityWindow = 4,
  AlertPanel = 5,
};

class CALayer {
 public:
  virtual ~CALayer() = default;
  virtual void setCornerRadius(double radius) = 0;
  virtual void setMasksToBounds(bool masks) = 0;
};

class NSView {
 public:
  virtual ~NSView() = default;
  virtual void setWantsLayer(bool wants) = 0;
  // Null until the view wants a layer.
  virtual CALayer* layer() = 0;
};

class NSWindow {
 public:
  virtual ~NSWindow() = default;
  virtual void setOpaque(bool opaque) = 0;
  virtual void setHasShadow(bool shadow) = 0;
  virtual void setAnimationBehavior(NSWindowAnimationBehavior behavior) = 0;
  // Null when the window has no content view.
  virtual NSView* contentView() = 0;
};

// An RGBA colour, each component 0 to 1.
struct EffectColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const EffectColor&) const = default;
};

// The glass effect view (macOS 26 and later).
struct GlassEffectSettings {
  enum class Style : std::int64_t { Regular = 0, Clear = 1 };
  double corner_radius = 0;
  std::optional<EffectColor> tint_color;
  Style style = Style::Regular;
  bool operator==(const GlassEffectSettings&) const = default;
};

// The visual-effect (vibrancy) view: NSVisualEffectMaterial and
// NSVisualEffectState as numbers.
struct VibrancySettings {
  std::int64_t material = 0;  // 6: popover
  std::int64_t state = 0;     // 1: always active
  double corner_radius = 0;
  bool operator==(const VibrancySettings&) const = default;
};

// Why the effect service refused.
enum class EffectErrorKind : std::uint8_t {
  SystemTooOld,    // the effect needs a newer system
  NotMainThread,   // called off the main thread
  NoNativeWindow,  // the label has no native window
  Failed,          // the view could not be made
};

struct EffectError {
  EffectErrorKind kind = EffectErrorKind::Failed;
  std::string message;  // English, lower case
};

class WindowEffects {
 public:
  virtual ~WindowEffects() = default;

  // The native window of the framework window with this label; null when there is
  // none. The pointer stays valid while the window exists.
  virtual std::shared_ptr<NSWindow> native_window(std::string_view label) = 0;

  // Places the effect view behind the page of the window, sized with the window.
  virtual std::expected<void, EffectError> add_glass_effect(
      std::string_view label, const GlassEffectSettings& settings) = 0;
  virtual std::expected<void, EffectError> add_vibrancy_view(std::string_view label,
                                                             const VibrancySettings& settings) = 0;
};

}  // namespace pelu::platform
