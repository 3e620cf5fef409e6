#pragma once
// The engine on WebKitGTK 4.1: one GTK window holding one web view.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/engine.hpp"
#include "utils/result.hpp"

namespace zq {

// What the program says when the window cannot be made.
inline constexpr const char* kEngineMissing = "Web engine not found, quiting";

// A test operation asked for by a page under --automation: the operation's name and its JSON
// argument; answers a text, or nothing when it does not know the operation.
using AutomationHook =
    std::function<std::optional<std::string>(std::string_view op, std::string_view argument)>;

struct WebKitOptions {
  bool automation = false;  // driven by WebDriver (the --automation test hook)
  AutomationHook automation_hook;  // operations the engine itself does not know
};

// Creates the main window, or says why it cannot (no display, no engine).
Result<std::unique_ptr<Engine>> CreateWebKitEngine(int* argc, char*** argv, WebKitOptions options);

}  // namespace zq
