/*
 * Carries out page commands that read and write files, edit the allowed folders, set the model
 * host and clear the conversation. A handler that takes arguments decodes them before it touches a
 * file or the state, so a missing or mistyped one ends the command with nothing changed. Shared
 * state is reached through the locked fields of app.state, and register_file_commands ties the
 * handlers to their command names.
 */
#include "core/file_commands.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/dispatcher.h"
#include "util/fs.h"

namespace ombr {

namespace {

// Creates or truncates the file and writes the bytes; missing folders are not
// made. The user named this exact file, so it is written in place (its links
// and permissions stay as they are).
Status write_text_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop resumes at the offset reached: of 10
    // bytes with 4 taken, 6 remain from offset 4. The file was truncated on opening, so a failure
    // here leaves only the part written so far.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so success has to wait for it.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

Result<std::string> read_file_text(const json::Value& args, App&) {
  auto path = TRY(arg<std::string>(args, "path", "read_file_text"));
  auto text = TRY(read_file_bytes(path, kReadFileTextLimit));
  // The reply is JSON text, which must be valid UTF-8, so other bytes are refused.
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return reply_string(text);
}

Result<std::string> write_file_text(const json::Value& args, App&) {
  auto path = TRY(arg<std::string>(args, "path", "write_file_text"));
  auto content = TRY(arg<std::string>(args, "content", "write_file_text"));
  TRY_STATUS(write_text_file(path, content));
  return reply_null();
}

Result<std::string> read_image_data_url(const json::Value& args, App&) {
  auto path = TRY(arg<std::string>(args, "path", "read_image_data_url"));
  auto bytes = TRY(read_file_bytes(path, kImageFileLimit));
  return reply_string(data_url(image_mime_type(path), bytes));
}

Result<std::string> get_allowed_dirs(const json::Value&, App& app) {
  return reply_string_list(app.state.allowed_dirs.copy());
}

Result<std::string> add_allowed_dir(const json::Value& args, App& app) {
  auto path = TRY(arg<std::string>(args, "path", "add_allowed_dir"));
  // The lambda returns a copy made under the lock, so the reply shows this call's result even if
  // another thread changes the list next. Paths are compared as plain text: /a and /a/ are two
  // entries.
  auto list = app.state.allowed_dirs.with([&](std::vector<std::string>& dirs) {
    if (std::find(dirs.begin(), dirs.end(), path) == dirs.end()) dirs.push_back(path);
    return dirs;
  });
  // Kept outside with(): the mutex is not recursive, so reading the list again under it would
  // deadlock.
  save_allowed_dirs(app);
  return reply_string_list(list);
}

Result<std::string> remove_allowed_dir(const json::Value& args, App& app) {
  auto path = TRY(arg<std::string>(args, "path", "remove_allowed_dir"));
  auto list = app.state.allowed_dirs.with([&](std::vector<std::string>& dirs) {
    // Every equal entry goes; a path that is not in the list is no error.
    std::erase(dirs, path);
    return dirs;
  });
  save_allowed_dirs(app);
  return reply_string_list(list);
}

Result<std::string> set_allowed_dirs(const json::Value& args, App& app) {
  auto dirs = TRY(arg<std::vector<std::string>>(args, "dirs", "set_allowed_dirs"));
  // Held in memory only: pushed folders never reach allowed_dirs.json.
  app.state.allowed_dirs.set(std::move(dirs));
  return reply_null();
}

Result<std::string> set_ollama_host(const json::Value& args, App& app) {
  auto host = TRY(arg<std::string>(args, "host", "set_ollama_host"));
  app.state.ollama_host.set(std::move(host));
  return reply_null();
}

Result<std::string> reset_conversation(const json::Value&, App& app) {
  app.state.conversation.with([](std::vector<ChatMessage>& c) { c.clear(); });
  return reply_null();
}

}  // namespace

std::string image_mime_type(std::string_view path) {
  // The folder part is cut first so that a dot in it is not taken for an extension: /pics.d/photo
  // gives image/png, /a/b.old.JPG gives image/jpeg.
  std::string_view name = path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string ext;
  // A name whose only dot leads it (".png") has no extension.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0)
    ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  return "image/png";
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts the terminating NUL: 1 byte gives 4 characters, so a buffer of 5,
  // cut to 4 below.
  std::string b64(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  b64.resize(b64.size() - 1);  // the encoder's terminating NUL
  std::string out = "data:";
  out.append(mime).append(";base64,").append(b64);
  return out;
}

// Handlers repeat their names in argument errors, so a rename must change both places. The two
// Async commands may reply after invoke() has returned.
void register_file_commands(Dispatcher& d) {
  d.add("read_file_text", CommandKind::Sync, read_file_text);
  d.add("write_file_text", CommandKind::Sync, write_file_text);
  d.add("read_image_data_url", CommandKind::Sync, read_image_data_url);
  d.add("get_allowed_dirs", CommandKind::Sync, get_allowed_dirs);
  d.add("add_allowed_dir", CommandKind::Sync, add_allowed_dir);
  d.add("remove_allowed_dir", CommandKind::Sync, remove_allowed_dir);
  d.add("set_allowed_dirs", CommandKind::Sync, set_allowed_dirs);
  d.add("set_ollama_host", CommandKind::Async, set_ollama_host);
  d.add("reset_conversation", CommandKind::Async, reset_conversation);
}

}  // namespace ombr
