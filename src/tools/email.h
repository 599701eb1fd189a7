#pragma once
// compose_email: builds a plain-text Internet message from the model's fields and
// gives it base64url-encoded without padding, the form mail-sending services take
// as a raw message. Nothing is sent here; the dispatch keeps the message for the
// next send operation and tells the model only that it is ready.
#include <string>
#include <string_view>

#include "json/value.h"
#include "util/result.h"

namespace ombr {

struct ToolContext;

inline constexpr std::string_view kEmailToRequired = "Error: 'to' is required";
inline constexpr std::string_view kEmailComposedText =
    "Email composed and ready to send. Call the email send tool now to deliver it \xE2\x80\x94 the "
    "encoded message will be supplied automatically.";

// The message text (header lines ending "\r\n", a blank line, the body in base64);
// fails with kEmailToRequired when "to" is missing or empty.
Result<std::string> build_email_message(const json::Value& args);
// The message base64url-encoded without padding, or the failure above.
Result<std::string> encode_email(const json::Value& args);
// The built-in tool: encode_email's message or its failure text.
std::string compose_email(const json::Value& args, const ToolContext& ctx);

}  // namespace ombr
