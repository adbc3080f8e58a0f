/*
 * Builds the shell's application context from a JSON configuration and an ICO icon group, both
 * embedded at build time. build_application_context hands the embedded bytes to
 * build_application_context_from. That function parses the JSON and lets context_from fill in the
 * configuration, window options, package data, permission table and optional bridge script.
 * load_icon picks one picture from the icon group, then decodes and scales it into RGBA pixels.
 * JSON errors and std::invalid_argument become std::runtime_error with a common prefix. An
 * unreadable icon only leaves the window icon empty.
 */
#include "application_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <stdexcept>
#include <string>

#include "shell/bridge_script.h"

namespace morvex {

namespace embedded {
// Generated at build time from config/application.json and icons/icon.ico.
std::span<const std::uint8_t> application_config();
std::span<const std::uint8_t> icon_group();
}  // namespace embedded

namespace {

using nlohmann::json;

// The size of image the window icon is loaded at: the system's standard icon
// size, which this platform does not report.
constexpr int kWindowIconSize = 32;

// GLib parses the text only to validate it, and the text is returned unchanged rather than in a
// normalised form. On failure the GError message is copied into the exception text before the
// error is freed.
std::string checked_url(const std::string& text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string message = "invalid address \"" + text + "\": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  g_uri_unref(uri);
  return text;
}

// Required keys are read with at(), which throws a json exception when a key is missing or
// mistyped. minWidth and minHeight stay unset when absent, resizable defaults to true and center
// to false.
shell::WindowOptions window_options(const json& w) {
  shell::WindowOptions window;
  window.label = w.at("label").get<std::string>();
  window.url = w.at("url").get<std::string>();
  window.title = w.at("title").get<std::string>();
  window.width = w.at("width").get<double>();
  window.height = w.at("height").get<double>();
  if (w.contains("minWidth")) window.min_width = w["minWidth"].get<double>();
  if (w.contains("minHeight")) window.min_height = w["minHeight"].get<double>();
  window.resizable = w.value("resizable", true);
  window.center = w.value("center", false);
  return window;
}

// Each permission id of each grant expands into its commands, and each command is paired with each
// listed window. For example, 2 ids resolving to 3 commands in all, over 2 windows, yield 6
// entries. Duplicates across grants are kept.
shell::PermissionAuthority permission_authority(const json& grants) {
  std::vector<shell::CommandGrant> allowed;
  for (const auto& grant : grants) {
    for (const auto& id : grant.at("permissions")) {
      for (const auto& command : shell::resolve_permission(id.get<std::string>())) {
        for (const auto& window : grant.at("windows")) {
          allowed.push_back({command, window.get<std::string>()});
        }
      }
    }
  }
  return shell::PermissionAuthority(std::move(allowed));
}

// Reads the JSON section by section; any missing required key aborts the whole build with a json
// exception.
shell::ApplicationContext context_from(const json& c, std::span<const std::uint8_t> icon_group,
                                       embedded::EmbeddedFiles files) {
  shell::ApplicationContext context;
  auto& config = context.config;
  config.product_name = c.at("productName").get<std::string>();
  config.version = c.at("version").get<std::string>();
  // Validates the version before anything else is read; its parsed value is taken again below for
  // the package data.
  parse_semantic_version(config.version);
  config.identifier = c.at("identifier").get<std::string>();

  const json& app = c.at("app");
  for (const auto& w : app.at("windows")) config.windows.push_back(window_options(w));
  config.global_bridge = app.value("withGlobalBridge", false);
  const json& csp = app.at("security").at("csp");
  // An explicit null leaves config.csp unset, but the csp key itself is still required by at().
  if (!csp.is_null()) config.csp = csp.get<std::string>();

  const json& build = c.at("build");
  config.frontend_dist = build.at("frontendDist").get<std::string>();
  // The dev address must parse as a URI, otherwise checked_url throws std::runtime_error, which
  // passes through the outer handler unchanged.
  config.dev_url = checked_url(build.at("devUrl").get<std::string>());
  config.bundle_icons = c.at("bundle").at("icon").get<std::vector<std::string>>();

  context.files = files;
  // An icon that cannot be read gives std::nullopt here rather than an error.
  context.default_window_icon = load_icon(icon_group, kWindowIconSize);

  const json& package = c.at("package");
  context.package.name = config.product_name;
  context.package.version = parse_semantic_version(config.version);
  context.package.authors = package.at("authors").get<std::vector<std::string>>();
  context.package.description = package.at("description").get<std::string>();
  context.package.package_name = package.at("name").get<std::string>();

  context.permissions = permission_authority(c.at("permissions"));
  // The bridge script is added to the global scripts only when withGlobalBridge is true.
  if (config.global_bridge) context.global_scripts.emplace_back(shell::bridge_script());
  return context;
}

// Lets a std::unique_ptr hold one GObject reference to a pixbuf and drop it on reset or
// destruction.
struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

// Feeds the whole span to a loader and closes it even after a failed write, and success needs both
// steps. The loader owns its pixbuf, so an extra reference is taken before the loader is
// unreferenced. The result is empty on any failure.
Pixbuf decode_picture(std::span<const std::uint8_t> data) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  Pixbuf picture;
  if (ok) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) picture.reset(GDK_PIXBUF(g_object_ref(p)));
  }
  g_object_unref(loader);
  return picture;
}

