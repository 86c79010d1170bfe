// The "ax.", "pasteboard." and "secure_input." control ops: the frontmost
// application with its focused text field, the general pasteboard with its
// history, and secure keyboard entry.

#include <algorithm>
#include <cstdio>

#include "pelu/platform/cf_string.h"
#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

namespace {

using Check = std::expected<ControlEffect, std::string>;

// Writes two lower-case digits per byte, so the bytes 0x0a 0xff become "0aff", the form
// bytes_of_hex reads. The three characters of buf hold the two digits and the terminating null.
std::string hex_of(const PasteboardBytes& data) {
  std::string out;
  char buf[3];
  for (auto b : data) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// The string is cut into pairs, so "4a6f" gives the bytes 0x4a 0x6f and an odd length gives
// nullopt. An empty string gives an empty vector, which is not nullopt: the entry then has data of
// zero bytes.
std::optional<PasteboardBytes> bytes_of_hex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  PasteboardBytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &v) != 1) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// Picks the types for which pasteboard_json adds a readable text beside the hex.
bool is_text_type(const std::string& type) {
  return type == NSPasteboardTypeString || type == NSPasteboardTypeFileURL;
}

// The caller says whether the application is in front, as SimApp is not asked for it here. The
// keys from role to selected_text are left out when the application has no field.
ControlJson field_json(const SimApp& app, bool front) {
  ControlJson j{{"pid", app.pid},
                {"name", app.name},
                {"frontmost", front},
                {"pastes", app.pastes},
                {"copies", app.copies}};
  if (app.field) {
    const auto& f = *app.field;
    j["role"] = f.role;
    j["value"] = utf8_from_utf16(f.value);
    j["selection"] = {f.selection.location, f.selection.length};
    // Positions count UTF-16 units, as f.value is a UTF-16 string. The test must come before
    // substr, which throws when the start lies past the end, and before the casts, which would
    // turn a negative number into a huge one. In a value of 5 units the selection {1, 3} gives
    // units 1 to 3, while {4, 3} reaches 7 and gives an empty string.
    const bool fits =
        f.selection.location >= 0 && f.selection.length >= 0 &&
        f.selection.location + f.selection.length <= static_cast<std::int64_t>(f.value.size());
    j["selected_text"] = fits ? utf8_from_utf16(std::u16string_view(f.value).substr(
                                    static_cast<std::size_t>(f.selection.location),
                                    static_cast<std::size_t>(f.selection.length)))
                              : "";
  }
  return j;
}

