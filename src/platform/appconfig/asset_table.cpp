/*
 * Serves the interface files in separate steps: a path is hashed to one slot of a prebuilt table,
 * the entry's brotli stream is expanded into a fresh string, and the content type comes from the
 * path's extension alone. The table is only read, and no state is kept between calls.
 */
#include "platform/appconfig/asset_table.h"

#include <brotli/decode.h>

namespace ombr::assets {

const Entry* find(const Table& table, std::string_view path) {
  if (table.slot_count == 0) return nullptr;
  // The mask stands in for a modulo because the slot count is a power of two: with 8 slots, a hash
  // ending in binary 1101 lands in slot 5.
  size_t slot = path_hash(table.seed, path) & (table.slot_count - 1);
  int16_t i = table.slots[slot];
  if (i < 0) return nullptr;
  const Entry& e = table.entries[i];
  // A path outside the table can still hash to a used slot, so the stored path has the last word.
  return e.path == path ? &e : nullptr;
}

Result<std::string> decode(const Entry& entry) {
  std::string out(entry.decoded_size, '\0');
  size_t size = out.size();
  // One extra byte of room would hide a stream longer than recorded; the exact
  // size is required so that a corrupt table cannot pass as a file.
  auto rc = BrotliDecoderDecompress(entry.stored_size, entry.data, &size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.decoded_size)
    return fail("cannot decode the interface file " + std::string(entry.path));
  return out;
}

std::string_view content_type(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = path.substr(dot + 1);
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {"html", "text/html"},        {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},          {"png", "image/png"},      {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"ico", "image/x-icon"},   {"woff2", "font/woff2"},
      {"woff", "font/woff"},        {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},       {"txt", "text/plain"},     {"wasm", "application/wasm"},
  };
  for (const auto& k : kinds)
    if (k.ext == ext) return k.type;
  return "application/octet-stream";
}

}  // namespace ombr::assets
