// A minimal app process for the tests that end the app: the reaper of its
// descendants as the app is, it starts the core on the data folder argv[1],
// connects each server given as AddMCPServerArgs JSON in argv[2...], prints
// "PID <pid>" for each live server process, then reads lines from stdin:
// "REMOVE <id>" removes that server ("REMOVED" once done); the end of its input
// ends it as the app's quit does.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core.h"
#include "mcp/client.h"
#include "mcp/process.h"

namespace {

// Runs a command and waits for its reply.
std::string invoke(ombr::Core& core, const std::string& name, const ombr::json::Value& args) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string reply;
  core.dispatcher().invoke(name, args, [&](ombr::Result<std::string> r) {
    std::lock_guard lock(m);
    reply = r ? *r : r.error();
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (!ombr::become_child_subreaper()) return 2;
  ombr::CoreOptions options;
  options.data_dir = argv[1];
  ombr::Core core(std::move(options));
  for (int i = 2; i < argc; ++i) {
    auto args = ombr::json::parse(std::string(R"({"args":)") + argv[i] + "}");
    if (!args) return 2;
    std::cout << "REPLY " << invoke(core, "add_mcp_server", *args) << "\n";
  }
  core.state().mcp_clients.with([](ombr::McpClientMap& clients) {
    for (auto& [id, client] : clients)
      if (auto* t = client->stdio()) std::cout << "PID " << t->child->pid() << "\n";
  });
  std::cout << "READY" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("REMOVE ")) {
      ombr::json::Object args;
      args["id"] = line.substr(7);
      invoke(core, "remove_mcp_server", ombr::json::Value(std::move(args)));
      std::cout << "REMOVED" << std::endl;
    }
  }
  // The app's way out: the servers' trees end, then the process, at once.
  ombr::end_all_child_trees();
  std::cout.flush();
  _exit(0);
}