// Builds the value from the highest byte down: bytes 0x34 0x12 with width 2 give 0x1234. The
// caller must keep at + width inside the span.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

}  // namespace

// Accepts MAJOR.MINOR.PATCH with no leading zeros, an optional pre-release after '-' and build
// metadata after '+'. Groups 4 and 5 are empty when absent, so 1.2.3-beta.1+b.5 gives 1, 2, 3,
// beta.1, b.5. A part too large for stoull throws out_of_range, which is turned into the same
// error as a mismatch.
shell::SemanticVersion parse_semantic_version(std::string_view text) {
  static const std::regex grammar(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  std::string s(text);
  std::smatch m;
  try {
    if (std::regex_match(s, m, grammar)) {
      return {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), m[4], m[5]};
    }
  } catch (const std::out_of_range&) {
  }
  throw std::runtime_error("invalid semantic version \"" + s + "\"");
}

// Checks the ICO header and ranks each directory entry, then bounds-checks the chosen entry's
// data. After decoding, it adds alpha if missing, scales to size by size and copies the rows out.
std::optional<shell::Icon> load_icon(std::span<const std::uint8_t> group, int size) {
  // Header: reserved 0, type 1, count; then 16-byte entries: width and height
  // (0 for 256), …, data length at 8, data offset at 12.
  if (group.size() < 6 || little_endian(group, 0, 2) != 0 || little_endian(group, 2, 2) != 1) return std::nullopt;
  std::size_t count = little_endian(group, 4, 2);
  // The whole directory must be present: with count 3 the span needs at least 6 + 48 = 54 bytes.
  if (group.size() < 6 + 16 * count) return std::nullopt;
  // The exact size, else the nearest larger one, else the nearest smaller one.
  auto rank = [size](int s) { return s >= size ? s - size : 1000 + size - s; };
  std::optional<std::size_t> best;
  int best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Only the width byte is ranked, and a 0 byte stands for 256.
    int s = group[6 + 16 * i] == 0 ? 256 : group[6 + 16 * i];
    // Strict less-than keeps the first of several entries with equal rank.
    if (!best || rank(s) < best_rank) best = i, best_rank = rank(s);
  }
  // Reached only when count is 0.
  if (!best) return std::nullopt;
  std::size_t entry = 6 + 16 * *best;
  std::size_t length = little_endian(group, entry + 8, 4);
  std::size_t offset = little_endian(group, entry + 12, 4);
  // Compares length with the room left after offset, so offset + length is never computed and
  // cannot overflow.
  if (offset > group.size() || length > group.size() - offset) return std::nullopt;

  Pixbuf picture = decode_picture(group.subspan(offset, length));
  if (!picture) return std::nullopt;
  // Ensures four channels so that rows can be copied as RGBA; passing false turns no colour
  // transparent.
  if (!gdk_pixbuf_get_has_alpha(picture.get())) picture.reset(gdk_pixbuf_add_alpha(picture.get(), false, 0, 0, 0));
  if (gdk_pixbuf_get_width(picture.get()) != size || gdk_pixbuf_get_height(picture.get()) != size) {
    // Scales any other size, up or down, to exactly size by size.
    picture.reset(gdk_pixbuf_scale_simple(picture.get(), size, size, GDK_INTERP_HYPER));
  }
  // This check also catches a failed scale, which leaves the pointer null.
  if (!picture || gdk_pixbuf_get_bits_per_sample(picture.get()) != 8) return std::nullopt;

  shell::Icon icon{size, size, {}};
  icon.rgba.reserve(static_cast<std::size_t>(size) * size * 4);
  const guint8* pixels = gdk_pixbuf_read_pixels(picture.get());
  int stride = gdk_pixbuf_get_rowstride(picture.get());
  for (int y = 0; y < size; ++y) {
    // Copies only size*4 bytes of each row, dropping the rowstride padding, so rgba ends with
    // exactly size*size*4 bytes: 4096 for size 32.
    icon.rgba.insert(icon.rgba.end(), pixels + y * stride, pixels + y * stride + size * 4);
  }
  return icon;
}

// Only json exceptions and std::invalid_argument are rewrapped; runtime errors from the address
// and version checks propagate as they are.
shell::ApplicationContext build_application_context_from(std::string_view config_json,
                                                         std::span<const std::uint8_t> icon_group,
                                                         embedded::EmbeddedFiles files) {
  try {
    return context_from(json::parse(config_json), icon_group, files);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("invalid built-in application configuration: ") + e.what());
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("invalid built-in application configuration: ") + e.what());
  }
}

// Views the embedded bytes as characters without copying them.
shell::ApplicationContext build_application_context(embedded::EmbeddedFiles files) {
  auto text = embedded::application_config();
  return build_application_context_from(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                        embedded::icon_group(), files);
}

}  // namespace morvex
