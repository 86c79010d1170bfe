/*
 * Answers the pages' dictation and recording commands. Most commands fetch the managed
 * DictationHandle, read their arguments, send a message to the handle and resolve the invocation.
 * The argument helpers reject the invocation themselves, so a command returns at once when one
 * comes back empty, and each call is answered once. The settings commands also read or change the
 * desktop's permissions and keyboard preference, and answer with the settings as they stand
 * afterwards.
 */
#include "pelu/shell/dictation/dictation_commands.h"

#include <algorithm>

#include "pelu/audio_capture/macos/mic_permission.h"
#include "pelu/framework/app.h"
#include "pelu/log/log.h"
#include "pelu/shell/dictation/dictation_json.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/notices.h"
#include "pelu/shell/server/server.h"
#include "pelu/shell/tray_menus/window_events.h"

namespace pelu::shell {

namespace {

using dictation::DictationHandle;
namespace msg = dictation::msg;

constexpr const char* kTarget = "pelu_med_desktop_lib::dictation";
constexpr const char* kHIToolbox = "com.apple.HIToolbox";
constexpr const char* kFnUsageKey = "AppleFnUsageType";

// The managed DictationHandle; without it the call fails with the framework's
// state error and null is returned.
std::shared_ptr<DictationHandle> handle_arg(fw::Invocation& inv) {
  auto handle = inv.app->try_state<DictationHandle>();
  if (!handle) inv.responder.reject(Json("state not managed for the command argument `dictation`"));
  return handle;
}

// A JSON argument read by a decoder; an argument error names the command and
// the key.
template <class Decode>
auto decoded_arg(fw::Invocation& inv, const char* key, Decode decode, const char* record = nullptr)
    -> std::optional<typename std::invoke_result_t<Decode, const Json&>::value_type> {
  // The checks run in this order: the argument is there, its text had no doubled key, the decoder
  // accepts it. The first failure rejects the invocation, and the empty result tells the caller to
  // return without answering again.
  auto raw = inv.json_arg(key);
  if (!raw) {
    inv.responder.reject(Json(raw.error()));
    return std::nullopt;
  }
  // A record whose page text named one of its keys twice.
  if (record && std::find(inv.duplicate_keys.begin(), inv.duplicate_keys.end(),
                          std::string("/") + key) != inv.duplicate_keys.end()) {
    // For the key "texts" the path searched for in duplicate_keys is "/texts". The check needs the
    // record's name, so callers that decode a plain enumeration leave it out.
    inv.responder.reject(Json(inv.arg_error(key, std::string("duplicate field in ") + record)));
    return std::nullopt;
  }
  auto value = decode(*raw);
  if (!value) {
    inv.responder.reject(Json(inv.arg_error(key, value.error())));
    return std::nullopt;
  }
  return std::move(*value);
}

// For arguments the invocation has already converted. The error text is passed on unchanged,
// whereas decoded_arg adds the command and key to a decoder's error.
template <class T>
std::optional<T> plain_arg(fw::Invocation& inv, std::expected<T, std::string> value) {
  if (!value) {
    inv.responder.reject(Json(value.error()));
    return std::nullopt;
  }
  return std::move(*value);
}

// Reads everything anew, so a command that changes something must call this after the change.
void answer_settings(fw::Invocation& inv, const DictationHandle& handle) {
  inv.responder.resolve(dictation_settings(*handle.shared, dictation_desktop(*inv.app)));
}

}  // namespace

// The table sets the order of the labels, not the bits: kModCmd | kModCtrl gives "Ctrl", "Cmd".
// Bits without a table entry are ignored.
std::vector<std::string> modifier_labels(std::uint8_t bits) {
  static constexpr std::pair<std::uint8_t, const char*> kLabels[] = {
      {kModFn, "Fn"}, {kModCtrl, "Ctrl"}, {kModAlt, "Alt"}, {kModShift, "Shift"}, {kModCmd, "Cmd"}};
  std::vector<std::string> out;
  for (const auto& [bit, label] : kLabels) {
    if (bits & bit) out.emplace_back(label);
  }
  return out;
}

// With base kModFn and extra kModCtrl, pushToTalk is ["Fn"], handsFree ["Fn", "Space"], editor
// ["Fn", "Enter"] and command ["Fn", "Ctrl"].
Json shortcut_labels(std::uint8_t base, std::uint8_t extra) {
  auto with = [&](const char* key) {
    auto labels = modifier_labels(base);
    labels.emplace_back(key);
    return labels;
  };
  Json out = Json::object();
  out["pushToTalk"] = modifier_labels(base);
  out["handsFree"] = with("Space");
  out["editor"] = with("Enter");
  // The | works on int, so the result is narrowed back to the byte that modifier_labels takes.
  out["command"] = modifier_labels(static_cast<std::uint8_t>(base | extra));
  return out;
}

// Permissions and the Fn key are queried on each call and not cached, since the user can change
// them outside the application. Without AVFoundation access the microphone is reported as unknown.
Json dictation_settings(const dictation::DictationShared& shared, const DictationDesktop& desktop) {
  const bool enabled = shared.enabled.load();
  Json shortcuts = shortcut_labels(kModFn, kModCtrl);
  // The second set of shortcuts holds Ctrl and Alt as its base, so its command shortcut is Ctrl,
  // Alt, Cmd.
  shortcuts["alternative"] = shortcut_labels(kModCtrl | kModAlt, kModCmd);
  shortcuts["pasteLast"] = {"Ctrl", "Cmd", "V"};
  shortcuts["restoreOriginal"] = {"Ctrl", "Cmd", "Z"};
  const auto mic = desktop.avfoundation
                       ? audio_capture::macos::mic_permission_status(*desktop.avfoundation)
                       : audio_capture::PermissionState::Unknown;
  Json permissions = Json::object();
  permissions["microphone"] = std::string(audio_capture::permission_state_name(mic));
  permissions["insertText"] = insert_permission_granted(desktop) ? "granted" : "denied";
  Json out = Json::object();
  out["enabled"] = enabled;
  out["recordButton"] = enabled;
  out["shortcuts"] = std::move(shortcuts);
  out["permissions"] = std::move(permissions);
  out["fnKey"] = fn_key_free(desktop) ? "free" : "busy";
  return out;
}

// Free means that the preference was read and is the number zero. Missing access to the
// preferences, a missing value or any other type counts as busy, so the page is never told "free"
// on a guess.
bool fn_key_free(const DictationDesktop& desktop) {
  if (!desktop.preferences) return false;
  auto value = desktop.preferences->CFPreferencesCopyAppValue(kFnUsageKey, kHIToolbox);
  if (!value) return false;
  if (const auto* i = std::get_if<std::int64_t>(&*value)) return *i == 0;
  if (const auto* d = std::get_if<double>(&*value)) return *d == 0.0;
  return false;  // a boolean or a string is no number
}

// The message carries whether the editor window is asking, because any window may listen here;
// compare run_recording_listen, which passes on the main window's channel only.
void run_dictation_listen(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto channel = plain_arg(inv, inv.channel_arg("onEvent"));
  if (!channel) return;
  handle->send(msg::Listen{inv.window_label == kDictationEditorLabel, std::move(*channel)});
  inv.responder.resolve(nullptr);
}

// Status and texts must both decode before anything is sent, so a bad texts argument does not let
// the new status through alone.
void run_dictation_status(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto status = decoded_arg(inv, "status", decode_page_status);
  if (!status) return;
  auto texts = decoded_arg(inv, "texts", decode_texts, "struct Texts");
  if (!texts) return;
  handle->send(msg::Status{*status, inv.window_label == kDictationEditorLabel, std::move(*texts)});
  inv.responder.resolve(nullptr);
}

void run_dictation_result(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto result = decoded_arg(inv, "result", decode_result_dto, "struct ResultDto");
  if (!result) return;
  // Fields the page left out keep the defaults of ResultDto; run and outcome are the two that
  // decode_result_dto insists on.
  msg::Result m;
  m.reason = result->reason;
  m.outcome = result->outcome;
  m.cleanup_failed = result->cleanup_failed;
  m.run = result->run;
  m.text = dictation::SecretText::take(result->text);
  m.model = std::move(result->model);
  m.engine = result->engine;
  handle->send(std::move(m));
  inv.responder.resolve(nullptr);
}

// The null answer only confirms that the request was handed over; it says nothing about whether
// recording started or stopped.
void run_dictation_record(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto active = plain_arg(inv, inv.bool_arg("active"));
  if (!active) return;
  handle->send(msg::Record{*active});
  inv.responder.resolve(nullptr);
}

void run_dictation_answer(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto action = decoded_arg(inv, "action", decode_answer_action);
  if (!action) return;
  handle->send(msg::Answer{*action});
  inv.responder.resolve(nullptr);
}

void run_recording_listen(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto channel = plain_arg(inv, inv.channel_arg("onEvent"));
  if (!channel) return;
  // From any other window the channel is dropped unused.
  if (inv.window_label == kMainLabel) handle->send(msg::RecordingListen{std::move(*channel)});
  inv.responder.resolve(nullptr);
}

void run_recording_muted(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto request = plain_arg(inv, inv.u32_arg("request"));
  if (!request) return;
  auto muted = plain_arg(inv, inv.bool_arg("muted"));
  if (!muted) return;
  std::optional<dictation::Refusal> refusal;
  // A missing or null refusal leaves the optional empty. One that is present must have the shape
  // of an enumeration value, though an unknown name is accepted as Refusal::Other.
  if (inv.args.is_object() && inv.args.contains("refusal") && !inv.args["refusal"].is_null()) {
    auto r = decoded_arg(inv, "refusal", decode_refusal);
    if (!r) return;
    refusal = r;
  }
  // Another window's call has its arguments checked and is answered with null, but sends no
  // message.
  if (inv.window_label == kMainLabel) handle->send(msg::RecordingMuted{*request, *muted, refusal});
  inv.responder.resolve(nullptr);
}

void run_dictation_get_settings(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  // Only the main window's question is announced to the handle; the settings go to whichever
  // window asked.
  if (inv.window_label == kMainLabel) handle->send(msg::MainAsksSettings{});
  answer_settings(inv, *handle);
}

void run_dictation_set_enabled(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  auto enabled = plain_arg(inv, inv.bool_arg("enabled"));
  if (!enabled) return;
  // The store is fetched before anything changes, so when it is unavailable the switch keeps its
  // old state and the page gets an error.
  auto store = settings_store_builder(*inv.app);
  if (!store) {
    inv.responder.reject(serialize_command_error({"settings_unavailable", store.error()}));
    return;
  }
  (*store)->set("dictation_enabled", *enabled);
  // A failed save is only logged: the switch still takes effect for the running application.
  if (auto saved = (*store)->save(); !saved)
    log::warn(kTarget, "dictation: switch not saved: {}", saved.error());
  // Both values are stored before the message is sent, so whoever handles it finds them up to
  // date. chosen goes first, so a reader that sees the new enabled value also finds chosen set.
  handle->shared->chosen.store(true);
  handle->shared->enabled.store(*enabled);
  handle->send(msg::Enabled{*enabled});
  log::info(kTarget, "dictation: enabled={}", *enabled);
  const DictationDesktop desktop = dictation_desktop(*inv.app);
  // Permissions are asked for only when dictation is switched on. The microphone is requested only
  // while its status is unknown, so an earlier refusal does not lead to another request.
  if (*enabled) {
    if (desktop.avfoundation &&
        audio_capture::macos::mic_permission_status(*desktop.avfoundation) ==
            audio_capture::PermissionState::Unknown) {
      audio_capture::macos::request_mic_permission(*desktop.avfoundation);
    }
    if (!insert_permission_granted(desktop)) request_accessibility_permission(desktop);
  }
  answer_settings(inv, *handle);
}

// Works without a managed DictationHandle, since it sends no message and reads no dictation state.
void run_dictation_open_permission_settings(fw::Invocation& inv) {
  auto permission = decoded_arg(inv, "permission", decode_permission_kind);
  if (!permission) return;
  const DictationDesktop desktop = dictation_desktop(*inv.app);
  // The microphone pane is the default; only InsertText replaces it, after requesting the
  // accessibility permission if insertion is not yet allowed.
  const char* address = kMicrophonePane;
  if (*permission == PermissionKind::InsertText) {
    if (!insert_permission_granted(desktop)) request_accessibility_permission(desktop);
    address = kAccessibilityPane;
  }
  if (auto opened = inv.app->opener().open_url(address); !opened) {
    inv.responder.reject(serialize_command_error({"settings_unavailable", opened.error()}));
    return;
  }
  inv.responder.resolve(nullptr);
}

void run_dictation_free_fn_key(fw::Invocation& inv) {
  auto handle = handle_arg(inv);
  if (!handle) return;
  const DictationDesktop desktop = dictation_desktop(*inv.app);
  bool synchronized = false;
  if (desktop.preferences) {
    // Writes the integer zero, the value fn_key_free looks for, for the current user on any host.
    // The same user and host must be given when synchronizing, or the written value is not the one
    // flushed.
    desktop.preferences->CFPreferencesSetValue(
        kFnUsageKey, platform::CFPropertyValue(std::int64_t{0}), kHIToolbox,
        platform::CFPreferencesUser::CurrentUser, platform::CFPreferencesHost::AnyHost);
    synchronized = desktop.preferences->CFPreferencesSynchronize(
        kHIToolbox, platform::CFPreferencesUser::CurrentUser, platform::CFPreferencesHost::AnyHost);
  }
  // Success is decided by reading the setting back. The result of synchronizing is only logged, so
  // a write that did not take effect is reported as fn_key_unchanged.
  const bool free = fn_key_free(desktop);
  log::info(kTarget, "dictation: fn key set to do nothing, synchronized={} free={}", synchronized,
            free);
  if (!free) {
    inv.responder.reject(
        serialize_command_error({"fn_key_unchanged", "the keyboard setting could not be changed"}));
    return;
  }
  answer_settings(inv, *handle);
}

}  // namespace pelu::shell