// ax.focus: {pid, name?, role?, value?, selection?: [location, length],
// settable?: [names], dom_classes?: [names], hides_selected_text?,
// paste_delay_ms?, copy?: "answer" | "never", copy_delay_ms?, copy_file_url?,
// front?: true}
Check check_focus(SimDesktop* d, const ControlRequest& r) {
  // All fields are read before f.error() is looked at, and the desktop is touched only by the
  // returned effect. A refused request therefore changes nothing.
  ControlFields f(r);
  SimApp app;
  // The upper bound is the largest 32-bit signed integer, so the cast keeps the value.
  app.pid = static_cast<std::int32_t>(f.integer("pid", 1, 0x7FFFFFFF));
  app.name = f.optional_string("name").value_or("App " + std::to_string(app.pid));
  SimTextField field;
  if (auto role = f.optional_string("role")) field.role = *role;
  field.value = utf16_from_utf8(f.optional_string("value").value_or(""));
  // Without a selection the caret stands at the end of the value: "abc" gives {3, 0}.
  field.selection = {static_cast<std::int64_t>(field.value.size()), 0};
  if (const auto* sel = f.optional_value("selection")) {
    // The array and size tests come first because the later ones index elements 0 and 1.
    if (!sel->is_array() || sel->size() != 2 || !(*sel)[0].is_number_integer() ||
        !(*sel)[1].is_number_integer()) {
      f.fail("selection must be [location, length]");
    } else {
      field.selection = {(*sel)[0].get<std::int64_t>(), (*sel)[1].get<std::int64_t>()};
      // A caret right after the last unit is allowed. For "abc", [3, 0] passes, and [2, 2] fails
      // because 4 is greater than 3.
      if (field.selection.location < 0 || field.selection.length < 0 ||
          field.selection.location + field.selection.length >
              static_cast<std::int64_t>(field.value.size())) {
        f.fail("selection lies outside the value");
      }
    }
  }
  // Keeps a missing field (nullopt) apart from an empty array (an empty vector). After a bad
  // element the names read so far are returned, but f.fail has been called, so the check of
  // f.error() below drops the whole request.
  auto names = [&](std::string_view name) -> std::optional<std::vector<std::string>> {
    const auto* v = f.optional_value(name);
    if (!v) return std::nullopt;
    std::vector<std::string> out;
    if (!v->is_array()) {
      f.fail(std::string(name) + " must be an array of strings");
      return out;
    }
    for (const auto& item : *v) {
      if (!item.is_string()) {
        f.fail(std::string(name) + " must be an array of strings");
        break;
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  // A missing settable keeps the default of SimTextField, while an empty array replaces it with
  // nothing. For dom_classes the difference between missing and empty is passed on to the field.
  if (auto settable = names("settable")) field.settable = {settable->begin(), settable->end()};
  field.dom_classes = names("dom_classes");
  field.hides_selected_text = f.optional_boolean("hides_selected_text").value_or(false);
  app.paste_delay =
      std::chrono::milliseconds(f.optional_integer("paste_delay_ms", 0, 60000).value_or(0));
  const auto copy = f.optional_string("copy").value_or("answer");
  if (copy != "answer" && copy != "never") f.fail("copy must be \"answer\" or \"never\"");
  // Any other word has already failed the request, so everything but "never" can count as an
  // answer here.
  app.copy = copy == "never" ? SimCopyAnswer::Never : SimCopyAnswer::Answer;
  app.copy_delay =
      std::chrono::milliseconds(f.optional_integer("copy_delay_ms", 0, 60000).value_or(0));
  app.copy_file_url = f.optional_string("copy_file_url");
  const bool front = f.optional_boolean("front").value_or(true);
  if (auto e = f.error()) return std::unexpected(*e);
  // The field is attached even when the request names only a pid; such an application gets an
  // empty value with the caret at 0.
  app.field = std::move(field);
  // The effect runs after the check has returned, so it owns the application and holds nothing of
  // the request. Its copy is const inside the lambda, so running the effect again hands over the
  // same application.
  return [d, app = std::move(app), front]() -> ControlReply {
    // The application is put in first, so that the pid brought to the front is one the desktop
    // already has.
    d->put_app(app);
    if (front) d->set_frontmost(app.pid);
    return ControlJson::object();
  };
}

Check check_get(SimDesktop* d, const ControlRequest& r) {
  ControlFields f(r);
  auto pid = f.optional_integer("pid", 1, 0x7FFFFFFF);
  if (auto e = f.error()) return std::unexpected(*e);
  return [d, pid]() -> ControlReply {
    // Looked up when the effect runs, so the answer shows the desktop of that moment and not that
    // of the check.
    auto front = d->frontmost();
    auto target = pid ? std::optional<std::int32_t>(static_cast<std::int32_t>(*pid)) : front;
    if (!target) return std::unexpected(std::string("no frontmost application"));
    auto app = d->app(*target);
    if (!app) return std::unexpected("no application with pid " + std::to_string(*target));
    // An empty front never equals a pid, so with nothing in front a request by pid reports
    // frontmost as false. With 7 in front, asking for 9 does so too.
    return field_json(*app, front == *target);
  };
}

Check check_front(SimDesktop* d, const ControlRequest& r) {
  ControlFields f(r);
  auto pid = f.optional_integer("pid", 1, 0x7FFFFFFF);
  if (auto e = f.error()) return std::unexpected(*e);
  return [d, pid]() -> ControlReply {
    // The pid is tested in the effect and not in the check. load_scenario checks a whole file
    // before any entry runs, so an ax.focus earlier in the file may be what adds this pid.
    if (pid && !d->app(static_cast<std::int32_t>(*pid)))
      return std::unexpected("no application with pid " + std::to_string(*pid));
    // A request without a pid leaves no application in front.
    d->set_frontmost(pid ? std::optional<std::int32_t>(static_cast<std::int32_t>(*pid))
                         : std::nullopt);
    return ControlJson::object();
  };
}

// pasteboard.set: {items: [[{type, text? | hex? | promised?}]], by?}
Check check_set(SimDesktop* d, const ControlRequest& r) {
  ControlFields f(r);
  std::vector<SimPasteboardItem> items;
  const auto* list = f.optional_value("items");
  const std::string by = f.optional_string("by").value_or("control");
  if (!list || !list->is_array()) {
    f.fail("items must be an array of items");
  } else {
    for (const auto& item : *list) {
      if (!item.is_array()) {
        f.fail("each item must be an array of entries");
        break;
      }
      SimPasteboardItem entries;
      for (const auto& entry : item) {
        // Each entry has its own field reader, so its errors must be handed on to f to refuse the
        // request.
        ControlFields e(entry, "items.", r.base_dir());
        SimPasteboardEntry out{e.string("type"), std::nullopt};
        auto text = e.optional_string("text");
        auto hex = e.optional_string("hex");
        const bool promised = e.optional_boolean("promised").value_or(false);
        if (auto err = e.error()) {
          f.fail(*err);
          // This leaves only the loop over the entries of one item. The remaining items are still
          // read, but f.error() below keeps the partial list from the desktop.
          break;
        }
        // Text wins over hex, and both win over promised. Only an entry with promised alone keeps
        // data empty; {text: "", promised: true} has data of zero bytes and is no promise.
        if (text) {
          out.data = PasteboardBytes(text->begin(), text->end());
        } else if (hex) {
          out.data = bytes_of_hex(*hex);
          // Empty data would otherwise be taken for a promise.
          if (!out.data) f.fail("hex must be pairs of hexadecimal digits");
        } else if (!promised) {
          f.fail("an entry needs text, hex or promised");
        }
        entries.push_back(std::move(out));
      }
      items.push_back(std::move(entries));
    }
  }
  if (auto e = f.error()) return std::unexpected(*e);
  return [d, items = std::move(items), by]() -> ControlReply {
    d->set_pasteboard(items, by);
    // Read after the write, so that the answer counts this change.
    return ControlJson{{"change_count", d->change_count()}};
  };
}

ControlReply pasteboard_json(SimDesktop* d) {
  ControlJson items = ControlJson::array();
  for (const auto& item : d->pasteboard_items()) {
    ControlJson entries = ControlJson::array();
    for (const auto& e : item) {
      ControlJson j{{"type", e.type}};
      // Missing data means that the type is promised; data of zero bytes is shown as an empty hex
      // string instead.
      if (!e.data) {
        j["promised"] = true;
      } else {
        j["hex"] = hex_of(*e.data);
        if (is_text_type(e.type)) j["text"] = std::string(e.data->begin(), e.data->end());
      }
      entries.push_back(std::move(j));
    }
    items.push_back(std::move(entries));
  }
  ControlJson history = ControlJson::array();
  for (const auto& w : d->pasteboard_history()) {
    history.push_back({{"change_count", w.change_count}, {"by", w.by}, {"types", w.types}});
  }
  return ControlJson{{"change_count", d->change_count()},
                     {"items", std::move(items)},
                     {"history", std::move(history)}};
}

}  // namespace

// The ops and the effects they return keep a plain pointer to the desktop, so it must outlive them
// all.
void add_desktop_ops(ControlOps& ops, SimDesktop& desktop) {
  SimDesktop* d = &desktop;
  ops.add_service("ax",
                  {
                      {"ax.focus", [d](const ControlRequest& r) { return check_focus(d, r); }},
                      {"ax.get", [d](const ControlRequest& r) { return check_get(d, r); }},
                      {"ax.front", [d](const ControlRequest& r) { return check_front(d, r); }},
                      {"ax.trusted",
                       [d](const ControlRequest& r) -> Check {
                         ControlFields f(r);
                         const bool on = f.boolean("on");
                         if (auto e = f.error()) return std::unexpected(*e);
                         return [d, on]() -> ControlReply {
                           d->set_trusted(on);
                           return ControlJson::object();
                         };
                       }},
                  });
  ops.add_service("pasteboard",
                  {
                      {"pasteboard.set", [d](const ControlRequest& r) { return check_set(d, r); }},
                      {"pasteboard.get", without_fields([d]() { return pasteboard_json(d); })},
                  });
  ops.add_service("secure_input", {
                                      {"secure_input.set",
                                       [d](const ControlRequest& r) -> Check {
                                         ControlFields f(r);
                                         const bool on = f.boolean("on");
                                         if (auto e = f.error()) return std::unexpected(*e);
                                         return [d, on]() -> ControlReply {
                                           d->set_secure_input(on);
                                           return ControlJson::object();
                                         };
                                       }},
                                  });
}

}  // namespace pelu::platform::sim
