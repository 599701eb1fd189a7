#pragma once
// The interface files compiled into the executable: a fixed table from URL path
// ("/index.html") to the file's brotli stream, built from ui/dist by the
// generator in platform/gen. Lookups are exact byte comparisons through a
// collision-free hash chosen at build time; files are decoded per request and
// nothing is cached.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombr::assets {

struct Entry {
  std::string_view path;      // "/assets/index-1a2b3c4d.js"
  const unsigned char* data;  // brotli stream
  size_t stored_size;
  size_t decoded_size;
};

struct Table {
  uint64_t seed;  // hash seed found by the generator
  const Entry* entries;
  size_t count;
  const int16_t* slots;  // slot -> entry index, -1 when empty; power-of-two length
  size_t slot_count;
  std::string_view script_hash;    // "'sha256-<base64>'" of the decoded main script
  const unsigned char* icon_rgba;  // the default window icon: straight RGBA rows
  int icon_width;
  int icon_height;

  std::span<const Entry> all() const { return {entries, count}; }
};

// The table built into this executable (see platform/gen).
const Table& embedded_asset_table();

// Seeded 64-bit hash of a path; the generator and the lookup share it.
constexpr uint64_t path_hash(uint64_t seed, std::string_view path) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// The entry whose key equals `path` exactly, or nullptr.
const Entry* find(const Table& table, std::string_view path);

// The entry's file bytes, decoded into a new buffer.
Result<std::string> decode(const Entry& entry);

// The content type a response for `path` carries, by its extension.
std::string_view content_type(std::string_view path);

}  // namespace ombr::assets
