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

class Program;

class Registry {
 public:
  // A failed handler's text goes to `log` and to the page's errorBox through `page`; both must
  // outlive the registry.
  Registry(const LogFile& log, PageCalls& page) : log_(log), page_(page) {}

  // Registers (or replaces) the function `name`, which reads `arity` arguments and up to
  // `optional` more when the page gives them.
  void Define(std::string name, std::size_t arity, NativeHandler handler,
              std::size_t optional = 0);
  bool Has(std::string_view name) const;
  // Calls the handler. Nothing when `name` is not registered; extra arguments are ignored; too
  // few arguments take the error path.
  std::optional<Value> Dispatch(std::string_view name, std::span<const std::string> args) const;

  // The error path of every handler: the text goes to the log file and to the page's errorBox,
  // and the script receives undefined.
  Value ErrorReply(std::string_view message,
                   std::source_location where = std::source_location::current()) const;

  // Success: `ok(value)`; failure: the error path.
  template <class T, class Ok>
  Value Reply(const Result<T>& result, Ok ok,
              std::source_location where = std::source_location::current()) const {
    if (!result) return ErrorReply(result.error(), where);
    if constexpr (std::is_void_v<T>) {
      return ok();
    } else {
      return ok(*result);
    }
  }

 private:
  struct Entry {
    std::size_t arity;
    NativeHandler handler;
    std::size_t optional = 0;
  };
  const LogFile& log_;
  PageCalls& page_;
  std::map<std::string, Entry, std::less<>> functions_;
};

// The five groups of native functions; their handlers act on the program's state.
void ConfigController(Registry& registry, Program& program);
void ConnectController(Registry& registry, Program& program);
void ViewerController(Registry& registry, Program& program);
void DebugController(Registry& registry, Program& program);
void BatchController(Registry& registry, Program& program);
// Searches: each function takes one JSON object and answers JSON.
void SearchController(Registry& registry, Program& program);
void GroupResetController(Registry& registry, Program& program);
void ClusterWritesController(Registry& registry, Program& program);

// Registers the five groups in their order.
void defineViewFunction(Registry& registry, Program& program);

}  // namespace zq
