// The key store against a real session bus of its own (dbus-run-session with a
// configuration that names the service folders): where the Secret Service can
// be started by the bus (gnome-keyring-daemon with its installed .service
// file), the key store starts it and keeps the key there; where nothing can
// start one, it fails at once and starts nothing. Each case runs this test
// binary again inside its bus, with a home of its own.
#include "platform/keystore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/peer_skip.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ombr::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstalledServices = "/usr/share/dbus-1/services";

bool secret_service_owned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

// What the case running inside the bus is asked to do, or "" in the outer run.
std::string inner_step() {
  const char* s = std::getenv("OMBR_KEYSTORE_STEP");
  return s ? s : "";
}

struct PrivateSession {
  test::TempDir dir;

  // A session bus whose services are those of `services_dir` only.
  explicit PrivateSession(const std::string& services_dir) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir="
        << dir.path() << "</listen><auth>EXTERNAL</auth><servicedir>" << services_dir
        << "</servicedir><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
  }

  // A login keyring without a password (stored unencrypted), so the keyring
  // daemon opens it without asking anyone.
  void add_open_login_keyring() {
    fs::create_directories(dir / "home/.local/share/keyrings");
    std::ofstream(dir / "home/.local/share/keyrings/login.keyring")
        << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after="
           "false\n";
    std::ofstream(dir / "home/.local/share/keyrings/default") << "login";
  }
  std::string keyring_text() {
    return test::read_bytes(dir / "home/.local/share/keyrings/login.keyring");
  }

  // Runs `test_name` of this binary inside a fresh bus; gives its output, and
  // whether it passed.
  bool run(const std::string& test_name, const std::string& step, std::string* out) {
    std::string home = dir / "home";
    std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME=" +
        test::shell_quote(home) + " XDG_DATA_HOME=" + test::shell_quote(home + "/.local/share") +
        " XDG_CONFIG_HOME=" + test::shell_quote(home + "/.config") +
        " XDG_CACHE_HOME=" + test::shell_quote(home + "/.cache") +
        " XDG_RUNTIME_DIR=" + test::shell_quote(dir / "run") + " OMBR_KEYSTORE_STEP=" + step +
        " timeout 60 dbus-run-session --config-file=" + test::shell_quote(dir / "bus.conf") +
        " -- /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=" + test_name + " 2>&1";
    auto r = test::run_command(command);
    *out = r.out;
    return r.status == 0 && r.out.find("[  PASSED  ] 1 test") != std::string::npos;
  }
};

bool have(const char* program) {
  return test::run_command(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0;
}

Sealer::Key test_key() {
  Sealer::Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  return key;
}

// The Secret Service is not running but the bus can start it: the key store
// starts it, finds no key at first, stores one, and finds it again in a later
// session (kept in the keyring on disk).
TEST(SecretKeyStore, StartsAnActivatableSecretServiceAndKeepsTheKeyThere) {
  SecretServiceKeyStore store;
  if (inner_step() == "first") {
    ASSERT_FALSE(secret_service_owned());
    auto found = store.lookup();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
    EXPECT_TRUE(secret_service_owned());  // started by the bus on our asking
    auto stored = store.store(test_key());
    ASSERT_TRUE(stored) << stored.error();
    return;
  }
  if (inner_step() == "again") {
    ASSERT_FALSE(secret_service_owned());
    auto found = store.lookup();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ(**found, test_key());
    return;
  }
  if (!have("dbus-run-session") || !have("gnome-keyring-daemon") ||
      !fs::exists(fs::path(kInstalledServices) / "org.freedesktop.secrets.service"))
    OMBR_SKIP_WITHOUT_PEER("needs dbus-run-session and gnome-keyring with its D-Bus service file");
  PrivateSession session(kInstalledServices);
  session.add_open_login_keyring();
  const std::string self = "SecretKeyStore.StartsAnActivatableSecretServiceAndKeepsTheKeyThere";
  std::string out;
  ASSERT_TRUE(session.run(self, "first", &out)) << out;
  EXPECT_NE(session.keyring_text().find("job-secrets"), std::string::npos)
      << session.keyring_text();
  ASSERT_TRUE(session.run(self, "again", &out)) << out;
}

// Nothing runs and nothing can be started: the key store says so at once, so
// that sealing falls back to the owner-only key file.
TEST(SecretKeyStore, WithoutASecretServiceFailsAtOnce) {
  if (inner_step() == "none") {
    SecretServiceKeyStore store;
    auto found = store.lookup();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "no Secret Service is running or can be started");
    EXPECT_FALSE(store.store(test_key()));
    EXPECT_FALSE(secret_service_owned());
    return;
  }
  if (!have("dbus-run-session")) OMBR_SKIP_WITHOUT_PEER("needs dbus-run-session");
  test::TempDir no_services;
  PrivateSession session(no_services.path());
  std::string out;
  EXPECT_TRUE(session.run("SecretKeyStore.WithoutASecretServiceFailsAtOnce", "none", &out)) << out;
}

}  // namespace
}  // namespace ombr::shell
