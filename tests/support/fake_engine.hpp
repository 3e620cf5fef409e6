#pragma once
// An engine without a window: it records the calls native code makes into the page, runs posted
// work when the test drains it, and makes page calls of native functions by name.

#include <chrono>
#include <deque>
#include <optional>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "controller/registry.hpp"
#include "utils/engine.hpp"

namespace zq::test {

struct PageCall {
  std::string name;
  std::vector<Value> args;
};

class FakeEngine : public Engine {
 public:

  void SetArchive(std::span<const ArchiveItem> items) override;
  void SetPageCallHandler(PageCallHandler handler) override;
  bool LoadPage(std::string_view url) override;
  void CallPage(std::string_view name, std::vector<Value> args,
                std::function<void(bool ok)> done) override;
  void Post(std::function<void()> work) override;
  int Run() override;
  void Quit() override;

  // Runs the posted work on the calling thread (the test's UI thread) until none is left.
  void RunPending();
  // A page script's `await view.<name>(args...)`; nothing when the name is not registered.
  std::optional<Value> CallNative(std::string_view name, std::vector<std::string> args);

  // Page functions that do not exist, so calling them fails.
  void RemovePageFunction(std::string name) { missing_.insert(std::move(name)); }
  std::vector<PageCall> TakeCalls();
  std::vector<PageCall> CallsNamed(std::string_view name) const;
  // Drains posted work until a call of `name` has arrived (or the time is up); answers it and
  // forgets it, so the next wait finds the next one.
  std::optional<PageCall> WaitFor(std::string_view name,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  mutable std::mutex lock_;
  std::deque<std::function<void()>> posted_;
  std::vector<PageCall> calls_;
  std::set<std::string, std::less<>> missing_;
  PageCallHandler handler_;
};

// A registry with the five groups acting on the program, attached to a fake engine as start-up
// attaches it; the engine becomes the program's main window.
void AttachRegistry(FakeEngine& engine, Registry& registry, Program& program);

}  // namespace zq::test
