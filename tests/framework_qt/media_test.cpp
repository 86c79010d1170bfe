// The microphone in the real engine: whose pages may use it, and the capture
// state that the framework tracks for each window's top document.

#include <gtest/gtest.h>

#include "engine.h"

namespace pelu::fw::test {
namespace {

// Opens a remote page whose window grants the microphone to origin a only.
WindowPtr open_media_window(const std::string& label, const std::string& url) {
  WindowSpec spec;
  spec.label = label;
  spec.content = *Url::parse(url);
  spec.title = label;
  const Url granted = *Url::parse(origin_a("/"));
  spec.on_microphone_request = [granted](const Url& origin) {
    return same_origin(origin, granted);
  };
  return open_spec(spec);
}

// Asks for the microphone; the page's answer: "live" or the error's name.
std::optional<Json> ask_microphone(const std::string& label) {
  js(label,
     "(() => { window.__mic = null; navigator.mediaDevices.getUserMedia({audio: true}).then("
     "s => { window.__stream = s; window.__mic = 'live'; }, e => { window.__mic = e.name; }); "
     "return 1; })()");
  return wait_js(label, "window.__mic");
}

std::optional<MediaCaptureState> state_after(const WindowPtr& w, MediaCaptureState expect) {
  std::optional<MediaCaptureState> last;
  spin_until([&] {
    auto s = w->microphone_capture_state();
    last = s ? *s : std::nullopt;
    return last == expect;
  });
  return last;
}

TEST(Microphone, TheGrantedOriginCapturesAndTheStateFollowsItsTracks) {
  auto w = open_media_window("media", origin_a("/media.html"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->microphone_capture_state().value(), MediaCaptureState::None);
  ASSERT_EQ(ask_microphone("media"), Json("live"));
  EXPECT_EQ(state_after(w, MediaCaptureState::Active), MediaCaptureState::Active);

  js("media", "window.__stream.getAudioTracks()[0].enabled = false");
  EXPECT_EQ(state_after(w, MediaCaptureState::Muted), MediaCaptureState::Muted);
  // A clone that is live and enabled makes the capture active again.
  js("media",
     "(window.__clone = window.__stream.getAudioTracks()[0].clone(), window.__clone.enabled = "
     "true)");
  EXPECT_EQ(state_after(w, MediaCaptureState::Active), MediaCaptureState::Active);
  js("media", "(window.__clone.stop(), window.__stream.getAudioTracks()[0].stop(), 1)");
  EXPECT_EQ(state_after(w, MediaCaptureState::None), MediaCaptureState::None);

  // A new document has captured nothing.
  ASSERT_EQ(ask_microphone("media"), Json("live"));
  EXPECT_EQ(state_after(w, MediaCaptureState::Active), MediaCaptureState::Active);
  ASSERT_TRUE(w->reload());
  ASSERT_TRUE(wait_loaded("media", origin_a("/media.html")));
  EXPECT_EQ(state_after(w, MediaCaptureState::None), MediaCaptureState::None);
  close_window("media");
}

TEST(Microphone, AnotherOriginIsRefused) {
  auto w = open_media_window("media-b", origin_b("/media.html"));
  ASSERT_TRUE(w);
  EXPECT_EQ(ask_microphone("media-b"), Json("NotAllowedError"));
  EXPECT_EQ(w->microphone_capture_state().value(), MediaCaptureState::None);
  close_window("media-b");
}

TEST(Microphone, AWindowWithoutTheHookRefusesEveryOrigin) {
  auto w = open_remote("media-none", origin_a("/media.html"));
  ASSERT_TRUE(w);
  EXPECT_EQ(ask_microphone("media-none"), Json("NotAllowedError"));
  close_window("media-none");
}

TEST(DocumentScripts, AnAddedScriptRunsInEveryLaterDocumentOnly) {
  auto w = open_remote("doc-script", origin_a("/doc.html"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->add_document_script("window.__added = (window.__added || 0) + 1;"));
  EXPECT_EQ(js("doc-script", "typeof window.__added"), Json("undefined"));
  ASSERT_TRUE(w->reload());
  ASSERT_TRUE(wait_loaded("doc-script", origin_a("/doc.html")));
  EXPECT_EQ(wait_js("doc-script", "window.__added"), Json(1));
  ASSERT_TRUE(w->navigate(*Url::parse(origin_a("/other.html"))));
  ASSERT_TRUE(wait_loaded("doc-script", origin_a("/other.html")));
  EXPECT_EQ(wait_js("doc-script", "window.__added"), Json(1));
  close_window("doc-script");
}

TEST(Monitors, ThePrimaryMonitorIsKnownInPhysicalPixels) {
  auto monitor = app()->primary_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_GT(monitor->scale_factor, 0);
  EXPECT_GT(monitor->size.width, 0);
  EXPECT_GT(monitor->size.height, 0);
}

}  // namespace
}  // namespace pelu::fw::test
