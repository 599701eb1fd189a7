/*
 * Keeps the sealing key in the desktop's Secret Service, as base64 text under one fixed purpose.
 * Lookup and store follow the same path: first make sure the service can be reached over the
 * session bus, starting it if need be, then make one blocking libsecret call that a Deadline
 * cancels when it takes too long. Both block the calling thread: up to three bus calls and the
 * libsecret call have a limit of 5 seconds each. Lookup tells an absent key (an empty optional)
 * from a failure (an error text).
 */
#include "platform/keystore.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/appconfig/config.h"

namespace ombr::shell {

namespace {

// With SECRET_SCHEMA_NONE the schema's name is matched along with the attributes, so changing the
// name or the purpose makes a key stored earlier impossible to find.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.brindlewharf.plume.SealingKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

constexpr const char* kPurpose = "job-secrets";

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kNoService = "no Secret Service is running or can be started";

// One call to the bus itself; the reply, or null with the error's text.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* args,
                   const GVariantType* reply, int timeout_ms, std::string* error) {
  GError* err = nullptr;
  // The call consumes the floating `args`, and a reply of another type than `reply` counts as an
  // error. The caller must unref what is returned.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      reply, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &err);
  if (!r && error) *error = err ? err->message : "no reply";
  g_clear_error(&err);
  return r;
}

bool name_listed(GVariant* names) {
  GVariantIter* it = nullptr;
  const gchar* name = nullptr;
  bool found = false;
  // The iterator is ours to free, but "&s" only borrows each name from `names`, so leaving the
  // loop early leaks nothing.
  g_variant_get(names, "(as)", &it);
  while (!found && g_variant_iter_next(it, "&s", &name)) found = g_strcmp0(name, kServiceName) == 0;
  g_variant_iter_free(it);
  return found;
}

// Makes sure a Secret Service answers on the session bus: one that runs, or
// one the bus can start (its .service file installed), which is started here.
Status reach_secret_service(std::chrono::seconds limit) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return fail(kNoService);
  const int ms = static_cast<int>(std::chrono::milliseconds(limit).count());
  // Failure is the starting point; a failed ownership query is treated like an unowned name and
  // goes on to the activation check.
  Status result = fail(kNoService);
  if (GVariant* r = bus_call(bus, "NameHasOwner", g_variant_new("(s)", kServiceName),
                             G_VARIANT_TYPE("(b)"), ms, nullptr)) {
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    if (owned) result = {};
  }
  if (!result) {
    bool activatable = false;
    if (GVariant* r =
            bus_call(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), ms, nullptr)) {
      activatable = name_listed(r);
      g_variant_unref(r);
    }
    if (activatable) {
      std::string error;
      if (GVariant* r = bus_call(bus, "StartServiceByName", g_variant_new("(su)", kServiceName, 0u),
                                 G_VARIANT_TYPE("(u)"), ms, &error)) {
        // The reply's code is not read: the bus answers both for a service it started and for one
        // already running, and either will do.
        g_variant_unref(r);
        result = {};
      } else {
        result = fail("the Secret Service could not be started: " + error);
      }
    }
  }
  g_object_unref(bus);
  return result;
}

// Cancels `c` unless disarmed within the limit.
class Deadline {
 public:
  Deadline(GCancellable* c, std::chrono::seconds limit)
      : m_thread([this, c, limit] {
          std::unique_lock lock(m_mutex);
          // The predicate is tested before waiting and after each wakeup, so a call that finishes
          // before this thread gets going still disarms it, and a spurious wakeup doesn't cancel.
          if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) g_cancellable_cancel(c);
        }) {}
  // Once the join returns, the thread can no longer touch the cancellable. Callers therefore close
  // the Deadline's block before they unref it.
  ~Deadline() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  // Must stay the last member: the thread starts during construction and uses the mutex, condition
  // variable and flag at once.
  std::thread m_thread;
};

constexpr std::chrono::seconds kLimit{5};

}  // namespace

Result<std::optional<Sealer::Key>> SecretServiceKeyStore::lookup() {
  TRY_STATUS(reach_secret_service(kLimit));
  GCancellable* c = g_cancellable_new();
  GError* err = nullptr;
  gchar* text;
  {
    Deadline d(c, kLimit);
    text = secret_password_lookup_sync(schema(), c, &err, "purpose", kPurpose, nullptr);
  }
  g_object_unref(c);
  if (err) {
    std::string m = err->message;
    g_error_free(err);
    return fail(m);
  }
  // Null without an error means that no such item is stored.
  if (!text) return std::optional<Sealer::Key>();
  Sealer::Key key{};
  size_t len = 0;
  int rc = sodium_base642bin(key.data(), key.size(), text, strlen(text), nullptr, &len, nullptr,
                             sodium_base64_VARIANT_ORIGINAL);
  secret_password_free(text);
  // Text that is too long or not base64 fails in the decoder; a shorter key decodes well and is
  // caught by its length.
  if (rc != 0 || len != key.size()) return fail("the stored sealing key is damaged");
  return std::optional<Sealer::Key>(key);
}

Status SecretServiceKeyStore::store(const Sealer::Key& key) {
  TRY_STATUS(reach_secret_service(kLimit));
  // 32 key bytes make 44 base64 characters, plus the terminating zero. The 32 must match the size
  // of Sealer::Key.
  char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  GCancellable* c = g_cancellable_new();
  GError* err = nullptr;
  gboolean ok;
  {
    Deadline d(c, kLimit);
    std::string label = std::string(kProductName) + " sealing key";
    // An item with the same attributes is replaced, so storing again leaves one key. The label is
    // only for display.
    ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), b64, c,
                                    &err, "purpose", kPurpose, nullptr);
  }
  // Wiped before the result is examined, so that the failure path leaves no copy of the key's text
  // on the stack either.
  sodium_memzero(b64, sizeof b64);
  g_object_unref(c);
  if (!ok) {
    std::string m = err ? err->message : "cannot store the sealing key";
    g_clear_error(&err);
    return fail(m);
  }
  return {};
}

}  // namespace ombr::shell
