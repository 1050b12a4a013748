/*
 * Hands an event's JSON text to the page's sink, swallowing its exceptions unless `or_throw` is
 * set.
 */
#include "app/app_handle.hpp"

namespace tw::app {

void AppHandle::send(std::string_view event, std::string payload_json, bool or_throw) const {
  if (!events_) return;
  try {
    events_->emit(event, std::move(payload_json));
  } catch (...) {
    if (or_throw) throw;
  }
}

}  // namespace tw::app
