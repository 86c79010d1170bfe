#pragma once
// The tray's sign that application audio is being captured: while a capture runs
// the tray icon `main` carries the title "●" and the tooltip
// "Pelu-Med – App-Audio wird aufgenommen"; otherwise no title and "Pelu-Med".
//
// Thread: the capture supervisor calls its listener on whatever thread starts or
// stops a capture, under its listener lock, which the main thread also takes when
// it starts or stops a capture. So the listener never waits for the main thread:
// it records the newest state and hands the change over; when it runs on the main
// thread itself the change is carried out at once.

#include <atomic>
#include <memory>

#include "pelu/audio_capture/capture_supervisor.h"
#include "pelu/framework/app.h"

namespace pelu::shell {

inline constexpr const char* kTrayIconId = "main";
inline constexpr const char* kTrayCapturingTitle = "●";
inline constexpr const char* kTrayCapturingTooltip = "Pelu-Med – App-Audio wird aufgenommen";
inline constexpr const char* kTrayIdleTooltip = "Pelu-Med";

// Sets the tray icon's title and tooltip for the state; nothing when there is no
// tray icon. A failure of either is logged and the other is still set. Main thread.
void apply_tray_status(fw::App& app, bool capturing);

// The newest state that the listener was told, shared with the work it hands to
// the main thread; a change that arrives late applies the newest state, never an
// older one.
struct TrayStatusCell {
  std::atomic<bool> capturing{false};
};

// The capture listener's body: records the state and applies it on the main
// thread without waiting.
void update_tray_status(const std::weak_ptr<fw::App>& app,
                        const std::shared_ptr<TrayStatusCell>& cell, bool capturing);

// The listener that setup installs on the capture supervisor. It holds the
// application weakly: the supervisor lives in the application's states.
audio_capture::CaptureListener tray_status_listener(std::weak_ptr<fw::App> app);

}  // namespace pelu::shell
