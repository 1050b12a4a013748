#pragma once
// Running a child below normal priority in a way the launcher can take back
// when the player asks for it. A raised nice value is never used for this:
// an unprivileged process cannot lower it again, so a game started hidden
// would stay slow after it was shown. The two schemes, in order:
//  - the idle policy (SCHED_IDLE), inherited from the thread that starts the
//    child; used only when that thread has just proved it may leave the
//    policy again (CAP_SYS_NICE, or an RLIMIT_NICE that allows nice 0);
//  - otherwise a session of the child's own, so it gets an autogroup of its
//    own whose nice value its owner may move anywhere from 0 to 19 (only
//    where the kernel has autogroups switched on).
// Where neither works the child runs at normal priority.

#include <optional>

namespace tw::platform {

// Moves the calling thread into the idle policy when it can come back from
// it (it tries once); false, and the thread left at the idle policy or not,
// when it cannot. A thread for which this failed must not start children.
bool enter_idle_policy_undoably() noexcept;

// Whether the kernel schedules by autogroup (/proc/sys/kernel/sched_autogroup_enabled).
bool autogroups_enabled() noexcept;

// The nice value of the autogroup of `pid`; none when it cannot be read.
std::optional<int> autogroup_nice(int pid) noexcept;
// Sets it (0 to 19 needs no privilege); the kernel allows one change every
// 100 ms to unprivileged callers, so a refused write is retried a few times.
bool set_autogroup_nice(int pid, int nice) noexcept;

// Undoes both schemes for the process `pid`: every thread at the idle
// policy goes to the normal one (threads are looked at again until none is
// left, since a thread may start another meanwhile), and the autogroup of a
// process that leads its own session gets nice 0. False when something that
// was lowered stays lowered.
bool restore_normal_priority(int pid) noexcept;

}  // namespace tw::platform
