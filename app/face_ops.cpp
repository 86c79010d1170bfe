#include "face_ops.h"

namespace pelu::app {

namespace {

using platform::sim::ControlCheck;
using platform::sim::ControlEffect;
using platform::sim::ControlFields;
using platform::sim::ControlJson;
using platform::sim::ControlReply;
using platform::sim::ControlRequest;
using platform::sim::without_fields;

// Faces answer in the program's JSON type; the control side writes the same JSON
// with the same key order.
ControlReply as_reply(const char* key, const std::expected<Json, std::string>& value) {
  if (!value) return std::unexpected(value.error());
  return ControlJson{{key, *value}};
}

ControlReply as_reply(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return ControlJson::object();
}

// An op with one required string field, handed to `act`.
ControlCheck with_string(const char* field, std::function<ControlReply(const std::string&)> act) {
  return [field, act = std::move(act)](
             const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
    ControlFields f(r);
    std::string value = f.string(field);
    if (auto e = f.error()) return std::unexpected(*e);
    return [act, value] { return act(value); };
  };
}

}  // namespace

void add_face_ops(platform::sim::ControlOps& ops, const std::shared_ptr<fw::qt::TestFaces>& faces) {
  ops.add_service("opener", {
                                {"opener.log", without_fields([faces]() -> ControlReply {
                                   return ControlJson{{"opened", faces->opened()}};
                                 })},
                            });
  ops.add_service("dialogs",
                  {
                      {"dialogs.list",
                       without_fields([faces] { return as_reply("dialogs", faces->dialogs()); })},
                      {"dialogs.answer", with_string("button",
                                                     [faces](const std::string& b) {
                                                       return as_reply(faces->answer_dialog(b));
                                                     })},
                  });
  ops.add_service(
      "tray",
      {
          {"tray.get", without_fields([faces] { return as_reply("icons", faces->tray()); })},
          {"tray.click", with_string("id",
                                     [faces](const std::string& id) {
                                       return as_reply(faces->click_tray_item(id));
                                     })},
      });
  ops.add_service(
      "menu",
      {
          {"menu.get", without_fields([faces] { return as_reply("menus", faces->app_menu()); })},
          {"menu.click", with_string("id",
                                     [faces](const std::string& id) {
                                       return as_reply(faces->click_menu_item(id));
                                     })},
      });
  ops.add_service(
      "windows",
      {
          {"windows", without_fields([faces] { return as_reply("windows", faces->windows()); })},
          {"windows.deactivate",
           without_fields([faces] { return as_reply(faces->deactivate_windows()); })},
          {"windows.cookie_reads", without_fields([faces]() -> ControlReply {
             return ControlJson{{"reads", faces->cookie_reads()}};
           })},
      });
}

}  // namespace pelu::app
