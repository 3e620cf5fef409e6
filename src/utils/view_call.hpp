#pragma once
// How native code reaches the main page: `ViewCall` calls a global page function by name and
// `ErrorMsg` shows an error through the page's `errorBox`.

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/engine.hpp"

namespace zq {

// The ordered queue of calls into the one main window. Safe from any thread and never waits:
// a call is appended under the lock and the queue is drained on the UI thread in FIFO order, so
// the calls one thread makes reach the page in that order and no task waits for the page. At
// most one drain is posted at a time.
class PageCalls {
 public:
  // The window's engine; null before start-up has created it and after it is gone. Calls meant
  // for a page that is gone are dropped, and so is the drain posted to it, which never runs.
  void SetMainWindow(Engine* engine);
  Engine* MainWindow();

  // Queues a call of the page function `name`. A call that fails in the page, or that finds no
  // window, writes the diagnostic line "SciterCall failed with function: <name>"; the caller
  // never learns of it.
  void ViewCallValues(std::string_view name, std::vector<Value> args);

  template <class... Args>
  void ViewCall(std::string_view name, Args&&... args) {
    std::vector<Value> values;
    values.reserve(sizeof...(Args));
    (values.push_back(ToValue(std::forward<Args>(args))), ...);
    ViewCallValues(name, std::move(values));
  }

  // Shows `message` through the page's `errorBox` and answers undefined for the handler to
  // return.
  Value ErrorMsg(std::string_view message);

 private:
  struct PendingCall {
    std::string name;
    std::vector<Value> args;
  };
  void Drain();

  std::mutex lock_;
  Engine* engine_ = nullptr;
  std::deque<PendingCall> pending_;
  bool drain_posted_ = false;
};

}  // namespace zq
