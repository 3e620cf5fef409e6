/*
 * Fetches schemas over HTTP, parses the registry's JSON answers and packs or unpacks the wire
 * format's five-byte header. Requests go through Get, which counts them and turns bad statuses
 * into errors; JsonOf and SchemaOf then read the answer, and Resolve fetches what the schema
 * references. ById keeps its results in schemas_ and failures_, while Latest and Subjects ask each
 * time. lock_ guards the maps and the counter and is held only briefly; fetch_lock_ is held across
 * ById's requests and must be taken before lock_, since Get takes lock_ itself.
 */
#include "modules/schema_registry.hpp"

#include <curl/curl.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "utils/texts.hpp"

namespace zq::modules {

using nlohmann::json;

namespace {

// References nest; a registry whose references go round or deeper than this is refused.
constexpr int kMaxReferenceDepth = 16;
// A schema text bigger than this is no schema a producer uses.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// libcurl's global setup as a constructor, so that a static object can run it once.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Called by libcurl for each piece of the body. Returning fewer bytes than were given aborts the
// transfer, so a body that would pass kMaxBody fails as a whole instead of arriving cut short.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  if (body->size() + size * count > kMaxBody) return 0;  // ends the transfer with an error
  body->append(data, size * count);
  return size * count;
}

// The HttpCall used when none is given: one blocking request on a handle of its own. Any HTTP
// status counts as an answer; only a transfer that breaks is a failure, and Get judges the status.
// A method other than POST goes out as a GET and its body is ignored.
Result<HttpAnswer> CurlCall(const RegistrySettings& settings, std::string_view method,
                            const std::string& url, const std::string& body) {
  // Set up on the first call; other threads that arrive meanwhile wait for it.
  static CurlGlobal global;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("curl_easy_init");
  HttpAnswer answer;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only the registry's own scheme: a redirect elsewhere, or to a file, is not followed.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Bounds the whole request at 5000 ms, so the 3000 ms for connecting are part of it and not
  // added to it.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(SchemaRegistry::kTimeout).count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  if (!settings.user.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings.password.c_str());
  }
  if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host, 0 skips that; the certificate chain is checked
  // either way.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, settings.verify_host ? 2L : 0L);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers,
                              "Accept: application/vnd.schemaregistry.v1+json, application/json");
  if (method == "POST") {
    headers = curl_slist_append(headers, "Content-Type: application/vnd.schemaregistry.v1+json");
    // libcurl keeps the pointer and does not copy the text, so body must live until the transfer
    // ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(h);
  // The handle only borrows the list, so it is freed after the transfer, and before the returns
  // below so that neither leaks it.
  curl_slist_free_all(headers);
  // The buffer stays empty when libcurl has no details; the code's general text stands in then.
  if (code != CURLE_OK) return Fail(error[0] ? std::string(error) : curl_easy_strerror(code));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  char* type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  // The pointer is null without a Content-Type header and otherwise belongs to the handle, so the
  // text is copied while the handle lives.
  if (type) answer.content_type = type;
  return answer;
}

// The registry's own words for a failed request: its JSON "message" when it sends one, else the
// start of whatever it sent (an HTML error page from a proxy, say).
std::string Reason(const HttpAnswer& answer) {
  // Parsed without exceptions: a body that is not JSON gives a discarded value, which is no
  // object, and so falls to the plain text below.
  auto doc = json::parse(answer.body, nullptr, false);
  if (doc.is_object() && doc.contains("message") && doc["message"].is_string())
    return doc["message"].get<std::string>();
  std::string start = answer.body.substr(0, 200);
  // Line breaks and other control characters become spaces, so the excerpt stays on one line of
  // the message.
  for (char& c : start)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return start;
}

Result<json> JsonOf(const HttpAnswer& answer) {
  auto doc = json::parse(answer.body, nullptr, false);
  if (doc.is_discarded()) return Fail(text::Say(text::Id::kRegistryNotJson, {Reason(answer)}));
  return doc;
}

