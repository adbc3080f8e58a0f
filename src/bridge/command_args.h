#pragma once
// Reading the page's arguments of one command. A missing or mistyped one is
// refused in the shell's words, before the command runs:
//   invalid args `<key>` for command `<command>`: <what is wrong>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/write_queue.h"

namespace morvex::bridge {

class ArgumentRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each throws ArgumentRefusal with the full refusal text.
std::string read_string_arg(const nlohmann::json& args, const char* key, const std::string& command);
std::uint32_t read_u32_arg(const nlohmann::json& args, const char* key, const std::string& command);
bool read_bool_arg(const nlohmann::json& args, const char* key, const std::string& command);
Chunk read_bytes_arg(const nlohmann::json& args, const char* key, const std::string& command);

}  // namespace morvex::bridge
