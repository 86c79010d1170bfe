#include "pelu/shell/dictation/notices.h"

#include <algorithm>

#include "pelu/log/log.h"
#include "pelu/shell/dictation/panels.h"
#include "pelu/shell/tray_menus/window_events.h"

namespace pelu::shell {

namespace {

using dictation::PageReason;
using dictation::ProblemReason;

constexpr std::chrono::milliseconds kShortNotice{1500};
constexpr std::chrono::milliseconds kLongNotice{4000};

const std::string* lookup(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

const std::string& or_fallback(const std::string& text, const std::string& fallback) {
  return text.empty() ? fallback : text;
}

}  // namespace

std::string reason_text(const Texts& texts, PageReason reason) {
  if (const std::string* t = lookup(texts.reasons, page_reason_key(reason))) return *t;
  if (const std::string* t = lookup(texts.reasons, "failed")) return *t;
  return {};
}

NoticePick pick_notice(const Texts& texts, std::uint8_t type, std::uint8_t argument) {
  switch (type) {
    case 1:
      return {"listening", or_fallback(texts.listening_hands_free, texts.listening), std::nullopt};
    case 2:
      return {"listening", or_fallback(texts.listening_command, texts.listening), std::nullopt};
    case 3:
      return {"working", texts.transcribing, std::nullopt};
    case 4:
      return {"working", or_fallback(texts.working, texts.transcribing), std::nullopt};
    case 5:
      return {"info", texts.empty, kShortNotice};
    case 6:
      return {"info", texts.cancelled, kShortNotice};
    case 7: {
      const std::string* t = lookup(texts.notices, "cleanup_failed");
      return {"info", t ? *t : std::string(), kLongNotice};
    }
    case 8:
      return {"problem",
              reason_text(texts,
                          argument <= 11 ? static_cast<PageReason>(argument) : PageReason::Failed),
              kLongNotice};
    case 9: {
      const std::string* t =
          lookup(texts.notices, problem_reason_key(static_cast<ProblemReason>(argument)));
      return {"problem", t ? *t : reason_text(texts, PageReason::Failed), kLongNotice};
    }
    default:
      return {"listening", texts.listening, std::nullopt};
  }
}

double indicator_width(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return std::clamp(7.0 * static_cast<double>(chars) + 60.0, 124.0, 340.0);
}

void show_notice(const fw::AppHandle& app, const Texts& texts, NoticeState& state,
                 std::uint8_t type, std::uint8_t argument, NoticeClock::time_point now) {
  if (type == 10) {
    state.deadline.reset();
    hide_indicator(app);
    return;
  }
  if (type == 9) {
    const auto reason = static_cast<ProblemReason>(argument);
    log::info("pelu_med_desktop_lib::dictation", "dictation: notice={}",
              problem_reason_key(reason));
    if (reason == ProblemReason::InsertPermission && !state.accessibility_requested) {
      state.accessibility_requested = true;
      request_accessibility_permission(dictation_desktop(*app));
    }
  }
  NoticePick pick = pick_notice(texts, type, argument);
  if (pick.expires_after)
    state.deadline = now + *pick.expires_after;
  else
    state.deadline.reset();
  if (pick.text.empty()) {
    hide_indicator(app);
    return;
  }
  const double width = indicator_width(pick.text);
  Json data = Json::object();
  data["kind"] = pick.kind;
  data["text"] = pick.text;
  app->post_to_window(
      kDictationIndicatorLabel,
      [json = data.dump(), width](fw::App& a, fw::Window&) { update_indicator(a, json, width); });
}

void request_accessibility_permission(const DictationDesktop& desktop) {
  bool trusted = false;
  bool post_events = false;
  if (desktop.prompt) {
    trusted = desktop.prompt->AXIsProcessTrustedWithOptions(true);
    post_events = desktop.prompt->CGRequestPostEventAccess();
  }
  log::info("pelu_med_desktop_lib::dictation::platform::macos",
            "dictation: insert permission requested, trusted={} post_events={}", trusted,
            post_events);
}

}  // namespace pelu::shell
