/*
 * Gets text out of PDF and DOCX files by running a separate extractor process for each document.
 * run_extractor gives the child the open document as standard input and reads from a pipe one kind
 * byte followed by text, until end of file, the deadline or the size limit. It then reaps the
 * child and turns a stop, a signal or a bad exit into an error text. The functions ending in _fd
 * translate the kind byte into their own results, and the path versions open the file first and
 * then call them.
 */
#include "tools/extract.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>

#include "core/app.h"
#include "extract/protocol.h"
#include "util/duration.h"
#include "util/fd.h"
#include "util/fs.h"

extern char** environ;

namespace ombr::files {
namespace {

using extract::Answer;
using Clock = std::chrono::steady_clock;

// Callers of the _fd functions bring descriptors opened elsewhere, so the file type is checked
// here before any process is started.
Status check_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return {};
}

// Repeats when a signal interrupts the wait; giving up there would leave a zombie and an unset
// status.
void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Runs the extractor on the document open at `fd` and gives back its answer
// (kind byte, then text), or why there is none.
Result<std::pair<Answer, std::string>> run_extractor(const char* kind, int fd,
                                                     const ExtractLimits& limits) {
  TRY_STATUS(check_regular(fd));
  std::string program = limits.helper.empty() ? default_extract_helper() : limits.helper;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd out(pipe_fds[0]);
  Fd out_write(pipe_fds[1]);

  // Standard input is the document, standard output the pipe, standard error
  // nowhere. Every other descriptor of ours is close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 lose the close-on-exec flag, so they survive into the extractor
  // while the originals close.
  posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // Blocked and ignored signals are inherited through exec. The child therefore starts with an
  // empty mask and the default SIGPIPE, which ends it if it writes after our read end has closed.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and the argument becomes 3. The
  // value passed on is thus always later than the deadline kept here.
  auto seconds = (limits.time_limit.count() + 999) / 1000;
  std::array<std::string, 5> args = {program, kind, std::to_string(limits.address_space),
                                     std::to_string(limits.docx_document),
                                     std::to_string(seconds + 1)};
  // Five arguments and a null pointer from the value initialization, which ends the list. The
  // pointers lead into `args`, so it must outlive the spawn.
  std::array<char*, 6> argv{};
  for (size_t i = 0; i < args.size(); ++i) argv[i] = args[i].data();
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, and it does not search
  // PATH.
  int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0)
    return fail(
        fmt::format("the text extractor {} could not be started: {}", program, os_error_text(err)));
  // Our copy of the write end must be closed, or the pipe would never report end of file and each
  // run would last until the deadline.
  out_write = Fd();

  // Read the answer until the extractor closes its output, within the time limit
  // and up to the largest text taken back.
  std::string answer;
  const auto deadline = Clock::now() + limits.time_limit;
  std::optional<std::string> stopped;
  char buf[65536];
  for (;;) {
    // Rounded up so that a remaining fraction of a millisecond still waits 1 ms instead of
    // counting as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out.get(), POLLIN, 0};
    int ready = left > 0 ? ::poll(&p, 1, int(std::min<int64_t>(left, INT_MAX))) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      stopped = fmt::format("the document took longer than {} to read; its reading was stopped",
                            duration_text(limits.time_limit));
      break;
    }
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The + 1 makes room for the kind byte: a limit of 10 admits 11 bytes in all. As the answer
    // never grows past that sum, the subtraction cannot wrap.
    if (uint64_t(n) > limits.text + 1 - answer.size()) {
      stopped = fmt::format("the document's text is larger than {}; larger texts are not read",
                            extract::size_text(limits.text));
      break;
    }
    answer.append(buf, size_t(n));
  }
  int status = 0;
  // The child has not been reaped yet, so its pid cannot have been given to another process.
  if (stopped) ::kill(pid, SIGKILL);
  reap(pid, &status);
  // Comes before the signal test, because our own SIGKILL would otherwise be reported as a crash
  // of the extractor.
  if (stopped) return fail(*stopped);
  if (WIFSIGNALED(status))
    return fail(
        fmt::format("the text extractor failed on this document (signal {})", WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
    return fail(fmt::format("the text extractor failed (exit status {})", WEXITSTATUS(status)));
  // The test above ruled out an empty answer, so the first byte exists.
  Answer got = Answer(answer[0]);
  answer.erase(0, 1);
  return std::pair{got, std::move(answer)};
}

}  // namespace

std::string default_extract_helper() {
  // Worked out once, on the first call. "/opt/app/main" gives "/opt/app/ombrevia-extract"; if the
  // link cannot be read, the bare name is used.
  static const std::string path = [] {
    std::string exe(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0) return std::string("ombrevia-extract");
    // readlink writes no terminating zero, so its result gives the length.
    exe.resize(size_t(n));
    return exe.substr(0, exe.rfind('/') + 1) + "ombrevia-extract";
  }();
  return path;
}

// An app overrides only the helper and the time limit; the memory and size limits keep their
// defaults.
ExtractLimits extract_limits(const App* app) {
  ExtractLimits l;
  if (app) {
    l.helper = app->limits.extract_helper;
    l.time_limit = app->limits.extract_time;
  }
  return l;
}

Result<std::string> pdf_text_fd(int fd, const ExtractLimits& limits) {
  auto [kind, text] = TRY(run_extractor("pdf", fd, limits));
  if (kind == Answer::Text) return std::move(text);
  if (kind == Answer::Failed) return fail(std::move(text));
  // A PDF has only two valid answers, so the kinds meant for DOCX and unknown bytes end here.
  return fail("the text extractor gave an answer of the wrong kind");
}

std::expected<std::string, DocxError> docx_text_fd(int fd, const ExtractLimits& limits) {
  auto answer = run_extractor("docx", fd, limits);
  // Failures to start, time and size limits and crashes all become Archive, with their text as the
  // detail.
  if (!answer) return std::unexpected(DocxError{DocxError::Archive, answer.error()});
  auto& [kind, text] = *answer;
  switch (kind) {
    case Answer::Text:
      return std::move(text);
    case Answer::NoDocument:
      return std::unexpected(DocxError{DocxError::MissingDocument, {}});
    case Answer::NotUtf8:
      return std::unexpected(DocxError{DocxError::Decode, {}});
    case Answer::Failed:
      break;
  }
  return std::unexpected(DocxError{DocxError::Archive, std::move(text)});
}

Result<std::string> pdf_text(const std::string& path, const ExtractLimits& limits) {
  Fd doc(TRY(open_regular_at(AT_FDCWD, path.c_str())));
  return pdf_text_fd(doc.get(), limits);
}

std::expected<std::string, DocxError> docx_text(const std::string& path,
                                                const ExtractLimits& limits) {
  auto opened = open_regular_at(AT_FDCWD, path.c_str());
  // Open is set only here, which lets a caller tell an unreachable file from an unreadable
  // document.
  if (!opened) return std::unexpected(DocxError{DocxError::Open, opened.error()});
  Fd doc(*opened);
  return docx_text_fd(doc.get(), limits);
}

}  // namespace ombr::files
