/*
 * Maps tool names to functions and supplies the web tools with their settings. A caller looks a
 * name up with find_builtin_tool and calls the entry's run with the arguments and the ToolContext.
 * Most entries are direct function pointers or thin lambdas that drop what the tool does not take,
 * while the web lambdas turn the context into endpoints and limits on each call. cut_result_text
 * stands apart: nothing in the table applies it, so shortening a result is up to whoever asks for
 * it.
 */
#include "tools/builtin.h"

#include <fmt/format.h>

#include "core/app.h"
#include "tools/datetime.h"
#include "tools/email.h"
#include "tools/file_search.h"
#include "tools/file_tools.h"
#include "tools/web_fetch.h"
#include "tools/web_search.h"
#include "util/utf8.h"
#include "wiki/wiki.h"

// Each group of tools adds its entries in its own section below.

namespace ombr {
namespace {

// --- web tools ---
// Outside addresses and the fetch limit come from the app's limits so that
// tests can point them at loopback servers.
web::SearchEndpoints search_endpoints(const ToolContext& ctx) {
  web::SearchEndpoints e;
  // Without an app the defaults of SearchEndpoints stand. With one, each default is passed along
  // with its key.
  if (ctx.app) {
    e.instant_api = ctx.app->limits.endpoint("search_api", e.instant_api);
    e.results_page = ctx.app->limits.endpoint("search_html", e.results_page);
  }
  return e;
}

web::FetchSettings fetch_settings(const ToolContext& ctx) {
  web::FetchSettings s;
  if (ctx.app) {
    s.reader = ctx.app->limits.endpoint("reader", s.reader);
    s.request_limit = ctx.app->limits.fetch_request;
  }
  return s;
}

}  // namespace

std::string cut_result_text(std::string_view head, uint64_t full_size) {
  // The test is on full_size, not on head, so head must be the whole text whenever full_size is
  // within the limit. At 6000 the text comes back unchanged, at 6001 it is cut.
  if (full_size <= kToolResultLimit) return std::string(head);
  // May keep slightly less than the limit, when a character would straddle it. The marker is added
  // on top, so the final text can be longer than kToolResultLimit.
  std::string_view kept = utf8_prefix(head, kToolResultLimit);
  return fmt::format("{}\n\xE2\x80\xA6[truncated: {} chars total]", kept, full_size);
}

const std::vector<BuiltinTool>& builtin_tools() {
  // Built on the first call and constant from then on, so pointers to its entries stay valid while
  // the program runs. The lambdas must capture nothing, or they would not convert to ToolFn.
  static const std::vector<BuiltinTool> table = {
      // --- file tools ---
      {"read_file", &files::read_file},
      {"write_file", &files::write_file},
      {"list_files", &files::list_files},
      {"search_files", &files::search_files},
      {"search_in_files", &files::search_in_files},
      {"get_file_info", &files::get_file_info},
      {"list_directory_tree", &files::list_directory_tree},
      {"create_directory", &files::create_directory},
      {"move_file", &files::move_file},
      {"delete_file", &files::delete_file},
      {"find_old_files", &files::find_old_files},

      // --- web tools ---
      {"web_search",
       [](const json::Value& a, const ToolContext& ctx) {
         return web::web_search_tool(a, ctx.web_search_results, search_endpoints(ctx));
       }},
      {"fetch_webpage",
       [](const json::Value& a, const ToolContext& ctx) {
         return web::fetch_webpage(a, fetch_settings(ctx));
       }},

      // --- wiki tools ---
      {"wiki_list", [](const json::Value&, const ToolContext&) { return wiki::wiki_list(); }},
      {"wiki_search", [](const json::Value& a, const ToolContext&) { return wiki::wiki_search(a); }},
      {"wiki_read", [](const json::Value& a, const ToolContext&) { return wiki::wiki_read(a); }},
      {"wiki_write", [](const json::Value& a, const ToolContext&) { return wiki::wiki_write(a); }},
      {"wiki_patch", [](const json::Value& a, const ToolContext&) { return wiki::wiki_patch(a); }},
      {"wiki_delete", [](const json::Value& a, const ToolContext&) { return wiki::wiki_delete(a); }},
      {"wiki_append", [](const json::Value& a, const ToolContext&) { return wiki::wiki_append(a); }},
      {"wiki_lint", [](const json::Value&, const ToolContext&) { return wiki::wiki_lint(); }},

      // --- date, time and e-mail ---
      {"get_current_datetime", &get_current_datetime},
      {"compose_email", &compose_email},

  };
  return table;
}

const BuiltinTool* find_builtin_tool(std::string_view name) {
  // A linear, case-sensitive search. If a name were listed twice, the earlier entry would win.
  for (const auto& t : builtin_tools())
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace ombr
