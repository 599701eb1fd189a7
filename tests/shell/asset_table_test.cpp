/*
 * Checks the embedded web files from lookup to decoded bytes: exact paths, the set of keys, sizes
 * and contents, the logo, the script hash, content types and the window icon. The tests read one
 * shared table through table(), and those that want a file by its path use decoded(), which chains
 * find and decode. None of them relies on another having run first.
 */
#include "platform/appconfig/asset_table.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace ombr::assets {
namespace {

const Table& table() {
  return embedded_asset_table();
}

// Failures come back as text starting with "<", so callers can compare or search the result
// without unwrapping it.
std::string decoded(std::string_view path) {
  const Entry* e = find(table(), path);
  if (!e) return "<absent>";
  auto d = decode(*e);
  return d ? *d : "<error " + d.error() + ">";
}

TEST(AssetTable, LookupIsExact) {
  ASSERT_NE(find(table(), "/index.html"), nullptr);
  std::string page = decoded("/index.html");
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page.find("<title>Ombrevia</title>"), std::string::npos);
  // Lookup does no normalising: case, a missing, doubled or trailing slash, a dot segment and a
  // shortened name all miss.
  for (std::string_view miss : {"/INDEX.HTML", "/Index.html", "index.html", "/index.html/",
                                "//index.html", "/./index.html", "/index.htm", "/", ""})
    EXPECT_EQ(find(table(), miss), nullptr) << miss;
}

// The page's six files, and the parts of the script that are fetched only when
// first used (with their stylesheets): each is named by the script that loads it.
TEST(AssetTable, HoldsThePageFilesAndTheChunksItLoads) {
  std::vector<std::string> keys;
  for (const Entry& e : table().all()) keys.emplace_back(e.path);
  std::regex page_file(R"(/assets/(index-[A-Za-z0-9_-]{8}\.(js|css)|ombr-[A-Za-z0-9_-]{8}\.png))");
  std::regex chunk(R"(/assets/[A-Za-z][A-Za-z0-9]*-[A-Za-z0-9_-]{8}\.(js|css))");
  int page_files = 0, svgs = 0;
  std::vector<std::string> chunks;
  for (const auto& k : keys) {
    // This test must come before the chunk pattern, because a name such as
    // /assets/index-AbC_12-x.js fits both and would otherwise be counted as a chunk.
    if (std::regex_match(k, page_file)) {
      ++page_files;
    } else if (k.starts_with("/assets/")) {
      EXPECT_TRUE(std::regex_match(k, chunk)) << k;
      chunks.push_back(k);
    } else if (k.ends_with(".svg")) {
      EXPECT_EQ(k.find('/', 1), std::string::npos) << k;  // at the root
      ++svgs;
    } else {
      EXPECT_EQ(k, "/index.html");
    }
  }
  EXPECT_EQ(page_files, 3);
  EXPECT_EQ(svgs, 2);
  // The six are 3 page files, 2 SVGs and /index.html, so this also proves that the page is present
  // exactly once.
  EXPECT_EQ(keys.size(), 6 + chunks.size());
  // The scripts are searched together because a chunk may be named by another chunk. The search
  // uses the bare file name, without its directory.
  std::string scripts;
  for (const auto& k : keys)
    if (k.ends_with(".js")) scripts += decoded(k);
  for (const auto& c : chunks)
    EXPECT_NE(scripts.find(c.substr(c.rfind('/') + 1)), std::string::npos)
        << c << " is never loaded";
}

TEST(AssetTable, EveryEntryDecodesToItsSizeAndTheSourceBytes) {
  // Without this variable only the sizes are compared; with it, each entry must also equal the
  // file under ui/dist.
  const char* src = std::getenv("OMBR_SOURCE_DIR");
  for (const Entry& e : table().all()) {
    auto d = decode(e);
    ASSERT_TRUE(d) << e.path << ": " << d.error();
    EXPECT_EQ(d->size(), e.decoded_size) << e.path;
    if (src) {
      std::ifstream f(std::string(src) + "/ui/dist" + std::string(e.path), std::ios::binary);
      std::stringstream s;
      s << f.rdbuf();
      EXPECT_EQ(*d, s.str()) << e.path;
    }
  }
  // A damaged stream is an error, never a short or garbled file.
  const Entry& first = table().entries[0];
  std::string broken(reinterpret_cast<const char*>(first.data), first.stored_size);
  broken[broken.size() / 2] ^= 0x5a;
  // The entry points into broken's buffer, so broken must outlive the decode call. Besides the
  // flipped byte in the middle, the last byte is cut off, while the expected size stays that of
  // the intact file.
  Entry bad{first.path, reinterpret_cast<const unsigned char*>(broken.data()), broken.size() - 1,
            first.decoded_size};
  EXPECT_FALSE(decode(bad));
}

// The logo is shown at 160 px at most: 320 px keeps it sharp at twice the scale.
TEST(AssetTable, LogoIsAPngOf320By320) {
  std::string png;
  for (const Entry& e : table().all())
    if (e.path.starts_with("/assets/ombr-")) png = *decode(e);
  // Fails when no logo was found, as png is then empty, and covers the reads below, which reach
  // byte 23.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Reads a big-endian number. Going through uint8_t keeps a signed char from spreading its sign
  // bit: 00 00 01 40 gives 256 + 64 = 320.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // The 8-byte signature and a 4-byte chunk length come first, which puts the type at 12, the
  // width at 16 and the height at 20.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 320u);
  EXPECT_EQ(be32(20), 320u);
}

TEST(AssetTable, ScriptHashIsTheSha256OfTheMainScript) {
  std::smatch m;
  // The match holds iterators into this string, so it has to stay alive until m[1] has been read.
  std::string page = decoded("/index.html");
  ASSERT_TRUE(std::regex_search(page, m,
                                std::regex(R"(<script type="module" crossorigin src="([^"]+)\")")));
  std::string script = decoded(m[1].str());
  // Catches the error text of decoded(), which would otherwise be hashed as if it were the script.
  ASSERT_FALSE(script.starts_with("<"));
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  std::string hash(table().script_hash);
  EXPECT_EQ(hash, std::string("'sha256-") + b64 + "'");
  // 32 digest bytes make 44 base64 characters with padding; "sha256-" adds 7 and the quotes 2,
  // giving 53.
  EXPECT_EQ(hash.size(), 53u);
}

TEST(AssetTable, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},           {"/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.css", "text/css"},  {"/assets/ombr-x.png", "image/png"},
      {"/ombrevia.svg", "image/svg+xml"},     {"/assets.d/file", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  // The row /assets.d/file shows that a dot in a directory name does not count as an extension.
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

TEST(AssetTable, DefaultWindowIconIs32By32Rgba) {
  EXPECT_EQ(table().icon_width, 32);
  EXPECT_EQ(table().icon_height, 32);
  ASSERT_NE(table().icon_rgba, nullptr);
  // Corners lie outside the disc: fully transparent. The centre is opaque.
  EXPECT_EQ(table().icon_rgba[3], 0);
  // Four bytes per pixel, row by row: row 16, column 16 is pixel 528, and its alpha is byte 2115.
  EXPECT_EQ(table().icon_rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace ombr::assets
