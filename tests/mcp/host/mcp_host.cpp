// A minimal app process for the tests that end the app: starts the core on the
// data folder argv[1], connects the server given as AddMCPServerArgs JSON in
// argv[2], prints "PID <pid>" for each live server process, then waits for a
// line on stdin (or its end) and returns from main as the app does on quit.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/core.h"
#include "mcp/client.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ombr::CoreOptions options;
  options.data_dir = argv[1];
  ombr::Core core(std::move(options));
  std::string reply = "none";
  auto args = ombr::json::parse(std::string(R"({"args":)") + argv[2] + "}");
  if (!args) return 2;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  core.dispatcher().invoke("add_mcp_server", *args, [&](ombr::Result<std::string> r) {
    std::lock_guard lock(m);
    reply = r ? *r : r.error();
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  std::cout << "REPLY " << reply << "\n";
  {
    std::lock_guard lock(core.state().mcp_clients_mutex);
    for (auto& [id, client] : core.state().mcp_clients)
      if (auto* t = client->stdio()) std::cout << "PID " << t->child->pid() << "\n";
  }
  std::cout << "READY" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
