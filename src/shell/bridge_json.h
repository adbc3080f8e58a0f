#pragma once
// The JSON text that crosses the bridge between the page's script and the
// host, both ways.
//
// A string of the page may hold a lone UTF-16 surrogate (the script's
// JSON.stringify writes one as a \uD800-style escape), which strict UTF-8 and
// so the JSON library cannot carry. Inside the host such a code unit is kept
// as its three-byte generalized UTF-8 form (ED A0 80 to ED BF BF): it reaches
// the command like any other character, names no file, and is written back as
// the same \u escape, so the page gets its own text again.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvex::shell {

// The value of one JSON text; a discarded value when the text is no JSON.
nlohmann::json parse_bridge_json(std::string_view text);

// Compact JSON text of the value: every control character escaped (so the
// text never holds a NUL), a lone surrogate as its \u escape, other invalid
// UTF-8 as U+FFFD, and object members in the value's own order.
std::string bridge_json_text(const nlohmann::json& value);
std::string bridge_json_text(const nlohmann::ordered_json& value);

}  // namespace morvex::shell
