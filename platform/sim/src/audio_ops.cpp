// The "audio." control ops: the audio processes of the simulated Mac, its default
// devices, the live CoreAudio objects and injected failures.

#include <array>
#include <limits>
#include <utility>

#include "pelu/platform/sim/signal_json.h"
#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

namespace {

using Check = std::expected<ControlEffect, std::string>;
constexpr std::int64_t kMaxPid = std::numeric_limits<std::int32_t>::max();

constexpr std::array<std::pair<SimCall, const char*>, 10> kCalls{{
    {SimCall::AudioObjectGetPropertyDataSize, "AudioObjectGetPropertyDataSize"},
    {SimCall::AudioObjectGetPropertyData, "AudioObjectGetPropertyData"},
    {SimCall::AudioHardwareCreateProcessTap, "AudioHardwareCreateProcessTap"},
    {SimCall::AudioHardwareDestroyProcessTap, "AudioHardwareDestroyProcessTap"},
    {SimCall::AudioHardwareCreateAggregateDevice, "AudioHardwareCreateAggregateDevice"},
    {SimCall::AudioHardwareDestroyAggregateDevice, "AudioHardwareDestroyAggregateDevice"},
    {SimCall::AudioDeviceCreateIOProcIDWithBlock, "AudioDeviceCreateIOProcIDWithBlock"},
    {SimCall::AudioDeviceDestroyIOProcID, "AudioDeviceDestroyIOProcID"},
    {SimCall::AudioDeviceStart, "AudioDeviceStart"},
    {SimCall::AudioDeviceStop, "AudioDeviceStop"},
}};

// The optional signal field; none when absent, with the failure in `f`.
std::optional<SignalSpec> read_signal(ControlFields& f) {
  const ControlJson* value = f.optional_value("signal");
  if (!value) return std::nullopt;
  auto spec = signal_from_json(*value, "signal", f.base_dir());
  if (!spec) {
    f.fail(spec.error());
    return std::nullopt;
  }
  return std::move(*spec);
}

ControlJson process_json(const ProcessSpec& p) {
  return {{"pid", p.pid},
          {"bundle", p.bundle_id.empty() ? ControlJson(nullptr) : ControlJson(p.bundle_id)},
          {"output", p.running_output},
          {"input", p.running_input},
          {"signal", p.signal_description.is_null() ? ControlJson{{"kind", "silence"}}
                                                    : p.signal_description}};
}

ControlJson device_json(const std::optional<DeviceView>& d) {
  if (!d) return nullptr;
  return {{"uid", d->uid},
          {"rate_hz", d->nominal_rate_hz},
          {"input_channels", d->input_channels},
          {"output_channels", d->output_channels}};
}

std::string no_process(std::int64_t pid) {
  return "no audio process with pid " + std::to_string(pid);
}

}  // namespace

