/*
 * Builds the input files for the tests: plain bytes, links, ZIP and DOCX archives in six
 * compression methods, and small PDFs. The formats are laid out field by field, so a test controls
 * the exact bytes. make_docx wraps its body in XML and hands it to make_zip, which packs each
 * entry through compress and then appends the directory. make_pdf and make_image_only_pdf write
 * page content streams that build_pdf numbers and indexes. These builders return the bytes as a
 * string and leave the disk alone; write_bytes stores them.
 */
#include "files/fixtures.h"

#include <bzlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <lzma.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ombr::testing {

// Replaces what the file held. Writing to a stream that failed to open does nothing and keeps it
// failed, so the one check afterwards also catches a path that cannot be opened.
void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Makes missing parents too, accepts a directory that exists already, and throws on failure.
void make_dirs(const std::string& path) {
  std::filesystem::create_directories(path);
}

// The target is stored as given: it need not exist, and a relative one is resolved from the link's
// folder.
void make_link(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink failed");
}

namespace {

// ZIP fields are little-endian, so 0x5a21 is stored as the bytes 21 5a.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
// The low half goes first: 0x04034b50 becomes 50 4b 03 04, which begins with "PK".
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xffff));
  put16(s, static_cast<uint16_t>(v >> 16));
}

// Gives the bytes that follow an entry's local header, in the form ZIP expects for that method.
// Where a library call needs an output buffer, it is made large first and cut to the real length
// afterwards.
std::string compress(std::string_view data, ZipMethod method) {
  switch (method) {
    case ZipMethod::Stored:
      return std::string(data);
    case ZipMethod::Deflate: {
      z_stream z{};
      // Negative window bits ask zlib for raw deflate data without its own header and checksum,
      // because ZIP keeps the CRC in its headers.
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      // The bound leaves room for the whole result, so a single call with Z_FINISH completes the
      // stream.
      std::string out(deflateBound(&z, data.size()) + 16, '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      return out;
    }
    case ZipMethod::Bzip2: {
      // bzip2 asks for 1% more than the input plus 600 bytes, and this allows 2%: 1000 bytes give
      // 1620. The variable goes in as the capacity and comes back as the length written.
      unsigned int n = static_cast<unsigned>(data.size() * 1.02 + 600);
      std::string out(n, '\0');
      BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), 9, 0, 0);
      out.resize(n);
      return out;
    }
    case ZipMethod::Lzma: {
      // ZIP's LZMA entry: a 2-byte encoder version, the 2-byte size of the
      // properties, the 5 property bytes, then the raw LZMA data. The .lzma
      // ("alone") form has the same properties followed by an 8-byte size.
      lzma_options_lzma opt;
      lzma_lzma_preset(&opt, 6);
      lzma_stream s = LZMA_STREAM_INIT;
      if (lzma_alone_encoder(&s, &opt) != LZMA_OK) return {};
      std::string alone(data.size() + 1024, '\0');
      s.next_in = reinterpret_cast<const uint8_t*>(data.data());
      s.avail_in = data.size();
      s.next_out = reinterpret_cast<uint8_t*>(alone.data());
      s.avail_out = alone.size();
      // LZMA_OK means there is more to do. The loop ends at the end of the stream or at an error,
      // so it needs no body.
      while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
      }
      // The count has to be read before lzma_end releases the encoder.
      alone.resize(s.total_out);
      lzma_end(&s);
      std::string out;
      out += '\x10';
      out += '\x02';
      put16(out, 5);
      out += alone.substr(0, 5);
      // Skips 5 property bytes and the 8-byte size, 13 in all. ZIP has its own size field, and the
      // encoder closes the data with an end marker, which make_zip announces in the entry's flags.
      out += alone.substr(13);
      return out;
    }
    case ZipMethod::Xz: {
      std::string out(lzma_stream_buffer_bound(data.size()), '\0');
      // Serves as the start position in the output on the way in and as the length written on the
      // way out.
      size_t pos = 0;
      lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
      out.resize(pos);
      return out;
    }
    case ZipMethod::Zstd: {
      std::string out(ZSTD_compressBound(data.size()), '\0');
      size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
      out.resize(n);
      return out;
    }
  }
  // Each method listed above has returned by now, so only a value outside them gets here.
  return {};
}

}  // namespace

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     ZipMethod method) {
  // The two strings grow side by side, because the central directory must follow all the entries
  // but repeats facts known while each is written.
  std::string out, central;
  // The version a reader needs, times ten: 20 stands for 2.0 and 46 for 4.6. The last value covers
  // LZMA, XZ and Zstandard.
  const uint16_t version = method == ZipMethod::Stored    ? 10
                           : method == ZipMethod::Deflate ? 20
                           : method == ZipMethod::Bzip2   ? 46
                                                          : 63;
  const uint16_t flags = method == ZipMethod::Lzma ? 0x0002 : 0;  // LZMA data ends with a marker
  // DOS format: the date is (2025 - 1980) << 9 | 1 << 5 | 1 and the time is 12 << 11. Fixed values
  // keep the clock out of the archive bytes.
  const uint16_t time = 0x6000, date = 0x5a21;                    // 2025-01-01 12:00
  for (const auto& [name, data] : entries) {
    std::string packed = compress(data, method);
    // The checksum covers the uncompressed data, which is what a reader checks after unpacking.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is added, since the central entry must point at the header's
    // first byte.
    uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    // The enumerator's value goes straight into the header, so ZipMethod has to use ZIP's own
    // method numbers.
    put16(out, static_cast<uint16_t>(method));
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, static_cast<uint32_t>(data.size()));
    put16(out, static_cast<uint16_t>(name.size()));
    put16(out, 0);
    out += name;
    out += packed;

    // The central entry repeats the version, flags, method, checksum and sizes. Readers may
    // compare them with the local header, so a change to one needs the same change in the other.
    put32(central, 0x02014b50);
    put16(central, 0x031e);  // made on Unix
    put16(central, version);
    put16(central, flags);
    put16(central, static_cast<uint16_t>(method));
    put16(central, time);
    put16(central, date);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(packed.size()));
    put32(central, static_cast<uint32_t>(data.size()));
    put16(central, static_cast<uint16_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // For an archive made on Unix the upper 16 bits hold the file mode, here a regular file with
    // permissions 0644.
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += name;
  }
  // Must be read before the directory is appended, as the end record gives the place where the
  // directory starts.
  uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count appears twice, once for this disk and once for the whole archive. They agree because
  // there is only one disk.
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// The body goes in as raw markup without escaping, so the caller escapes text itself and can also
// pass malformed XML on purpose.
std::string make_docx(std::string_view body, ZipMethod method) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>" +
      std::string(body) + "<w:sectPr/></w:body></w:document>";
  return make_zip({{"[Content_Types].xml", "<Types/>"},
                   {"_rels/.rels", "<Relationships/>"},
                   {"word/document.xml", xml}},
                  method);
}

