#pragma once
// Names of external tools (OpenAPI operations, MCP tools) as the model sees
// them: a prefix made from the service's or server's display name, then the
// sanitised tool name, at most 64 bytes, of 'a'-'z', '0'-'9' and '_' only.
// Dispatch, the disabled-tool lists and the interface's switches key on them.
#include <string>
#include <string_view>

namespace ombr {

// Keeps ASCII letters (lower-cased) and digits; every other character, non-ASCII
// included, is a separator, and each run of separators between two kept
// characters becomes one '_'. Never begins or ends with '_'; may be empty.
std::string sanitize_tool_name(std::string_view text);

// The display name lower-cased (full Unicode mapping), stripped of trailing
// " api", then " service", then " server" (each repeatedly), trimmed of white
// space, sanitised and followed by '_'; "svc_" when nothing is left.
std::string tool_name_prefix(std::string_view display_name);

// The prefix joined with the sanitised raw name; a join longer than 64 bytes is
// cut to 64 bytes and loses its trailing '_'.
std::string compose_tool_name(std::string_view prefix, std::string_view raw_name);

inline constexpr size_t kMaxToolNameBytes = 64;

}  // namespace ombr
