// Placeholder until the serial bridge lands: handles no command.
#include "bridge/bridge.h"

namespace morvex::bridge {

struct Port {};

std::shared_ptr<Port> make_port() { return std::make_shared<Port>(); }

shell::CommandHandler make_command_handler(std::shared_ptr<Port>, shell::EventEmitter) {
  return [](const std::string&, const nlohmann::json&) -> std::optional<shell::CommandResult> {
    return std::nullopt;
  };
}

void on_page_load(Port&) {}

}  // namespace morvex::bridge
