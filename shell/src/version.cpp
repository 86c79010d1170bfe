#include "pelu/shell/version.h"

#ifndef PELU_COMMIT_ID
#define PELU_COMMIT_ID "00000000"
#endif

namespace pelu::shell {

const char* build_commit_id() { return PELU_COMMIT_ID; }

std::string app_version(const fw::App& app) { return app.package().version; }

std::string version_label(const fw::App& app) {
  return app_version(app) + " (" + build_commit_id() + ")";
}

}  // namespace pelu::shell
