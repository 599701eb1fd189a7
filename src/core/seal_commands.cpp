#include "core/seal_commands.h"

#include <algorithm>

#include "core/app.h"
#include "core/dispatcher.h"
#include "records/sealer.h"

namespace ombr {

namespace {

constexpr const char* kNoKey = "No key for stored secrets is available";

Result<std::string> seal_secrets(const json::Value& args, App& app) {
  auto texts = TRY(arg<std::vector<std::string>>(args, "texts", "seal_secrets"));
  // A sealed text (one that could not be opened when it was read) goes back as
  // it is: no key is needed for it, and nothing of it is lost.
  bool any_plain = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return !t.empty() && !Sealer::is_sealed(t);
  });
  if (!any_plain) return reply_string_list(texts);
  if (!app.sealing_key) return fail(kNoKey);
  auto sealer = app.sealing_key->sealer();
  if (!sealer) return fail(std::string(kNoKey) + ": " + sealer.error());
  for (auto& t : texts)
    if (!t.empty() && !Sealer::is_sealed(t)) t = (*sealer)->seal(t);
  return reply_string_list(texts);
}

Result<std::string> unseal_secrets(const json::Value& args, App& app) {
  auto texts = TRY(arg<std::vector<std::string>>(args, "texts", "unseal_secrets"));
  std::shared_ptr<const Sealer> sealer;
  bool asked = false;
  for (auto& t : texts) {
    if (!Sealer::is_sealed(t)) continue;
    if (!asked && app.sealing_key) {
      asked = true;
      if (auto found = app.sealing_key->sealer()) sealer = *found;
    }
    // One that cannot be opened now stays sealed: the page keeps it and writes
    // it back unchanged, and it opens once the key can be had again.
    if (std::optional<std::string> plain = sealer ? sealer->unseal(t) : std::nullopt)
      t = std::move(*plain);
  }
  return reply_string_list(texts);
}

}  // namespace

void register_seal_commands(Dispatcher& d) {
  d.add("seal_secrets", CommandKind::Sync, seal_secrets);
  d.add("unseal_secrets", CommandKind::Sync, unseal_secrets);
}

}  // namespace ombr
