#pragma once
// Tool pre-selection: above 12 tools, one non-streamed request asks the model
// which tools the user's request needs. Never fails: every problem gives back
// the whole list.
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/types.h"

namespace ombr {

struct ToolSelectionRequest {
  std::string host;
  std::string model;
  std::string message;
  std::vector<ToolSchema> tools;
};

inline constexpr size_t kPreselectThreshold = 12;  // the largest count never filtered

// `limit` bounds the whole request, connecting to reading the body.
std::vector<ToolSchema> preselect_tools(const ToolSelectionRequest& req,
                                        std::chrono::milliseconds limit);

// The piece of the model's answer that should hold the JSON array.
std::string extract_json_array_text(std::string_view answer);

// Copies of the tools whose function name is in `names`, in list order.
std::vector<ToolSchema> keep_selected_tools(const std::vector<ToolSchema>& tools,
                                            const std::set<std::string, std::less<>>& names);

// The request body (head-only chat request, "stream": false).
std::string preselect_request_body(const ToolSelectionRequest& req);

}  // namespace ombr
