#include "platform/appconfig/access.h"

#include <array>

namespace ombr::shell {

namespace {

// What the page may use of the shell: path helpers, events, window and web-view
// queries and the maximize toggle, app information, the open and save
// dialogs, and the URL opener.
constexpr std::array kGranted = {
    "shell:path.home_dir",
    "shell:path.data_dir",
    "shell:path.download_dir",
    "shell:path.document_dir",
    "shell:path.temp_dir",
    "shell:event.listen",
    "shell:event.unlisten",
    "shell:event.emit",
    "shell:window.title",
    "shell:window.is_visible",
    "shell:window.is_focused",
    "shell:window.is_maximized",
    "shell:window.is_minimized",
    "shell:window.is_fullscreen",
    "shell:window.is_decorated",
    "shell:window.is_resizable",
    "shell:window.inner_size",
    "shell:window.outer_size",
    "shell:window.outer_position",
    "shell:window.scale_factor",
    "shell:window.toggle_maximize",
    "shell:webview.size",
    "shell:app.name",
    "shell:app.version",
    "shell:app.identifier",
    "shell:dialog.open",
    "shell:dialog.save",
    "shell:opener.open_url",
    "shell:opener.reveal_item",
};

// Known to the shell but never granted to the page: message boxes, opening
// local paths, changing or creating windows, showing or hiding the app, and
// any HTTP from the page side.
constexpr std::array kRefused = {
    "shell:dialog.message",
    "shell:dialog.ask",
    "shell:dialog.confirm",
    "shell:opener.open_path",
    "shell:window.set_title",
    "shell:window.set_size",
    "shell:window.set_position",
    "shell:window.show",
    "shell:window.hide",
    "shell:window.close",
    "shell:window.create",
    "shell:window.set_fullscreen",
    "shell:window.set_always_on_top",
    "shell:webview.create",
    "shell:webview.close",
    "shell:webview.navigate",
    "shell:app.show",
    "shell:app.hide",
    "shell:app.set_theme",
    "shell:app.exit",
    "shell:http.fetch",
    "shell:http.fetch_send",
    "shell:http.fetch_read_body",
};

}  // namespace

Access facility_access(std::string_view name) {
  for (std::string_view g : kGranted)
    if (g == name) return Access::Granted;
  for (std::string_view r : kRefused)
    if (r == name) return Access::Refused;
  return Access::Unknown;
}

std::string facility_refused_text(std::string_view name) {
  return std::string(name) + " not allowed by the access rules";
}

std::string facility_unknown_text(std::string_view name) {
  return std::string(name) + " is not a facility of the shell";
}

bool url_in_opener_scope(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  for (std::string_view p : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(p)) return true;
  return false;
}

std::string url_refused_text(std::string_view url) {
  return "url not allowed by the opener's scope: " + std::string(url);
}

}  // namespace ombr::shell
