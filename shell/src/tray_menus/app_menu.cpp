#include "pelu/shell/tray_menus/app_menu.h"

#include "pelu/shell/app/version.h"
#include "pelu/shell/recording/recording_guards.h"
#include "required_state.h"

namespace pelu::shell {

namespace {

using Kind = fw::MenuItemSpec::Kind;

fw::MenuItemSpec entry(Kind kind, std::string text, std::string id = {},
                       std::string accelerator = {}) {
  fw::MenuItemSpec s;
  s.kind = kind;
  s.id = std::move(id);
  s.text = std::move(text);
  s.accelerator = std::move(accelerator);
  return s;
}

fw::MenuItemSpec separator() { return entry(Kind::Separator, ""); }

fw::MenuItemSpec submenu(std::string title, std::vector<fw::MenuItemSpec> items) {
  fw::MenuItemSpec s = entry(Kind::Submenu, std::move(title));
  s.items = std::move(items);
  return s;
}

}  // namespace

fw::AboutMetadata about_metadata(const fw::App& app) {
  fw::AboutMetadata about;
  about.name = "Pelu-Med";
  about.version = build_commit_id();
  about.short_version = app.package().version;
  about.comments =
      "Desktop-App für Pelu-Med: nimmt zusätzlich den Ton von Microsoft Teams oder "
      "Telefonie-Software in "
      "die Aufnahme auf.";
  return about;
}

std::vector<fw::MenuItemSpec> build_app_menu(const fw::AppHandle& app) {
  fw::MenuItemSpec about = entry(Kind::About, "Über Pelu-Med");
  about.about = about_metadata(*app);
  return {
      submenu("Pelu-Med", {about, separator(), entry(Kind::Hide, "Pelu-Med ausblenden"),
                           entry(Kind::HideOthers, "Andere ausblenden"),
                           entry(Kind::ShowAll, "Alle einblenden"), separator(),
                           entry(Kind::Normal, "Pelu-Med beenden", kMenuQuit, "Ctrl+Q")}),
      submenu("Bearbeiten",
              {entry(Kind::Undo, "Widerrufen"), entry(Kind::Redo, "Wiederholen"), separator(),
               entry(Kind::Cut, "Ausschneiden"), entry(Kind::Copy, "Kopieren"),
               entry(Kind::Paste, "Einsetzen"), entry(Kind::SelectAll, "Alles auswählen")}),
      submenu("Darstellung", {entry(Kind::Normal, "Neu laden", kMenuReload, "Ctrl+R"), separator(),
                              entry(Kind::Fullscreen, "Vollbild")}),
      submenu("Fenster", {entry(Kind::Minimize, "Im Dock ablegen"), entry(Kind::Zoom, "Zoomen"),
                          separator(), entry(Kind::CloseWindow, "Fenster schließen")}),
  };
}

void handle_app_menu_event(const fw::AppHandle& app, const std::string& id) {
  if (id == kMenuQuit) {
    if (guard_quit_while_recording(required_state<RecordingState>(*app, "RecordingState"), *app))
      app->exit(0);
  } else if (id == kMenuReload) {
    guard_reload_while_recording(*app);
  }
}

}  // namespace pelu::shell
