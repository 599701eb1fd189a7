/*
 * Checks how the JSON arguments of the dialog and opener calls turn into requests, and how chosen
 * paths turn back into JSON replies. Two tables of cases go through read_dialog_request: accepted
 * rows are compared field by field, refused rows by their whole error text. A last test covers the
 * reply text and the URL reader. No window or display is needed, as only values and strings are
 * compared.
 */
#include "platform/appconfig/facility_args.h"

#include <gtest/gtest.h>

namespace ombr::shell {
namespace {

// A literal that does not parse records a failure and gives a default value, so the caller goes on
// without reading an empty result.
json::Value parsed(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(FacilityArgs, DialogsAsThePageAsksForThem) {
  struct Case {
    const char* args;
    // Tells which call the arguments belong to: true for shell:dialog.save, false for
    // shell:dialog.open. It also decides the default title, "Save" or "Open" for a request without
    // one.
    bool save;
    const char* kind;  // "open", "files", "folder", "save"
    const char* title;
    const char* default_path;
    // Only the number of filters; their contents are checked once, after the loop.
    size_t filters;
  } cases[] = {
      {R"({})", false, "open", "Open", "", 0},
      {R"({"options":null})", false, "open", "Open", "", 0},
      {R"({"options":{"directory":true,"multiple":false,"title":"Select a folder to allow"}})",
       false, "folder", "Select a folder to allow", "", 0},
      {R"({"options":{"directory":true}})", false, "folder", "Choose a folder", "", 0},
      {R"({"options":{"multiple":true,"title":"Attach files"}})", false, "files", "Attach files",
       "", 0},
      {R"({"options":{"title":"Import Profile","multiple":false,
          "filters":[{"name":"JSON","extensions":["json"]}]}})",
       false, "open", "Import Profile", "", 1},
      {R"({"options":{"title":"Export Profile","defaultPath":"work.json",
          "filters":[{"name":"JSON","extensions":["json"]}]}})",
       true, "save", "Export Profile", "work.json", 1},
      {R"({"options":{"title":null,"defaultPath":null,"filters":null}})", true, "save", "Save", "",
       0},
      {R"({"options":{"filters":[{"name":"Text / Markdown","extensions":["txt","md"]},
          {"name":"Word","extensions":["docx"]}]}})",
       true, "save", "Save", "", 2},
  };
  for (const auto& c : cases) {
    auto r = read_dialog_request(parsed(c.args), c.save);
    // Stops the test at a refused row, because the lines below read the request's fields.
    ASSERT_TRUE(r) << c.args << ": " << r.error();
    // The order decides: save first, then directory, then multiple. With directory true and
    // multiple false the row reads as "folder"; with neither set and no save it falls through to
    // "open".
    std::string kind = r->save ? "save" : r->directory ? "folder" : r->multiple ? "files" : "open";
    EXPECT_EQ(kind, c.kind) << c.args;
    EXPECT_EQ(r->title, c.title) << c.args;
    EXPECT_EQ(r->default_path, c.default_path) << c.args;
    EXPECT_EQ(r->filters.size(), c.filters) << c.args;
  }
  // Reads one filter back in full: the name keeps its spaces and slash, and the extensions keep
  // their order.
  auto two = read_dialog_request(
      parsed(R"({"options":{"filters":[{"name":"Text / Markdown","extensions":["txt","md"]}]}})"),
      true);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->filters[0].name, "Text / Markdown");
  EXPECT_EQ(two->filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
}

// What the shell would not act on as meant is refused, never opened with defaults.
TEST(FacilityArgs, DialogCallsTheShellWouldMisreadAreRefused) {
  struct Case {
    const char* args;
    bool save;
    // Compared whole, so a change of wording in a message must be made here too. Where two
    // arguments are misplaced, one is named: `defaultPath` is reported although `title` is written
    // before it.
    const char* error;
  } cases[] = {
      // the options beside "options" instead of in it
      {R"({"directory":true,"multiple":false,"title":"Select a folder to allow"})", false,
       "shell:dialog.open: unknown argument `directory` (the dialog's settings go in `options`)"},
      {R"({"title":"Export Profile","defaultPath":"work.json"})", true,
       "shell:dialog.save: unknown argument `defaultPath` (the dialog's settings go in "
       "`options`)"},
      {R"([])", false, "shell:dialog.open takes an object of arguments"},
      {R"({"options":"folder"})", false, "shell:dialog.open: `options` is an object"},
      {R"({"options":{"dir":true}})", false, "shell:dialog.open: unknown option `dir`"},
      // a save dialog has no folder or several-files mode
      {R"({"options":{"directory":true}})", true, "shell:dialog.save: unknown option `directory`"},
      {R"({"options":{"multiple":true}})", true, "shell:dialog.save: unknown option `multiple`"},
      {R"({"options":{"directory":"yes"}})", false,
       "shell:dialog.open: the option `directory` is true or false"},
      {R"({"options":{"title":7}})", false, "shell:dialog.open: the option `title` is a text"},
      {R"({"options":{"filters":{"name":"JSON"}}})", true,
       "shell:dialog.save: the option `filters` is a list"},
      {R"({"options":{"filters":[{"name":"JSON"}]}})", true,
       R"(shell:dialog.save: each filter is {"name": text, "extensions": [text, ...]})"},
      {R"({"options":{"filters":[{"name":"JSON","extensions":["json"],"mime":"x"}]}})", true,
       R"(shell:dialog.save: each filter is {"name": text, "extensions": [text, ...]})"},
      {R"({"options":{"filters":[{"name":"All","extensions":["*"]}]}})", false,
       R"(shell:dialog.open: a filter extension is a plain name such as "json")"},
      {R"({"options":{"filters":[{"name":"JSON","extensions":[".json"]}]}})", false,
       R"(shell:dialog.open: a filter extension is a plain name such as "json")"},
  };
  for (const auto& c : cases) {
    auto r = read_dialog_request(parsed(c.args), c.save);
    // An accepted row ends the test here, since error() is only meaningful on a refusal.
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
}

TEST(FacilityArgs, RepliesAndTheOpenersUrl) {
  auto one = *read_dialog_request(parsed(R"({"options":{}})"), false);
  auto many = *read_dialog_request(parsed(R"({"options":{"multiple":true}})"), false);
  // With no path the reply is null in both modes, not an empty list.
  EXPECT_EQ(dialog_reply(one, {}), "null");
  EXPECT_EQ(dialog_reply(many, {}), "null");
  EXPECT_EQ(dialog_reply(one, {"/a/b.txt"}), R"("/a/b.txt")");
  EXPECT_EQ(dialog_reply(many, {"/a/b.txt", "/a/c.pdf"}), R"(["/a/b.txt","/a/c.pdf"])");
  // The request's mode decides the shape, not the number of paths: one path for a several-files
  // request is still a list of one.
  EXPECT_EQ(dialog_reply(many, {"/a/b.txt"}), R"(["/a/b.txt"])");

  // value_or turns a refusal into an empty text, which then fails the comparison instead of
  // reading a missing value.
  EXPECT_EQ(read_open_url(parsed(R"({"url":"https://example.org/"})")).value_or(""),
            "https://example.org/");
  EXPECT_EQ(read_open_url(parsed(R"({"url":"file:///etc/passwd"})")).error(),
            "url not allowed by the opener's scope: file:///etc/passwd");
  EXPECT_EQ(read_open_url(parsed(R"({"href":"https://example.org/"})")).error(),
            "shell:opener.open_url needs the `url` text");
}

}  // namespace
}  // namespace ombr::shell
