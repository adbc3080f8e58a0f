/*
 * Holds command grants together with one compiled glob per grant at the same index, and maps
 * permission identifiers to built-in commands. allows returns true when any grant names the
 * command and its pattern matches the label.
 */
#include "shell/permissions.h"

#include <glib.h>

#include <algorithm>
#include <stdexcept>

namespace morvex::shell {

PermissionAuthority::PermissionAuthority(std::vector<CommandGrant> grants) : grants_(std::move(grants)) {
  for (const auto& grant : grants_) {
    // patterns_[i] is built for grants_[i]; allows relies on the two vectors lining up.
    patterns_.emplace_back(g_pattern_spec_new(grant.window_pattern.c_str()), &g_pattern_spec_free);
  }
}

bool PermissionAuthority::allows(std::string_view command, std::string_view window_label) const {
  std::string label(window_label);
  for (std::size_t i = 0; i < grants_.size(); ++i) {
    if (grants_[i].command == command && g_pattern_spec_match_string(patterns_[i].get(), label.c_str())) return true;
  }
  return false;
}

std::vector<std::string> resolve_permission(std::string_view id) {
  std::vector<std::string> event_default{std::string(kListenCommand), std::string(kUnlistenCommand)};
  if (id == "core:default" || id == "core:event:default") return event_default;
  for (const auto& command : event_default) {
    // The part after "|" gives the suffix, so "shell:event|listen" answers
    // "core:event:allow-listen".
    if (id == "core:event:allow-" + command.substr(command.find('|') + 1)) return {command};
  }
  throw std::invalid_argument("unknown permission " + std::string(id));
}

}  // namespace morvex::shell
