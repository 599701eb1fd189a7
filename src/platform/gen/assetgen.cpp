// Build-time generator: turns the interface's build output (ui/dist) into the
// C++ source of the embedded asset table, and the 32x32 icon file into the raw
// pixels of the default window icon.
//
//   ombr_assetgen <dist folder> <icon png> <output .cpp>
//
// Every file is stored as one brotli stream (quality 11, 4 MiB window); the
// table's hash seed is searched until every key lands in a slot of its own.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/appconfig/asset_table.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "ombr_assetgen: %s\n", text.c_str());
  std::exit(1);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli failed");
  out.resize(size);
  return out;
}

void bytes(std::ostream& o, const std::string& data) {
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = data[i];
    o << "0x" << hex[c >> 4] << hex[c & 15] << (i % 20 == 19 ? ",\n" : ",");
  }
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// "'sha256-<base64>'": the script-source expression of the main script.
std::string script_hash(const std::string& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string icon_pixels(const fs::path& png, int& w, int& h) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (!pb) die("cannot read the icon " + png.string() + ": " + (err ? err->message : "?"));
  if (!gdk_pixbuf_get_has_alpha(pb)) {
    GdkPixbuf* a = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    pb = a;
  }
  w = gdk_pixbuf_get_width(pb);
  h = gdk_pixbuf_get_height(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::string out;
  for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(px + y * stride), w * 4);
  g_object_unref(pb);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: ombr_assetgen <dist> <icon.png> <out.cpp>");
  if (sodium_init() < 0) die("libsodium failed to start");
  fs::path dist = argv[1];
  if (!fs::is_directory(dist)) die(dist.string() + " is not a folder (build the interface first)");

  struct File {
    std::string key, stored;
    size_t size;
  };
  std::vector<File> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dist).generic_string();
    std::string data = read_all(e.path());
    files.push_back({"/" + rel, brotli(data), data.size()});
  }
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });
  if (files.size() > 16000) die("too many files");

  // The main script is the module script that index.html loads.
  std::string index = read_all(dist / "index.html");
  std::smatch m;
  if (!std::regex_search(index, m, std::regex(R"(<script[^>]*type="module"[^>]*src="([^"]+)\")")))
    die("index.html loads no module script");
  std::string script_key = m[1];
  if (!fs::is_regular_file(dist / script_key.substr(1))) die("missing main script " + script_key);
  std::string hash = script_hash(read_all(dist / script_key.substr(1)));

  size_t slots = 8;
  while (slots < files.size() * 2) slots *= 2;
  std::vector<int16_t> table;
  uint64_t seed = 0;
  for (;; ++seed) {
    table.assign(slots, -1);
    bool ok = true;
    for (size_t i = 0; i < files.size() && ok; ++i) {
      auto s = ombr::assets::path_hash(seed, files[i].key) & (slots - 1);
      if (table[s] >= 0) ok = false;
      table[s] = static_cast<int16_t>(i);
    }
    if (ok) break;
    if (seed > 1'000'000) die("no collision-free seed found");
  }

  int iw = 0, ih = 0;
  std::string icon = icon_pixels(argv[2], iw, ih);

  std::ostringstream o;
  o << "// Generated by ombr_assetgen from the interface build output. Do not edit.\n"
       "#include \"platform/appconfig/asset_table.h\"\n\nnamespace ombr::assets {\nnamespace {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    o << "alignas(16) const unsigned char kData" << i << "[] = {\n";
    bytes(o, files[i].stored);
    o << "};\n";
  }
  o << "alignas(16) const unsigned char kIcon[] = {\n";
  bytes(o, icon);
  o << "};\nconst Entry kEntries[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    o << "  {" << cpp_string(files[i].key) << ", kData" << i << ", " << files[i].stored.size()
      << ", " << files[i].size << "},\n";
  o << "};\nconst int16_t kSlots[] = {";
  for (auto s : table) o << s << ",";
  o << "};\n}  // namespace\n\nconst Table& embedded_asset_table() {\n"
    << "  static const Table table{" << seed << "ull, kEntries, " << files.size() << ", kSlots, "
    << slots << ", " << cpp_string(hash) << ", kIcon, " << iw << ", " << ih << "};\n"
    << "  return table;\n}\n\n}  // namespace ombr::assets\n";

  // Rewrite only on change, so that an unchanged interface rebuilds nothing.
  fs::path out = argv[3];
  std::string text = o.str();
  if (fs::exists(out) && read_all(out) == text) return 0;
  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, out);
  return 0;
}
