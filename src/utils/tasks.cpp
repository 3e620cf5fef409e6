/*
 * Keeps a raise-once flag and a count of running threads, each guarded by its own mutex and paired
 * with a condition variable that wakes the waiters. A stop signal and a task group do not know
 * each other: a task that is to end early must look at a signal itself. Starting a task raises the
 * count, its thread lowers it once the task has returned, and waiters sleep until it is zero.
 */
#include "utils/tasks.hpp"

#include <thread>

namespace zq {

void StopSignal::Raise() {
  {
    // Set under the lock: otherwise a waiter that has just read false and is about to sleep could
    // miss the notification.
    std::lock_guard guard(lock_);
    raised_ = true;
  }
  raised_cv_.notify_all();
}

bool StopSignal::Raised() const {
  std::lock_guard guard(lock_);
  return raised_;
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return raised_cv_.wait_for(guard, timeout, [this] { return raised_; });
}

void TaskGroup::Start(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    // Counted before the thread exists, so a Wait() right after Start() sees the task. A task that
    // starts another takes the count from 1 to 2 before its own end makes it 1, so it does not
    // touch 0 in between.
    ++running_;
  }
  std::thread([this, task = std::move(task)] {
    // The task must not throw: an exception that leaves a thread's function ends the program.
    task();
    std::lock_guard guard(lock_);
    --running_;
    // Notified with the lock held, so a waiter cannot see 0 and let the group be destroyed while
    // this call still uses done_.
    done_.notify_all();
  }).detach();
}

void TaskGroup::Wait() {
  std::unique_lock guard(lock_);
  done_.wait(guard, [this] { return running_ == 0; });
}

bool TaskGroup::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return done_.wait_for(guard, timeout, [this] { return running_ == 0; });
}

int TaskGroup::Running() const {
  std::lock_guard guard(lock_);
  return running_;
}

}  // namespace zq
