#include "main/shutdown.hpp"

#include "modules/connect.hpp"
#include "modules/message_tools.hpp"
#include "utils/log.hpp"

namespace zq {

void ShutdownConnections() {
  modules::WaitForOpenTasks();
  auto ids = modules::OpenIds();
  for (const auto& id : ids) modules::CloseConnect(id);
  // Closed consumers end their tasks; batches still sending finish or fail on their own.
  modules::ToolTasks().Wait();
  if (!ids.empty()) PrintDiagnostic("关闭完成");
}

}  // namespace zq
