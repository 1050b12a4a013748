#pragma once
// What commands and jobs reach of the running application besides its state:
// the event emitter towards the page, the shared runtime and the resource
// folder. The window layer fills it in; tests build one with a recording sink.

#include <filesystem>
#include <functional>

#include "async/runtime.hpp"
#include "report/events.hpp"

namespace tw::lib {

struct AppHandle {
  report::EventSink* events = nullptr;
  async::Runtime* runtime = nullptr;
  // The folder that holds the application's resources; throws tw::Error
  // when it cannot be resolved.
  std::function<std::filesystem::path()> resource_dir;

  void emit(std::string_view event, std::string payload_json) const;
};

}  // namespace tw::lib
