/*
 * Turns one bridge message into an Answer. The text is parsed with the surrogate-preserving bridge
 * parser. The two built-in event commands go to the EventHub after a permission check for the
 * calling window, and every other name goes to the application's handler. Handler exceptions,
 * unhandled names and Refusals all become refusals. Answers are serialized to JSON text here, and
 * reply_text wraps either kind for the page's script.
 */
#include "shell/command_router.h"

#include "shell/bridge_json.h"

namespace morvex::shell {

namespace {

Answer refuse(std::string text) { return {false, std::move(text)}; }

// The value is serialized now, so reply_text can embed the text unquoted.
Answer resolve(const AnswerJson& value) { return {true, bridge_json_text(value)}; }

}  // namespace

CommandRouter::CommandRouter(CommandHandler handler, PermissionAuthority permissions, EventHub& hub)
    : handler_(std::move(handler)), permissions_(std::move(permissions)), hub_(hub) {}

Answer CommandRouter::route(std::string_view message, int view, std::string_view window_label) {
  nlohmann::json call = parse_bridge_json(message);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    return refuse("invalid bridge message");
  }
  std::string name = call["cmd"].get<std::string>();
  // A message without args counts as an empty object.
  const nlohmann::json& args = call.contains("args") ? call["args"] : nlohmann::json::object();

  if (name == kListenCommand || name == kUnlistenCommand) {
    if (!permissions_.allows(name, window_label)) {
      return refuse(name + " not allowed on window " + std::string(window_label));
    }
    return built_in(name, args, view);
  }

  std::optional<CommandResult> result;
  // An exception's what() becomes the refusal text, so the page's promise rejects with it instead
  // of the exception leaving route.
  try {
    if (handler_) result = handler_(name, args);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
  if (!result) return refuse("Command " + name + " not found");
  if (auto* refusal = std::get_if<Refusal>(&*result)) return refuse(refusal->text);
  return resolve(std::get<AnswerJson>(*result));
}

Answer CommandRouter::built_in(const std::string& name, const nlohmann::json& args, int view) {
  // The id must be an unsigned JSON integer, so an id of -1 or 1.5 is refused.
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("id") ||
      !args["id"].is_number_unsigned()) {
    return refuse("invalid args for command " + name + ": expected {event: string, id: unsigned integer}");
  }
  std::string event = args["event"].get<std::string>();
  if (!valid_event_name(event)) return refuse("invalid event name " + event);
  auto id = args["id"].get<std::uint64_t>();
  if (name == kListenCommand) {
    hub_.listen(view, event, id);
  } else {
    hub_.unlisten(view, event, id);
  }
  // Both listen and unlisten resolve with null.
  return resolve(nullptr);
}

std::string reply_text(const Answer& answer) {
  if (answer.resolved) return "{\"answer\":" + answer.text + "}";
  // The refusal text is quoted as a JSON string: oops becomes {"refusal":"oops"}.
  return "{\"refusal\":" + bridge_json_text(nlohmann::json(answer.text)) + "}";
}

}  // namespace morvex::shell
