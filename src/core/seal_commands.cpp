#include "core/seal_commands.h"

#include "core/app.h"
#include "core/dispatcher.h"
#include "records/sealer.h"

namespace ombr {

namespace {

constexpr const char* kNoKey = "No key for stored secrets is available";

Result<std::string> seal_secrets(const json::Value& args, App& app) {
  auto texts = TRY(arg<std::vector<std::string>>(args, "texts", "seal_secrets"));
  if (!app.sealing_key) return fail(kNoKey);
  auto sealer = app.sealing_key->sealer();
  if (!sealer) return fail(std::string(kNoKey) + ": " + sealer.error());
  for (auto& t : texts)
    if (!t.empty()) t = (*sealer)->seal(t);
  return reply_string_list(texts);
}

Result<std::string> unseal_secrets(const json::Value& args, App& app) {
  auto texts = TRY(arg<std::vector<std::string>>(args, "texts", "unseal_secrets"));
  std::shared_ptr<const Sealer> sealer;
  for (auto& t : texts) {
    if (!Sealer::is_sealed(t)) continue;
    if (!sealer && app.sealing_key) {
      if (auto found = app.sealing_key->sealer()) sealer = *found;
    }
    std::optional<std::string> plain = sealer ? sealer->unseal(t) : std::nullopt;
    t = plain ? std::move(*plain) : std::string();
  }
  return reply_string_list(texts);
}

}  // namespace

void register_seal_commands(Dispatcher& d) {
  d.add("seal_secrets", CommandKind::Sync, seal_secrets);
  d.add("unseal_secrets", CommandKind::Sync, unseal_secrets);
}

}  // namespace ombr
