#include "main/shutdown.hpp"

#include <cstdio>
#include <cstdlib>

#include "modules/connect.hpp"
#include "modules/message_tools.hpp"
#include "utils/log.hpp"

namespace zq {

void ShutdownConnections() {
  // Abandoned first, so an open that ends meanwhile files nothing that would miss the close.
  modules::AbandonOpens();
  auto ids = modules::OpenIds();
  for (const auto& id : ids) modules::CloseConnect(id);
  // Closed consumers end their tasks; batches still sending finish or fail on their own.
  modules::ToolTasks().Wait();
  if (!ids.empty()) PrintDiagnostic("关闭完成");
}

void EndNowIfOpening(int code) {
  if (!modules::OpenTasksRunning()) return;
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zq
