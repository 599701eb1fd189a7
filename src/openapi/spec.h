#pragma once
// OpenAPI documents as tools: each operation of a document (JSON) becomes one
// OpenApiOperation with its tool name, description, method, path, inputs and the
// tool definition offered to the model; the short views the interface shows.
//
// An operation's `parameters` holds its inputs as a JSON array, in order, of
// objects {"description": text, "in": text, "name": text, "required": bool}:
// the operation's own parameters first ("in" as the document says, "query"
// when it says nothing), then the properties of its JSON request body ("in"
// "body"). Parameters declared for a whole path item are not read.
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "records/types.h"
#include "util/result.h"

namespace ombr {

inline constexpr std::string_view kNoPathsText = "No 'paths' in spec";

// The document's operations, paths and methods in ascending byte order. Fails
// only with "JSON parse error: {}" or "No 'paths' in spec".
Result<std::vector<OpenApiOperation>> parse_openapi_spec(std::string_view title,
                                                         std::string_view spec_json);

// A whole service from its settings (as pushed by the interface or frozen into a
// job): the document parsed with the title, the rest kept as given.
Result<RegisteredOpenApiSpec> build_registered_spec(std::string id, std::string title,
                                                    std::string base_url,
                                                    std::string_view spec_json, AuthConfig auth);

std::vector<OpenApiToolEntry> summarize_operations(const std::vector<OpenApiOperation>& ops);
OpenApiSpecSummary openapi_spec_summary(const RegisteredOpenApiSpec& spec);
std::vector<OpenApiSpecSummary> openapi_spec_summaries(
    const std::vector<RegisteredOpenApiSpec>& specs);

// get_spec_tools: a summary of every element whose "spec_json" is a non-empty
// text that parses; other elements are skipped without a word.
std::vector<OpenApiSpecSummary> get_spec_tools(const std::vector<json::Value>& specs);

}  // namespace ombr
