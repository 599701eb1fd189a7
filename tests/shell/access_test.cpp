/*
 * Checks, mostly through tables of cases, which facility names the shell grants, refuses or does
 * not know, which URLs the opener may open, and which URLs count as the app's own. The last test
 * builds the app context from the embedded asset table and then from altered copies of it. The
 * table loops stream the input into the failure message, so a failing row names itself.
 */
#include "platform/appconfig/access.h"

#include <gtest/gtest.h>

#include "platform/appconfig/config.h"

namespace ombr::shell {
namespace {

// Unknown is kept apart from Refused: a name in the wrong case, the bare prefix and a name without
// the prefix are all Unknown.
TEST(AccessRules, FacilitiesGrantedAndRefused) {
  struct Case {
    const char* name;
    Access access;
  } cases[] = {
      {"shell:dialog.open", Access::Granted},
      {"shell:dialog.save", Access::Granted},
      {"shell:event.listen", Access::Granted},
      {"shell:event.unlisten", Access::Granted},
      {"shell:opener.open_url", Access::Granted},
      {"shell:app.version", Access::Granted},
      {"shell:window.is_visible", Access::Granted},
      {"shell:dialog.message", Access::Refused},
      {"shell:dialog.ask", Access::Refused},
      {"shell:dialog.confirm", Access::Refused},
      {"shell:opener.open_path", Access::Refused},
      {"shell:window.set_title", Access::Refused},
      {"shell:window.close", Access::Refused},
      {"shell:app.hide", Access::Refused},
      {"shell:http.fetch", Access::Refused},
      {"shell:DIALOG.OPEN", Access::Unknown},
      {"shell:", Access::Unknown},
      {"get_jobs", Access::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(facility_access(c.name), c.access) << c.name;
}

// A matching scheme is not enough: a line break inside an https URL or a single slash after the
// colon refuses it, and an upper-case scheme does not match.
TEST(AccessRules, OpenerScope) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org/a?b#c", true},  {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.org", true}, {"tel:+15551234", true},
      {"file:///etc/passwd", false},        {"javascript:alert(1)", false},
      {"ftp://example.org/", false},        {"ombr://app/index.html", false},
      {"/home/user/file.txt", false},       {"HTTPS://EXAMPLE.ORG/", false},
      {"https://a.example/\nX", false},     {"", false},
      {"https:/example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_opener_scope(c.url), c.allowed) << c.url;
}

TEST(AppConfig, OwnOriginOnly) {
  EXPECT_TRUE(is_app_url("ombr://app/index.html"));
  EXPECT_TRUE(is_app_url("ombr://app/"));
  for (const char* u : {"ombr://app", "ombr://apps/index.html", "ombr://app.evil/x",
                        "http://app/index.html", "ombr://other/index.html"})
    EXPECT_FALSE(is_app_url(u)) << u;
}

TEST(AppConfig, ContextFromTheCompiledTable) {
  auto ctx = generate_app_context_on_big_stack(assets::embedded_asset_table());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Ombrevia");
  EXPECT_EQ(ctx->identifier, "com.brindlewharf.plume");
  EXPECT_EQ(ctx->version, "0.1.7");
  // Stops the test here on a wrong count, since windows[0] is read next.
  ASSERT_EQ(ctx->windows.size(), 1u);
  const WindowConfig& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(page_url(w), "ombr://app/index.html");
  EXPECT_EQ(w.title, "Ombrevia");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height),
            std::make_tuple(1100, 750, 700, 500));

  // A table without the page (or the icon) is a failed context, not a blank window.
  assets::Table empty = assets::embedded_asset_table();
  // Only this copy loses its slots, so the icon case below still starts from a full table.
  empty.slot_count = 0;
  EXPECT_FALSE(generate_app_context(empty));
  assets::Table no_icon = assets::embedded_asset_table();
  no_icon.icon_rgba = nullptr;
  EXPECT_FALSE(generate_app_context(no_icon));
}

}  // namespace
}  // namespace ombr::shell
