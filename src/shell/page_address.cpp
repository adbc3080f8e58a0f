/*
 * Maps between page paths and addresses on the shell's own scheme. It builds an address from a
 * page path, tells whether a navigation stays on kPageOrigin, turns a request path into a file
 * table key, and picks a content type from the key's extension. The functions share no state.
 */
#include "shell/page_address.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace morvex::shell {

std::string page_address(std::string_view url) { return std::string(kPageOrigin) + "/" + std::string(url); }

bool is_page_address(std::string_view uri) {
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  std::string text(uri);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                       &g_uri_unref);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed.get());
  return g_strcmp0(g_uri_get_scheme(parsed.get()), kPageScheme) == 0 && g_strcmp0(host, "localhost") == 0 &&
         g_uri_get_port(parsed.get()) == -1 && g_uri_get_userinfo(parsed.get()) == nullptr;
}

std::optional<std::string> file_key(std::string_view request_path) {
  std::string escaped(request_path);
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(escaped.c_str(), nullptr), &g_free);
  if (!decoded) return std::nullopt;
  std::string key = decoded.get();
  // A key always starts with "/": "%2Fa%20b" decodes to "/a b", and "docs/" becomes "/docs/" and
  // then "/docs/index.html".
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  if (key.ends_with('/')) key += "index.html";
  return key;
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
  }};
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder, not an extension, so "/v1.2/readme" has none.
  if (dot == std::string_view::npos || key.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  std::string extension(key.substr(dot));
  // Lower-casing lets "/A.PNG" match ".png".
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it =
      std::ranges::find(types, std::string_view(extension), &std::pair<std::string_view, std::string_view>::first);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace morvex::shell
