#include "openapi/spec.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "connectors/tool_names.h"
#include "json/doc.h"
#include "json/value.h"
#include "util/text.h"

namespace ombr {

namespace {

using namespace std::string_view_literals;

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

// The document is read from its flat form, without building a value tree of
// it: only what the tools keep is copied out. Lookups follow the value tree's
// rules: a repeated key keeps its last value, and members are visited in
// ascending byte order of their keys.
class Reader {
 public:
  explicit Reader(const json::Doc& doc) : m_doc(doc) {}

  // The member `key` of an object node; null when `n` is null, not an object
  // or lacks the key.
  const json::Node* find(const json::Node* n, std::string_view key) const {
    if (!n || n->kind != json::Kind::Object) return nullptr;
    const json::Node* found = nullptr;
    m_doc.each_entry(*n, [&](const json::Node& k, const json::Node& v) {
      if (m_doc.str(k) == key) found = &v;
    });
    return found;
  }
  // Several members of an object node in one pass over it: the member of each
  // key (distinct keys), or null.
  template <size_t N>
  std::array<const json::Node*, N> find(const json::Node* n,
                                        const std::array<std::string_view, N>& keys) const {
    std::array<const json::Node*, N> found{};
    if (!n || n->kind != json::Kind::Object) return found;
    m_doc.each_entry(*n, [&](const json::Node& k, const json::Node& v) {
      std::string_view key = m_doc.str(k);
      for (size_t i = 0; i < N; ++i)
        if (key == keys[i]) {
          found[i] = &v;
          break;
        }
    });
    return found;
  }
  // The text member `key`, or nullopt.
  std::optional<std::string_view> text(const json::Node* n, std::string_view key) const {
    return text(find(n, key));
  }
  // The text of a node, or nullopt when it is missing or not a text.
  std::optional<std::string_view> text(const json::Node* v) const {
    if (!v || v->kind != json::Kind::String) return std::nullopt;
    return m_doc.str(*v);
  }
  std::string_view str(const json::Node& n) const { return m_doc.str(n); }

  // An object's members in ascending byte order of their keys, each key once
  // with its last value.
  std::vector<std::pair<std::string_view, const json::Node*>> members(const json::Node& n) const {
    std::vector<std::pair<std::string_view, const json::Node*>> out;
    out.reserve(n.count);
    m_doc.each_entry(n, [&](const json::Node& k, const json::Node& v) { out.emplace_back(m_doc.str(k), &v); });
    json::sort_keep_last(out);
    return out;
  }
  // The elements of an array node.
  template <class F>
  void each_element(const json::Node& n, F&& f) const {
    m_doc.each_element(n, f);
  }

 private:
  const json::Doc& m_doc;
};

// The inputs and the "properties"/"required" of the tool definition, built together.
struct Inputs {
  json::Array params;
  // In input order; sorted into an object once all are in.
  std::vector<json::Object::value_type> properties;
  json::Array required;

