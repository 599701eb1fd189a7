// The page's file dialogs in the real window: each kind (a folder, several
// files, a file to save and one to open) is asked for from the page, found on
// screen by its title, checked for its mode, answered as a user would, and
// what the page made of the answer is checked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.h"
#include "json/value.h"

namespace ombr::shell::test {
namespace {

// The file chooser on screen with this title, or null.
GtkFileChooser* chooser_titled(const std::string& title) {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* i = all; i && !found; i = i->next) {
    GtkWindow* w = GTK_WINDOW(i->data);
    const char* t = gtk_window_get_title(w);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) && t && title == t)
      found = GTK_FILE_CHOOSER(w);
  }
  g_list_free(all);
  return found;
}

// Waits for the chooser titled `title` and checks its mode; null when it never came.
GtkFileChooser* wait_for_chooser(const std::string& title, GtkFileChooserAction action,
                                 bool multiple = false) {
  GtkFileChooser* c = nullptr;
  pump_until([&] { return (c = chooser_titled(title)) != nullptr; });
  EXPECT_NE(c, nullptr) << "no chooser titled " << title;
  if (!c) return nullptr;
  EXPECT_EQ(gtk_file_chooser_get_action(c), action) << title;
  EXPECT_EQ(bool(gtk_file_chooser_get_select_multiple(c)), multiple) << title;
  return c;
}

std::vector<std::string> filter_names(GtkFileChooser* c) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(c);
  for (GSList* i = filters; i; i = i->next)
    names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(i->data)));
  g_slist_free(filters);
  return names;
}

std::vector<std::string> chosen(GtkFileChooser* c) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(c);
  for (GSList* i = names; i; i = i->next) out.emplace_back(static_cast<const char*>(i->data));
  g_slist_free_full(names, g_free);
  return out;
}

// The chooser's list of files (its only tree view).
GtkTreeView* file_list(GtkWidget* w) {
  if (GTK_IS_TREE_VIEW(w)) return GTK_TREE_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* i = children; i && !found; i = i->next) found = file_list(GTK_WIDGET(i->data));
  g_list_free(children);
  return found;
}

// Selects a path once the chooser has gone into its folder and listed it, then
// presses the accept button.
void choose(GtkFileChooser* c, const std::string& path, bool accept = true) {
  gtk_file_chooser_select_filename(c, path.c_str());
  ASSERT_TRUE(pump_until([&] { return chosen(c) == std::vector{path}; }))
      << "the chooser never selected it: " << testing::PrintToString(chosen(c));
  if (accept) gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
}

// Clicks the first element of `selector` whose text contains `text`.
std::string click(WebKitWebView* v, const std::string& selector, const std::string& text = "") {
  return js(
      v, "const e = [...document.querySelectorAll(" + json::write_compact(json::Value(selector)) +
             ")].find((x) => x.textContent.includes(" + json::write_compact(json::Value(text)) +
             ")); if (!e) return 'missing'; e.click(); return 'clicked';");
}

bool page_shows(WebKitWebView* v, const std::string& selector, const std::string& text) {
  return pump_until([&] {
    return js(v, "return [...document.querySelectorAll(" +
                     json::write_compact(json::Value(selector)) +
                     ")].some((x) => x.textContent.includes(" +
                     json::write_compact(json::Value(text)) + "))") == "true";
  });
}

// Opens the admin panel on a tab (clicked again until it shows: the panel
// starts on its first tab once it has opened).
void open_admin_tab(WebKitWebView* v, const std::string& tab) {
  ASSERT_EQ(click(v, "button[title=\"Admin\"]"), "\"clicked\"");
  ASSERT_TRUE(pump_until([&] {
    click(v, ".admin-tab-button", tab);
    return js(v, "return document.querySelector('.admin-tab-button.current')?.textContent ?? ''")
               .find(tab) != std::string::npos;
  }));
}

class ShellDialogs : public testing::Test {
 protected:
  void SetUp() override {
    // The GTK chooser of this process, not a desktop portal's.
    unsetenv("GTK_USE_PORTAL");
  }
};

