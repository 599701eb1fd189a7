/*
 * Encrypts secrets into prefixed base64 text and back, and obtains the key this depends on.
 * SealingKey::sealer() takes the mutex, returns the cached Sealer if there is one, and otherwise
 * runs find(), which tries the key file, then the key store, and ends in a new key or an error.
 * libsodium must be initialised first, so find(), seal() and unseal() go through sodium_ready().
 * The Sealer is handed out as a shared const object, so callers use it without the lock.
 */
#include "records/sealer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "util/fs.h"

namespace ombr {
namespace {

bool sodium_ready() {
  // sodium_init gives 0 on the first start, 1 when already started and -1 on failure, hence >= 0.
  // The static runs it once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::string Sealer::seal(std::string_view plain) const {
  sodium_ready();
  // Layout: nonce (24 bytes), then MAC (16) and ciphertext. Five plain bytes give a 45-byte box
  // and 60 base64 characters. The nonce travels with the box because unseal needs the same one.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                        m_key.data());
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), out, box.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the closing NUL, which must not end up in the stored text.
  b64.resize(std::strlen(b64.c_str()));
  return std::string(kPrefix) + b64;
}

std::optional<std::string> Sealer::unseal(std::string_view text) const {
  if (!is_sealed(text)) return std::string(text);
  sodium_ready();
  text.remove_prefix(kPrefix.size());
  std::string box(text.size(), '\0');
  size_t len = 0;
  // Decoded bytes are fewer than the base64 characters, so text.size() is room enough. With no end
  // pointer given, trailing characters that are not base64 make the call fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Keeps the two unsigned subtractions below from wrapping. A length of exactly 40 is an empty
  // value.
  if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(box.data());
  size_t clen = len - crypto_secretbox_NONCEBYTES;
  std::string plain(clen - crypto_secretbox_MACBYTES, '\0');
  // The MAC is checked before anything is decrypted, so a wrong key and altered bytes both end in
  // nullopt.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 in + crypto_secretbox_NONCEBYTES, clen, in, m_key.data()) != 0)
    return std::nullopt;
  return plain;
}

SealingKey::SealingKey(std::string data_dir, KeyStore* keystore,
                       std::function<bool()> anything_sealed)
    : m_dir(std::move(data_dir)),
      m_store(keystore),
      m_anything_sealed(std::move(anything_sealed)) {}

std::shared_ptr<const Sealer> SealingKey::known() const {
  std::lock_guard lock(m_mutex);
  return m_sealer;
}

Result<std::shared_ptr<const Sealer>> SealingKey::sealer() {
  // Held through find(), so two threads cannot each make a key. An error is not cached.
  std::lock_guard lock(m_mutex);
  if (m_sealer) return m_sealer;
  auto found = TRY(find());
  m_sealer = found;
  return found;
}

Result<std::shared_ptr<const Sealer>> SealingKey::find() {
  if (!sodium_ready()) return fail("the cryptography library could not start");
  const std::string path = m_dir + "/" + kKeyFile;
  const std::string note = m_dir + "/" + kKeyInStoreFile;

  // A key file, once made, stays the key: secrets sealed under it must stay readable.
  struct stat st {};
  // An lstat error other than ENOENT counts as a file being there: the read then reports it,
  // instead of a new key being made beside an old one.
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail("the sealing key file cannot be read: " + bytes.error());
    if (bytes->size() == Sealer::Key{}.size()) {
      Sealer::Key key{};
      std::memcpy(key.data(), bytes->data(), key.size());
      sodium_memzero(bytes->data(), bytes->size());
      return std::make_shared<const Sealer>(key);
    }
    // A damaged key opens nothing; keep it aside (never over an earlier one).
    ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (path + ".damaged").c_str(), RENAME_NOREPLACE);
  }

  const bool noted_in_store = ::lstat(note.c_str(), &st) == 0;
  if (m_store) {
    auto looked = m_store->lookup();
    if (looked && *looked) {
      // A key found without its note gets one now, so that a later start without the store refuses
      // to make another.
      if (!noted_in_store) (void)write_file_atomic(note, "kept in the key store\n");
      return std::make_shared<const Sealer>(**looked);
    }
    if (looked) {
      // The store answered that it holds none: a new key cannot hide an old one.
      Sealer::Key key{};
      randombytes_buf(key.data(), key.size());
      if (m_store->store(key)) {
        (void)write_file_atomic(note, "kept in the key store\n");
        return std::make_shared<const Sealer>(key);
      }
      // The store refused the key, so it is dropped and the file gets a fresh one.
      return make_key_file();
    }
    if (noted_in_store || (m_anything_sealed && m_anything_sealed()))
      return fail("the key store did not answer: " + looked.error());
    return make_key_file();
  }
  if (noted_in_store)
    return fail(
        "the sealing key is kept in the desktop's key store, which this process cannot reach");
  if (m_anything_sealed && m_anything_sealed())
    return fail("secrets are stored in the data folder, but their key is missing");
  return make_key_file();
}

Result<std::shared_ptr<const Sealer>> SealingKey::make_key_file() {
  const std::string path = m_dir + "/" + kKeyFile;
  Sealer::Key key{};
  randombytes_buf(key.data(), key.size());
  std::error_code ec;
  std::filesystem::create_directories(m_dir, ec);
  // O_EXCL makes this fail if a file is already there, such as a key another process has just
  // made.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("the sealing key file cannot be made: " + os_error_text(errno));
  bool ok =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  // Saved at once, since close and unlink may change errno.
  int e = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return fail("the sealing key file cannot be made: " + os_error_text(e));
  }
  return std::make_shared<const Sealer>(key);
}

}  // namespace ombr
