#pragma once
// The per-user sealing key in the Secret Service (libsecret). Used when a
// Secret Service runs on the session bus or the bus can start one (D-Bus
// activation, as a desktop session starts gnome-keyring-daemon from its
// .service file); the key store then asks the bus to start it. Every call gives
// up after a few seconds (a locked keyring may sit on a prompt). Where no
// Secret Service runs or can be started, the calls fail at once, so that
// sealing falls back to the owner-only key file.
#include "records/sealer.h"

namespace ombr::shell {

class SecretServiceKeyStore final : public KeyStore {
 public:
  Result<std::optional<Sealer::Key>> lookup() override;
  Status store(const Sealer::Key& key) override;
};

}  // namespace ombr::shell