TEST_F(ShellDialogs, AddFolderChoosesAFolder) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  std::filesystem::path dir = h.home / "Projects";
  std::filesystem::create_directories(dir);

  open_admin_tab(v, "Sandbox");
  ASSERT_EQ(click(v, ".admin-dialog button", "+ Add Folder"), "\"clicked\"");
  GtkFileChooser* c =
      wait_for_chooser("Select a folder to allow", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  ASSERT_NE(c, nullptr);
  choose(c, dir.string());
  EXPECT_TRUE(page_shows(v, ".admin-dialog .admin-entry-row", dir.string()));
}

TEST_F(ShellDialogs, AttachChoosesSeveralFiles) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  std::filesystem::path dir = h.home / "attach";
  std::filesystem::create_directories(dir);
  std::filesystem::path a = dir / "notes.txt", b = dir / "report.pdf";
  std::ofstream(a) << "n";
  std::ofstream(b) << "%PDF-1.4";

  ASSERT_EQ(click(v, "button[title=\"Attach files\"]"), "\"clicked\"");
  GtkFileChooser* c = wait_for_chooser("Attach files", GTK_FILE_CHOOSER_ACTION_OPEN, true);
  ASSERT_NE(c, nullptr);
  // Into their folder, then every file of it selected (Ctrl+A in the list).
  choose(c, a.string(), false);
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(file_list(GTK_WIDGET(c))));
  ASSERT_TRUE(pump_until([&] { return chosen(c) == std::vector{a.string(), b.string()}; }));
  gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] {
    return js(v, "return [...document.querySelectorAll('.attachment')].map((e) => e.title)") ==
           json::write_compact(
               json::Value(json::Array{json::Value(a.string()), json::Value(b.string())}));
  }));
}

// A profile written through the save dialog and read back through the open
// dialog: titles, proposed name and JSON filter as the page asks for them.
TEST_F(ShellDialogs, ExportSavesAndImportOpensAProfile) {
  NEED_DISPLAY();
  Harness h;
  WebKitWebView* v = h.shell->web_view();
  auto settings = json::parse(R"({"profiles":[{"id":"w1","name":"Work","systemPrompt":"Be brief.",
    "model":"","enabledTools":{},"enabledMcpServerIds":[],"enabledOpenapiSpecIds":[],"maxTools":30}]})");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(h.load_settings(*settings, "return !!document.querySelector('.profile-select')"));
  std::filesystem::path out = h.home / "exports";
  std::filesystem::create_directories(out);

  open_admin_tab(v, "Profiles");
  ASSERT_EQ(click(v, ".admin-dialog button", "Export"), "\"clicked\"");
  GtkFileChooser* save = wait_for_chooser("Export Profile", GTK_FILE_CHOOSER_ACTION_SAVE);
  ASSERT_NE(save, nullptr);
  char* name = gtk_file_chooser_get_current_name(save);
  EXPECT_STREQ(name, "work.json");
  g_free(name);
  EXPECT_EQ(filter_names(save), std::vector<std::string>{"JSON"});
  gtk_file_chooser_set_current_folder(save, out.c_str());
  ASSERT_TRUE(
      pump_until([&] { return chosen(save) == std::vector{(out / "work.json").string()}; }));
  gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_ACCEPT);
  std::filesystem::path file = out / "work.json";
  ASSERT_TRUE(pump_until([&] {
    std::error_code ec;
    return std::filesystem::file_size(file, ec) > 0 && !ec;
  }));
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  auto exported = json::parse(text.str());
  ASSERT_TRUE(exported);
  EXPECT_EQ(*exported->find("profile")->find_string("name"), "Work");

  ASSERT_EQ(click(v, ".admin-dialog button", "Import Profile"), "\"clicked\"");
  GtkFileChooser* open = wait_for_chooser("Import Profile", GTK_FILE_CHOOSER_ACTION_OPEN);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(filter_names(open), std::vector<std::string>{"JSON"});
  choose(open, file.string());
  EXPECT_TRUE(page_shows(v, ".admin-dialog .profile-item", "Work (imported)"));
}

}  // namespace
}  // namespace ombr::shell::test