  void reserve(size_t n) {
    params.reserve(n);
    properties.reserve(n);
  }
  // Each input's members are listed in their key order, in one allocation.
  void add(std::string_view name, std::string_view location, std::string_view description,
           std::string_view type, bool is_required) {
    if (is_required) required.emplace_back(name);
    std::vector<json::Object::value_type> prop;
    prop.reserve(2);
    prop.emplace_back("description"sv, description);
    prop.emplace_back("type"sv, type);
    properties.emplace_back(name, json::Object::from_members(std::move(prop)));
    std::vector<json::Object::value_type> p;
    p.reserve(4);
    p.emplace_back("description"sv, description);
    p.emplace_back("in"sv, location);
    p.emplace_back("name"sv, name);
    p.emplace_back("required"sv, is_required);
    params.emplace_back(json::Object::from_members(std::move(p)));
  }
};

// `list`: the operation's "parameters" member, or null.
void read_parameters(const Reader& r, const json::Node* list, Inputs& in) {
  if (!list || list->kind != json::Kind::Array) return;
  r.each_element(*list, [&](const json::Node& p) {
    auto [name_node, in_node, req, desc_node, schema] =
        r.find<5>(&p, {"name", "in", "required", "description", "schema"});
    auto name = r.text(name_node);
    if (!name || name->empty()) return;  // also every "$ref" parameter
    std::string_view location = r.text(in_node).value_or("query");
    bool required = req && req->kind == json::Kind::Bool ? req->num.b : location == "path";
    auto desc = r.text(desc_node);
    auto type = r.text(schema, "type");
    in.add(*name, location, desc.value_or(""), type.value_or("string"), required);
  });
}

// The schema of a JSON request body, or null: `body` is the operation's
// "requestBody" member, or null.
const json::Node* json_body_schema(const Reader& r, const json::Node* body) {
  for (std::string_view key : {"content", "application/json", "schema"}) body = r.find(body, key);
  return body;
}

// `props`: the body schema's "properties" member (an object), `req` its "required" member, or null.
void read_json_body(const Reader& r, const json::Node& props, const json::Node* req, Inputs& in) {
  std::vector<std::string_view> required_names;
  if (req && req->kind == json::Kind::Array)
    r.each_element(*req, [&](const json::Node& n) {
      if (n.kind == json::Kind::String) required_names.push_back(r.str(n));
    });
  for (const auto& [name, prop] : r.members(props)) {
    auto [desc_node, type_node] = r.find<2>(prop, {"description", "type"});
    auto desc = r.text(desc_node);
    auto type = r.text(type_node);
    bool required =
        std::find(required_names.begin(), required_names.end(), name) != required_names.end();
    in.add(name, "body", desc.value_or(""), type.value_or("string"), required);
  }
}

OpenApiOperation read_operation(const Reader& r, std::string_view title, const std::string& prefix,
                                std::string_view path, std::string method, const json::Node& op) {
  OpenApiOperation out;
  auto [id_node, summary, description, list, body] =
      r.find<5>(&op, {"operationId", "summary", "description", "parameters", "requestBody"});
  auto operation_id = r.text(id_node);
  std::string raw_name = operation_id ? std::string() : method_path_name(method, path);
  out.name = compose_tool_name(prefix, operation_id ? *operation_id : std::string_view(raw_name));
  if (auto s = r.text(summary))
    out.description = *s;
  else if (auto d = r.text(description))
    out.description = *d;
  else
    out.description = out.name;
  out.method = std::move(method);
  out.path = path;

  auto [props, required] = r.find<2>(json_body_schema(r, body), {"properties", "required"});
  if (props && props->kind != json::Kind::Object) props = nullptr;
  Inputs in;
  in.reserve((list && list->kind == json::Kind::Array ? list->count : 0) +
             (props ? props->count : 0));
  read_parameters(r, list, in);
  if (props) read_json_body(r, *props, required, in);

  // A repeated name keeps the last definition.
  std::vector<json::Object::value_type> parameters;
  parameters.reserve(3);
  parameters.emplace_back("properties", json::Object::from_members(std::move(in.properties)));
  parameters.emplace_back("required", std::move(in.required));
  parameters.emplace_back("type", "object");
  out.tool.type = "function";
  out.tool.function.name = out.name;
  out.tool.function.description = fmt::format("[{}] {}", title, out.description);
  out.tool.function.parameters = json::Shared(json::Object::from_members(std::move(parameters)));
  out.parameters = std::move(in.params);
  return out;
}

}  // namespace

Result<std::vector<OpenApiOperation>> parse_openapi_spec(std::string_view title,
                                                         std::string_view spec_json) {
  auto doc = json::parse_doc(spec_json);
  if (!doc)
    return fail(fmt::format("JSON parse error: {}{}", doc.error().message,
                            json::position_suffix(spec_json, doc.error().offset)));
  Reader r(*doc);
  const json::Node* paths = r.find(&doc->root(), "paths");
  if (!paths || paths->kind != json::Kind::Object) return fail(std::string(kNoPathsText));
  const std::string prefix = tool_name_prefix(title);
  const auto path_items = r.members(*paths);
  size_t most = 0;
  for (const auto& [path, item] : path_items)
    if (item->kind == json::Kind::Object) most += item->count;  // at most one per member
  std::vector<OpenApiOperation> ops;
  ops.reserve(most);
  // Operations are listed in ascending byte order of their paths and methods,
  // whatever the document's own order.
  for (const auto& [path, item] : path_items) {
    if (item->kind != json::Kind::Object) continue;
    for (const auto& [key, op] : r.members(*item)) {
      std::string method = text::to_upper(key);
      if (!is_operation_method(method)) continue;
      ops.push_back(read_operation(r, title, prefix, path, std::move(method), *op));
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
