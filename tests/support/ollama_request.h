#pragma once
// What an Ollama server makes of a /api/chat request body: the fields of its
// request type, decoded by the Go JSON rules that matter here (a type per field,
// unknown keys dropped without a word, keys matched regardless of letter case,
// null leaving a field unset, a `keep_alive` text read as a Go duration and a
// number as seconds). Tests compare what the core sends with what the server
// reads; the scripted model server refuses what the real one refuses, with the
// real one's words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "util/result.h"

namespace ombr::test {

struct OllamaChatRead {
  // The keys the server reads, with their values as they came (an object
  // whose members are those of the request type).
  json::Value request;
  // Where the decoder dropped a key, e.g. "messages[2].name", "options.foo".
  std::vector<std::string> dropped;
  bool streamed = true;  // "stream" absent, null or true
};

// Fails with the text of the server's status 400 reply, {"error": text}.
Result<OllamaChatRead> read_ollama_chat_request(std::string_view body);

// Go's time.ParseDuration: nanoseconds, or its error text (e.g. `time: missing
// unit in duration "-1"`).
Result<int64_t> parse_go_duration(std::string_view text);

}  // namespace ombr::test