namespace {

// Takes one finished content stream per page. Object numbers follow from the order of the
// push_back calls, so a new object in front of the pages would shift every number written below.
std::string build_pdf(const std::vector<std::string>& contents, bool with_image) {
  // Objects: 1 catalog, 2 pages, 3 font, 4 image; then a page and its content
  // stream for each page.
  std::vector<std::string> objects;
  size_t n = contents.size();
  std::string kids;
  // Page i is object 5 + 2i and its content is 6 + 2i, so two pages give "5 0 R 7 0 R ".
  for (size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 5 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back(
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream");
  for (size_t i = 0; i < n; ++i) {
    // The image variant gets no font, so its pages have nothing to set text with.
    std::string res = with_image ? "/XObject << /Im1 4 0 R >>" : "/Font << /F1 3 0 R >>";
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << {} >> "
                    "/Contents {} 0 R >>",
                    res, 6 + 2 * i));
    // The length counts the content alone, without the line break before endstream.
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", contents[i].size(), contents[i]));
  }
  // The comment with four bytes above 0x7F tells programs to treat the file as binary.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Each offset is taken just before its object is appended, because the cross-reference table
    // needs the position of the object's first byte.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = out.size();
  // One more than the objects, because the table begins with the free entry for object 0.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // An entry must be exactly 20 bytes, so the zero padding and the space before the line break are
  // both needed.
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return out;
}

}  // namespace

// Each inner list is one page and each string one line. Lines are neither wrapped nor carried over
// to a new page.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> contents;
  for (const auto& lines : pages) {
    // T* moves down by the leading of 14, so the lines of a page sit at heights 770, 756, 742 and
    // so on.
    std::string s = "BT /F1 12 Tf 14 TL 72 770 Td\n";
    for (const auto& line : lines) {
      std::string esc;
      for (char c : line) {
        // Parentheses delimit a PDF string and a backslash escapes, so "(only)" is written as
        // "\(only\)".
        if (c == '(' || c == ')' || c == '\\') esc += '\\';
        esc += c;
      }
      s += "(" + esc + ") Tj T*\n";
    }
    s += "ET";
    contents.push_back(std::move(s));
  }
  return build_pdf(contents, false);
}

std::string make_image_only_pdf() {
  // The matrix stretches the one-pixel image to 200 by 100 units at position (100, 500). The
  // stream holds no text operators.
  return build_pdf({"q 200 0 0 200 100 500 cm /Im1 Do Q"}, true);
}

}  // namespace ombr::testing