Result<SchemaFormat> FormatOf(const json& doc) {
  // The registry leaves schemaType out for Avro, so a missing one means Avro and is no error.
  std::string type = doc.is_object() && doc.contains("schemaType") && doc["schemaType"].is_string()
                         ? doc["schemaType"].get<std::string>()
                         : "AVRO";
  if (type == "AVRO") return SchemaFormat::kAvro;
  if (type == "PROTOBUF") return SchemaFormat::kProtobuf;
  if (type == "JSON") return SchemaFormat::kJson;
  return Fail(text::Say(text::Id::kSchemaTypeUnknown, {type}));
}

// A schema's text, format and references from one of the registry's answers.
Result<RegistrySchema> SchemaOf(const json& doc) {
  if (!doc.is_object() || !doc.contains("schema") || !doc["schema"].is_string())
    return Fail(text::Say(text::Id::kRegistryNotJson, {doc.dump().substr(0, 200)}));
  RegistrySchema schema;
  auto format = FormatOf(doc);
  if (!format) return Fail(format.error());
  schema.format = *format;
  schema.text = doc["schema"].get<std::string>();
  if (doc.contains("references") && doc["references"].is_array()) {
    for (const auto& ref : doc["references"]) {
      // One malformed reference refuses the whole schema: skipping it would leave a name in use
      // without its text.
      if (!ref.is_object() || !ref.contains("name") || !ref["name"].is_string() ||
          !ref.contains("subject") || !ref["subject"].is_string() || !ref.contains("version") ||
          !ref["version"].is_number_integer())
        return Fail(text::Say(text::Id::kRegistryNotJson, {ref.dump().substr(0, 200)}));
      schema.references.push_back(
          {ref["name"].get<std::string>(), ref["subject"].get<std::string>(),
           ref["version"].get<int>()});
    }
  }
  if (doc.contains("subject") && doc["subject"].is_string())
    schema.subject = doc["subject"].get<std::string>();
  if (doc.contains("version") && doc["version"].is_number_integer())
    schema.version = doc["version"].get<int>();
  // Subject, version and id are optional, as not each of the registry's answers has them; the
  // fields keep their defaults and the callers fill in what they know.
  if (doc.contains("id") && doc["id"].is_number_integer()) schema.id = doc["id"].get<std::int32_t>();
  return schema;
}

// Percent-encodes a subject for use in a URL path: "a/b" becomes "a%2Fb" and stays one path
// segment. Gives an empty string when libcurl cannot encode it.
std::string Escape(const std::string& part) {
  std::unique_ptr<char, decltype(&curl_free)> out(
      curl_easy_escape(nullptr, part.c_str(), static_cast<int>(part.size())), curl_free);
  return out ? std::string(out.get()) : std::string();
}

}  // namespace

std::string_view FormatName(SchemaFormat format) {
  switch (format) {
    case SchemaFormat::kAvro: return "Avro";
    case SchemaFormat::kProtobuf: return "Protobuf";
    case SchemaFormat::kJson: return "JSON Schema";
  }
  return "";
}

SchemaRegistry::SchemaRegistry(RegistrySettings settings, HttpCall http)
    : settings_(std::move(settings)), http_(std::move(http)) {
  while (!settings_.url.empty() && settings_.url.back() == '/') settings_.url.pop_back();
  if (!http_) {
    // Captures this, which holds because the mutex members keep a registry from being copied or
    // moved.
    http_ = [this](std::string_view method, const std::string& url, const std::string& body) {
      return CurlCall(settings_, method, url, body);
    };
  }
}

