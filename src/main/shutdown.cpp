#include "main/shutdown.hpp"

#include "modules/connect.hpp"
#include "utils/log.hpp"

namespace zq {

void ShutdownConnections() {
  modules::WaitForOpenTasks();
  auto ids = modules::OpenIds();
  if (ids.empty()) return;
  for (const auto& id : ids) modules::CloseConnect(id);
  PrintDiagnostic("关闭完成");
}

}  // namespace zq