void add_audio_ops(ControlOps& ops, SimCoreAudio& ca) {
  SimCoreAudio* audio = &ca;
  ops.add_service(
      "audio", {
                   {"audio.process.add",
                    [audio](const ControlRequest& r) -> Check {
                      ControlFields f(r);
                      auto pid = std::int32_t(f.integer("pid", 1, kMaxPid));
                      auto bundle = f.optional_string("bundle").value_or("");
                      bool output = f.optional_boolean("output").value_or(false);
                      bool input = f.optional_boolean("input").value_or(false);
                      auto signal = read_signal(f);
                      if (auto e = f.error()) return std::unexpected(*e);
                      ProcessSpec spec{pid,   bundle,    output,
                                       input, silence(), ControlJson{{"kind", "silence"}}};
                      if (signal) {
                        spec.signal = signal->signal;
                        spec.signal_description = signal->description;
                      }
                      return [audio, spec]() -> ControlReply {
                        if (!audio->add_unique_process(spec)) {
                          return std::unexpected("an audio process with pid " +
                                                 std::to_string(spec.pid) + " exists already");
                        }
                        return ControlJson{{"process", process_json(spec)}};
                      };
                    }},
                   {"audio.process.set",
                    [audio](const ControlRequest& r) -> Check {
                      ControlFields f(r);
                      auto pid = std::int32_t(f.integer("pid", 1, kMaxPid));
                      auto output = f.optional_boolean("output");
                      auto input = f.optional_boolean("input");
                      auto signal = read_signal(f);
                      if (auto e = f.error()) return std::unexpected(*e);
                      return [audio, pid, output, input, signal]() -> ControlReply {
                        ProcessSpec changed;
                        bool found = audio->update_process(pid, [&](ProcessSpec& p) {
                          if (output) p.running_output = *output;
                          if (input) p.running_input = *input;
                          if (signal) {
                            p.signal = signal->signal;
                            p.signal_description = signal->description;
                          }
                          changed = p;
                        });
                        if (!found) return std::unexpected(no_process(pid));
                        return ControlJson{{"process", process_json(changed)}};
                      };
                    }},
                   {"audio.process.remove",
                    [audio](const ControlRequest& r) -> Check {
                      ControlFields f(r);
                      auto pid = std::int32_t(f.integer("pid", 1, kMaxPid));
                      if (auto e = f.error()) return std::unexpected(*e);
                      return [audio, pid]() -> ControlReply {
                        if (!audio->remove_process_with_pid(pid))
                          return std::unexpected(no_process(pid));
                        return ControlJson::object();
                      };
                    }},
                   {"audio.processes", without_fields([audio]() -> ControlReply {
                      ControlJson list = ControlJson::array();
                      for (const auto& p : audio->processes()) list.push_back(process_json(p.spec));
                      return ControlJson{{"processes", std::move(list)}};
                    })},
                   {"audio.device.set",
                    [audio](const ControlRequest& r) -> Check {
                      ControlFields f(r);
                      std::string role = f.string("role");
                      double rate = f.number("rate_hz", 1, 768000);
                      auto channels = std::uint32_t(f.integer("channels", 1, 64));
                      if (!f.error() && role != "output" && role != "input")
                        f.fail("field `role` must be \"output\" or \"input\"");
                      if (auto e = f.error()) return std::unexpected(*e);
                      return [audio, role, rate, channels]() -> ControlReply {
                        const bool output = role == "output";
                        AudioObjectID device =
                            output ? audio->default_output_device() : audio->default_input_device();
                        if (!audio->set_device_format(device, rate, output ? 0 : channels,
                                                      output ? channels : 0)) {
                          return std::unexpected("there is no default " + role + " device");
                        }
                        return ControlJson{{"device", device_json(audio->device(device))}};
                      };
                    }},
                   {"audio.live", without_fields([audio]() -> ControlReply {
                      return ControlJson{{"taps", audio->live_taps()},
                                         {"aggregate_devices", audio->live_aggregate_devices()},
                                         {"io_procs", audio->live_io_procs()},
                                         {"running_io_procs", audio->running_io_procs()}};
                    })},
                   {"audio.fail",
                    [audio](const ControlRequest& r) -> Check {
                      ControlFields f(r);
                      std::string call = f.string("call");
                      const ControlJson* status_value = f.optional_value("status");
                      std::optional<OSStatus> status;
                      if (!status_value) {
                        f.fail("missing field `status`");
                      } else if (status_value->is_string() &&
                                 status_value->get_ref<const std::string&>().size() == 4) {
                        const auto& code = status_value->get_ref<const std::string&>();
                        char text[5] = {code[0], code[1], code[2], code[3], 0};
                        status = OSStatus(four_cc(text));
                      } else if (status_value->is_number_integer()) {
                        auto n = f.integer("status", std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max());
                        status = OSStatus(n);
                      } else {
                        f.fail(
                            "field `status` must be a whole number or a four-character code such "
                            "as \"nope\"");
                      }
                      std::optional<SimCall> which;
                      for (const auto& [c, name] : kCalls)
                        if (call == name) which = c;
                      if (!f.error() && !which)
                        f.fail("field `call` names no simulated CoreAudio call: " + call);
                      if (!f.error() && status && *status == noErr)
                        f.fail("field `status` must not be 0 (noErr)");
                      if (auto e = f.error()) return std::unexpected(*e);
                      return [audio, which, status]() -> ControlReply {
                        audio->fail(*which, *status);
                        return ControlJson::object();
                      };
                    }},
               });
}

void add_os_ops(ControlOps& ops, SimOsVersion& version) {
  SimOsVersion* os = &version;
  ops.add_service("os", {
                            {"os.version",
                             [os](const ControlRequest& r) -> Check {
                               ControlFields f(r);
                               auto major = f.integer("major", 0, 1000);
                               auto minor = f.optional_integer("minor", 0, 1000).value_or(0);
                               auto patch = f.optional_integer("patch", 0, 1000).value_or(0);
                               if (auto e = f.error()) return std::unexpected(*e);
                               return [os, major, minor, patch]() -> ControlReply {
                                 os->set({major, minor, patch});
                                 return ControlJson{
                                     {"major", major}, {"minor", minor}, {"patch", patch}};
                               };
                             }},
                        });
}

}  // namespace pelu::platform::sim
