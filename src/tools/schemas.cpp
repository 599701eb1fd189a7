/*
 * Turns short parameter lists into the nested JSON that describes each built-in tool to the model.
 * get_builtin_schemas hands every tool's name, description, parameters and required names to
 * build_tool_schema, which has build_parameter_properties make the "properties" part and wraps it
 * all in a function entry. No state is kept between calls, and nothing here runs a tool or checks
 * the arguments a model sends back.
 */
#include "tools/schemas.h"

namespace ombr {

// Each parameter's name becomes a key of the result, so names must be unique within one list. For
// list_files the result is {"path":{"type":"string","description":"..."}}; an empty list, as
// get_current_datetime has, gives an empty object. The type text is passed on unchecked, so a
// misspelled one would reach the model as it stands.
json::Value build_parameter_properties(const std::vector<ParamSpec>& params) {
  json::Value props = json::Value::object();
  for (const auto& p : params) {
    json::Value entry = json::Value::object();
    entry["type"] = json::Value(p.type);
    entry["description"] = json::Value(p.description);
    // The entry is complete at this point and a new one is made on the next pass, so it can be
    // moved instead of copied.
    props[p.name] = std::move(entry);
  }
  return props;
}

// Builds from the inside out: required names and properties go into parameters, that goes into
// function, and that into the outer entry. The names in `required` are not compared with `params`,
// so a spelling that differs would demand a parameter the properties don't describe. A parameter
// left out of `required` is optional to the model.
json::Value build_tool_schema(std::string_view name, std::string_view description,
                              const std::vector<ParamSpec>& params,
                              const std::vector<std::string_view>& required) {
  // Starts as an array so that a tool without required names still gets "required":[], as
  // list_files does.
  json::Value req = json::Value::array();
  for (auto r : required) req.push_back(json::Value(r));
  json::Value parameters = json::Value::object();
  parameters["type"] = "object";
  parameters["properties"] = build_parameter_properties(params);
  // req is not used again below, so it is moved. The same goes for parameters and function, which
  // is why each must be complete before it is handed on.
  parameters["required"] = std::move(req);
  json::Value function = json::Value::object();
  function["name"] = json::Value(name);
  function["description"] = json::Value(description);
  function["parameters"] = std::move(parameters);
  json::Value entry = json::Value::object();
  entry["type"] = "function";
  entry["function"] = std::move(function);
  return entry;
}

// ParamSpec has no field for a default or a range, so these stand in the description text, such as
// "default 3, max 6" for max_depth, and nothing here applies them. The last list names the
// required parameters: read_file lists path, which leaves offset and limit optional. Some literals
// are split right before "6 words" because a \x escape takes in every hex digit that follows, so
// \x93 would swallow the 6. All views point to string literals and therefore stay valid while the
// entries are built.
std::vector<json::Value> get_builtin_schemas() {
  // The town of the web_search examples; any real town does, the same in both.
  return {
      build_tool_schema(
          "list_files", "List files and folders at a path on this computer.",
          {{"path", "string", "Directory path to list. Omit or use '.' for current directory."}},
          {}),
      build_tool_schema(
          "read_file", "Read a local file. Supports plain text, PDF, and DOCX (Word) files.",
          {{"path", "string",
            "Absolute file path. PDFs and DOCX files have their text extracted automatically."},
           {"offset", "integer", "Line number to start reading from (1-based, optional)."},
           {"limit", "integer", "Max lines to return (optional)."}},
          {"path"}),
      build_tool_schema(
          "write_file",
          "Create or overwrite a local file. Supports plain text (.txt, .md, etc.), PDF (.pdf), "
          "and Word (.docx).",
          {{"path", "string",
            "Absolute file path. Extension determines format: .pdf, .docx, or any text extension."},
           {"content", "string", "Text content to write."}},
          {"path", "content"}),
      build_tool_schema(
          "search_files", "Find files by name pattern (glob). Use * to match any characters.",
          {{"pattern", "string", "Glob pattern e.g. '*.txt', 'report_*'."},
           {"directory", "string", "Directory to search in (optional, default '.')."}},
          {"pattern"}),
      build_tool_schema("search_in_files", "Search for text inside files. Returns matching lines.",
                        {{"query", "string", "Text to search for."},
                         {"directory", "string", "Directory to search in (optional)."},
                         {"file_pattern", "string",
                          "Only search files matching this glob, e.g. '*.py' (optional)."}},
                        {"query"}),
      build_tool_schema("get_file_info",
                        "Get metadata for a file or directory: size, type, modification date.",
                        {{"path", "string", "Path to the file or directory."}}, {"path"}),
      build_tool_schema("list_directory_tree", "Show a recursive directory tree.",
                        {{"path", "string", "Root directory path."},
                         {"max_depth", "integer", "Depth limit (default 3, max 6)."}},
                        {"path"}),
      build_tool_schema("create_directory", "Create a new directory (and any missing parents).",
                        {{"path", "string", "Directory path to create."}}, {"path"}),
      build_tool_schema(
          "move_file", "Move or rename a file or directory.",
          {{"source", "string", "Source path."}, {"destination", "string", "Destination path."}},
          {"source", "destination"}),
      build_tool_schema("delete_file", "Delete a file permanently.",
                        {{"path", "string", "File path to delete."}}, {"path"}),
      build_tool_schema("find_old_files", "Find files not modified in N days.",
                        {{"directory", "string", "Directory to search."},
                         {"older_than_days", "integer", "Return files older than this many days."},
                         {"pattern", "string", "Optional filename glob filter."}},
                        {"directory", "older_than_days"}),
      build_tool_schema(
          "web_search",
          "Search the web for current information. Use short keyword phrases (2\xE2\x80\x93"
          "6 words), not full "
          "questions. Good: \"Lyon weather forecast\". Bad: \"what is the weather tomorrow in "
          "Lyon\". If the "
          "first search returns no results or irrelevant results, retry with a shorter or broader "
          "query before "
          "giving up.",
          {{"query", "string",
            "Short keyword search query, 2\xE2\x80\x93"
            "6 words. Use keywords, not questions or sentences."}},
          {"query"}),
      build_tool_schema(
          "fetch_webpage",
          "Fetch and read the full text content of a webpage by URL. Strips HTML tags and returns "
          "the readable "
          "text. Use this to read a specific URL the user has provided, or to read the full "
          "article behind a "
          "web_search result.",
          {{"url", "string", "Full URL to fetch, must start with http:// or https://"}}, {"url"}),
      build_tool_schema("get_current_datetime",
                        "Get the current local date and time. Returns human-readable, ISO 8601, "
                        "filename-safe, and Unix "
                        "timestamp formats. Use this whenever you need today's date, the current "
                        "time, or a timestamp for a "
                        "filename.",
                        {}, {}),
      build_tool_schema(
          "compose_email",
          "Build a base64url-encoded RFC 2822 email ready for the Gmail API. Returns ONLY the raw "
          "base64url "
          "string \xE2\x80\x94 use the entire return value as the 'raw' field in "
          "gmail_sendmessage, with no "
          "modification.",
          {{"to", "string", "Recipient email address(es), comma-separated."},
           {"from", "string",
            "Sender email address (optional, Gmail will use the account address if omitted)."},
           {"subject", "string", "Email subject line."},
           {"body", "string", "Plain text email body."},
           {"reply_to_message_id", "string", "Message-ID to reply to, for threading (optional)."}},
          {"to", "subject", "body"}),
  };
}

}  // namespace ombr
