#include "platform/keystore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace ombr::shell {
namespace {

bool secret_service_owned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

// Where no Secret Service runs, the key store says so at once (it never starts
// one, which could sit on a keyring prompt), so sealing falls back to the
// owner-only key file.
TEST(SecretKeyStore, WithoutASecretServiceFailsAtOnce) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  if (secret_service_owned()) GTEST_SKIP() << "a Secret Service is running here";
  SecretServiceKeyStore store;
  auto found = store.lookup();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "no Secret Service is running");
  Sealer::Key key{};
  EXPECT_FALSE(store.store(key));
  EXPECT_FALSE(secret_service_owned());  // nothing was started on the way
}

}  // namespace
}  // namespace ombr::shell
