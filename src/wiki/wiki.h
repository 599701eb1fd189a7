#pragma once
// The wiki: the assistant's long-term memory, a folder of markdown pages in the
// data folder that the model reads and keeps up to date through eight tools.
// Nothing is held in memory; every call works on the pages on disk and answers
// one text (failures included) for the model.
#include <string>
#include <string_view>

#include "json/value.h"
#include "util/result.h"

namespace ombr::wiki {

// "$XDG_DATA_HOME/ombrevia/wiki" (else "$HOME/.local/share/...", else
// "./ombrevia/wiki"), computed afresh and created (owner-only) on every call;
// a failure to create it is left to the file operation that follows.
std::string wiki_root_dir();

// Turns the model's page path into the page file below the wiki root. On
// refusal the error is the message the tools show behind "Error: ".
Result<std::string> resolve_wiki_path(std::string_view path);

// Adds "## [YYYY-MM-DD] op | path\n" (UTC date) to log.md; failures are ignored.
void append_wiki_log(std::string_view op, std::string_view path);

// Page tools.
std::string wiki_read(const json::Value& args);
std::string wiki_write(const json::Value& args);
std::string wiki_append(const json::Value& args);
std::string wiki_patch(const json::Value& args);
std::string wiki_delete(const json::Value& args);

// Whole-wiki tools.
std::string wiki_list();
std::string wiki_search(const json::Value& args);
std::string wiki_lint();

}  // namespace ombr::wiki
