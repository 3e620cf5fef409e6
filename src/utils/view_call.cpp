#include "utils/view_call.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include "utils/log.hpp"

namespace zq {

namespace {

struct PendingCall {
  std::string name;
  std::vector<Value> args;
};

// One queue for every thread: a call is appended under the lock and the queue is drained on
// the UI thread in FIFO order, so the calls of one task keep their order and no task waits for
// the page. At most one drain is posted at a time.
class PageCallQueue {
 public:
  void SetEngine(Engine* engine) {
    std::lock_guard guard(lock_);
    engine_ = engine;
    // Calls meant for a page that is gone are dropped, and so is the drain posted to it, which
    // will never run.
    pending_.clear();
    drain_posted_ = false;
  }
  Engine* engine() {
    std::lock_guard guard(lock_);
    return engine_;
  }

  void Push(PendingCall call) {
    Engine* engine = nullptr;
    {
      std::lock_guard guard(lock_);
      if (engine_ == nullptr) {
        PrintDiagnostic("SciterCall failed with function: " + call.name);
        return;
      }
      pending_.push_back(std::move(call));
      if (drain_posted_) return;
      drain_posted_ = true;
      engine = engine_;
    }
    engine->Post([this] { Drain(); });
  }

 private:
  void Drain() {
    std::deque<PendingCall> calls;
    Engine* engine = nullptr;
    {
      std::lock_guard guard(lock_);
      calls.swap(pending_);
      drain_posted_ = false;
      engine = engine_;
    }
    if (engine == nullptr) return;
    for (auto& call : calls) {
      engine->CallPage(call.name, std::move(call.args), [name = call.name](bool ok) {
        if (!ok) PrintDiagnostic("SciterCall failed with function: " + name);
      });
    }
  }

  std::mutex lock_;
  Engine* engine_ = nullptr;
  std::deque<PendingCall> pending_;
  bool drain_posted_ = false;
};

PageCallQueue& Queue() {
  static PageCallQueue queue;
  return queue;
}

}  // namespace

void SetMainWindow(Engine* engine) { Queue().SetEngine(engine); }

Engine* MainWindow() { return Queue().engine(); }

void ViewCallValues(std::string_view name, std::vector<Value> args) {
  Queue().Push({std::string(name), std::move(args)});
}

Value ErrorMsg(std::string_view message) {
  ViewCall("errorBox", message);
  return Undefined{};
}

}  // namespace zq
