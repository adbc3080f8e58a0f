#pragma once
// Which of the shell's built-in commands a window may call. The application's
// own command handler is not subject to these grants.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _GPatternSpec;

namespace morvex::shell {

// The shell's built-in commands: the page's event subscriptions.
inline constexpr std::string_view kListenCommand = "shell:event|listen";
inline constexpr std::string_view kUnlistenCommand = "shell:event|unlisten";

// One allowed command for the windows whose label matches a glob pattern.
struct CommandGrant {
  std::string command;
  std::string window_pattern;
};

class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  explicit PermissionAuthority(std::vector<CommandGrant> grants);

  bool allows(std::string_view command, std::string_view window_label) const;
  const std::vector<CommandGrant>& grants() const { return grants_; }

 private:
  std::vector<CommandGrant> grants_;
  std::vector<std::shared_ptr<::_GPatternSpec>> patterns_;  // one per grant
};

// The commands that a permission identifier allows: "core:default" (the
// default set of every built-in group), "core:event:default", or a single
// command such as "core:event:allow-listen". Throws std::invalid_argument for
// anything else.
std::vector<std::string> resolve_permission(std::string_view id);

}  // namespace morvex::shell
