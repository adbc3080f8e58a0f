#pragma once
// The page's files as the program carries them: one Brotli stream per file,
// looked up by its path key ("/index.html", "/assets/…"), with the
// content-security hashes of its scripts. The data lives in the executable and
// is never written, so every operation may run on any thread.
//
// The script hashes are inert on purpose: they are what a content-security
// policy would list to allow exactly the page's own scripts, but the
// application configuration sets no policy, so nothing in the program reads
// them. The generator still writes them, and the tests check them, so that a
// policy can be turned on without changing the table.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace morvex::embedded {

// One file: its key (leading "/", "/" between segments, case-sensitive) and
// one complete Brotli stream of its bytes.
struct StoredFile {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

enum class CspKind { Script, Style };

// A hash source ready for a content-security policy, quotes included, such as
// 'sha256-…'.
struct CspHash {
  CspKind kind;
  std::string_view source;
};

struct PageHashList {
  std::string_view page_key;
  std::span<const CspHash> hashes;
};

// The hashes that apply to one page: those of every page, then its own.
struct PageHashes {
  std::span<const CspHash> all_pages;
  std::span<const CspHash> this_page;
};

struct EmbeddedFiles {
  std::span<const StoredFile> file_table;
  std::span<const CspHash> script_hashes;
  std::span<const PageHashList> page_hashes;

  // The plain bytes of the file with exactly this key, decoded anew into a
  // buffer of the caller's; nothing when no entry has the key or its stream
  // does not decode.
  std::optional<std::vector<std::uint8_t>> get_file(std::string_view key) const;

  // Whether an entry has exactly this key; decodes nothing.
  bool contains(std::string_view key) const;

  PageHashes hashes_for_page(std::string_view page_key) const;
};

// Decodes one whole Brotli stream; nothing when the stream is corrupt,
// truncated or followed by further bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// The page's build output, generated into the program at build time.
EmbeddedFiles page_files();

}  // namespace morvex::embedded
