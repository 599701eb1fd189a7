#include "tools/email.h"

#include "tools/builtin.h"
#include "util/base64.h"

namespace ombr {

namespace {

// A key counts only when it holds a JSON string.
std::string text_arg(const json::Value& args, std::string_view key) {
  const std::string* s = args.is_object() ? args.find_string(key) : nullptr;
  return s ? *s : std::string();
}

// Header values stay on one line: a CR or LF in a model's value would let it add
// header lines of its own (or end the header early).
std::string one_line(std::string s) {
  std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  return s;
}

}  // namespace

Result<std::string> build_email_message(const json::Value& args) {
  std::string to = one_line(text_arg(args, "to"));
  if (text_arg(args, "to").empty()) return fail(std::string(kEmailToRequired));
  std::string from = one_line(text_arg(args, "from"));
  std::string subject = one_line(text_arg(args, "subject"));
  std::string reply_to = one_line(text_arg(args, "reply_to_message_id"));
  std::string body = text_arg(args, "body");

  std::string m;
  if (!from.empty()) m += "From: " + from + "\r\n";
  m += "To: " + to + "\r\n";
  m += "Subject: " + subject + "\r\n";
  if (!reply_to.empty()) {
    m += "In-Reply-To: " + reply_to + "\r\n";
    m += "References: " + reply_to + "\r\n";
  }
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "\r\n";
  m += base64_standard(body);
  return m;
}

Result<std::string> encode_email(const json::Value& args) {
  return base64url_unpadded(TRY(build_email_message(args)));
}

std::string compose_email(const json::Value& args, const ToolContext&) {
  auto encoded = encode_email(args);
  return encoded ? std::move(*encoded) : std::move(encoded.error());
}

}  // namespace ombr
