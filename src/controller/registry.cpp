/*
 * Keeps the native functions in a map by name and runs them for the page. Dispatch checks the
 * argument count before it calls a handler, so handlers can index their required arguments without
 * checking. Failures found here or in a handler go through ErrorReply.
 */
#include "controller/registry.hpp"
#include "utils/texts.hpp"

#include <algorithm>

namespace zq {

void Registry::Define(std::string name, std::size_t arity, NativeHandler handler,
                      std::size_t optional) {
  functions_.insert_or_assign(std::move(name), Entry{arity, std::move(handler), optional});
}

bool Registry::Has(std::string_view name) const { return functions_.contains(name); }

std::optional<Value> Registry::Dispatch(std::string_view name,
                                        std::span<const std::string> args) const {
  auto found = functions_.find(name);
  if (found == functions_.end()) return std::nullopt;
  const Entry& entry = found->second;
  if (args.size() < entry.arity) {
    return ErrorReply(text::Say(text::Id::kWrongArgumentCount,
                                 {name, std::to_string(entry.arity), std::to_string(args.size())}));
  }
  // Arguments beyond the optional ones are cut off: SearchStop, with arity 0 and one optional,
  // sees one argument when three are given. A handler must check the span's size before it reads
  // an optional one.
  return entry.handler(args.first(std::min(args.size(), entry.arity + entry.optional)));
}

// `where` defaults to the place of the call, so a wrapper such as Reply has to pass its own on, or
// the log would be given the wrapper's position.
Value Registry::ErrorReply(std::string_view message, std::source_location where) const {
  log_.WriteLog(message, where);
  return page_.ErrorMsg(message);
}

void defineViewFunction(Registry& registry, Program& program) {
  ConfigController(registry, program);
  ConnectController(registry, program);
  ViewerController(registry, program);
  DebugController(registry, program);
  BatchController(registry, program);
  SearchController(registry, program);
  GroupResetController(registry, program);
  ClusterWritesController(registry, program);
}

}  // namespace zq
