// File tools against the command-line tools that do the same work:
//   search_in_files over a generated tree of 20,000 files   vs  grep -rn
//   read_file of a generated 500-page PDF                    vs  pdftotext
//   read_file of a generated 512 MiB text file               vs  wc -l, with the
//     memory it takes (its result is cut to 6000 bytes, so it need not hold the file)
// Each side runs several times on a warm cache; the best run counts.
// Usage: bench_files_bench [rounds]
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "files/fixtures.h"
#include "tools/file_search.h"
#include "tools/file_tools.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fx = ombr::testing;

double best_of(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// Runs a command with its output to /dev/null and waits for it.
void run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status;
  waitpid(pid, &status, 0);
}

std::string filler_line(unsigned seed) {
  static const char* words[] = {"alpha", "report", "quarterly", "budget",  "Meeting", "notes",
                                "draft", "review", "Project",   "summary", "value",   "delta"};
  std::string line;
  for (int w = 0; w < 9; ++w) {
    line += words[(seed * 7 + static_cast<unsigned>(w) * 13) % 12];
    line += ' ';
  }
  return line;
}

void bench_search(int rounds) {
  fx::TempDir d;
  // 20 x 10 folders of 100 files, 40 lines each; 30 lines in all hold the word
  // searched for, so neither side stops early.
  int files = 0, planted = 0;
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 10; ++b) {
      std::string dir = d / fmt::format("top{}/mid{}", a, b);
      fx::make_dirs(dir);
      for (int f = 0; f < 100; ++f, ++files) {
        std::string text;
        for (int l = 0; l < 40; ++l)
          text += filler_line(static_cast<unsigned>(files * 40 + l)) + "\n";
        if (files % 667 == 0 && planted < 30) {
          text += "the needle is here\n";
          ++planted;
        }
        fx::write_bytes(fmt::format("{}/file{}.txt", dir, f), text);
      }
    }
  ombr::ToolContext ctx;
  ombr::json::Object args{{"query", "needle"}, {"directory", d.path()}};
  ombr::json::Value v(args);
  std::string result;
  double ours = best_of(rounds, [&] { result = ombr::files::search_in_files(v, ctx); });
  size_t hits =
      result.empty() ? 0 : 1 + static_cast<size_t>(std::count(result.begin(), result.end(), '\n'));
  double grep = best_of(rounds, [&] { run({"grep", "-rn", "needle", d.path()}); });
  double grep_i = best_of(rounds, [&] { run({"grep", "-rni", "needle", d.path()}); });
  fmt::print(
      "search_in_files: {} files, {} matches: {:.1f} ms; grep -rn {:.1f} ms -> ratio {:.2f} "
      "(grep -rni {:.1f} ms -> ratio {:.2f})\n",
      files, hits, ours, grep, ours / grep, grep_i, ours / grep_i);
}

void bench_pdf(int rounds) {
  fx::TempDir d;
  std::vector<std::vector<std::string>> pages(500);
  for (size_t p = 0; p < pages.size(); ++p)
    for (int l = 0; l < 45; ++l)
      pages[p].push_back(fmt::format("Page {} line {}: {}", p + 1, l + 1,
                                     filler_line(static_cast<unsigned>(p * 45 + l))));
  std::string path = d / "book.pdf";
  fx::write_bytes(path, fx::make_pdf(pages));
  ombr::ToolContext ctx;
  ombr::json::Value v(ombr::json::Object{{"path", path}});
  std::string text;
  double ours = best_of(rounds, [&] { text = ombr::files::read_file(v, ctx); });
  double ref = best_of(rounds, [&] { run({"pdftotext", path, "-"}); });
  fmt::print(
      "read_file PDF: 500 pages, {} bytes of result: {:.1f} ms; pdftotext {:.1f} ms -> ratio "
      "{:.2f}\n",
      text.size(), ours, ref, ours / ref);
}

// The most memory a child process took beyond what it was given at the fork,
// in KiB, while running `work`.
long peak_growth_kib(const std::function<void()>& work) {
  auto peak = [](const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    int status;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    return use.ru_maxrss;
  };
  return peak(work) - peak([] {});
}

void bench_text(int rounds) {
  fx::TempDir d;
  std::string path = d / "big.txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string block;
    for (unsigned l = 0; block.size() < (1u << 20); ++l) block += filler_line(l) + "\r\n";
    for (size_t written = 0; written < (size_t{512} << 20); written += block.size())
      std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  ombr::ToolContext ctx;
  ombr::json::Value v(ombr::json::Object{{"path", path}});
  std::string result;
  double ours = best_of(rounds, [&] { result = ombr::files::read_file(v, ctx); });
  double ref = best_of(rounds, [&] { run({"wc", "-l", path}); });
  long grown = peak_growth_kib([&] { result = ombr::files::read_file(v, ctx); });
  fmt::print(
      "read_file text: 512 MiB, {} bytes of result: {:.1f} ms; wc -l {:.1f} ms -> ratio {:.2f}; "
      "memory grown by {} KiB\n",
      result.size(), ours, ref, ours / ref, grown);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  bench_search(rounds);
  bench_pdf(rounds);
  bench_text(rounds);
}
