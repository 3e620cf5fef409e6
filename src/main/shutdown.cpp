#include "main/shutdown.hpp"

#include <cstdio>
#include <cstdlib>

#include "controller/program.hpp"
#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace zq {

void ShutdownConnections(Program& program, std::chrono::milliseconds keeping_wait) {
  // Abandoned first, so an open that ends meanwhile files nothing that would miss the close.
  program.connections.AbandonOpens();
  auto ids = program.connections.OpenIds();
  for (const auto& id : ids) program.connections.CloseConnect(id);
  // Closed consumers end their tasks; batches still sending finish or fail on their own.
  program.tasks.Wait();
  if (!ids.empty()) PrintDiagnostic("关闭完成");
  if (!program.connections.WaitForKeeping(keeping_wait)) {
    const std::string text = text::Say(text::Id::kUnsavedAtExit);
    PrintDiagnostic(text);
    program.log.WriteLog(text);
  }
}

void EndNowIfOpening(const Program& program, int code) {
  if (!program.connections.OpenTasksRunning()) return;
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zq