std::int64_t SchemaRegistry::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Sends one GET for a path below the base URL. What it returns as a success has a status from 200
// to 299; 401 and 403 get their own text, so that a refused sign-in can be told from other errors.
Result<HttpAnswer> SchemaRegistry::Get(const std::string& path) {
  {
    // Counted before the call, so a failed request counts too. The lock ends with this block, as
    // holding it over the network call would stall readers whose schema is already in memory.
    std::lock_guard guard(lock_);
    ++requests_;
  }
  auto answer = http_("GET", settings_.url + path, "");
  if (!answer) return Fail(text::Say(text::Id::kRegistryUnreachable, {answer.error()}));
  if (answer->status == 401 || answer->status == 403)
    return Fail(text::Say(text::Id::kRegistryLoginRefused, {std::to_string(answer->status)}));
  if (answer->status < 200 || answer->status >= 300)
    return Fail(text::Say(text::Id::kRegistryError,
                          {std::to_string(answer->status), Reason(*answer)}));
  return answer;
}

// Fills schema.referenced by fetching each reference and, through recursion, what that one
// references. The schema asked for is depth 0. Two schemas that reference each other are fetched
// in turn until depth 17 is refused, so a cycle ends in an error after 17 requests.
Status SchemaRegistry::Resolve(RegistrySchema& schema, int depth) {
  if (depth > kMaxReferenceDepth)
    return Fail(text::Say(text::Id::kSchemaReferencesTooDeep, {std::to_string(kMaxReferenceDepth)}));
  for (const auto& ref : schema.references) {
    // Already brought in by an earlier reference, so no second request is made for this name.
    if (schema.referenced.contains(ref.name)) continue;
    auto answer = Get("/subjects/" + Escape(ref.subject) + "/versions/" +
                      std::to_string(ref.version));
    if (!answer) return Fail(answer.error());
    auto doc = JsonOf(*answer);
    if (!doc) return Fail(doc.error());
    auto referenced = SchemaOf(*doc);
    if (!referenced) return Fail(referenced.error());
    if (auto status = Resolve(*referenced, depth + 1); !status) return status;
    // The referenced schema's own references come first: what it names must be known before it.
    for (auto& [name, text] : referenced->referenced) schema.referenced.emplace(name, text);
    // emplace keeps the text already there when a name comes up twice.
    schema.referenced.emplace(ref.name, referenced->text);
  }
  return {};
}

// Looks in memory, then waits for fetch_lock_, looks again and only then asks the registry. A
// failed fetch is kept as well and answered from memory until kRetryAfter has passed.
Result<std::shared_ptr<const RegistrySchema>> SchemaRegistry::ById(std::int32_t id) {
  auto known = [&]() -> std::optional<Result<std::shared_ptr<const RegistrySchema>>> {
    std::lock_guard guard(lock_);
    if (auto it = schemas_.find(id); it != schemas_.end()) return it->second;
    if (auto it = failures_.find(id); it != failures_.end()) {
      // With 15 seconds, a failure kept at second 0 is still the answer at second 10; at second 15
      // it is erased and the caller goes on to fetch.
      if (std::chrono::steady_clock::now() - it->second.first < kRetryAfter)
        return Fail(it->second.second);
      failures_.erase(it);
    }
    return std::nullopt;
  };
  if (auto answer = known()) return *answer;
  // Held for the whole fetch, so readers of different ids queue here too; those whose id is in
  // memory have returned above.
  std::lock_guard fetching(fetch_lock_);
  // Another reader may have fetched it while this one waited.
  if (auto answer = known()) return *answer;

  auto fetch = [&]() -> Result<std::shared_ptr<const RegistrySchema>> {
    auto answer = Get("/schemas/ids/" + std::to_string(id));
    if (!answer) return Fail(answer.error());
    auto doc = JsonOf(*answer);
    if (!doc) return Fail(doc.error());
    auto schema = SchemaOf(*doc);
    if (!schema) return Fail(schema.error());
    // Set from the id that was asked for, whatever the answer says of it.
    schema->id = id;
    // A reference that cannot be fetched fails the whole schema, and the failure is kept under the
    // id of the schema asked for.
    if (auto status = Resolve(*schema, 0); !status) return Fail(status.error());
    // Which subject and version hold it: only for the bubble, so a registry that cannot say
    // loses nothing.
    if (auto versions = Get("/schemas/ids/" + std::to_string(id) + "/versions")) {
      auto list = json::parse(versions->body, nullptr, false);
      // The first entry is taken when several subjects hold the schema; an empty list or another
      // shape leaves subject and version unset.
      if (list.is_array() && !list.empty() && list[0].is_object()) {
        const auto& first = list[0];
        if (first.contains("subject") && first["subject"].is_string())
          schema->subject = first["subject"].get<std::string>();
        if (first.contains("version") && first["version"].is_number_integer())
          schema->version = first["version"].get<int>();
      }
    }
    return std::make_shared<const RegistrySchema>(std::move(*schema));
  };
  auto result = fetch();
  // Taken only now: Get locks the same mutex, which is not recursive, so holding it during the
  // fetch would deadlock.
  std::lock_guard guard(lock_);
  if (result) {
    schemas_[id] = *result;
  } else {
    // The time is taken after the fetch, so the wait before a retry does not shrink by the time
    // the request took.
    failures_[id] = {std::chrono::steady_clock::now(), result.error()};
  }
  return result;
}

