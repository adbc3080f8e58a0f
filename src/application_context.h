#pragma once
// Assembles the application context that the shell is built from, out of the
// configuration and icon carried inside the program.

#include <cstdint>
#include <span>
#include <string_view>

#include "embedded_files.h"
#include "shell/context.h"

namespace morvex {

// The context from the built-in configuration, taking `files` over unchanged.
// Throws std::runtime_error when the built-in data does not parse.
shell::ApplicationContext build_application_context(embedded::EmbeddedFiles files);

// The same from a given configuration text (JSON) and icon group (ICO bytes).
// An icon that cannot be read leaves the context without a window icon.
shell::ApplicationContext build_application_context_from(std::string_view config_json,
                                                         std::span<const std::uint8_t> icon_group,
                                                         embedded::EmbeddedFiles files);

// The picture of the given size from an icon group of PNG images, as RGBA;
// the nearest larger one scaled down when the group has no such size.
std::optional<shell::Icon> load_icon(std::span<const std::uint8_t> icon_group, int size);

shell::SemanticVersion parse_semantic_version(std::string_view text);

}  // namespace morvex
