#include "pelu/shell/recording/audio_events.h"

#include <type_traits>

#include "pelu/audio_capture/pcm16_base64.h"
#include "pelu/log/log.h"

namespace pelu::shell {

namespace {
constexpr std::string_view kTarget = "pelu_med_desktop_lib::audio_commands";
}  // namespace

Json audio_event_message(audio_capture::CaptureEvent event) {
  using namespace audio_capture;
  Json out = Json::object();
  std::visit(
      [&out](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Frame>) {
          out["type"] = "frame";
          out["seq"] = e.seq;
          out["pts"] = e.pts;
          out["pcm"] = encode_pcm16_base64(e.samples);
          std::vector<float>().swap(e.samples);
        } else if constexpr (std::is_same_v<E, SilenceSuspected>) {
          out["type"] = "silence_suspected";
          out["seconds"] = e.seconds;
        } else if constexpr (std::is_same_v<E, Overrun>) {
          out["type"] = "overrun";
          out["dropped_frames"] = e.dropped;
        } else if constexpr (std::is_same_v<E, ProcessExited>) {
          out["type"] = "ended";
          out["reason"] = "process_exited";
        } else {
          out["type"] = "error";
          out["code"] = std::string(e.error.code());
          out["message"] = e.error.message();
        }
      },
      event);
  return out;
}

bool send_audio_event(const fw::Channel& channel, audio_capture::CaptureEvent event) {
  if (channel.send(audio_event_message(std::move(event)))) return true;
  log::warn(kTarget, "frame channel closed");
  return false;
}

}  // namespace pelu::shell
