#pragma once
// The version texts.

#include <string>

#include "pelu/framework/app.h"

namespace pelu::shell {

// The eight hexadecimal digits of the build's commit, set at build time.
const char* build_commit_id();

// "0.12.0"
std::string app_version(const fw::App& app);
// "0.12.0 (1a2b3c4d)"
std::string version_label(const fw::App& app);

}  // namespace pelu::shell
