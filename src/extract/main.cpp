// ombrevia-extract: reads the text of one PDF or DOCX document for the app, in a
// process of its own, so that a hostile or broken document can neither take the
// app's memory nor hold a turn: the app caps this process's address space and
// kills it after its time limit.
//
//   ombrevia-extract pdf|docx ADDRESS_SPACE_BYTES DOCUMENT_CAP_BYTES CPU_SECONDS
//
// The document is the standard input (a regular file, opened by the app). The
// answer goes to the standard output: one byte of kind (see extract/readers.h),
// then the text or a description. The exit status is 0 whenever an answer was
// written.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "extract/readers.h"

namespace {

using ombr::extract::Answer;
using ombr::extract::Outcome;

bool parse_number(const char* s, uint64_t& out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (!*s || *end) return false;
  out = v;
  return true;
}

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t address_space = 0, document_cap = 0, cpu_seconds = 0;
  if (argc != 5 || !parse_number(argv[2], address_space) || !parse_number(argv[3], document_cap) ||
      !parse_number(argv[4], cpu_seconds))
    return 2;
  std::string_view kind = argv[1];
  if (kind != "pdf" && kind != "docx") return 2;

  // Die with the thread that waits for us, and never outlive the limits even
  // if nobody is left to enforce them.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A limit the process already runs under may be stricter than ours; it stays.
  auto limit = [](int resource, uint64_t value) {
    rlimit now{};
    if (value == 0 || ::getrlimit(resource, &now) != 0) return value == 0;
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < value) value = now.rlim_max;
    rlimit want{value, value};
    return ::setrlimit(resource, &want) == 0;
  };
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves terabytes of address space for its shadow
  // before main: a sanitizer build keeps the time limits only.
  address_space = 0;
#endif
  if (!limit(RLIMIT_AS, address_space) || !limit(RLIMIT_CPU, cpu_seconds)) return 2;

  Outcome out{Answer::Failed, {}};
  try {
    out = kind == "pdf" ? ombr::extract::pdf_text(STDIN_FILENO)
                        : ombr::extract::docx_text(STDIN_FILENO, document_cap);
  } catch (const std::bad_alloc&) {
    out = {Answer::Failed, "the document needs more than " +
                               ombr::extract::size_text(address_space) + " of memory to read"};
  } catch (const std::exception& e) {
    out = {Answer::Failed, e.what()};
  }
  write_all(std::string_view(reinterpret_cast<const char*>(&out.kind), 1));
  write_all(out.text);
  // Nothing is left to do: no library teardown (nor a sanitizer's leak report
  // about it) may turn an answer into a failure.
  ::_exit(0);
}
