#include "pelu/shell/app/version.h"

namespace pelu::shell {

// build_commit_id() is generated at build time (cmake/commit_id.cmake).

std::string app_version(const fw::App& app) { return app.package().version; }

std::string version_label(const fw::App& app) {
  return app_version(app) + " (" + build_commit_id() + ")";
}

}  // namespace pelu::shell
