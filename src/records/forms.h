#pragma once
// The JSON forms of every record in records/types.h: compact and pretty writers,
// readers from text (errors end with " at line {} column {}") and from an already
// parsed JSON value. Readers accept the object form and the array form and give
// back the whole record or one error text.
//
// Supported T: every record of types.h, AuthConfig, JobSchedule, RunStatus, and for
// argument decoding std::string, bool, uint64_t, json::Value,
// std::vector<std::string>, std::vector<json::Value>, std::optional<std::string>.
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "records/types.h"
#include "util/result.h"

namespace ombr {

class Sealer;

namespace rec {

// Writes one value into a streaming writer (compact or pretty as the writer is).
template <class T>
void write(json::Writer& w, const T& value);

template <class T>
std::string to_compact(const T& value) {
  json::Writer w(json::Form::Compact);
  write(w, value);
  return w.take();
}

// The pretty form; `sealer` seals the secret keys of every AuthConfig.
template <class T>
std::string to_pretty(const T& value, const Sealer* sealer = nullptr) {
  json::Writer w(json::Form::Pretty, sealer);
  write(w, value);
  return w.take();
}

// The pretty form of a stored record; fails, with nothing written, when a secret
// would be lost because there is no sealer to seal it.
template <class T>
Result<std::string> to_stored(const T& value, const Sealer* sealer) {
  json::Writer w(json::Form::Pretty, sealer);
  write(w, value);
  if (w.unsealed_secret()) return fail("a secret cannot be stored without the sealing key");
  return w.take();
}

// Reader from text. `sealer` unseals sealed secrets (plain values are taken as they are).
template <class T>
Result<T> from_text(std::string_view text, const Sealer* sealer = nullptr);

// Reader from a parsed JSON value.
template <class T>
Result<T> from_value(const json::Value& value);

// A record written as a JSON value: an object with its keys sorted.
template <class T>
json::Value to_value(const T& value) {
  return json::parse(to_compact(value)).value();
}

}  // namespace rec
}  // namespace ombr
