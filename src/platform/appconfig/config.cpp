/*
 * Assembles the application context from compile-time constants and the asset table, and rejects a
 * table that lacks the icon or a window's page. The context borrows the table and its icon pixels,
 * so the table must outlive it. The big-stack variant runs the same builder on a short-lived
 * thread.
 */
#include "platform/appconfig/config.h"

#include <pthread.h>

#include <cstring>

namespace ombr::shell {

Result<AppContext> generate_app_context(const assets::Table& table) {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.identifier = kIdentifier;
  ctx.version = kVersion;
  ctx.windows.push_back(WindowConfig{});
  ctx.assets = &table;
  if (!table.icon_rgba || table.icon_width <= 0 || table.icon_height <= 0)
    return fail("the default window icon is missing");
  ctx.icon = {table.icon_rgba, table.icon_width, table.icon_height};
  for (const auto& w : ctx.windows)
    if (!assets::find(table, "/" + w.page)) return fail("the interface has no page /" + w.page);
  return ctx;
}

namespace {
struct ThreadJob {
  const assets::Table* table;
  Result<AppContext> result = fail("not run");
};
}  // namespace

Result<AppContext> generate_app_context_on_big_stack(const assets::Table& table) {
  ThreadJob job{&table};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<ThreadJob*>(p);
        pthread_setname_np(pthread_self(), "app-context");
        j->result = generate_app_context(*j->table);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // The error number is the return value of pthread_create, not errno.
  if (rc != 0)
    return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes into a job on this stack frame, so the join must come before the result is
  // read or the frame ends.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

std::string page_url(const WindowConfig& w) {
  return std::string(kOrigin) + "/" + w.page;
}

bool is_app_url(std::string_view url) {
  return url.starts_with(kOrigin) && url.size() > kOrigin.size() && url[kOrigin.size()] == '/';
}

}  // namespace ombr::shell
