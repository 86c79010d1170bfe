/*
 * Builds the DictationSystem from the platform services that are present. Most of its functions
 * are set only when the services they need exist, so start_dictation and the supervisor test a
 * function before calling it; may_insert and make_shortcuts are set in every case. The functions
 * keep pointers or references to the services, which therefore have to outlive them.
 */
#include "pelu/shell/dictation/dictation_system.h"

#include "pelu/audio_capture/macos/mic_capture.h"
#include "pelu/audio_capture/macos/mic_permission.h"
#include "pelu/dictation/platform/insert_clock.h"
#include "pelu/shell/dictation/dictation_shortcuts.h"
#include "pelu/shell/dictation/key_watcher_start.h"

namespace pelu::dictation {

namespace {

class MicCaptureSession final : public MicSession {
 public:
  explicit MicCaptureSession(audio_capture::macos::MicCapture capture)
      : capture_(std::move(capture)) {}
  // Ending the session is what ends the capture: the supervisor only resets its pointer. The
  // capture is stopped first and then given up to release, which takes it over by move.
  ~MicCaptureSession() override {
    (void)capture_.stop();
    audio_capture::macos::MicCapture::release(std::move(capture_));
  }

 private:
  audio_capture::macos::MicCapture capture_;
};

}  // namespace

MicStarter mic_capture_starter(platform::CoreAudio& coreaudio) {
  return [&coreaudio](audio_capture::CaptureSink sink)
             -> std::expected<std::unique_ptr<MicSession>, audio_capture::CaptureError> {
    auto started = audio_capture::macos::MicCapture::start(coreaudio, std::move(sink));
    // The capture error is passed on unchanged, so start_action can log its code.
    if (!started) return std::unexpected(started.error());
    return std::make_unique<MicCaptureSession>(std::move(*started));
  };
}

void write_pasteboard_text(platform::NSPasteboard& pasteboard, std::string_view text) {
  // The old content goes first, as NSPasteboard expects before a write. A failure after this line
  // leaves the pasteboard empty, not with its former text.
  pasteboard.clearContents();
  auto item = pasteboard.newPasteboardItem();
  if (!item) return;
  if (!item->setString_forType(text, platform::NSPasteboardTypeString)) return;
  (void)pasteboard.writeObjects({item});
}

DictationSystem dictation_system(const DictationPlatform& platform) {
  DictationSystem system;
  if (platform.coreaudio)
    system.services.start_microphone = mic_capture_starter(*platform.coreaudio);
  if (auto* av = platform.avfoundation) {
    system.services.mic_denied = [av] {
      return audio_capture::macos::mic_permission_status(*av) ==
             audio_capture::PermissionState::Denied;
    };
  }
  // Either grant is enough, and a missing service counts as a refusal. With trust null and cg
  // granting access, the result is true.
  system.services.may_insert = [trust = platform.trust, cg = platform.cg_events] {
    return (trust && trust->AXIsProcessTrusted()) || (cg && cg->CGPreflightPostEventAccess());
  };
  if (auto* pasteboard = platform.pasteboard) {
    system.services.write_pasteboard_text = [pasteboard](std::string_view text) {
      write_pasteboard_text(*pasteboard, text);
    };
  }
  // All four are required because InsertServices is built by dereferencing each of them.
  if (platform.accessibility && platform.pasteboard && platform.cg_events &&
      platform.secure_input) {
    system.insert_services = [platform](const fw::AppHandle& app) -> std::optional<InsertServices> {
      // The worker's clock lives as long as the process: a worker may still run
      // while the application stops.
      static SteadyInsertClock clock;
      // The worker holds the application weakly, so a pending insert does not keep it alive.
      std::weak_ptr<fw::App> weak = app;
      InsertMain main{[weak](std::function<void()> work) {
                        auto locked = weak.lock();
                        // False tells the worker that its work was not handed over, either because
                        // the application is gone or because the main thread did not accept it.
                        return locked && locked->run_on_main_thread(std::move(work));
                      },
                      platform.frontmost_pid ? platform.frontmost_pid
                                             : std::function<std::optional<std::int32_t>()>(
                                                   [] { return std::optional<std::int32_t>(); }),
                      [activate = platform.activate_pid](std::int32_t pid) {
                        // The platform may come without this function; the worker can then still
                        // call its own, which does nothing.
                        if (activate) (void)activate(pid);
                      }};
      return InsertServices{*platform.accessibility,
                            *platform.pasteboard,
                            *platform.cg_events,
                            *platform.secure_input,
                            clock,
                            std::move(main)};
    };
  }
  if (platform.cg_events && platform.trust) {
    system.start_key_watcher = [cg = platform.cg_events, trust = platform.trust](
                                   DictationSender sender,
                                   std::shared_ptr<DictationShared> shared) {
      return start_dictation_key_watcher(*cg, *trust, std::move(sender), std::move(shared));
    };
  }
  system.make_shortcuts = [](const DictationParts& parts) -> std::shared_ptr<DictationShortcuts> {
    return std::make_shared<ShortcutSide>(parts.app, parts.handle.sender, parts.handle.shared);
  };
  return system;
}

}  // namespace pelu::dictation
