#pragma once
// How the shell hands the bridge's native half to the web process extension:
// where the extension lies next to the program, and what it is told at start.

#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "shell/permissions.h"

namespace morvex::shell {

// The folders that may hold the extension of the program at `program_path`,
// in the order they are tried: the installed layout
// (<prefix>/bin/<name> and <prefix>/lib/<name>/web-extension/), then the
// build tree (<dir>/<name>-web-extension/).
std::vector<std::string> web_extension_folders(const std::string& program_path);

// The extension's file in each of those folders.
inline constexpr const char* kWebExtensionFile = "libmorvex-page-host.so";

// The first of those folders that holds the extension's file, or nothing.
std::optional<std::string> find_web_extension_folder(const std::string& program_path);

// What the extension needs of the application: the label of the window whose
// page it serves and the grants of the shell's built-in commands.
struct ExtensionData {
  std::string window_label;
  PermissionAuthority permissions;
};

// A floating GVariant of type (sa(ss)).
GVariant* pack_extension_data(const ExtensionData& data);
// Nothing when the value is not of that type.
std::optional<ExtensionData> unpack_extension_data(GVariant* value);

}  // namespace morvex::shell
