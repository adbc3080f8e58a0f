#pragma once
// Routes one message of the bridge script, {"cmd": name, "args": value} as
// JSON text, to the shell's built-in event commands or to the application's
// command handler, and forms the answer.

#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/event_hub.h"
#include "shell/permissions.h"

namespace morvex::shell {

struct Answer {
  bool resolved;  // true: `text` is the JSON answer; false: the refusal text
  std::string text;
};

// What goes back to the page's script for one answer: JSON text, which the
// script parses, so that member order and every character (a NUL included)
// arrive as the host wrote them: {"answer": <value>} or {"refusal": <text>}.
std::string reply_text(const Answer& answer);

class CommandRouter {
 public:
  CommandRouter(CommandHandler handler, PermissionAuthority permissions, EventHub& hub);

  // Main thread. `view` and `window_label` name the web view that called.
  Answer route(std::string_view message, int view, std::string_view window_label);

 private:
  Answer built_in(const std::string& name, const nlohmann::json& args, int view);

  CommandHandler handler_;
  PermissionAuthority permissions_;
  EventHub& hub_;
};

}  // namespace morvex::shell
