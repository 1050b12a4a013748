/*
 * Hands out one shared sink, built on first use, whose emit does nothing.
 */
#include "report/events.hpp"

namespace tw::report {
namespace {
class NullSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};
}  // namespace

EventSink& null_sink() {
  static NullSink sink;
  return sink;
}
}  // namespace tw::report
