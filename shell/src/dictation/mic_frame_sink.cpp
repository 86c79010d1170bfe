#include <variant>

#include "pelu/audio_capture/pcm16_base64.h"
#include "pelu/shell/dictation/dictation_executor.h"

namespace pelu::dictation {

namespace {

void fail_once(MicSinkContext& context, DictationMsg message) {
  if (context.fired->exchange(true)) return;
  send_dictation_msg(context.supervisor, std::move(message));
}

}  // namespace

bool mic_frame_sink(MicSinkContext& context, audio_capture::CaptureEvent event) {
  if (auto* frame = std::get_if<audio_capture::Frame>(&event)) {
    Json message = {{"type", "frame"},
                    {"run", context.run},
                    {"seq", frame->seq},
                    {"pcm", audio_capture::encode_pcm16_base64(frame->samples)}};
    if (!context.channel.send(std::move(message))) {
      fail_once(context, msg::PageGone{context.in_editor, context.channel_generation, context.run});
    }
    return true;
  }
  if (std::holds_alternative<audio_capture::SilenceSuspected>(event) ||
      std::holds_alternative<audio_capture::Overrun>(event)) {
    return true;
  }
  fail_once(context, msg::MicFailed{});
  return true;
}

audio_capture::CaptureSink make_mic_frame_sink(MicSinkContext context) {
  return audio_capture::CaptureSink(
      [context = std::move(context)](audio_capture::CaptureEvent event) mutable {
        return mic_frame_sink(context, std::move(event));
      });
}

}  // namespace pelu::dictation
