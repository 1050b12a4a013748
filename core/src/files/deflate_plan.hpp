#pragma once
// The schedule of an archive whose entries are deflated on several threads
// and written in the order they were given: which entry a helper or the
// writer deflates next, how many deflated bytes may wait to be written, and
// what the writer does next. A state machine with no threads, locks or
// bytes of its own: `files::ZipWriter` holds one lock over it and keeps the
// pieces it counts.
//
// The writer never waits for work another thread could leave undone: the
// entry at the front no helper took it deflates itself, straight into the
// archive, and while a helper is behind on the front it deflates the next
// entry no one took, as far as the budget allows, so every thread deflates.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tw::files {

class DeflatePlan {
 public:
  struct Limits {
    std::size_t ahead = 16u << 20;  // deflated bytes waiting in all (the front's included)
    std::size_t head = 1u << 20;    // of those, the front entry's, which wait only for the disk
    std::size_t entries = 256;      // queued and not written
    std::size_t step = 512u << 10;  // the most one step of the writer's own deflating hands over
  };

  using Entry = std::uint64_t;  // numbered from 0 in the order given

  enum class Action {
    idle,           // nothing queued
    write,          // write the front's oldest waiting piece
    finish,         // the front is deflated and all of it written: close it
    deflate_front,  // deflate the front (the writer's own) straight into the archive
    deflate_other,  // deflate one step of `entry`, behind the front, into waiting pieces
    wait,           // a helper is behind on the front and no step fits: wait for it
  };
  struct Next {
    Action action = Action::idle;
    Entry entry = 0;
  };

  explicit DeflatePlan(Limits limits) : limits_(limits) {}
  DeflatePlan() : DeflatePlan(Limits{}) {}

  // One entry more, at the back.
  Entry add();
  bool empty() const noexcept { return slots_.empty(); }
  // The writer writes the front before it adds more.
  bool full() const noexcept { return slots_.size() >= limits_.entries; }
  Entry front() const noexcept { return first_; }

  // The entry a free helper takes: the first one no one took behind the
  // front (the front is the writer's unless a helper took it already).
  std::optional<Entry> claim_for_helper();
  // Whether a deflated piece that takes `bytes` of `entry` may wait now: the
  // front's while it holds nothing or stays within `head`, any other's while
  // all that waits stays within `ahead`.
  bool room_for(Entry entry, std::size_t bytes) const;
  void handed_over(Entry entry, std::size_t bytes);  // a piece of it waits
  void written(Entry entry, std::size_t bytes);      // the writer took that piece
  void deflated(Entry entry);                        // its deflater ended (done or failed)

  // What the writer does now; `take` makes it so (an entry it deflates
  // becomes its own).
  Next next() const;
  void take(const Next& next);
  // The front is in the archive; the next entry is the front.
  void finished();

  std::size_t waiting_bytes() const noexcept { return held_; }
  bool claimed(Entry entry) const { return slot(entry).by != By::none; }
  bool by_writer(Entry entry) const { return slot(entry).by == By::writer; }

 private:
  enum class By { none, helper, writer };
  struct Slot {
    By by = By::none;
    std::size_t pieces = 0;
    std::size_t bytes = 0;
    bool done = false;
  };
  Slot& slot(Entry e) { return slots_.at(static_cast<std::size_t>(e - first_)); }
  const Slot& slot(Entry e) const { return slots_.at(static_cast<std::size_t>(e - first_)); }
  std::optional<Entry> first_unclaimed_behind_front() const;

  Limits limits_;
  std::deque<Slot> slots_;
  Entry first_ = 0;
  std::size_t held_ = 0;
  std::optional<Entry> writers_;  // the entry behind the front the writer is deflating
};

}  // namespace tw::files
