#include "records/sealer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/fs.h"

namespace ombr {
namespace {

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::string Sealer::seal(std::string_view plain) const {
  sodium_ready();
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                        m_key.data());
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), out, box.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return std::string(kPrefix) + b64;
}

std::optional<std::string> Sealer::unseal(std::string_view text) const {
  if (!is_sealed(text)) return std::string(text);
  sodium_ready();
  text.remove_prefix(kPrefix.size());
  std::string box(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(box.data());
  size_t clen = len - crypto_secretbox_NONCEBYTES;
  std::string plain(clen - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 in + crypto_secretbox_NONCEBYTES, clen, in, m_key.data()) != 0)
    return std::nullopt;
  return plain;
}

Result<std::shared_ptr<const Sealer>> open_user_sealer(const std::string& data_dir,
                                                       KeyStore* keystore) {
  if (!sodium_ready()) return fail("the cryptography library could not start");
  const std::string path = data_dir + "/secret.key";
  Sealer::Key key{};

  // A key file, once made, stays the key: secrets sealed under it must stay readable.
  if (auto bytes = read_file_bytes(path); bytes) {
    if (bytes->size() == key.size()) {
      std::memcpy(key.data(), bytes->data(), key.size());
      return std::make_shared<const Sealer>(key);
    }
    // A damaged key cannot open anything; keep it aside and start a new one.
    std::error_code ec;
    std::filesystem::rename(path, path + ".damaged", ec);
  }

  if (keystore) {
    if (auto found = keystore->lookup(); found && *found)
      return std::make_shared<const Sealer>(**found);
    randombytes_buf(key.data(), key.size());
    if (keystore->store(key)) return std::make_shared<const Sealer>(key);
  }

  randombytes_buf(key.data(), key.size());
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return fail(os_error_text(e));
  }
  return std::make_shared<const Sealer>(key);
}

}  // namespace ombr
