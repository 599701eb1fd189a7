#pragma once
// The model list of the Ollama server: GET {host}/api/tags, the names in reply order.
#include <string>
#include <vector>

#include "util/result.h"

namespace ombr {

// No time limit of its own; the status is not judged, the body decides.
Result<std::vector<std::string>> fetch_model_names(const std::string& host);

}  // namespace ombr
