#pragma once
#include <string_view>

namespace morvex::shell {

// The script that the shell runs in every page before the page's own: it
// defines the global bridge object `window.__MORVEX_HOST__`.
std::string_view bridge_script();

}  // namespace morvex::shell
