#pragma once
// How many of a batch's idle body blocks the download engine keeps: no more
// than the bodies in flight could still fill, so a batch down to its last
// long transfer gives back what its peak took. Counts only: the engine's
// block pool maps and unmaps, so the rule is tested without a transfer.

#include <cstddef>

namespace tw::download {

class BlockBudget {
 public:
  // `per_body`: the most blocks one body holds at once.
  explicit BlockBudget(std::size_t per_body) : per_body_(per_body) {}

  // A body counts from its stream's making to its end.
  void attach() { ++bodies_; }
  void detach() {
    if (bodies_ > 0) --bodies_;
  }

  // The newest idle block taken; false (and nothing counted) when none is
  // idle: then one is made and counted by `take_new`.
  bool take_idle() {
    if (idle_ == 0) return false;
    --idle_;
    ++out_;
    return true;
  }
  void take_new() { ++out_; }
  // `n` blocks handed back; they are idle now, newest last.
  void give(std::size_t n) {
    out_ = n > out_ ? 0 : out_ - n;
    idle_ += n;
  }

  // How many of the oldest idle blocks go now; they are no longer counted.
  std::size_t trim() {
    const std::size_t room = bodies_ * per_body_;
    const std::size_t usable = room > out_ ? room - out_ : 0;
    if (idle_ <= usable) return 0;
    const std::size_t excess = idle_ - usable;
    idle_ = usable;
    return excess;
  }

  std::size_t idle() const { return idle_; }
  std::size_t out() const { return out_; }
  std::size_t bodies() const { return bodies_; }

 private:
  const std::size_t per_body_;
  std::size_t idle_ = 0;
  std::size_t out_ = 0;     // taken and not given back
  std::size_t bodies_ = 0;  // in flight
};

}  // namespace tw::download
