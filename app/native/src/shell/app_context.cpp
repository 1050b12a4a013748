/*
 * Fills in a default context's version, product name and page pointer on a large-stack thread; the
 * page table must outlive the result.
 */
#include "shell/app_context.hpp"

#include "app/version.hpp"
#include "base/error.hpp"
#include "platform/thread.hpp"

namespace tw::shell {

AppContext build_context(const PageTable& page) {
  AppContext ctx;
  bool started = false;
  auto build = [&] {
    started = true;
    ctx.version = std::string(app::launcher_version);
    ctx.product_name = std::string(app::product_name);
    ctx.page = &page;
  };
  try {
    platform::run_on_thread_with_stack(8 * 1024 * 1024, build);
  } catch (Error& e) {
    // An error thrown once build has begun passes through unchanged.
    if (!started) e.add_context("unable to create thread with 8MiB stack");
    throw;
  }
  return ctx;
}

}  // namespace tw::shell
