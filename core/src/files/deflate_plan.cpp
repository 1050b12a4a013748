/*
 * Keeps one slot for each queued entry and chooses the writer's next step from counters alone.
 * Bytes counted in by handed_over leave through written, and next only reads, so take has to
 * record its choice. An Entry less first_ is its slot's position, so finished shifts every
 * position by one while the numbers stay.
 */
#include "files/deflate_plan.hpp"

namespace tw::files {

DeflatePlan::Entry DeflatePlan::add() {
  slots_.emplace_back();
  return first_ + slots_.size() - 1;
}

std::optional<DeflatePlan::Entry> DeflatePlan::first_unclaimed_behind_front() const {
  for (std::size_t i = 1; i < slots_.size(); ++i)
    if (slots_[i].by == By::none) return first_ + i;
  return std::nullopt;
}

std::optional<DeflatePlan::Entry> DeflatePlan::claim_for_helper() {
  const std::optional<Entry> e = first_unclaimed_behind_front();
  if (e) slot(*e).by = By::helper;
  return e;
}

// An empty front accepts a piece of any size, even above `head`, and is not held to `ahead`:
// otherwise later entries could fill the budget and block the one that must be written first.
bool DeflatePlan::room_for(Entry entry, std::size_t bytes) const {
  if (entry == first_) {
    const Slot& s = slot(entry);
    return s.bytes == 0 || s.bytes + bytes <= limits_.head;
  }
  return held_ + bytes <= limits_.ahead;
}

void DeflatePlan::handed_over(Entry entry, std::size_t bytes) {
  Slot& s = slot(entry);
  ++s.pieces;
  s.bytes += bytes;
  held_ += bytes;
}

void DeflatePlan::written(Entry entry, std::size_t bytes) {
  Slot& s = slot(entry);
  --s.pieces;
  s.bytes -= bytes;
  held_ -= bytes;
}

void DeflatePlan::deflated(Entry entry) {
  slot(entry).done = true;
  if (writers_ == entry) writers_.reset();
}

DeflatePlan::Next DeflatePlan::next() const {
  if (slots_.empty()) return {Action::idle, 0};
  const Slot& front = slots_.front();
  // Tested before `done`, since a deflated entry may still have pieces waiting.
  if (front.pieces > 0) return {Action::write, first_};
  if (front.done) return {Action::finish, first_};
  if (front.by != By::helper) return {Action::deflate_front, first_};
  // A helper has the front and nothing of it is ready: the writer's own
  // entry behind it goes on, or the first one no one took starts, while one
  // more step of it fits in the budget.
  const std::optional<Entry> other = writers_ ? writers_ : first_unclaimed_behind_front();
  if (other && held_ + limits_.step <= limits_.ahead) return {Action::deflate_other, *other};
  return {Action::wait, first_};
}

void DeflatePlan::take(const Next& next) {
  if (next.action != Action::deflate_front && next.action != Action::deflate_other) return;
  slot(next.entry).by = By::writer;
  // Cleared for the front, which may be the entry the writer began while it was still behind.
  writers_ = next.action == Action::deflate_other ? std::optional<Entry>(next.entry) : std::nullopt;
}

void DeflatePlan::finished() {
  held_ -= slots_.front().bytes;
  slots_.pop_front();
  ++first_;
}

}  // namespace tw::files
