/*
 * Links both directions of traffic between page and native code for a test. Native code posts work
 * from whichever thread it runs on; the test's thread drains it, and the calls made into the page
 * pile up in order until the test takes them. One mutex guards the queue and the recorded calls,
 * and it is released before outside code runs.
 */
#include "support/fake_engine.hpp"

#include <thread>
#include <utility>

#include "controller/program.hpp"

namespace zq::test {

void FakeEngine::SetArchive(std::span<const ArchiveItem>) {}

void FakeEngine::SetPageCallHandler(PageCallHandler handler) { handler_ = std::move(handler); }

bool FakeEngine::LoadPage(std::string_view) { return true; }

void FakeEngine::CallPage(std::string_view name, std::vector<Value> args,
                          std::function<void(bool ok)> done) {
  bool ok;
  {
    std::lock_guard guard(lock_);
    ok = !missing_.contains(name);
    if (ok) calls_.push_back({std::string(name), std::move(args)});
  }
  // Called with the lock released: the mutex is not recursive, so a callback that posts work or
  // calls the page again would otherwise deadlock.
  done(ok);
}

void FakeEngine::Post(std::function<void()> work) {
  std::lock_guard guard(lock_);
  posted_.push_back(std::move(work));
}

int FakeEngine::Run() {
  RunPending();
  return 0;
}

void FakeEngine::Quit() {}

void FakeEngine::RunPending() {
  // One item is taken per pass and run unlocked, so work it posts joins the queue and runs in the
  // same drain.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(lock_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
}

std::optional<Value> FakeEngine::CallNative(std::string_view name, std::vector<std::string> args) {
  auto result = handler_(name, args);
  // Work the handler posted runs before the answer is returned, so its page calls are already
  // recorded.
  RunPending();
  return result;
}

std::vector<PageCall> FakeEngine::TakeCalls() {
  RunPending();
  std::lock_guard guard(lock_);
  return std::exchange(calls_, {});
}

std::vector<PageCall> FakeEngine::CallsNamed(std::string_view name) const {
  std::lock_guard guard(lock_);
  std::vector<PageCall> named;
  for (const auto& call : calls_) {
    if (call.name == name) named.push_back(call);
  }
  return named;
}

std::optional<PageCall> FakeEngine::WaitFor(std::string_view name,
                                            std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RunPending();
    {
      std::lock_guard guard(lock_);
      for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->name == name) {
          PageCall call = std::move(*it);
          calls_.erase(it);
          return call;
        }
      }
    }
    // Checked after the search, so even a zero timeout gets one drain and one look.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void AttachRegistry(FakeEngine& engine, Registry& registry, Program& program) {
  program.page.SetMainWindow(&engine);
  defineViewFunction(registry, program);
  // Captured by reference: the registry must outlive the last page call made through the engine.
  engine.SetPageCallHandler([&registry](std::string_view name, std::span<const std::string> args) {
    return registry.Dispatch(name, args);
  });
}

}  // namespace zq::test
