#pragma once
// How native code reaches the main page: `ViewCall` calls a global page function by name and
// `ErrorMsg` shows an error through the page's `errorBox`.

#include <string>
#include <string_view>
#include <vector>

#include "utils/engine.hpp"

namespace zq {

// The one main window's engine; null until start-up has created it.
void SetMainWindow(Engine* engine);
Engine* MainWindow();

// Queues a call of the page function `name`. Safe from any thread and never waits: the calls
// are drained on the UI thread, and the calls one thread makes reach the page in that order.
// A call that fails in the page writes the diagnostic line
// "SciterCall failed with function: <name>"; the caller never learns of it.
void ViewCallValues(std::string_view name, std::vector<Value> args);

template <class... Args>
void ViewCall(std::string_view name, Args&&... args) {
  std::vector<Value> values;
  values.reserve(sizeof...(Args));
  (values.push_back(ToValue(std::forward<Args>(args))), ...);
  ViewCallValues(name, std::move(values));
}

// Shows `message` through the page's `errorBox` and answers undefined for the handler to return.
Value ErrorMsg(std::string_view message);

}  // namespace zq
