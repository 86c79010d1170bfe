#pragma once
// Plain value types of the desktop web-view framework.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "pelu/base/json.h"
#include "pelu/url/url.h"

namespace pelu::fw {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

// A window's outer frame in logical points.
struct Frame {
  Position position;
  Size size;
  bool operator==(const Frame&) const = default;
};

// A display, in physical pixels, with its scale factor (physical pixels per
// logical point).
struct Monitor {
  Position position;
  Size size;
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
};

// A web view's capture of the microphone: none, capturing, or capturing with every
// track muted.
enum class MediaCaptureState { None = 0, Active = 1, Muted = 2 };

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "", "Lax", "Strict" or "None"
  // None: a session cookie, dropped when the program ends.
  std::optional<std::chrono::system_clock::time_point> expires;
};

enum class DialogKind { Info, Warning, Error };

}  // namespace pelu::fw
