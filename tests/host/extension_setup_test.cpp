/*
 * Tests where the program looks for its web extension, and how the extension's data crosses to the
 * web process. The search order comes from the program's path: the installed layout first, then a
 * folder beside the program as in a build tree. A folder counts only when it holds
 * kWebExtensionFile. The window label and permission grants pack into one GVariant and must
 * survive being serialised and read back; anything of another shape unpacks as nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/extension_setup.h"

namespace morvex::shell {
namespace {

namespace fs = std::filesystem;

// A program file in a fresh folder tree, and the extension put where asked.
struct ProgramTree {
  // The process id keeps parallel test runs apart; the constructor clears leftovers from an
  // earlier run.
  fs::path root = fs::temp_directory_path() / ("morvex-extension-" + std::to_string(::getpid()));
  fs::path program = root / "bin" / "morvex-config";

  ProgramTree() {
    fs::remove_all(root);
    fs::create_directories(program.parent_path());
  }
  ~ProgramTree() { fs::remove_all(root); }

  void put_extension(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / kWebExtensionFile) << "x";
  }
};

TEST(WebExtensionFolder, InstalledLayoutFirstThenTheBuildTree) {
  // For /opt/m/bin/morvex-config the installed folder is lib/<program name>/web-extension under
  // the prefix, the build-tree one is the program path plus "-web-extension".
  EXPECT_EQ(
      web_extension_folders("/opt/m/bin/morvex-config"),
      (std::vector<std::string>{"/opt/m/lib/morvex-config/web-extension", "/opt/m/bin/morvex-config-web-extension"}));
}

TEST(WebExtensionFolder, IsTheFirstThatHoldsTheExtensionFile) {
  ProgramTree tree;
  EXPECT_EQ(find_web_extension_folder(tree.program.string()), std::nullopt);

  // An existing folder without the extension file is passed over.
  fs::create_directories(tree.root / "lib" / "morvex-config" / "web-extension");  // empty: not it
  tree.put_extension(tree.root / "bin" / "morvex-config-web-extension");
  EXPECT_EQ(find_web_extension_folder(tree.program.string()),
            (tree.root / "bin" / "morvex-config-web-extension").string());

  // Once both folders hold the file, the installed one wins.
  tree.put_extension(tree.root / "lib" / "morvex-config" / "web-extension");
  EXPECT_EQ(find_web_extension_folder(tree.program.string()),
            (tree.root / "lib" / "morvex-config" / "web-extension").string());
}

TEST(ExtensionData, CrossesAsOneValueWithTheLabelAndEveryGrant) {
  // The second grant's window pattern "ma*" still allows "main".
  PermissionAuthority grants({{"shell:event|listen", "main"}, {"shell:event|unlisten", "ma*"}});
  GVariant* packed = g_variant_ref_sink(pack_extension_data({"main", grants}));
  // The way to the web process: serialised and read back.
  GVariant* crossed = g_variant_new_from_bytes(g_variant_get_type(packed), g_variant_get_data_as_bytes(packed), FALSE);
  auto data = unpack_extension_data(crossed);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->window_label, "main");
  ASSERT_EQ(data->permissions.grants().size(), 2u);
  EXPECT_EQ(data->permissions.grants()[1].command, "shell:event|unlisten");
  EXPECT_TRUE(data->permissions.allows("shell:event|unlisten", "main"));
  // The listen grant names only "main", so another label is refused.
  EXPECT_FALSE(data->permissions.allows("shell:event|listen", "other"));
  g_variant_unref(crossed);
  g_variant_unref(packed);
}

TEST(ExtensionData, AnythingElseIsNone) {
  EXPECT_EQ(unpack_extension_data(nullptr), std::nullopt);
  // A pair of strings has the wrong type; ref_sink takes the floating reference so the unref below
  // balances it.
  GVariant* other = g_variant_ref_sink(g_variant_new("(ss)", "main", "x"));
  EXPECT_EQ(unpack_extension_data(other), std::nullopt);
  g_variant_unref(other);
}

}  // namespace
}  // namespace morvex::shell
