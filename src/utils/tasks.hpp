#pragma once
// Background tasks and the one-shot stop signals that end them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zq {

// A signal that, once raised, stays raised. Raising never waits; raising twice does nothing.
class StopSignal {
 public:
  void Raise();
  bool Raised() const;
  // Waits until the signal is raised or `timeout` has passed; answers whether it is raised.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable raised_cv_;
  bool raised_ = false;
};

// Detached background tasks that can be waited for as a group (at shutdown and in tests).
class TaskGroup {
 public:
  void Start(std::function<void()> task);
  // Waits until every task started so far, and every task those start, has ended.
  void Wait();
  // The same for at most `timeout`; answers whether they have all ended.
  bool WaitFor(std::chrono::milliseconds timeout);
  int Running() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable done_;
  int running_ = 0;
};

}  // namespace zq
