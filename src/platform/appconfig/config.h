#pragma once
// The application's fixed configuration: identity, its one window, the icon,
// the page's origin and content policy, and the interface files. Nothing here
// is read from a file or changed at run time.
#include <string>
#include <string_view>
#include <vector>

#include "platform/appconfig/asset_table.h"
#include "util/result.h"
#include "util/version.h"

namespace ombr::shell {

inline constexpr std::string_view kProductName = "Ombrevia";
inline constexpr std::string_view kIdentifier = "com.brindlewharf.plume";
inline constexpr std::string_view kPackageName = "ombrevia";
inline constexpr std::string_view kVersion = kAppVersion;
inline constexpr std::string_view kDescription = "Ombrevia \u2014 Brindlewharf";
inline constexpr std::string_view kCopyright = "Copyright \u00a9 2026 Brindlewharf";

// The app's own origin: a custom scheme (registered secure and CORS-enabled)
// answered from the asset table. Its local storage is bound to this origin.
inline constexpr std::string_view kScheme = "ombr";
inline constexpr std::string_view kOrigin = "ombr://app";

// Sent with every served file. Scripts only from the app itself; no frames,
// plugins or form posts; style attributes stay allowed for component libraries.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = std::string(kProductName);
  int width = 1100;
  int height = 750;
  int min_width = 700;
  int min_height = 500;
};

// The default window icon: straight RGBA rows, top to bottom.
struct IconPixels {
  const unsigned char* rgba = nullptr;
  int width = 0;
  int height = 0;
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<WindowConfig> windows;
  IconPixels icon;
  const assets::Table* assets = nullptr;
};

// Builds the context from the compiled-in table. Fails when the table lacks the
// window's page or the icon.
Result<AppContext> generate_app_context(const assets::Table& table);

// Runs generate_app_context on a thread of its own with an 8 MiB stack and
// waits for it. Thread creation failures give
// "unable to create thread with 8MiB stack: <reason>".
Result<AppContext> generate_app_context_on_big_stack(const assets::Table& table);

// The page URL of a window: "ombr://app/index.html".
std::string page_url(const WindowConfig& w);

// True for URLs of the app's own origin ("ombr://app/...").
bool is_app_url(std::string_view url);

}  // namespace ombr::shell
