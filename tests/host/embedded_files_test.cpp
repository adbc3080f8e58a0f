/*
 * Checks the page files built into the program and the table type that serves them. One group
 * walks the page build folder on disk and requires that page_files() gives back each file's exact
 * bytes under its "/"-rooted key, with no extra entries and a CSP hash for every script. Another
 * group builds a small table by hand from Brotli streams to show that only whole streams decode. A
 * last test shows how hashes shared by all pages combine with one page's own.
 */
#include "embedded_files.h"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace morvex::embedded {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes compress(const Bytes& plain) {
  // BrotliEncoderCompress reads `size` as the room in `out` and overwrites it with the bytes
  // written, so the resize below trims the buffer to the stream.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  Bytes out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size, out.data());
  out.resize(size);
  return out;
}

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

TEST(EmbeddedPage, EveryFileOfThePageBuildGivesItsBytes) {
  EmbeddedFiles files = page_files();
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(MORVEX_PAGE_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    // For a file at MORVEX_PAGE_DIR/assets/app.js the key is "/assets/app.js"; generic_string
    // keeps forward slashes whatever the platform.
    std::string key = "/" + fs::relative(entry.path(), MORVEX_PAGE_DIR).generic_string();
    auto plain = files.get_file(key);
    ASSERT_TRUE(plain.has_value()) << key;
    EXPECT_EQ(*plain, read_bytes(entry.path())) << key;
  }
  // Matching the count proves the table has no entries beyond the files on disk.
  EXPECT_EQ(files.file_table.size(), count);
  EXPECT_TRUE(files.contains("/index.html"));
  EXPECT_TRUE(files.page_hashes.empty());
}

TEST(EmbeddedPage, EachScriptHasItsSha256HashSource) {
  EmbeddedFiles files = page_files();
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(MORVEX_PAGE_DIR)) {
    if (entry.path().extension() != ".js") continue;
    Bytes plain = read_bytes(entry.path());
    // GLib gives the SHA-256 as 64 hex characters, but a CSP source needs base64 of the raw
    // digest, so each hex pair becomes one of 32 bytes.
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, plain.data(), plain.size());
    Bytes digest;
    for (int i = 0; i < 64; i += 2)
      digest.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    g_free(hex);
    gchar* base64 = g_base64_encode(digest.data(), digest.size());
    expected.push_back("'sha256-" + std::string(base64) + "'");
    g_free(base64);
  }
  // Each table hash is looked up in the expected list, so their order is not checked, only their
  // number.
  ASSERT_EQ(files.script_hashes.size(), expected.size());
  for (const auto& hash : files.script_hashes) {
    EXPECT_EQ(hash.kind, CspKind::Script);
    // 53 is 8 for "'sha256-", 44 base64 characters for 32 bytes, and the closing quote.
    EXPECT_EQ(hash.source.size(), 53u);
    EXPECT_NE(std::ranges::find(expected, std::string(hash.source)), expected.end()) << hash.source;
  }
}

TEST(EmbeddedPage, KeysMatchExactlyAndCaseSensitively) {
  EmbeddedFiles files = page_files();
  // Case changes, a missing or doubled leading slash, a trailing slash, a prefix of a real key,
  // the empty key and "/" must all miss.
  for (std::string_view key :
       {"/Index.html", "/INDEX.HTML", "index.html", "/index.html/", "//index.html", "/index.htm", "", "/"}) {
    EXPECT_FALSE(files.get_file(key).has_value()) << '"' << key << '"';
    EXPECT_FALSE(files.contains(key)) << '"' << key << '"';
  }
}

// A small table whose streams are whole, cut short, garbage, or followed by
// an extra byte.
struct FixtureTable {
  Bytes hello = compress(text("hello"));
  Bytes zeros_plain = Bytes(1 << 20, 0);
  Bytes zeros = compress(zeros_plain);
  Bytes cut = Bytes(hello.begin(), hello.begin() + hello.size() / 2);
  Bytes garbage = text("definitely not brotli");
  // The lambda reads `hello` through `this`, which works only because members start in declaration
  // order and `hello` comes first.
  Bytes trailing = [this] {
    Bytes b = hello;
    b.push_back(0x2a);
    return b;
  }();
  Bytes empty;
  std::vector<StoredFile> table{{"/hello.txt", hello},     {"/zeros.bin", zeros},       {"/cut.txt", cut},
                                {"/garbage.txt", garbage}, {"/trailing.txt", trailing}, {"/empty.txt", empty}};
  // Built from `table`, so `table` must stay declared before it.
  EmbeddedFiles files{table, {}, {}};
};

TEST(EmbeddedTable, WholeStreamsDecodeAndBrokenOnesGiveNothing) {
  FixtureTable fixture;
  EXPECT_EQ(fixture.files.get_file("/hello.txt"), text("hello"));
  // A megabyte of zeros stores as a few bytes, so decoding has to grow its output well past the
  // stored size.
  EXPECT_EQ(fixture.files.get_file("/zeros.bin"), fixture.zeros_plain);  // far larger than stored
  // Neither a stream with an extra byte after its end nor an empty stored value counts as a file.
  for (std::string_view key : {"/cut.txt", "/garbage.txt", "/trailing.txt", "/empty.txt", "/missing.txt"}) {
    EXPECT_FALSE(fixture.files.get_file(key).has_value()) << key;
  }
}

TEST(EmbeddedTable, PageHashesFollowTheHashesOfEveryPage) {
  const CspHash all[] = {{CspKind::Script, "'sha256-all'"}};
  const CspHash own[] = {{CspKind::Style, "'sha256-own'"}};
  const PageHashList pages[] = {{"/index.html", own}};
  // The three parts are the stored files, the hashes of all pages and the hashes listed per page.
  EmbeddedFiles files{{}, all, pages};

  PageHashes index = files.hashes_for_page("/index.html");
  ASSERT_EQ(index.all_pages.size(), 1u);
  EXPECT_EQ(index.all_pages[0].source, "'sha256-all'");
  ASSERT_EQ(index.this_page.size(), 1u);
  EXPECT_EQ(index.this_page[0].source, "'sha256-own'");
  // A page with no list of its own gets an empty this_page.
  EXPECT_TRUE(files.hashes_for_page("/other.html").this_page.empty());
}

}  // namespace
}  // namespace morvex::embedded
