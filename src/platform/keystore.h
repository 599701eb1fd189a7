#pragma once
// The per-user sealing key in the Secret Service (libsecret). Used only when a
// Secret Service is already running on the session bus: the lookup never
// starts one, and every call gives up after a few seconds (a locked keyring
// may sit on a prompt), so that sealing falls back to the owner-only key file.
#include "records/sealer.h"

namespace ombr::shell {

class SecretServiceKeyStore final : public KeyStore {
 public:
  Result<std::optional<Sealer::Key>> lookup() override;
  Status store(const Sealer::Key& key) override;
};

}  // namespace ombr::shell
