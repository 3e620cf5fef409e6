#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "modules/schema_decode.hpp"
#include "utils/json.hpp"

namespace zq {

namespace {

Value One() { return ToValue(1); }

}  // namespace

void ViewerController(Registry& registry, Program& program) {
  modules::Viewer& viewer = program.viewer;
  registry.Define("OpenViewer", 4, [&](auto args) {
    return registry.Reply(viewer.OpenViewer(args[0], args[1], args[2], args[3]), One);
  });
  registry.Define("CloseViewer", 0, [&viewer](auto) {
    viewer.StopViewer();
    return One();
  });
  registry.Define("GetViewerData", 2, [&viewer](auto args) {
    return ToValue(viewer.GetViewerData(args[0], args[1]));
  });
  registry.Define("OutputViewerData", 1, [&](auto args) {
    return registry.Reply(viewer.OutputViewerData(args[0]), One);
  });
}

void DebugController(Registry& registry, Program& program) {
  auto produce = [&program](std::span<const std::string> args,
                            const std::vector<kafka::Header>& headers) {
    auto sent =
        modules::OpenProducer(program.connections, args[0], args[1], args[2], args[3], headers);
    if (!sent) {
      // The log gets the bare error; the page is told what to check first.
      program.log.WriteLog(sent.error());
      // A refused write on a read-only connection has nothing to do with the version.
      auto record = program.connections.FindClient(args[0]);
      const bool read_only = record && record->ReadOnly;
      return program.page.ErrorMsg(text::Say(
          read_only ? text::Id::kProduceFailed : text::Id::kProduceFailedCheckVersion,
          {sent.error()}));
    }
    nlohmann::ordered_json answer;
    answer["Offset"] = sent->Offset;
    answer["Partition"] = sent->Partition;
    return ToValue(ToJsonText(answer));
  };
  registry.Define("OpenProducer", 4, [produce](auto args) { return produce(args, {}); });
  // The same with the headers field's text; a malformed line sends nothing.
  registry.Define("OpenProducerWithHeaders", 5, [&, produce](auto args) {
    auto headers = modules::ParseHeaderLines(args[4]);
    if (!headers) return registry.ErrorReply(headers.error());
    return produce(args, *headers);
  });
  // ProduceWithSchema({"connection","topic","key","value","headers","subject"}): the value, JSON,
  // written with the subject's latest schema in the registry's wire format and sent as the test
  // producer sends; a value that does not fit the schema is refused and nothing is sent.
  registry.Define("ProduceWithSchema", 1, [&registry, &program, produce](auto args) {
    nlohmann::json request = ArgumentObject(args[0]);
    const std::string id = StringField(request, "connection");
    auto record = program.connections.FindClient(id);
    if (!record) return registry.ErrorReply(text::Say(text::Id::kNotConnected));
    if (auto writable = modules::RequireWritable(*record); !writable)
      return registry.ErrorReply(writable.error());
    const auto* decoder = dynamic_cast<const modules::SchemaDecoder*>(record->Decoder.get());
    if (!decoder) return registry.ErrorReply(text::Say(text::Id::kRegistryNone));
    auto headers = modules::ParseHeaderLines(StringField(request, "headers"));
    if (!headers) return registry.ErrorReply(headers.error());
    auto encoded = decoder->Encode(StringField(request, "subject"), StringField(request, "value"));
    if (!encoded) return registry.ErrorReply(encoded.error());
    const std::string fields[] = {id, StringField(request, "topic"), StringField(request, "key"),
                                  *encoded};
    return produce(fields, *headers);
  });
  registry.Define("OpenConsumer", 3, [&](auto args) {
    return registry.Reply(program.consumer.OpenConsumer(args[0], args[1], args[2]), One);
  });
  registry.Define("CloseConsumer", 0, [&program](auto) {
    program.consumer.StopConsumer();
    return One();
  });
}

void BatchController(Registry& registry, Program& program) {
  registry.Define("WriteText", 3, [&](auto args) {
    return registry.Reply(program.batch.WriteText(args[0], args[1], args[2]), One);
  });
  // Answers at once; a failure is logged and reaches the page through the batch's callbacks,
  // never through the error dialog.
  registry.Define("WriteFile", 3, [&program](auto args) {
    program.tasks.Start([&program, id = args[0], topic = args[1], path = args[2]] {
      (void)program.batch.WriteFile(id, topic, path);
    });
    return ToValue();
  });
}

}  // namespace zq
