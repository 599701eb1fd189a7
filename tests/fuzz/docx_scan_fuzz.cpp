// libFuzzer target for reading DOCX text: the scan of word/document.xml on any
// bytes, and, for inputs that start like a ZIP archive, the whole reading of the
// document part (container, every compression method, the size cap) as the
// extractor does it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/docx_scan.h"
#include "extract/readers.h"

// The extractor runs under a 1 GiB address-space limit, so that an entry asking
// for a huge LZMA dictionary (up to 4 GiB, reserved at once) just fails to
// read. Here allocations past 1 GiB fail the same way instead of being made.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = ombr::files::docx_scan(in);
  // Every character of the output stands for at least one of the input.
  if (out.size() > in.size()) __builtin_trap();
  if (in.starts_with("PK")) {
    static const int fd = ::memfd_create("docx", MFD_CLOEXEC);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
      __builtin_trap();
    // A small cap, so that inputs which inflate far stop early.
    auto outcome = ombr::extract::docx_text(fd, 1 << 20);
    if (outcome.kind == ombr::extract::Answer::Text && outcome.text.size() > (1u << 20))
      __builtin_trap();
  }
  return 0;
}
