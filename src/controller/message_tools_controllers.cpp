#include "controller/registry.hpp"
#include "modules/message_tools.hpp"
#include "utils/json.hpp"

namespace zq {

namespace {

Value One() { return ToValue(1); }

}  // namespace

void ViewerController(Registry& registry) {
  registry.Define("OpenViewer", 4, [](auto args) {
    return Reply(modules::OpenViewer(args[0], args[1], args[2], args[3]), One);
  });
  registry.Define("CloseViewer", 0, [](auto) {
    modules::StopViewer();
    return One();
  });
  registry.Define("GetViewerData", 2,
                  [](auto args) { return ToValue(modules::GetViewerData(args[0], args[1])); });
  registry.Define("OutputViewerData", 1,
                  [](auto args) { return Reply(modules::OutputViewerData(args[0]), One); });
}

void DebugController(Registry& registry) {
  registry.Define("OpenProducer", 4, [](auto args) {
    auto sent = modules::OpenProducer(args[0], args[1], args[2], args[3]);
    if (!sent) {
      // The log gets the bare error; the page is told what to check first.
      WriteLog(sent.error());
      return ErrorMsg("生产失败，请检查版本设置是否正确:" + sent.error());
    }
    nlohmann::ordered_json answer;
    answer["Offset"] = sent->Offset;
    answer["Partition"] = sent->Partition;
    return ToValue(ToJsonText(answer));
  });
  registry.Define("OpenConsumer", 3, [](auto args) {
    return Reply(modules::OpenConsumer(args[0], args[1], args[2]), One);
  });
  registry.Define("CloseConsumer", 0, [](auto) {
    modules::StopConsumer();
    return One();
  });
}

void BatchController(Registry& registry) {
  registry.Define("WriteText", 3, [](auto args) {
    return Reply(modules::WriteText(args[0], args[1], args[2]), One);
  });
  // Answers at once; a failure is logged by the task and reaches the page through its
  // callbacks, never through the error dialog.
  registry.Define("WriteFile", 3, [](auto args) {
    modules::ToolTasks().Start([id = args[0], topic = args[1], path = args[2]] {
      if (auto written = modules::WriteFile(id, topic, path); !written) WriteLog(written.error());
    });
    return ToValue();
  });
}

}  // namespace zq
