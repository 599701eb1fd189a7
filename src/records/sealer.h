#pragma once
// Sealing of stored secrets. The pretty form of a stored job writes each
// non-empty secret of an AuthConfig as a sealed text: "ombr-sealed:v1:" followed
// by base64 of a random nonce and the libsodium secretbox of the value, under a
// random per-user key. The key lives in the Secret Service when one answers, else
// in an owner-only key file in the data folder; there is no built-in key.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombr {

class Sealer {
 public:
  static constexpr std::string_view kPrefix = "ombr-sealed:v1:";
  using Key = std::array<unsigned char, 32>;

  explicit Sealer(const Key& key) : m_key(key) {}

  // The sealed text of a value (never fails once the key is there).
  std::string seal(std::string_view plain) const;
  // A sealed text back to its value; a plain text (no prefix) is returned as it is;
  // a sealed text that cannot be opened (another user's key) gives nullopt.
  std::optional<std::string> unseal(std::string_view text) const;
  static bool is_sealed(std::string_view text) { return text.starts_with(kPrefix); }

 private:
  Key m_key;
};

// Where the per-user key is kept when not in a key file (the Secret Service in
// the desktop shell). lookup gives nullopt when no key is stored yet.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual Result<std::optional<Sealer::Key>> lookup() = 0;
  virtual Status store(const Sealer::Key& key) = 0;
};

// The sealer of this user: a key file "secret.key" in data_dir when it exists;
// else the key store's key (made and stored there when missing); else a new key
// file (0600). `keystore` may be null.
Result<std::shared_ptr<const Sealer>> open_user_sealer(const std::string& data_dir,
                                                       KeyStore* keystore);

}  // namespace ombr
