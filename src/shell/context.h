#pragma once
// Everything the shell is built from: the application's identity, its one
// window, the package details, the grants for the shell's built-in commands,
// the page's files, the window icon and the scripts injected into every page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "embedded_files.h"
#include "shell/permissions.h"

namespace morvex::shell {

// One window and the page it shows. Sizes are logical pixels of the content
// area. Fields not listed keep the shell's behaviour: closable, minimisable,
// maximisable, framed, focused on open, with a persistent web view store.
struct WindowOptions {
  std::string label;
  std::string url;  // a page of the embedded files, relative to the root
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool center = false;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain name; also names the web view's storage folder
  std::vector<WindowOptions> windows;
  bool global_bridge = false;      // inject the global bridge object into pages
  std::optional<std::string> csp;  // a content-security policy for every page, if any
  std::string frontend_dist;       // where the build took the page's files from
  std::string dev_url;             // the page's address for development builds
  std::vector<std::string> bundle_icons;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// Straight RGBA pixels, 8 bits a channel, rows without padding.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package;
  PermissionAuthority permissions;
  embedded::EmbeddedFiles files;
  std::optional<Icon> default_window_icon;
  std::vector<std::string> global_scripts;  // run in each page before its own script
};

}  // namespace morvex::shell
