#include "pelu/shell/recording/audio_commands.h"

#include "pelu/audio_capture/audio_state.h"
#include "pelu/audio_capture/pcm16_base64.h"
#include "pelu/framework/app.h"
#include "pelu/log/log.h"
#include "pelu/shell/recording/audio_events.h"

namespace pelu::shell {

namespace {

constexpr std::string_view kTarget = "pelu_med_desktop_lib::audio_commands";

using audio_capture::AudioState;
using audio_capture::CaptureError;
using audio_capture::CaptureErrorKind;

std::shared_ptr<AudioState> audio_state_arg(fw::Invocation& inv) {
  auto state = inv.app->try_state<AudioState>();
  if (!state) inv.responder.reject(Json("state not managed for AudioState"));
  return state;
}

}  // namespace

CommandError audio_error_code(const CaptureError& error) {
  return CommandError{std::string(error.code()), error.message()};
}

Json serialize_audio_capabilities(const audio_capture::Capabilities& c) {
  Json out = Json::object();
  out["perProcess"] = c.per_process;
  out["endpoint"] = c.endpoint;
  out["osVersion"] = c.os_version;
  out["permission"] = std::string(audio_capture::permission_state_name(c.permission));
  return out;
}

Json map_audio_sources(const std::vector<audio_capture::SourceInfo>& sources) {
  Json out = Json::array();
  for (const auto& s : sources) {
    Json item = Json::object();
    item["id"] = s.id;
    if (s.app) {
      item["kind"] = "app";
      item["name"] = s.app->name;
      if (auto name = audio_capture::app_kind_name(s.app->kind))
        item["wellKnown"] = std::string(*name);
      Json pids = Json::array();
      for (std::int32_t pid : s.app->pids) pids.push_back(static_cast<std::uint32_t>(pid));
      item["pids"] = std::move(pids);
    } else {
      item["kind"] = "endpoint";
      item["name"] = "";
      item["pids"] = Json::array();
    }
    item["isRendering"] = s.is_rendering;
    item["preselect"] = s.preselect;
    out.push_back(std::move(item));
  }
  return out;
}

Json serialize_source_list(const std::vector<audio_capture::SourceInfo>& sources) {
  return map_audio_sources(sources);
}

Json serialize_capture_started(const audio_capture::StartedCapture& started) {
  Json out = Json::object();
  out["sampleRate"] = started.rate_hz;
  out["frameLen"] = started.frame_len;
  out["encoding"] = audio_capture::kPcm16Base64;
  return out;
}

Json serialize_capture_stopped(const std::optional<audio_capture::StopCounts>& counts) {
  Json out = Json::object();
  out["frames"] = counts ? counts->frames : 0;
  out["droppedFrames"] = counts ? counts->dropped : 0;
  return out;
}

std::expected<Json, CommandError> start_audio_capture(audio_capture::CaptureSupervisor& supervisor,
                                                      const std::string& source_id,
                                                      std::uint32_t rate_hz,
                                                      std::optional<std::uint64_t> frame_len,
                                                      fw::Channel on_event) {
  const std::uint64_t len = frame_len.value_or(rate_hz / 10);
  if (len > std::uint64_t(rate_hz) * kMaxFrameSeconds) {
    return std::unexpected(
        audio_error_code(CaptureError{CaptureErrorKind::UnsupportedSampleRate, rate_hz}));
  }
  auto consumer = [channel = std::move(on_event)](audio_capture::CaptureEvent event) {
    return send_audio_event(channel, std::move(event));
  };
  auto started = supervisor.start(source_id, len, rate_hz, std::move(consumer));
  if (!started) return std::unexpected(audio_error_code(started.error()));
  return serialize_capture_started(*started);
}

void desktop_set_recording_active(RecordingState& recording, bool active) {
  if (recording.set(active)) log::info(kTarget, "recording active: {}", active);
}

void run_audio_capabilities(fw::Invocation& inv) {
  auto state = audio_state_arg(inv);
  if (!state) return;
  inv.responder.resolve(serialize_audio_capabilities(state->supervisor().capabilities()));
}

void run_audio_list_sources(fw::Invocation& inv) {
  auto state = audio_state_arg(inv);
  if (!state) return;
  auto sources = state->supervisor().list_sources();
  if (!sources)
    return inv.responder.reject(serialize_command_error(audio_error_code(sources.error())));
  inv.responder.resolve(serialize_source_list(*sources));
}

void run_audio_start(fw::Invocation& inv) {
  auto state = audio_state_arg(inv);
  if (!state) return;
  auto source_id = inv.string_arg("sourceId");
  if (!source_id) return inv.responder.reject(Json(source_id.error()));
  auto rate = inv.u32_arg("sampleRate");
  if (!rate) return inv.responder.reject(Json(rate.error()));
  auto frame_len = inv.optional_u64_arg("frameLen");
  if (!frame_len) return inv.responder.reject(Json(frame_len.error()));
  auto channel = inv.channel_arg("onEvent");
  if (!channel) return inv.responder.reject(Json(channel.error()));
  auto answer =
      start_audio_capture(state->supervisor(), *source_id, *rate, *frame_len, std::move(*channel));
  if (!answer) return inv.responder.reject(serialize_command_error(answer.error()));
  inv.responder.resolve(std::move(*answer));
}

void run_audio_stop(fw::Invocation& inv) {
  auto state = audio_state_arg(inv);
  if (!state) return;
  inv.responder.resolve(
      serialize_capture_stopped(state->supervisor().stop(audio_capture::StopReason::Requested)));
}

void run_set_recording_active(fw::Invocation& inv) {
  auto recording = inv.app->try_state<RecordingState>();
  if (!recording) return inv.responder.reject(Json("state not managed for RecordingState"));
  auto active = inv.bool_arg("active");
  if (!active) return inv.responder.reject(Json(active.error()));
  desktop_set_recording_active(*recording, *active);
  inv.responder.resolve(nullptr);
}

}  // namespace pelu::shell
