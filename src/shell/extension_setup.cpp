/*
 * Locates the web process extension beside the running program and converts its start data to and
 * from a GVariant of type (sa(ss)). find_web_extension_folder tries the folders of
 * web_extension_folders in order and returns the first that holds kWebExtensionFile.
 * pack_extension_data writes the window label and each grant as a tuple, and unpack_extension_data
 * reads them back in the same order.
 */
#include "shell/extension_setup.h"

#include <filesystem>

namespace morvex::shell {

namespace {
constexpr const char* kExtensionDataType = "(sa(ss))";
}

std::vector<std::string> web_extension_folders(const std::string& program_path) {
  const std::filesystem::path program(program_path);
  const std::string name = program.filename().string();
  const std::filesystem::path dir = program.parent_path();
  // For /opt/x/bin/app this gives /opt/x/lib/app/web-extension, then /opt/x/bin/app-web-extension.
  return {(dir.parent_path() / "lib" / name / "web-extension").string(), (dir / (name + "-web-extension")).string()};
}

std::optional<std::string> find_web_extension_folder(const std::string& program_path) {
  for (const auto& folder : web_extension_folders(program_path)) {
    std::error_code error;
    // With the error code, a failing check counts as an absent file instead of throwing.
    if (std::filesystem::is_regular_file(std::filesystem::path(folder) / kWebExtensionFile, error)) return folder;
  }
  return std::nullopt;
}

GVariant* pack_extension_data(const ExtensionData& data) {
  GVariantBuilder grants;
  g_variant_builder_init(&grants, G_VARIANT_TYPE("a(ss)"));
  for (const auto& grant : data.permissions.grants()) {
    g_variant_builder_add(&grants, "(ss)", grant.command.c_str(), grant.window_pattern.c_str());
  }
  return g_variant_new("(sa(ss))", data.window_label.c_str(), &grants);
}

std::optional<ExtensionData> unpack_extension_data(GVariant* value) {
  // The type is checked first so that g_variant_get below never meets another format.
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE(kExtensionDataType))) return std::nullopt;
  const char* label = nullptr;
  GVariantIter* iter = nullptr;
  g_variant_get(value, "(&sa(ss))", &label, &iter);
  std::vector<CommandGrant> grants;
  const char* command = nullptr;
  const char* pattern = nullptr;
  while (g_variant_iter_next(iter, "(&s&s)", &command, &pattern)) grants.push_back({command, pattern});
  g_variant_iter_free(iter);
  return ExtensionData{label, PermissionAuthority(std::move(grants))};
}

}  // namespace morvex::shell
