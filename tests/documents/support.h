#pragma once
// Helpers for the document tests: a private temporary folder and running the
// command-line checkers (unzip, qpdf, poppler tools, python-docx) on files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace doctest_support {

using ombr::test::read_bytes;
using ombr::test::RunResult;
using ombr::test::TempDir;

// Runs a shell command line built by the test from fixed text and temporary
// paths (never from untrusted input); `out` holds stdout and stderr together.
inline RunResult run(const std::string& command) {
  return ombr::test::run_command(command + " 2>&1");
}

inline std::string quote(const std::string& s) {
  return ombr::test::shell_quote(s);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Names in a folder, hidden ones included (to catch leftover temporary files).
inline std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace doctest_support
