/*
 * Runs each file tool through the table that maps names to tools, and checks only how its answer
 * starts, which is enough to tell the tools apart.
 */
#include <gtest/gtest.h>

#include "files/fixtures.h"
#include "tools/builtin.h"

namespace ombr {
namespace {

namespace fx = ombr::testing;

// Each file tool is reachable by its name in the built-in table, and the name
// leads to the right tool.
TEST(BuiltinTable, FileToolsByName) {
  fx::TempDir d;
  fx::write_bytes(d / "note.txt", "hello\n");
  ToolContext ctx{.allowed_dirs = {d.path()}};
  struct Case {
    const char* name;
    json::Object args;
    std::string want_prefix;
  };
  // The order matters, since the cases share one folder. write_file makes new.txt, which the tree
  // then lists first because "new" sorts before "note"; create_directory makes the sub folder that
  // move_file needs, and delete_file removes what was moved there.
  const Case cases[] = {
      {"list_files", {{"path", d.path()}}, "note.txt"},
      {"read_file", {{"path", d / "note.txt"}}, "hello"},
      {"write_file", {{"path", d / "new.txt"}, {"content", "x"}}, "Written 1 bytes"},
      {"search_files", {{"pattern", "note*"}, {"directory", d.path()}}, d / "note.txt"},
      {"search_in_files", {{"query", "HELLO"}, {"directory", d.path()}}, d / "note.txt:1: hello"},
      {"get_file_info", {{"path", d / "note.txt"}}, "path: "},
      {"list_directory_tree", {{"path", d.path()}}, "\u251C\u2500\u2500 new.txt"},
      {"create_directory", {{"path", d / "sub"}}, "Created directory"},
      {"move_file", {{"source", d / "new.txt"}, {"destination", d / "sub/moved.txt"}}, "Moved"},
      {"delete_file", {{"path", d / "sub/moved.txt"}}, "Deleted"},
      {"find_old_files", {{"directory", d.path()}}, "No files older than 30 days"},
  };
  for (const auto& c : cases) {
    const BuiltinTool* tool = find_builtin_tool(c.name);
    // Stops the test here, as the next line uses the pointer.
    ASSERT_NE(tool, nullptr) << c.name;
    std::string out = tool->run(json::Value(c.args), ctx);
    EXPECT_TRUE(out.starts_with(c.want_prefix)) << c.name << ": " << out;
  }
  // Names are matched with their case.
  EXPECT_EQ(find_builtin_tool("Read_File"), nullptr);
}

}  // namespace
}  // namespace ombr
