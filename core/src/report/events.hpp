#pragma once
// How core reports to whoever runs it: pushed events with a JSON payload.
// Core never talks to the page itself; the application passes a sink in.

#include <string>
#include <string_view>

namespace tw::report {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the finished JSON text of the event's payload.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// A sink that drops everything, for callers with no listener.
EventSink& null_sink();

}  // namespace tw::report
