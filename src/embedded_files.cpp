/*
 * Decodes the embedded page's Brotli-compressed files on demand and answers lookups in its tables.
 * get_file finds an entry by exact key with a linear search and passes its stream to
 * brotli_decode, which decodes into a fresh buffer on each call. contains does the same search
 * without decoding. hashes_for_page pairs the hashes shared by all pages with those of one page.
 */
#include "embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace morvex::embedded {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  // The unique_ptr destroys the decoder on every return path, the early failures included.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // Room for as many bytes as are stored to begin with; grows as needed.
  std::vector<std::uint8_t> plain(std::max<std::size_t>(stream.size(), 64));
  std::size_t in_left = stream.size();
  const std::uint8_t* in = stream.data();
  std::size_t produced = 0;
  for (;;) {
    // Each pass gives the decoder the unwritten tail of `plain`. Afterwards, out_left is what
    // stayed unwritten, so produced is the running total: a 64-byte buffer with 40 bytes written
    // leaves out_left 24 and produced 40.
    std::size_t out_left = plain.size() - produced;
    std::uint8_t* out = plain.data() + produced;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &out, nullptr);
    produced = plain.size() - out_left;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (in_left != 0) return std::nullopt;  // bytes after the end of the stream
        plain.resize(produced);
        return plain;
      // Doubling keeps the bytes already produced, and the next pass resumes writing at
      // `produced`.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: plain.resize(plain.size() * 2); break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedFiles::get_file(std::string_view key) const {
  auto entry = std::ranges::find(file_table, key, &StoredFile::key);
  if (entry == file_table.end()) return std::nullopt;
  return brotli_decode(entry->brotli);
}

bool EmbeddedFiles::contains(std::string_view key) const {
  return std::ranges::find(file_table, key, &StoredFile::key) != file_table.end();
}

PageHashes EmbeddedFiles::hashes_for_page(std::string_view page_key) const {
  auto entry = std::ranges::find(page_hashes, page_key, &PageHashList::page_key);
  // A page without a list of its own gets an empty span, so it still receives the all-page hashes.
  return {script_hashes, entry == page_hashes.end() ? std::span<const CspHash>{} : entry->hashes};
}

}  // namespace morvex::embedded
