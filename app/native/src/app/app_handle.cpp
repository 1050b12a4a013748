#include "app/app_handle.hpp"

namespace tw::app {

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (!events) return;
  try {
    events->emit(event, std::move(payload_json));
  } catch (...) {
    // A page that cannot be reached must not stop the sender.
  }
}

}  // namespace tw::app