// Neither reads nor fills the maps, so each call costs one request plus one or more for
// references. The id is the one in the answer, or 0 when it has none, which Encode refuses.
Result<std::shared_ptr<const RegistrySchema>> SchemaRegistry::Latest(const std::string& subject) {
  auto answer = Get("/subjects/" + Escape(subject) + "/versions/latest");
  if (!answer) return Fail(answer.error());
  auto doc = JsonOf(*answer);
  if (!doc) return Fail(doc.error());
  auto schema = SchemaOf(*doc);
  if (!schema) return Fail(schema.error());
  if (schema->subject.empty()) schema->subject = subject;
  if (auto status = Resolve(*schema, 0); !status) return Fail(status.error());
  return std::make_shared<const RegistrySchema>(std::move(*schema));
}

Result<std::vector<std::string>> SchemaRegistry::Subjects() {
  auto answer = Get("/subjects");
  if (!answer) return Fail(answer.error());
  auto doc = JsonOf(*answer);
  if (!doc) return Fail(doc.error());
  if (!doc->is_array()) return Fail(text::Say(text::Id::kRegistryNotJson, {Reason(*answer)}));
  std::vector<std::string> subjects;
  // Entries that are not strings are passed over without failing the list.
  for (const auto& subject : *doc)
    if (subject.is_string()) subjects.push_back(subject.get<std::string>());
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

Status SchemaRegistry::Check() {
  // A connection without a registry passes, and no request is sent.
  if (settings_.url.empty()) return {};
  auto subjects = Subjects();
  if (!subjects) return Fail(subjects.error());
  return {};
}

std::optional<Framed> Unframe(std::string_view bytes) {
  // Five bytes exactly are enough: the payload is then empty.
  if (bytes.size() < 5 || bytes[0] != '\0') return std::nullopt;
  // Through unsigned char first: a byte such as 0x80 could otherwise be negative and fill the
  // upper bits of the id with ones.
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // The id is big-endian: 00 00 01 02 is 1 * 256 + 2 = 258.
  std::uint32_t id = byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
  // The payload is a view into bytes, so it lives only as long as they do.
  return Framed{static_cast<std::int32_t>(id), bytes.substr(5)};
}

// The reverse of Unframe: id 258 gives the bytes 00 00 00 01 02, then the payload.
std::string Frame(std::int32_t id, std::string_view payload) {
  auto u = static_cast<std::uint32_t>(id);
  std::string out{'\0', static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                  static_cast<char>(u >> 8), static_cast<char>(u)};
  out.append(payload);
  return out;
}

}  // namespace zq::modules
