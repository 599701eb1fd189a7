#include "openapi/spec.h"

#include <fmt/format.h>

#include <algorithm>

#include "connectors/tool_names.h"
#include "json/value.h"
#include "util/text.h"

namespace ombr {

namespace {

bool is_operation_method(std::string_view m) {
  return m == "GET" || m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE";
}

// The raw name of an operation without an operationId: "get_pets_{petId}".
std::string method_path_name(std::string_view method, std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '_';
  size_t b = p.find_first_not_of('_');
  size_t e = p.find_last_not_of('_');
  std::string trimmed = b == std::string::npos ? std::string() : p.substr(b, e - b + 1);
  return text::to_lower(method) + "_" + trimmed;
}

const std::string* text_of(const json::Value* v, std::string_view key) {
  return v ? v->find_string(key) : nullptr;
}

// The inputs and the "properties"/"required" of the tool definition, built together.
struct Inputs {
  json::Value params = json::Value::array();
  json::Value properties = json::Value::object();
  json::Value required = json::Value::array();

  void add(const std::string& name, std::string location, std::string description, std::string type,
           bool is_required) {
    if (is_required) required.push_back(name);
    json::Value prop = json::Value::object();
    prop["type"] = std::move(type);
    prop["description"] = description;
    properties[name] = std::move(prop);  // a repeated name keeps the last definition
    json::Value p = json::Value::object();
    p["name"] = name;
    p["in"] = std::move(location);
    p["description"] = std::move(description);
    p["required"] = is_required;
    params.push_back(std::move(p));
  }
};

void read_parameters(const json::Value& op, Inputs& in) {
  const json::Value* list = op.find("parameters");
  if (!list || !list->is_array()) return;
  for (const json::Value& p : list->as_array()) {
    const std::string* name = p.find_string("name");
    if (!name || name->empty()) continue;  // also every "$ref" parameter
    const std::string* where = p.find_string("in");
    std::string location = where ? *where : "query";
    const json::Value* req = p.find("required");
    bool required = req && req->is_bool() ? req->as_bool() : location == "path";
    const std::string* desc = p.find_string("description");
    const std::string* type = text_of(p.find("schema"), "type");
    in.add(*name, std::move(location), desc ? *desc : "", type ? *type : "string", required);
  }
}

void read_json_body(const json::Value& op, Inputs& in) {
  const json::Value* v = op.find("requestBody");
  for (std::string_view key : {"content", "application/json", "schema"})
    v = v ? v->find(key) : nullptr;
  const json::Value* schema = v;
  const json::Value* props = schema ? schema->find("properties") : nullptr;
  if (!props || !props->is_object()) return;
  std::vector<std::string_view> required_names;
  if (const json::Value* r = schema->find("required"); r && r->is_array())
    for (const json::Value& n : r->as_array())
      if (n.is_string()) required_names.push_back(n.as_string());
  for (const auto& [name, prop] : props->as_object()) {
    const std::string* desc = prop.find_string("description");
    const std::string* type = prop.find_string("type");
    bool required =
        std::find(required_names.begin(), required_names.end(), name) != required_names.end();
    in.add(name, "body", desc ? *desc : "", type ? *type : "string", required);
  }
}

OpenApiOperation read_operation(std::string_view title, const std::string& prefix,
                                const std::string& path, std::string method,
                                const json::Value& op) {
  OpenApiOperation out;
  const std::string* operation_id = op.find_string("operationId");
  out.name = compose_tool_name(
      prefix, operation_id ? std::string_view(*operation_id) : method_path_name(method, path));
  if (const std::string* s = op.find_string("summary"))
    out.description = *s;
  else if (const std::string* d = op.find_string("description"))
    out.description = *d;
  else
    out.description = out.name;
  out.method = std::move(method);
  out.path = path;

  Inputs in;
  read_parameters(op, in);
  read_json_body(op, in);

  json::Value parameters = json::Value::object();
  parameters["type"] = "object";
  parameters["properties"] = std::move(in.properties);
  parameters["required"] = std::move(in.required);
  json::Value function = json::Value::object();
  function["name"] = out.name;
  function["description"] = fmt::format("[{}] {}", title, out.description);
  function["parameters"] = std::move(parameters);
  json::Value tool = json::Value::object();
  tool["type"] = "function";
  tool["function"] = std::move(function);
  out.tool = std::move(tool);
  out.parameters = std::move(in.params);
  return out;
}

}  // namespace

Result<std::vector<OpenApiOperation>> parse_openapi_spec(std::string_view title,
                                                         std::string_view spec_json) {
  auto doc = json::parse(spec_json);
  if (!doc) return fail(fmt::format("JSON parse error: {}", doc.error()));
  const json::Value* paths = doc->find("paths");
  if (!paths || !paths->is_object()) return fail(std::string(kNoPathsText));
  const std::string prefix = tool_name_prefix(title);
  std::vector<OpenApiOperation> ops;
  // Objects hold their members in ascending byte order of the keys, which is
  // the order operations are listed in, whatever the document's own order.
  for (const auto& [path, item] : paths->as_object()) {
    if (!item.is_object()) continue;
    for (const auto& [key, op] : item.as_object()) {
      std::string method = text::to_upper(key);
      if (!is_operation_method(method)) continue;
      ops.push_back(read_operation(title, prefix, path, std::move(method), op));
    }
  }
  return ops;
}

Result<RegisteredOpenApiSpec> build_registered_spec(std::string id, std::string title,
                                                    std::string base_url,
                                                    std::string_view spec_json, AuthConfig auth) {
  auto ops = TRY(parse_openapi_spec(title, spec_json));
  return RegisteredOpenApiSpec{std::move(id), std::move(title), std::move(base_url),
                               std::move(auth), std::move(ops)};
}

std::vector<OpenApiToolEntry> summarize_operations(const std::vector<OpenApiOperation>& ops) {
  std::vector<OpenApiToolEntry> out;
  out.reserve(ops.size());
  for (const auto& op : ops) out.push_back({op.name, op.description, op.method, op.path});
  return out;
}

OpenApiSpecSummary openapi_spec_summary(const RegisteredOpenApiSpec& spec) {
  return {spec.id, spec.title, spec.base_url, spec.operations.size(),
          summarize_operations(spec.operations)};
}

std::vector<OpenApiSpecSummary> openapi_spec_summaries(
    const std::vector<RegisteredOpenApiSpec>& specs) {
  std::vector<OpenApiSpecSummary> out;
  out.reserve(specs.size());
  for (const auto& s : specs) out.push_back(openapi_spec_summary(s));
  return out;
}

std::vector<OpenApiSpecSummary> get_spec_tools(const std::vector<json::Value>& specs) {
  std::vector<OpenApiSpecSummary> out;
  for (const json::Value& entry : specs) {
    const std::string* spec_json = entry.find_string("spec_json");
    if (!spec_json || spec_json->empty()) continue;
    auto text = [&](std::string_view key) {
      const std::string* s = entry.find_string(key);
      return s ? *s : std::string();
    };
    auto spec =
        build_registered_spec(text("id"), text("title"), text("base_url"), *spec_json, AuthNone{});
    if (spec) out.push_back(openapi_spec_summary(*spec));
  }
  return out;
}

}  // namespace ombr
