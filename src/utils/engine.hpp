#pragma once
// The web engine, as the rest of the program sees it. One implementation drives the real window
// (WebKitGTK); a fake implements it for the tests.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zq {

// The script value "undefined".
struct Undefined {
  friend bool operator==(Undefined, Undefined) = default;
};

// A value handed to the page: a native function's result or an argument of a page call.
// Integers are 32 bits wide, as in the page's engine; there is no boolean kind.
using Value = std::variant<Undefined, std::int32_t, double, std::string>;

inline Value ToValue() { return Undefined{}; }
inline Value ToValue(Undefined) { return Undefined{}; }
inline Value ToValue(const Value& value) { return value; }
inline Value ToValue(bool value) { return std::int32_t{value ? 1 : 0}; }
inline Value ToValue(double value) { return value; }
inline Value ToValue(float value) { return static_cast<double>(value); }
inline Value ToValue(std::string value) { return value; }
inline Value ToValue(std::string_view value) { return std::string(value); }
inline Value ToValue(const char* value) { return std::string(value); }
// Wider integers keep their low 32 bits.
template <std::integral T>
  requires(!std::same_as<T, bool>)
Value ToValue(T value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The page items served under "this://app/".
struct ArchiveItem {
  std::string_view path;  // relative to the pages' directory, e.g. "images/ico.png"
  std::span<const unsigned char> bytes;
};

// Answers a page's call of a native function by name, with its arguments read as texts.
// Answers nothing when no function of that name is registered.
using PageCallHandler =
    std::function<std::optional<Value>(std::string_view name, std::span<const std::string> args)>;

class Engine {
 public:
  virtual ~Engine() = default;

  // Serves these items under "this://app/"; a missing item answers "not found".
  virtual void SetArchive(std::span<const ArchiveItem> items) = 0;
  // Delivers the pages' native calls (view.X(...)) to the handler, on the UI thread.
  virtual void SetPageCallHandler(PageCallHandler handler) = 0;
  virtual bool LoadPage(std::string_view url) = 0;
  // Calls a global function of the main page. UI thread only; calls reach the page in the order
  // they are made, held until the page is ready. `done(false)` reports a missing function or
  // a script that threw.
  virtual void CallPage(std::string_view name, std::vector<Value> args,
                        std::function<void(bool ok)> done) = 0;
  // Runs the work on the UI thread; callable from any thread, never waits. The work always runs
  // later, after what the UI thread is doing now, even when posted from the UI thread itself.
  virtual void Post(std::function<void()> work) = 0;
  // Runs the message loop until Quit or the window closes; answers the exit code.
  virtual int Run() = 0;
  virtual void Quit() = 0;
};

}  // namespace zq
