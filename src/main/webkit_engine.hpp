#pragma once
// The engine on WebKitGTK 4.1: one GTK window holding one web view.

#include <memory>
#include <string>

#include "utils/engine.hpp"
#include "utils/result.hpp"

namespace zq {

struct WebKitOptions {
  bool automation = false;  // driven by WebDriver (the --automation test hook)
};

// Creates the main window, or says why it cannot (no display, no engine).
Result<std::unique_ptr<Engine>> CreateWebKitEngine(int* argc, char*** argv, WebKitOptions options);

}  // namespace zq
