/*
 * Collects calls to page functions from several threads and hands them to the window's engine in
 * batches. A call is queued under the lock, and the first one after a drain also posts the next
 * drain; later ones join the queue that drain will take. The engine pointer, the queue and the
 * posted flag change together under one mutex, while posting and calling the page happen outside
 * it.
 */
#include "utils/view_call.hpp"

#include "utils/log.hpp"

namespace zq {

void PageCalls::SetMainWindow(Engine* engine) {
  std::lock_guard guard(lock_);
  engine_ = engine;
  pending_.clear();
  // A drain posted to the former engine will not run; with the flag left true, ViewCallValues
  // would keep queueing and post no drain to the new one.
  drain_posted_ = false;
}

Engine* PageCalls::MainWindow() {
  std::lock_guard guard(lock_);
  return engine_;
}

void PageCalls::ViewCallValues(std::string_view name, std::vector<Value> args) {
  Engine* engine = nullptr;
  {
    std::lock_guard guard(lock_);
    if (engine_ == nullptr) {
      PrintDiagnostic("SciterCall failed with function: " + std::string(name));
      return;
    }
    pending_.push_back({std::string(name), std::move(args)});
    if (drain_posted_) return;
    drain_posted_ = true;
    engine = engine_;
  }
  // The closure holds a bare `this`, so this object must outlive a posted drain.
  engine->Post([this] { Drain(); });
}

void PageCalls::Drain() {
  std::deque<PendingCall> calls;
  Engine* engine = nullptr;
  {
    std::lock_guard guard(lock_);
    calls.swap(pending_);
    // Cleared in the same locked step as the swap: a call queued just after it finds the flag
    // false and posts its own drain. The swapped-out calls run without the lock, so a ViewCall
    // made meanwhile can take it.
    drain_posted_ = false;
    engine = engine_;
  }
  if (engine == nullptr) return;
  for (auto& call : calls) {
    // The callback keeps its own copy of the name, as `calls` is gone once Drain returns.
    engine->CallPage(call.name, std::move(call.args), [name = call.name](bool ok) {
      if (!ok) PrintDiagnostic("SciterCall failed with function: " + name);
    });
  }
}

Value PageCalls::ErrorMsg(std::string_view message) {
  ViewCall("errorBox", message);
  return Undefined{};
}

}  // namespace zq
