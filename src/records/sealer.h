#pragma once
// Sealing of stored secrets. The pretty form of a stored job writes each
// non-empty secret (the secret keys of an AuthConfig, the environment values of
// an MCP server) as a sealed text: "ombr-sealed:v1:" followed by base64 of a
// random nonce and the libsodium secretbox of the value, under a random per-user
// key. The key lives in the Secret Service when one answers, else in an
// owner-only key file in the data folder; there is no built-in key.
//
// A key is never replaced while an old one may still exist: a new key makes
// every secret sealed under the old one unreadable for good.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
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
// the desktop shell). lookup: the key; nullopt when the store answered that it
// holds none; an error when it did not answer (not running, locked, timed out).
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual Result<std::optional<Sealer::Key>> lookup() = 0;
  virtual Status store(const Sealer::Key& key) = 0;
};

// The key files in the data folder: the key itself when no key store holds it,
// and a note that the key was put in the key store (so that a later start whose
// key store does not answer knows not to make another).
inline constexpr const char* kKeyFile = "secret.key";
inline constexpr const char* kKeyInStoreFile = "secret.key.in-keystore";

// The sealing key of one data folder, found when first needed and then kept.
//
// Found in this order: the key file; the key store. A new key is made only when
// none can exist: there is no key file, and the key store answered that it holds
// none (with no key store, or one that does not answer: nothing was ever put in
// a key store from this folder and nothing sealed is stored here). Otherwise
// sealer() fails with the reason, and the next call asks again.
class SealingKey {
 public:
  // `keystore` may be null. `anything_sealed` tells whether sealed values are
  // stored in the data folder (null: never).
  SealingKey(std::string data_dir, KeyStore* keystore,
             std::function<bool()> anything_sealed = nullptr);

  Result<std::shared_ptr<const Sealer>> sealer();
  // The sealer when the key was already found (asks nobody); else null.
  std::shared_ptr<const Sealer> known() const;

 private:
  Result<std::shared_ptr<const Sealer>> find();
  Result<std::shared_ptr<const Sealer>> make_key_file();

  std::string m_dir;
  KeyStore* m_store;
  std::function<bool()> m_anything_sealed;
  mutable std::mutex m_mutex;
  std::shared_ptr<const Sealer> m_sealer;
};

}  // namespace ombr
