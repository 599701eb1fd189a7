/*
 * Turns the JSON arguments of the page's dialog and URL-opener calls into checked values, and the
 * chosen paths back into JSON text. Dialog arguments are read strictly: the first unknown key or
 * value of the wrong kind ends the reading with a message that names the facility. The finished
 * request also shapes the reply, since its multiple flag decides between one path and a list.
 */
#include "platform/appconfig/facility_args.h"

#include <string_view>

#include "platform/appconfig/access.h"

namespace ombr::shell {

namespace {

std::string facility(bool save) {
  return save ? "shell:dialog.save" : "shell:dialog.open";
}

// An extension as GTK's pattern "*.<ext>" reads it: a plain name ("json",
// "tar.gz"), without its leading dot, and no wildcard, bracket or separator
// that would make the pattern mean more.
bool plain_extension(std::string_view e) {
  // With a leading dot, ".json" would give the pattern "*..json".
  if (e.empty() || e.front() == '.') return false;
  for (char c : e)
    if (c == '/' || c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' ||
        static_cast<unsigned char>(c) < 0x20)
      return false;
  return true;
}

Result<DialogFilter> read_filter(const json::Value& f, const std::string& who) {
  std::string bad = who + ": each filter is {\"name\": text, \"extensions\": [text, ...]}";
  if (!f.is_object()) return fail(bad);
  DialogFilter out;
  for (const auto& [key, v] : f.as_object()) {
    if (key == "name" && v.is_string()) {
      out.name = v.as_string();
    } else if (key == "extensions" && v.is_array()) {
      for (const json::Value& e : v.as_array()) {
        if (!e.is_string() || !plain_extension(e.as_string()))
          return fail(who + ": a filter extension is a plain name such as \"json\"");
        out.extensions.push_back(e.as_string());
      }
    } else {
      return fail(bad);
    }
  }
  // The loop judges only the keys that are present, so a missing one is caught here. An empty
  // extensions list passes.
  if (!f.find("name") || !f.find("extensions")) return fail(bad);
  return out;
}

}  // namespace

Result<DialogRequest> read_dialog_request(const json::Value& args, bool save) {
  const std::string who = facility(save);
  DialogRequest r;
  r.save = save;
  if (!args.is_object()) return fail(who + " takes an object of arguments");
  const json::Value* options = nullptr;
  for (const auto& [key, v] : args.as_object()) {
    if (key != "options")
      return fail(who + ": unknown argument `" + key + "` (the dialog's settings go in `options`)");
    // A null `options` counts as absent and leaves the defaults in place.
    if (!v.is_null()) options = &v;
  }
  if (options && !options->is_object()) return fail(who + ": `options` is an object");
  if (options) {
    for (const auto& [key, v] : options->as_object()) {
      // Null means not given and is skipped before the name is looked at, so an unknown option set
      // to null raises no error.
      if (v.is_null()) continue;
      // Each kind check returns early through TRY_STATUS, so the typed read after it runs only on
      // a value of that kind.
      auto want = [&](bool ok, const char* kind) -> Status {
        if (ok) return {};
        return fail(who + ": the option `" + key + "` is " + kind);
      };
      if (key == "title") {
        TRY_STATUS(want(v.is_string(), "a text"));
        r.title = v.as_string();
      } else if (key == "defaultPath") {
        TRY_STATUS(want(v.is_string(), "a text"));
        r.default_path = v.as_string();
      } else if (!save && (key == "directory" || key == "multiple")) {
        // Only the open dialog gets here; for a save dialog both names fall through to the
        // unknown-option error.
        TRY_STATUS(want(v.is_bool(), "true or false"));
        (key == "directory" ? r.directory : r.multiple) = v.as_bool();
      } else if (key == "filters") {
        TRY_STATUS(want(v.is_array(), "a list"));
        for (const json::Value& f : v.as_array()) r.filters.push_back(TRY(read_filter(f, who)));
      } else {
        return fail(who + ": unknown option `" + key + "`");
      }
    }
  }
  // An empty title given by the page is replaced in the same way as a missing one.
  if (r.title.empty()) r.title = save ? "Save" : r.directory ? "Choose a folder" : "Open";
  return r;
}

std::string dialog_reply(const DialogRequest& request, const std::vector<std::string>& paths) {
  // No paths gives null even when multiple is set, never an empty list.
  if (paths.empty()) return "null";
  if (!request.multiple) return json::write_compact(json::Value(paths.front()));
  json::Value list = json::Value::array();
  for (const std::string& p : paths) list.push_back(json::Value(p));
  return json::write_compact(list);
}

Result<std::string> read_open_url(const json::Value& args) {
  const std::string* url = args.find_string("url");
  if (!url) return fail("shell:opener.open_url needs the `url` text");
  if (!url_in_opener_scope(*url)) return fail(url_refused_text(*url));
  return *url;
}

}  // namespace ombr::shell
