#include "app/install_services.hpp"

#include "async/runtime.hpp"
#include "java/download.hpp"

namespace tw::app {

version::InstallServices install_services(const App& state, const AppHandle& app) {
  version::InstallServices services;
  services.endpoints = state.endpoints;
  services.blocking = &app.runtime->blocking();
  services.java = java::java_source(app.runtime->blocking(), {.adoptium = state.endpoints.adoptium});
  if (state.web_client) services.client = *state.web_client;
  return services;
}

}  // namespace tw::app
