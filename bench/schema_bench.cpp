// Searches over topics whose values are in a schema registry's wire format, on a real broker and
// a real registry: the same full-topic search over the bytes as they are and through the decode
// step (SchemaDecoder), so that what decoding costs a search shows.
//
//   schema_bench produce BROKERS REGISTRY TOPIC SUBJECT COUNT
//       writes COUNT values of the subject's latest schema (Avro or Protobuf: the record below),
//       each made from its JSON with the program's own codec and framed with the schema's id,
//       into TOPIC (12 partitions, made if missing); record I has name "user-<I as ten digits>"
//   schema_bench search BROKERS TOPIC CONDITIONS [REGISTRY]
//       a search from the oldest message to the newest, through a SchemaDecoder over REGISTRY
//       when given (bytes as text otherwise): time from the call to its end, messages read,
//       matches, and the registry's requests
//   schema_bench tojson REGISTRY SUBJECT COUNT
//       the subject's codec alone: ToJson of one record's payload COUNT times, and the same
//       payload's framing check and a JSON parse of the result, each timed, in ns per record

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/program.hpp"
#include "modules/kafka.hpp"
#include "modules/schema_codecs.hpp"
#include "modules/schema_decode.hpp"
#include "modules/schema_registry.hpp"
#include "modules/search.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Stands in for the page: notes when the search's end arrives and what it said.
class EndEngine : public zq::Engine {
 public:
  void SetArchive(std::span<const zq::ArchiveItem>) override {}
  void SetPageCallHandler(zq::PageCallHandler) override {}
  bool LoadPage(std::string_view) override { return true; }
  void CallPage(std::string_view name, std::vector<zq::Value> args,
                std::function<void(bool)> done) override {
    if (name == "CB_searchEnd") {
      std::lock_guard guard(lock_);
      ended_ = Clock::now();
      if (!args.empty())
        if (auto* text = std::get_if<std::string>(&args[0])) last_ = *text;
      cv_.notify_all();
    }
    done(true);
  }
  void Post(std::function<void()> work) override { work(); }
  int Run() override { return 0; }
  void Quit() override {}

