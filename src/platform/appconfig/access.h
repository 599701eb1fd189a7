#pragma once
// The page's access rules for the shell's own page-side facilities ("shell:..."
// names on the bridge). The core's commands need no grant; the shell's
// facilities are granted or refused by this table, and the URL opener only
// opens addresses in its scope.
#include <string>
#include <string_view>

namespace ombr::shell {

enum class Access { Granted, Refused, Unknown };

// The table's answer for a facility name such as "shell:dialog.open".
Access facility_access(std::string_view name);

// The text a refused or unknown facility is rejected with.
std::string facility_refused_text(std::string_view name);
std::string facility_unknown_text(std::string_view name);

// The opener's scope: "mailto:*", "tel:*", "http://*" and "https://*" only (the
// scheme as written, lower case), and no control characters.
bool url_in_opener_scope(std::string_view url);

// "url not allowed by the opener's scope: {url}"
std::string url_refused_text(std::string_view url);

}  // namespace ombr::shell
