#pragma once
// The application's bundle identifier: the preference domain, the folder name of
// its data, and the prefix of the unique IDs it gives to system objects.
#include <string_view>

namespace pelu {
inline constexpr std::string_view kBundleIdentifier = "de.pelumed.desktop";
}
