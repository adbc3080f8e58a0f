/*
 * Checks the context built from the built-in configuration, icon and page files: configuration and
 * package values, permissions, the decoded window icon, and the errors raised for spoilt data. The
 * two file helpers read the configuration and icon from paths the build defines. This lets tests
 * pass unchanged or spoilt copies to build_application_context_from and vary one input at a time.
 */
#include "application_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/permissions.h"

namespace morvex {
namespace {

using nlohmann::json;

std::string config_file() {
  std::ifstream in(MORVEX_CONFIG_FILE);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> icon_file() {
  std::ifstream in(MORVEX_ICON_FILE, std::ios::binary);
  // Read in binary mode, so the icon bytes arrive unchanged.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ApplicationContext, BuiltInConfigurationDescribesTheProgram) {
  embedded::EmbeddedFiles files = embedded::page_files();
  shell::ApplicationContext context = build_application_context(files);

  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Morvex");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.quorvel.morvexconfig");
  EXPECT_TRUE(config.global_bridge);
  EXPECT_FALSE(config.csp.has_value());
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Morvex 설정 도구");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 820);
  EXPECT_EQ(window.min_width, 900);
  EXPECT_EQ(window.min_height, 600);
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.center);
  EXPECT_EQ(config.bundle_icons.size(), 5u);

  EXPECT_EQ(context.package.name, "Morvex");
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_EQ(context.package.authors, std::vector<std::string>{"Quorvel"});
  EXPECT_EQ(context.package.description, "Morvex 설정 도구 (데스크톱)");
  EXPECT_EQ(context.package.package_name, "morvex-config");

  ASSERT_EQ(context.global_scripts.size(), 1u);
  EXPECT_NE(context.global_scripts[0].find("__MORVEX_HOST__"), std::string::npos);
}

TEST(ApplicationContext, TakesTheEmbeddedFilesOverUnchanged) {
  embedded::EmbeddedFiles files = embedded::page_files();
  shell::ApplicationContext context = build_application_context(files);
  // Equal data pointers show that the context holds the same tables rather than copies;
  // page_hashes is expected to be empty.
  EXPECT_EQ(context.files.file_table.data(), files.file_table.data());
  EXPECT_EQ(context.files.file_table.size(), files.file_table.size());
  EXPECT_EQ(context.files.script_hashes.data(), files.script_hashes.data());
  EXPECT_EQ(context.files.page_hashes.size(), 0u);
}

TEST(ApplicationContext, GrantsTheEventCommandsToTheMainWindowOnly) {
  shell::ApplicationContext context = build_application_context(embedded::page_files());
  const auto& permissions = context.permissions;
  EXPECT_TRUE(permissions.allows(shell::kListenCommand, "main"));
  EXPECT_TRUE(permissions.allows(shell::kUnlistenCommand, "main"));
  EXPECT_FALSE(permissions.allows(shell::kListenCommand, "other"));
  // "mainx" shows that the window label must match exactly, not by prefix.
  EXPECT_FALSE(permissions.allows(shell::kListenCommand, "mainx"));
  EXPECT_FALSE(permissions.allows("shell:window|close", "main"));
  EXPECT_FALSE(permissions.allows("serial_open", "main"));
}

TEST(ApplicationContext, CarriesThe32PixelWindowIcon) {
  shell::ApplicationContext context = build_application_context(embedded::page_files());
  ASSERT_TRUE(context.default_window_icon.has_value());
  const auto& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  // (16 * 32 + 16) * 4 + 3 = 2115 is the alpha byte of the pixel at row 16, column 16; index 3 is
  // the alpha byte of the top-left pixel.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255) << "the middle of the icon is opaque";
  EXPECT_EQ(icon.rgba[3], 0) << "the rounded corner is transparent";
}

TEST(ApplicationContext, IconOfAnotherSizeComesFromTheNearestLargerImage) {
  auto ico = icon_file();
  // Every requested size must come back square with four bytes a pixel, so 48 gives 48 * 48 * 4 =
  // 9216 bytes.
  for (int size : {16, 20, 48, 256, 300}) {
    auto icon = load_icon(ico, size);
    ASSERT_TRUE(icon.has_value()) << size;
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->rgba.size(), static_cast<std::size_t>(size * size * 4));
  }
}

TEST(ApplicationContext, UnreadableIconLeavesTheWindowWithoutOne) {
  auto ico = icon_file();
  // 6 + 16 * 6 = 102 bytes: the 6-byte icon header and six 16-byte directory entries, with no
  // image data after them.
  std::vector<std::uint8_t> header_only(ico.begin(), ico.begin() + 6 + 16 * 6);
  std::vector<std::uint8_t> spoilt = ico;
  // Keeps the header and directory but zeroes every image byte after them.
  std::fill(spoilt.begin() + 6 + 16 * 6, spoilt.end(), 0);
  for (const auto& icon : {std::vector<std::uint8_t>{}, header_only, spoilt}) {
    auto context = build_application_context_from(config_file(), icon, embedded::page_files());
    EXPECT_FALSE(context.default_window_icon.has_value());
    // A bad icon costs only the icon; the window from the configuration is still there.
    EXPECT_EQ(context.config.windows.size(), 1u);
  }
}

// Built-in data that does not parse fails the build of the context with a
// message that names the fault.
TEST(ApplicationContext, BuiltInDataThatDoesNotParseFails) {
  json good = json::parse(config_file());
  struct Case {
    std::string name;
    std::function<void(json&)> spoil;
    std::string message;
  };
  // Each case spoils one field of a fresh copy of the good configuration and names a piece of text
  // that the error message must contain.
  std::vector<Case> cases{
      {"version", [](json& c) { c["version"] = "0.1.x"; }, "invalid semantic version \"0.1.x\""},
      {"version with leading zero", [](json& c) { c["version"] = "0.01.0"; }, "invalid semantic version"},
      {"development address", [](json& c) { c["build"]["devUrl"] = "not an address"; }, "invalid address"},
      {"permission", [](json& c) { c["permissions"][0]["permissions"][0] = "core:nothing"; },
       "unknown permission core:nothing"},
      {"window without title", [](json& c) { c["app"]["windows"][0].erase("title"); }, "title"},
      {"width as text", [](json& c) { c["app"]["windows"][0]["width"] = "1280"; }, "invalid built-in"},
  };
  for (const auto& test : cases) {
    json spoilt = good;
    test.spoil(spoilt);
    try {
      // Returning without a throw is itself a failure of the case.
      build_application_context_from(spoilt.dump(), icon_file(), {});
      ADD_FAILURE() << test.name << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(test.message), std::string::npos) << test.name << ": " << e.what();
    }
  }
  // Text that is not JSON at all must also throw.
  EXPECT_THROW(build_application_context_from("{ not json", icon_file(), {}), std::runtime_error);
}

TEST(SemanticVersion, ParsesTheStandardGrammar) {
  auto v = parse_semantic_version("1.22.333-rc.1+build.5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre_release, "rc.1");
  EXPECT_EQ(v.build, "build.5");
  // Each of these must throw: too few or too many parts, a v prefix, an empty pre-release, a
  // numeric pre-release with a leading zero, and a 20-digit major number, larger than any unsigned
  // 64-bit integer (at most about 1.8e19).
  for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-", "1.2.3-01", "99999999999999999999.0.0"}) {
    EXPECT_THROW(parse_semantic_version(bad), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace morvex