  bool WaitEnd(std::chrono::seconds timeout, Clock::time_point* when, std::string* text) {
    std::unique_lock guard(lock_);
    bool ok = cv_.wait_for(guard, timeout, [&] { return !last_.empty(); });
    *when = ended_;
    *text = last_;
    return ok;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  Clock::time_point ended_;
  std::string last_;
};

// Record I as JSON: eight fields, about 100 bytes once encoded.
std::string RecordJson(long i) {
  char text[512];
  std::snprintf(text, sizeof text,
                R"({"id":%ld,"name":"user-%010ld","email":"user%ld at example dot com","score":%ld.25,)"
                R"("active":%s,"created":%ld,"country":"%s","note":"bench record %ld of the schema topic"})",
                i, i, i, i % 1000, i % 3 ? "true" : "false", 1700000000000L + i,
                i % 2 ? "DE" : "CN", i);
  return text;
}

std::shared_ptr<zq::modules::SchemaRegistry> Registry(const std::string& url) {
  return std::make_shared<zq::modules::SchemaRegistry>(zq::modules::RegistrySettings{url, "", "", "", true});
}

zq::Result<std::shared_ptr<const zq::modules::SchemaCodec>> CodecOf(const zq::modules::RegistrySchema& schema) {
  using zq::modules::SchemaFormat;
  if (schema.format == SchemaFormat::kAvro) return zq::modules::MakeAvroCodec(schema.text, schema.referenced);
  if (schema.format == SchemaFormat::kProtobuf) return zq::modules::MakeProtobufCodec(schema.text, schema.referenced);
  return zq::modules::MakeJsonSchemaCodec(schema.text, schema.referenced);
}

int Produce(const std::string& brokers, const std::string& registry_url, const std::string& topic,
            const std::string& subject, long count) {
  auto registry = Registry(registry_url);
  auto latest = registry->Latest(subject);
  if (!latest) {
    std::fprintf(stderr, "produce: %s\n", latest.error().c_str());
    return 1;
  }
  auto codec = CodecOf(**latest);
  if (!codec) {
    std::fprintf(stderr, "produce: %s\n", codec.error().c_str());
    return 1;
  }
  auto client = zq::kafka::Client::Open({brokers}, {}, zq::kafka::Component::kKafkaClient);
  auto admin = zq::kafka::Client::OpenAdmin({brokers}, {});
  if (!client || !admin) {
    std::fprintf(stderr, "produce: no connection\n");
    return 1;
  }
  if (!(*client)->Partitions(topic)) {
    if (auto made = (*admin)->CreateTopic(topic, 12, 1); !made) {
      std::fprintf(stderr, "produce: %s\n", made.error().c_str());
      return 1;
    }
  }
  auto producer = zq::kafka::Producer::Open({brokers}, {});
  if (!producer) {
    std::fprintf(stderr, "produce: %s\n", producer.error().c_str());
    return 1;
  }
  auto start = Clock::now();
  std::size_t bytes = 0;
  constexpr long kChunk = 100000;
  for (long from = 0; from < count; from += kChunk) {
    std::vector<std::string> values;
    for (long i = from; i < std::min(count, from + kChunk); ++i) {
      auto payload = (*codec)->FromJson(RecordJson(i));
      if (!payload) {
        std::fprintf(stderr, "produce: record %ld: %s\n", i, payload.error().c_str());
        return 1;
      }
      values.push_back(zq::modules::Frame((*latest)->id, *payload));
      bytes += values.back().size();
    }
    std::vector<std::string_view> views(values.begin(), values.end());
    auto outcome = (*producer)->SendAll(topic, views);
    if (outcome.failed) {
      std::fprintf(stderr, "produce: %zu failed: %s\n", outcome.failed, outcome.error.c_str());
      return 1;
    }
  }
  (void)(*producer)->Close();
  std::printf("produced=%ld topic=%s id=%d bytes_per_value=%.1f produce_ms=%.0f\n", count,
              topic.c_str(), (*latest)->id, static_cast<double>(bytes) / static_cast<double>(count),
              Ms(Clock::now() - start));
  return 0;
}

int Search(const std::string& brokers, const std::string& topic, const std::string& conditions,
           const std::string& registry_url) {
  EndEngine engine;
  std::string dir = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
  dir = std::string(mkdtemp(dir.data())) + "/";
  auto program = std::make_unique<zq::Program>(zq::ProgramPaths{dir, "", dir + "cache/"});
  program->page.SetMainWindow(&engine);
  int status = 0;
  if (!program->config.InitConf() || !program->config.SaveConnect("bench", {"bench", brokers, "", ""})) {
    std::fprintf(stderr, "search: cannot save the connection\n");
    return 1;
  }
  program->connections.OpenConnect("bench");
  program->connections.WaitForOpenTasks();
  std::shared_ptr<zq::modules::SchemaRegistry> registry;
  if (!registry_url.empty()) {
    registry = Registry(registry_url);
    program->searches.SetDecoder(std::make_shared<zq::modules::SchemaDecoder>(registry));
  }
  nlohmann::json request = {{"connection", "bench"},
                            {"topic", topic},
                            {"start", {{"kind", "oldest"}}},
                            {"conditions", conditions}};
  auto read = zq::modules::ReadSearchRequest(request.dump());
  auto start = Clock::now();
  auto started = read ? program->searches.Start(*read)
                      : zq::Result<zq::modules::SearchState>(zq::Fail(read.error()));
  Clock::time_point ended;
  std::string end_text;
  if (!started || !engine.WaitEnd(std::chrono::seconds(900), &ended, &end_text)) {
    std::fprintf(stderr, "search failed: %s\n", started ? "no end came" : started.error().c_str());
    status = 1;
  } else {
    auto end = nlohmann::json::parse(end_text);
    std::printf("search_ms=%.0f read=%lld matches=%lld reason=%s requests=%lld\n", Ms(ended - start),
                end["read"].get<long long>(), end["matches"].get<long long>(),
                end["reason"].get<std::string>().c_str(),
                registry ? static_cast<long long>(registry->Requests()) : 0LL);
  }
  program->searches.Stop();
  program->connections.CloseConnect("bench");
  program->tasks.Wait();
  program.reset();
  std::filesystem::remove_all(dir);
  return status;
}

int ToJsonLoop(const std::string& registry_url, const std::string& subject, long count) {
  auto registry = Registry(registry_url);
  auto latest = registry->Latest(subject);
  if (!latest) {
    std::fprintf(stderr, "tojson: %s\n", latest.error().c_str());
    return 1;
  }
  auto codec = CodecOf(**latest);
  if (!codec) {
    std::fprintf(stderr, "tojson: %s\n", codec.error().c_str());
    return 1;
  }
  auto payload = (*codec)->FromJson(RecordJson(count - 1));
  if (!payload) {
    std::fprintf(stderr, "tojson: %s\n", payload.error().c_str());
    return 1;
  }
  std::string framed = zq::modules::Frame((*latest)->id, *payload);
  auto per = [count](Clock::duration d) { return Ms(d) * 1e6 / static_cast<double>(count); };
  std::size_t sink = 0;
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) sink += zq::modules::Unframe(framed)->payload.size();
  double unframe_ns = per(Clock::now() - start);
  std::string text;
  start = Clock::now();
  for (long i = 0; i < count; ++i) {
    auto json = (*codec)->ToJson(zq::modules::Unframe(framed)->payload);
    sink += json->size();
    if (i == 0) text = *json;
  }
  double tojson_ns = per(Clock::now() - start);
  std::printf("tojson_ns=%.0f unframe_ns=%.1f payload_bytes=%zu json_bytes=%zu (%zu)\n",
              tojson_ns, unframe_ns, payload->size(), text.size(), sink % 10);
  std::printf("json=%s\n", text.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "produce" && argc == 7) return Produce(argv[2], argv[3], argv[4], argv[5], std::stol(argv[6]));
  if (mode == "search" && (argc == 5 || argc == 6)) return Search(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
  if (mode == "tojson" && argc == 5) return ToJsonLoop(argv[2], argv[3], std::stol(argv[4]));
  std::fprintf(stderr,
               "usage: %s produce BROKERS REGISTRY TOPIC SUBJECT COUNT | "
               "search BROKERS TOPIC CONDITIONS [REGISTRY] | tojson REGISTRY SUBJECT COUNT\n",
               argv[0]);
  return 2;
}
