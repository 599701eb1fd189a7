#pragma once
// One chat turn: the user's message joins the conversation, the turn's tools are
// assembled (pre-selection above 12 page tools, then OpenAPI operations, then MCP
// tools) and the agent loop runs with events for at most 10 steps.
#include <string>
#include <vector>

#include "records/types.h"
#include "util/result.h"

namespace ombr {

struct App;

// The pictures that could be read, as standard base64, in path order; files
// that cannot be read, and those over the image size limit, are skipped.
std::vector<std::string> encode_image_files(const std::vector<std::string>& paths);

// The model options of the turn, or none when no option key was given.
std::optional<ChatOptions> chat_options_of(const SendMessageArgs& args);

// Succeeds after a final answer or the step limit; fails with the loop's text.
Status send_message(const SendMessageArgs& args, App& app);

}  // namespace ombr
