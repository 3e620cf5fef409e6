#pragma once
// The native functions the pages call by name (`await view.GetTopics(id)`), and the handler
// pattern every one of them follows.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "utils/engine.hpp"
#include "utils/log.hpp"
#include "utils/result.hpp"
#include "utils/view_call.hpp"

namespace zq {

// A handler reads its arguments as texts; it is only called with at least as many as it needs.
using NativeHandler = std::function<Value(std::span<const std::string> args)>;

class Registry {
 public:
  // Registers (or replaces) the function `name`, which reads `arity` arguments.
  void Define(std::string name, std::size_t arity, NativeHandler handler);
  bool Has(std::string_view name) const;
  // Calls the handler. Nothing when `name` is not registered; extra arguments are ignored; too
  // few arguments take the error path.
  std::optional<Value> Dispatch(std::string_view name, std::span<const std::string> args) const;

 private:
  struct Entry {
    std::size_t arity;
    NativeHandler handler;
  };
  std::map<std::string, Entry, std::less<>> functions_;
};

// The error path of every handler: the text goes to the log file and to the page's errorBox,
// and the script receives undefined.
Value ErrorReply(std::string_view message,
                 std::source_location where = std::source_location::current());

// Success: `ok(value)`; failure: the error path.
template <class T, class Ok>
Value Reply(const Result<T>& result, Ok ok,
            std::source_location where = std::source_location::current()) {
  if (!result) return ErrorReply(result.error(), where);
  if constexpr (std::is_void_v<T>) {
    return ok();
  } else {
    return ok(*result);
  }
}

// The five groups of native functions.
void ConfigController(Registry& registry);
void ConnectController(Registry& registry);
void ViewerController(Registry& registry);
void DebugController(Registry& registry);
void BatchController(Registry& registry);

// Registers the five groups in their order.
void defineViewFunction(Registry& registry);

}  // namespace zq
