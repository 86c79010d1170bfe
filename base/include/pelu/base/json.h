#pragma once
// The program's JSON type: keeps the key order in which members were written, which
// many answers fix (for example the order of desktop_probe's members).
#include <nlohmann/json.hpp>

namespace pelu {
using Json = nlohmann::ordered_json;
}
