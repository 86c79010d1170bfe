// The "mic." control ops: what the simulated microphone hears and the user's
// microphone permission.

#include <array>
#include <limits>
#include <utility>

#include "pelu/platform/sim/signal_json.h"
#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

namespace {

using Check = std::expected<ControlEffect, std::string>;

// Read in both directions: status_json looks up the name and read_status the value, so a new
// status needs only one entry. The size must match the list, since a missing entry would leave a
// null name that read_status would compare with a string.
constexpr std::array<std::pair<const char*, AVAuthorizationStatus>, 4> kStatusNames{{
    {"not_determined", AVAuthorizationStatusNotDetermined},
    {"restricted", AVAuthorizationStatusRestricted},
    {"denied", AVAuthorizationStatusDenied},
    {"authorized", AVAuthorizationStatusAuthorized},
}};

// A status outside the table is given as its raw number, a form that read_status takes too.
ControlJson status_json(AVAuthorizationStatus status) {
  for (const auto& [name, value] : kStatusNames)
    if (value == status) return name;
  return status;
}

ControlJson permission_json(const SimAVFoundation& av) {
  ControlJson requests = ControlJson::array();
  for (const auto& r : av.requests()) {
    requests.push_back({{"media_type", r.media_type},
                        {"answer", r.answer ? ControlJson(*r.answer) : ControlJson(nullptr)}});
  }
  return {{"class", av.class_present()},
          {"status", status_json(av.status())},
          {"pending", av.pending()},
          {"requests", std::move(requests)}};
}

// The optional status field, by name or as a raw number.
std::optional<AVAuthorizationStatus> read_status(ControlFields& f) {
  // A missing field gives nullopt without an error, and mic.permission then leaves the status
  // alone. A wrong type or an unknown name gives nullopt as well, but fails the request first.
  const ControlJson* value = f.optional_value("status");
  if (!value) return std::nullopt;
  if (value->is_string()) {
    // A name that matches nothing leaves the loop and reaches the failure at the end, which lists
    // the names allowed.
    for (const auto& [name, status] : kStatusNames)
      if (value->get_ref<const std::string&>() == name) return status;
  } else if (value->is_number_integer()) {
    // No range is passed here, so the number need not be one of those in the table.
    return f.optional_integer("status");
  }
  f.fail(
      "field `status` must be a whole number or one of \"not_determined\", \"restricted\", "
      "\"denied\", \"authorized\"");
  return std::nullopt;
}

}  // namespace

// Both objects are held by pointer and must outlive the ops and the effects they return.
void add_mic_ops(ControlOps& ops, SimCoreAudio& coreaudio, SimAVFoundation& avfoundation) {
  SimCoreAudio* audio = &coreaudio;
  SimAVFoundation* av = &avfoundation;
  ops.add_service("mic",
                  {
                      {"mic.signal",
                       [audio](const ControlRequest& r) -> Check {
                         ControlFields f(r);
                         const ControlJson* value = f.optional_value("signal");
                         std::optional<SignalSpec> spec;
                         if (!value) {
                           f.fail("missing field `signal`");
                         } else if (auto read = signal_from_json(*value, "signal", f.base_dir())) {
                           spec = std::move(*read);
                         } else {
                           f.fail(read.error());
                         }
                         if (auto e = f.error()) return std::unexpected(*e);
                         // Both branches that leave spec empty have called f.fail, so it holds a
                         // value once the error check is passed. It is moved into the effect,
                         // which then needs nothing of the request.
                         return [audio, spec = std::move(*spec)]() -> ControlReply {
                           // The default device is looked up when the effect runs, so the signal
                           // goes to the device that is the default at that moment. With none to
                           // take it, the op fails and answers no device.
                           AudioObjectID device = audio->default_input_device();
                           if (!audio->set_device_input(device, spec.signal, spec.description)) {
                             return std::unexpected("there is no default input device");
                           }
                           // Fetched after the signal has been set, so the description in the
                           // answer is the new one.
                           auto view = audio->device(device);
                           return ControlJson{{"device",
                                               {{"uid", view->uid},
                                                {"rate_hz", view->nominal_rate_hz},
                                                {"input_channels", view->input_channels},
                                                {"signal", view->input_description}}}};
                         };
                       }},
                      {"mic.permission",
                       [av](const ControlRequest& r) -> Check {
                         ControlFields f(r);
                         auto present = f.optional_boolean("class");
                         auto status = read_status(f);
                         auto answer = f.optional_boolean("answer");
                         if (auto e = f.error()) return std::unexpected(*e);
                         return [av, present, status, answer]() -> ControlReply {
                           // The order is fixed: the class and the status are set before a pending
                           // request is answered, and the reply is built last. It thus shows the
                           // state after all three steps.
                           if (present) av->set_class_present(*present);
                           if (status) av->set_status(*status);
                           std::optional<std::size_t> answered;
                           if (answer) answered = av->answer_pending(*answer);
                           ControlJson reply = permission_json(*av);
                           // Present only when the request carried an answer, so a plain query has
                           // no such key.
                           if (answered) reply["answered"] = *answered;
                           return reply;
                         };
                       }},
                  });
}

}  // namespace pelu::platform::sim
