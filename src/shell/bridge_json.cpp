#include "shell/bridge_json.h"

#include <cstdint>
#include <optional>

namespace morvex::shell {
namespace {

// The JSON library refuses lone surrogates, so on their way through it they
// travel as a marked form of the text: a NUL followed by the code unit's four
// hexadecimal digits, while a NUL of the text itself is doubled.
constexpr char kMark = '\0';
constexpr std::string_view kMarkEscape = "\\u0000";

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return value;
}

std::string hex_digits(std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, unit >>= 4) out[static_cast<std::size_t>(i)] = kDigits[unit & 0xF];
  return out;
}

// The \u escape of a lone surrogate at `at`, or nothing.
std::optional<std::uint32_t> lone_surrogate_escape(std::string_view text, std::size_t at) {
  if (text.compare(at, 2, "\\u") != 0) return std::nullopt;
  auto unit = hex4(text, at + 2);
  if (!unit || !is_surrogate(*unit)) return std::nullopt;
  if (is_high(*unit) && text.compare(at + 6, 2, "\\u") == 0) {
    auto next = hex4(text, at + 8);
    if (next && is_low(*next)) return std::nullopt;  // a proper pair, which the library reads
  }
  return unit;
}

// JSON text -> the same text with the escapes of lone surrogates and of NUL
// in the marked form. Escapes are read in pairs, so an escaped backslash is
// never taken for the start of another escape.
std::string mark_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const auto unit = hex4(text, i + 2);
    if (auto lone = lone_surrogate_escape(text, i)) {
      out.append(kMarkEscape).append(hex_digits(*lone));
      i += 6;
    } else if (unit == 0u) {
      out.append(kMarkEscape).append(kMarkEscape);
      i += 6;
    } else {
      const std::size_t length = unit && is_high(*unit) ? 12 : 6;  // a pair goes whole
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

// Marked string -> host form: the marks become NULs and three-byte surrogates.
std::string unmark(const std::string& marked) {
  if (marked.find(kMark) == std::string::npos) return marked;
  std::string out;
  out.reserve(marked.size());
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (marked[i] != kMark) {
      out += marked[i];
      continue;
    }
    if (i + 1 < marked.size() && marked[i + 1] == kMark) {
      out += kMark;
      ++i;
    } else if (auto unit = hex4(marked, i + 1)) {
      out += static_cast<char>(0xE0 | (*unit >> 12));
      out += static_cast<char>(0x80 | ((*unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (*unit & 0x3F));
      i += 4;
    } else {
      out += kMark;
    }
  }
  return out;
}

// The three-byte form of a surrogate at `at`, as its code unit.
std::optional<std::uint32_t> surrogate_bytes(const std::string& text, std::size_t at) {
  if (at + 3 > text.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[at]);
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return std::nullopt;
  return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

bool needs_mark(const std::string& text) {
  if (text.find(kMark) != std::string::npos) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (surrogate_bytes(text, i)) return true;
  }
  return false;
}

// Host form -> marked string, or nothing when the string has nothing to mark.
std::optional<std::string> mark(const std::string& text) {
  if (!needs_mark(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kMark) {
      out.append(2, kMark);
    } else if (auto unit = surrogate_bytes(text, i)) {
      out += kMark;
      out += hex_digits(*unit);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The dumped text of a marked value -> JSON text with \u escapes for the
// marks. The library writes a NUL as \u0000, and writes nothing else so.
std::string unmark_text(const std::string& text) {
  if (text.find(kMarkEscape) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
    } else if (text.compare(i, 6, kMarkEscape) != 0) {
      out.append(text, i, 2);
      i += 2;
    } else if (text.compare(i + 6, 6, kMarkEscape) == 0) {
      out.append(kMarkEscape);
      i += 12;
    } else if (auto unit = hex4(text, i + 6)) {
      out.append("\\u").append(hex_digits(*unit));
      i += 10;
    } else {
      out.append(kMarkEscape);
      i += 6;
    }
  }
  return out;
}

// Applies `convert` (string -> optional replacement) to every string and key.
template <typename Json, typename Convert>
Json map_strings(const Json& value, Convert convert) {
  if (value.is_string()) {
    auto converted = convert(value.template get_ref<const std::string&>());
    return converted ? Json(std::move(*converted)) : value;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(map_strings(element, convert));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto key = convert(it.key());
      out[key ? std::move(*key) : it.key()] = map_strings(it.value(), convert);
    }
    return out;
  }
  return value;
}

// Whether any string or key of the value satisfies `test`.
template <typename Json, typename Test>
bool any_string(const Json& value, Test test) {
  if (value.is_string()) return test(value.template get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& element : value) {
      if (any_string(element, test)) return true;
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (test(it.key()) || any_string(it.value(), test)) return true;
    }
  }
  return false;
}

template <typename Json>
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <typename Json>
std::string json_text(const Json& value) {
  // Almost every value has nothing to mark and is written as it is, without a copy.
  if (!any_string(value, needs_mark)) return dump(value);
  return unmark_text(dump(map_strings(value, mark)));
}

}  // namespace

nlohmann::json parse_bridge_json(std::string_view text) {
  const std::string marked_text = mark_text(text);
  nlohmann::json marked = nlohmann::json::parse(marked_text, nullptr, false);
  // Marking lengthens the text: the same length means nothing was marked.
  if (marked.is_discarded() || marked_text.size() == text.size()) return marked;
  return map_strings(marked, [](const std::string& s) -> std::optional<std::string> {
    if (s.find(kMark) == std::string::npos) return std::nullopt;
    return unmark(s);
  });
}

std::string bridge_json_text(const nlohmann::json& value) { return json_text(value); }
std::string bridge_json_text(const nlohmann::ordered_json& value) { return json_text(value); }

}  // namespace morvex::shell
