// The date-and-time and e-mail tools and the core's table of built-in schemas.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "engine/fixture.h"
#include "json/value.h"
#include "tools/builtin.h"
#include "tools/datetime.h"
#include "tools/email.h"
#include "tools/schemas.h"
#include "util/base64.h"

namespace ombr {
namespace {

// Maps the URL-safe characters back to the standard alphabet, then collects six bits per character
// and emits a byte once eight are there. "SGk" brings 18 bits: two bytes, "Hi", and two left-over
// bits that are dropped, so input without padding decodes. A '=' is not in the alphabet and must
// not be passed in.
std::string decode_base64url(std::string s) {
  std::replace(s.begin(), s.end(), '-', '+');
  std::replace(s.begin(), s.end(), '_', '/');
  static const std::string kAlpha =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (char c : s) {
    // Old bits are never cleared: they shift off the top of the unsigned word, and at most 12 bits
    // are pending at a time.
    buf = (buf << 6) | uint32_t(kAlpha.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((buf >> bits) & 0xFF));
    }
  }
  return out;
}

// The second case has a line break inside the subject. The expected message drops it, so "Bcc:"
// stays text in the Subject line and does not become a header. In the third case a number, a null
// and an array count as absent: no From line, an empty subject and an empty body.
TEST(ComposeEmail, MessageLayout) {
  struct Case {
    const char* args;
    std::string message;
  } cases[] = {
      {R"({"to":"a@b.c"})",
       "To: a@b.c\r\nSubject: \r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n"},
      {R"({"to":"a@b.c, d@e.f","from":"me@x.y","subject":"Grüße\r\nBcc: evil@x.y","body":"Hallo Welt ✓",)"
       R"("reply_to_message_id":"<id@x>"})",
       "From: me@x.y\r\nTo: a@b.c, d@e.f\r\nSubject: Grüße"
       "Bcc: evil@x.y\r\nIn-Reply-To: <id@x>\r\n"
       "References: <id@x>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nSGFsbG8gV2VsdCDinJM="},
      {R"({"to":"a@b.c","from":5,"subject":null,"body":["x"]})",
       "To: a@b.c\r\nSubject: \r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto args = json::parse(c.args).value();
    EXPECT_EQ(build_email_message(args), c.message) << c.args;
    std::string encoded = compose_email(args, ToolContext{});
    // The outer encoding must be unpadded and URL-safe, although the body inside the message is
    // standard base64 with its padding.
    EXPECT_EQ(encoded.find_first_of("+/=\r\n"), std::string::npos);
    EXPECT_EQ(decode_base64url(encoded), c.message);
  }
  // A missing, null, non-text or empty recipient and arguments that are no object end alike.
  // compose_email returns the refusal as its ordinary answer, encode_email as an error.
  for (const char* bad : {R"({})", R"({"to":null})", R"({"to":5})", R"({"to":""})", R"("to")"}) {
    EXPECT_EQ(compose_email(json::parse(bad).value(), ToolContext{}), kEmailToRequired) << bad;
    EXPECT_EQ(encode_email(json::parse(bad).value()).error(), kEmailToRequired) << bad;
  }

  std::string long_body(9000, 'q');
  auto msg =
      build_email_message(json::parse(R"({"to":"a","body":")" + long_body + "\"}").value()).value();
  // 9000 bytes make 12000 characters without padding. Were the body wrapped, the text after the
  // last line break would be only its final piece.
  EXPECT_EQ(msg.substr(msg.rfind("\r\n") + 2), base64_standard(long_body));  // one unbroken line
}

TEST(CurrentDatetime, OneReadingInEnglish) {
  struct Case {
    // The last two numbers are the weekday, counted from Monday as 0, and the offset from UTC in
    // seconds: -30600 is eight and a half hours behind, printed as -0830.
    LocalTime local;
    std::string expected;
  } cases[] = {
      {{2026, 6, 5, 7, 4, 9, 4, 3600},
       "Current date and time:\n- Human readable: Friday, 05 June 2026 at 07:04:09\n- ISO 8601: "
       "2026-06-05T07:04:09+0100\n- Filename-safe: 2026-06-05_07-04\n- Day: Friday\n- Unix "
       "timestamp: 1780639449"},
      {{2026, 6, 4, 22, 34, 9, 3, -30600},
       "Current date and time:\n- Human readable: Thursday, 04 June 2026 at 22:34:09\n- ISO 8601: "
       "2026-06-04T22:34:09-0830\n- Filename-safe: 2026-06-04_22-34\n- Day: Thursday\n- Unix "
       "timestamp: 1780639449"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_current_datetime(Instant{1780639449, 0}, c.local), c.expected);

  test::EngineEnv env;
  ToolContext ctx;
  ctx.app = &env.app;
  // Holds only while the fixture's clock gives the reading of the first case; the argument has no
  // effect.
  EXPECT_EQ(get_current_datetime(json::parse(R"({"ignored":true})").value(), ctx),
            cases[0].expected);
  // Without a run's clock the process's own time is read.
  std::string own = get_current_datetime(json::Value::object(), ToolContext{});
  // The timestamp is the last word of the text, so whatever follows the last space is the number.
  long stamp = std::stol(own.substr(own.rfind(' ') + 1));
  EXPECT_LE(std::abs(stamp - long(::time(nullptr))), 5) << own;
  ASSERT_NE(find_builtin_tool("get_current_datetime"), nullptr);
  ASSERT_NE(find_builtin_tool("compose_email"), nullptr);
}

TEST(BuiltinSchemas, TableShapeAndOrder) {
  auto list = get_builtin_schemas();
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.find("function")->find_string("name")->c_str());
  // The order matters here, since the checks below pick schemas by position: 8 is move_file, 11
  // web_search, 14 compose_email.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "list_files", "read_file", "write_file", "search_files", "search_in_files",
                       "get_file_info", "list_directory_tree", "create_directory", "move_file",
                       "delete_file", "find_old_files", "web_search", "fetch_webpage",
                       "get_current_datetime", "compose_email"}));
  auto compact = [&](size_t i) { return json::write_compact(list[i]); };
  EXPECT_EQ(
      compact(1),
      R"({"function":{"description":"Read a local file. Supports plain text, PDF, and DOCX (Word) files.",)"
      R"("name":"read_file","parameters":{"properties":{"limit":{"description":"Max lines to return (optional).",)"
      R"("type":"integer"},"offset":{"description":"Line number to start reading from (1-based, optional).",)"
      R"("type":"integer"},"path":{"description":"Absolute file path. PDFs and DOCX files have their text )"
      R"(extracted automatically.","type":"string"}},"required":["path"],"type":"object"}},"type":"function"})");
  // A tool without mandatory parameters still writes an empty list.
  EXPECT_NE(compact(0).find(R"("required":[])"), std::string::npos);
  EXPECT_NE(compact(13).find(R"("parameters":{"properties":{},"required":[],"type":"object"})"),
            std::string::npos);
  EXPECT_NE(compact(8).find(R"("required":["source","destination"])"), std::string::npos);
  EXPECT_NE(compact(14).find(R"("required":["to","subject","body"])"), std::string::npos);
  // The literal is split because a hex escape swallows every hex digit after it, and the 6 would
  // be read as part of it.
  EXPECT_NE(compact(11).find("(2\xE2\x80\x93"
                             "6 words)"),
            std::string::npos);
  EXPECT_NE(compact(14).find("string \xE2\x80\x94 use"), std::string::npos);

  // Overwriting an entry of one returned list must not show up in the next one.
  list[0] = json::Value("changed");
  EXPECT_EQ(get_builtin_schemas(), get_builtin_schemas());
  EXPECT_NE(get_builtin_schemas()[0], list[0]);
}

}  // namespace
}  // namespace ombr
