#pragma once
// Addresses of the embedded page: the shell's own URI scheme and origin, how
// a request path names a file of the table, and its content type.

#include <optional>
#include <string>
#include <string_view>

namespace morvex::shell {

inline constexpr const char* kPageScheme = "morvex";
inline constexpr std::string_view kPageOrigin = "morvex://localhost";

// The address of a page of the table, such as "index.html".
std::string page_address(std::string_view url);

// Whether a navigation stays on the embedded page's origin: an address of
// that origin, or a blob the page made there.
bool is_page_address(std::string_view uri);

// The table key that a request path names: percent escapes decoded, "/" and
// folders ("/x/") naming their "index.html". Nothing for a path that does not
// decode or holds a NUL.
std::optional<std::string> file_key(std::string_view request_path);

// The content type by the key's extension; "application/octet-stream" when
// the extension is unknown.
std::string_view content_type(std::string_view key);

}  // namespace morvex::shell
