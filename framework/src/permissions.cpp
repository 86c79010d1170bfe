/*
 * Decides whether a window may run a command. Command names turn into "allow-" and "deny-"
 * permission names; local content is judged by the static grants, other content by capabilities
 * that must match both window and URL. Capabilities can be added while checks run, so that list is
 * guarded by the mutex. With no matching allow the answer is no.
 */
#include "pelu/framework/permissions.h"

#include <algorithm>

namespace pelu::fw {
namespace {

// Permission names use dashes where commands have underscores: "read_file" leads to
// "allow-read-file".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission(std::string_view command) { return "deny-" + dashed(command); }

// The pattern must cover the whole URL. A star stands for a run of characters of whatever length,
// empty or with slashes; the rest is compared exactly, case included.
bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  // Iterative glob with backtracking on the last star: linear in practice.
  std::size_t p = 0, u = 0, star = std::string_view::npos, mark = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries. For "a*bc" on "abbc", the star
      // first takes nothing, "c" fails against the second "b", then the star takes one "b" and
      // "bc" fits.
      p = star + 1;
      u = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Permissions::Permissions(std::vector<std::string> commands, std::vector<StaticGrant> grants)
    : commands_(std::move(commands)), grants_(std::move(grants)) {}

bool Permissions::knows(std::string_view command) const { return contains(commands_, command); }

bool Permissions::has_permission(std::string_view permission) const {
  return std::any_of(commands_.begin(), commands_.end(), [&](const std::string& c) {
    return allow_permission(c) == permission || deny_permission(c) == permission;
  });
}

// Adds the capability whole or not at all: an unknown permission or a taken identifier refuses it.
// The error pointer may be null.
bool Permissions::add_capability(Capability capability, std::string* error) {
  for (const auto& p : capability.permissions) {
    if (!has_permission(p)) {
      if (error) *error = "unknown permission " + p;
      return false;
    }
  }
  std::lock_guard lock(mutex_);
  for (const auto& c : capabilities_) {
    if (c.identifier == capability.identifier) {
      if (error) *error = "capability " + capability.identifier + " already exists";
      return false;
    }
  }
  capabilities_.push_back(std::move(capability));
  return true;
}

bool Permissions::allowed(std::string_view command, std::string_view window, ContentOrigin origin,
                          std::string_view url) const {
  if (!knows(command)) return false;
  const std::string allow = allow_permission(command);
  const std::string deny = deny_permission(command);
  bool allowed = false;
  bool denied = false;
  if (origin == ContentOrigin::Local) {
    for (const auto& g : grants_) {
      if (g.window != window) continue;
      // The loop goes on after an allow, because a deny in a later grant still overrides it.
      allowed = allowed || contains(g.permissions, allow);
      denied = denied || contains(g.permissions, deny);
    }
  } else {
    std::lock_guard lock(mutex_);
    for (const auto& c : capabilities_) {
      if (!contains(c.windows, window)) continue;
      bool url_matches =
          std::any_of(c.remote_urls.begin(), c.remote_urls.end(),
                      [&](const std::string& p) { return url_pattern_matches(p, url); });
      if (!url_matches) continue;
      allowed = allowed || contains(c.permissions, allow);
      denied = denied || contains(c.permissions, deny);
    }
  }
  return allowed && !denied;
}

}  // namespace pelu::fw
