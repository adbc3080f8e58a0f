/*
 * Reads typed command arguments out of the page's JSON, turning any absence, wrong type or
 * out-of-range number into an ArgumentRefusal. Each public reader looks the key up with find,
 * checks the JSON type and converts the value. describe names the offending value in the refusal,
 * and read_unsigned does the range checks shared by the u32 and u8 readers.
 */
#include "bridge/command_args.h"

#include <limits>

#include "shell/bridge_json.h"

namespace morvex::bridge {
namespace {

using nlohmann::json;

// How a value found in the arguments is named in a refusal.
std::string describe(const json& value) {
  // Booleans and numbers are quoted through dump and strings through the shell's text form; every
  // remaining type falls to the default.
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + shell::bridge_json_text(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "byte array";
  }
}

[[noreturn]] void refuse(const char* key, const std::string& command, const std::string& reason) {
  throw ArgumentRefusal("invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason);
}

[[noreturn]] void refuse_type(const char* key, const std::string& command, const json& found, const char* wanted) {
  refuse(key, command, "invalid type: " + describe(found) + ", expected " + wanted);
}

// A non-object args and an absent key both give the same missing-key refusal. refuse never
// returns, so no return statement follows it.
const json& find(const json& args, const char* key, const std::string& command) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return *it;
  }
  refuse(key, command, "command " + command + " missing required key " + key);
}

// An integer written without fraction or exponent, from 0 to max.
std::uint64_t read_unsigned(const json& value, std::uint64_t max, const char* type_name, const char* key,
                            const std::string& command) {
  // Floats are refused as a wrong type even when whole, so 3.0 is refused while 3 is read.
  if (!value.is_number_integer()) refuse_type(key, command, value, type_name);
  // Both integer storages are checked, because the unsigned and signed forms need different range
  // tests. With max 255, the value 255 passes while 256 and -1 are refused as invalid values.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
  } else {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
  }
  refuse(key, command, "invalid value: " + describe(value) + ", expected " + type_name);
}

}  // namespace

std::string read_string_arg(const json& args, const char* key, const std::string& command) {
  const json& value = find(args, key, command);
  if (!value.is_string()) refuse_type(key, command, value, "a string");
  return value.get<std::string>();
}

std::uint32_t read_u32_arg(const json& args, const char* key, const std::string& command) {
  return static_cast<std::uint32_t>(
      read_unsigned(find(args, key, command), std::numeric_limits<std::uint32_t>::max(), "u32", key, command));
}

bool read_bool_arg(const json& args, const char* key, const std::string& command) {
  const json& value = find(args, key, command);
  if (!value.is_boolean()) refuse_type(key, command, value, "a boolean");
  return value.get<bool>();
}

// Every element must be an integer from 0 to 255, and a bad element is refused under the array's
// key: data [1, 300] is refused with integer 300, expected u8.
Chunk read_bytes_arg(const json& args, const char* key, const std::string& command) {
  const json& value = find(args, key, command);
  if (!value.is_array()) refuse_type(key, command, value, "a sequence");
  Chunk bytes;
  bytes.reserve(value.size());
  for (const json& element : value)
    bytes.push_back(static_cast<std::uint8_t>(read_unsigned(element, 255, "u8", key, command)));
  return bytes;
}

}  // namespace morvex::bridge
