#pragma once
// The contract between the web-view shell and the code that answers the
// page's commands and sends it events.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace morvex::shell {

// A refused command: the page's promise rejects with exactly this text.
struct Refusal {
  std::string text;
};

// A command's JSON answer. Objects keep the order in which their keys were
// added, so records such as a port entry reach the page as written.
using AnswerJson = nlohmann::ordered_json;

// What a handled command answers: a JSON value, or a refusal.
using CommandResult = std::variant<AnswerJson, Refusal>;

// Answers one page command. Returns nullopt when it does not handle the name;
// the shell then refuses the call with "Command <name> not found".
// Runs on the main thread.
using CommandHandler = std::function<std::optional<CommandResult>(const std::string& name, const nlohmann::json& args)>;

// Broadcasts an event with a JSON payload to every page listener. Safe to call
// from any thread; events from one thread reach the page in the order sent.
// A failed emit is ignored.
using EventEmitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

}  // namespace morvex::shell
