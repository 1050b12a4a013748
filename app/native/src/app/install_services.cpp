/*
 * Gathers the installer's dependencies from one command's context; the blocking pool is passed by
 * pointer, so the runtime must outlive the result.
 */
#include "app/install_services.hpp"

#include "async/runtime.hpp"
#include "java/download.hpp"

namespace tw::app {

version::InstallServices install_services(CommandContext ctx) {
  version::InstallServices services;
  services.endpoints = ctx.state.endpoints;
  services.blocking = &ctx.app.runtime->blocking();
  services.java = java::java_source(ctx.app.runtime->blocking(), {.adoptium = ctx.state.endpoints.adoptium});
  // With no web client set, `client` keeps its default.
  if (ctx.state.web_client) services.client = *ctx.state.web_client;
  return services;
}

}  // namespace tw::app
