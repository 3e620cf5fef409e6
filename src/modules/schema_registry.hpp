#pragma once
// A schema registry that speaks the Confluent REST API: the schemas of the values and keys that
// producers wrote in its wire format (a zero byte, a 4-byte schema id, the payload).
//
// A schema is asked for at most once per id for the life of the client: the answer is kept, and
// so is a failure for a short while, so that a registry that is down costs each reader one
// bounded wait rather than one per message. Every request is bounded in time; calls block, so
// they belong on a background thread (a reader's, a task's), never on the page's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace zq::modules {

// Where a connection's registry is and how to sign in to it.
struct RegistrySettings {
  std::string url;  // the API's base, e.g. "https://registry:8081"; empty: the connection has none
  std::string user;
  std::string password;
  std::string ca_file;  // for https; empty takes the system's store
  bool verify_host = true;
};

// One of the formats a registry keeps.
enum class SchemaFormat { kAvro, kProtobuf, kJson };
std::string_view FormatName(SchemaFormat format);  // "Avro", "Protobuf", "JSON Schema"

struct SchemaReference {
  std::string name;  // how the schema names it: an Avro type's full name, a .proto file's import
  std::string subject;
  int version = 0;
};

// A schema as the registry gives it, with every schema it references, transitively.
struct RegistrySchema {
  std::int32_t id = 0;
  SchemaFormat format = SchemaFormat::kAvro;
  std::string text;
  std::vector<SchemaReference> references;
  // The referenced schemas' texts by the name they are referenced under, each once.
  std::map<std::string, std::string> referenced;
  // A subject and version that hold it; empty and 0 when the registry does not say.
  std::string subject;
  int version = 0;
};

// One HTTP GET or POST against the registry: its status and body, or the failure to get one.
struct HttpAnswer {
  long status = 0;
  std::string content_type;
  std::string body;
};
using HttpCall = std::function<Result<HttpAnswer>(std::string_view method, const std::string& url,
                                                  const std::string& body)>;

class SchemaRegistry {
 public:
  // `http` replaces the network (tests); none sends real requests with libcurl.
  explicit SchemaRegistry(RegistrySettings settings, HttpCall http = {});

  const RegistrySettings& Settings() const { return settings_; }

  // The schema with this id, from memory after the first answer.
  Result<std::shared_ptr<const RegistrySchema>> ById(std::int32_t id);
  // A subject's latest version, asked afresh each time (a producer wants the newest).
  Result<std::shared_ptr<const RegistrySchema>> Latest(const std::string& subject);
  // The registry's subjects, sorted.
  Result<std::vector<std::string>> Subjects();
  // Whether the registry answers and accepts the sign-in: a clear text of what failed.
  Status Check();

  // How many requests went out (the speed check's "one request in all").
  std::int64_t Requests() const;

  static constexpr auto kTimeout = std::chrono::seconds(5);
  static constexpr auto kRetryAfter = std::chrono::seconds(15);

 private:
  Result<HttpAnswer> Get(const std::string& path);
  Status Resolve(RegistrySchema& schema, int depth);

  RegistrySettings settings_;
  HttpCall http_;
  mutable std::mutex lock_;
  std::mutex fetch_lock_;  // one request at a time: a second asker of the same id waits for it
  std::map<std::int32_t, std::shared_ptr<const RegistrySchema>> schemas_;
  std::map<std::int32_t, std::pair<std::chrono::steady_clock::time_point, std::string>> failures_;
  std::int64_t requests_ = 0;
};

// The registry's wire format: the schema id and where the payload starts, or nothing when the
// bytes are not in it (too short, or not starting with a zero byte).
struct Framed {
  std::int32_t id = 0;
  std::string_view payload;
};
std::optional<Framed> Unframe(std::string_view bytes);
std::string Frame(std::int32_t id, std::string_view payload);

}  // namespace zq::modules
