#pragma once
// The arguments of the page's file dialogs and URL opener, read the one way
// the shell (and the test host standing in for it) reads them. A call that the
// shell would not act on exactly as the page meant it (an option outside
// "options", a misspelt key, a value of the wrong kind) is refused with a
// text, never opened with defaults: a folder dialog asked for in the wrong
// place must not quietly become a file dialog.
#include <string>
#include <vector>

#include "json/value.h"
#include "util/result.h"

namespace ombr::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "json"
};

// One open or save dialog as the page asked for it.
struct DialogRequest {
  bool save = false;
  bool directory = false;  // open only: choose folders
  bool multiple = false;   // open only: several at once
  std::string title;       // as shown: the page's, else the kind's own
  std::string default_path;
  std::vector<DialogFilter> filters;
};

// Reads the arguments of "shell:dialog.open" (save false) or
// "shell:dialog.save": {"options": {"title", "defaultPath", "filters",
// and for open "directory", "multiple"}}; a null option counts as unset.
Result<DialogRequest> read_dialog_request(const json::Value& args, bool save);

// The page's answer for the chosen paths: null when none was chosen, the list
// for a dialog of several, else the one path.
std::string dialog_reply(const DialogRequest& request, const std::vector<std::string>& paths);

// Reads the arguments of "shell:opener.open_url": {"url"}, in the opener's scope.
Result<std::string> read_open_url(const json::Value& args);

}  // namespace ombr::shell
