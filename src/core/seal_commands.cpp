#include "core/seal_commands.h"

#include "core/dispatcher.h"
#include "records/sealer.h"

namespace ombr {

namespace {

constexpr const char* kNoKey = "No key for stored secrets is available";

Result<std::string> seal_secrets(const json::Value& args, App& app) {
  auto texts = TRY(arg<std::vector<std::string>>(args, "texts", "seal_secrets"));
  if (!app.sealer) return fail(kNoKey);
  for (auto& t : texts)
    if (!t.empty()) t = app.sealer->seal(t);
  return reply_string_list(texts);
}

Result<std::string> unseal_secrets(const json::Value& args, App& app) {
  auto texts = TRY(arg<std::vector<std::string>>(args, "texts", "unseal_secrets"));
  for (auto& t : texts) {
    if (!Sealer::is_sealed(t)) continue;
    std::optional<std::string> plain = app.sealer ? app.sealer->unseal(t) : std::nullopt;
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
