// The cluster client and admin, and the librdkafka handle and settings every Kafka type shares.

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "modules/kafka.hpp"
#include "modules/kafka_handle.hpp"
#include "utils/texts.hpp"

namespace zq::kafka {

namespace {

using Clock = std::chrono::steady_clock;

// Partitions asked about in one ListOffsets call (see OffsetsAt).
constexpr std::size_t kOffsetsChunk = 250;

// The dial and metadata constants are chrono durations, while librdkafka's C calls take an int of
// milliseconds: 5 s becomes 5000 here.
constexpr int kMetadataMs = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(kMetadataTimeout).count());

// Lets a unique_ptr own a metadata answer, so that the early returns below free it. The callers
// wrap the raw pointer only after rd_kafka_metadata has succeeded; on a failure it is still null
// and there is nothing to free.
struct MetadataDeleter {
  void operator()(const rd_kafka_metadata_t* md) const { rd_kafka_metadata_destroy(md); }
};
using Metadata = std::unique_ptr<const rd_kafka_metadata_t, MetadataDeleter>;

}  // namespace

// librdkafka takes C strings, so c_str() would end at the first NUL and "a\0b" would silently act
// on "a". Whatever goes to it as a name or value is checked here first; `what` is only the label
// in the error text.
Status WholeName(std::string_view what, const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    return Fail(std::string(what) + " holds a NUL byte");
  }
  return {};
}

// Skips empty entries, so {"a:1", "", "b:1"} gives "a:1,b:1" without a stray comma. When every
// entry is empty the result is "", which Handle::Create refuses.
std::string JoinBrokers(const std::vector<std::string>& brokers) {
  std::string joined;
  for (const auto& broker : brokers) {
    if (broker.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += broker;
  }
  return joined;
}

// Handle::Create applies the settings in list order and a later value for the same name replaces
// an earlier one, so the version and security settings come after the timeouts and could override
// them.
ConfSettings CommonSettings(const KafkaVersion& version, Component component,
                            const Security& security) {
  // These strings repeat the 5 s of kDialTimeout and kMetadataTimeout; a change to one of the
  // constants has to be made here too.
  ConfSettings settings = {
      {"socket.connection.setup.timeout.ms", "5000"},
      {"api.version.request.timeout.ms", "5000"},
      {"socket.timeout.ms", "5000"},
  };
  for (auto& setting : VersionSettings(version, component)) settings.push_back(setting);
  for (auto& setting : SecuritySettings(security)) settings.push_back(setting);
  return settings;
}

// An exact, case-sensitive prefix test: "SASL_PLAINTEXT" and "SASL_SSL" pass, an empty protocol
// does not.
bool UsesSasl(const Security& security) { return security.protocol.starts_with("SASL_"); }

bool UsesTls(const Security& security) {
  return security.protocol == "SSL" || security.protocol == "SASL_SSL";
}

// Builds the list in two independent parts: SASL_PLAINTEXT gets the login part, SSL the TLS part
// and SASL_SSL both. Nothing is validated here: a protocol or mechanism that librdkafka does not
// know is refused by rd_kafka_conf_set in Handle::Create, with its own text.
ConfSettings SecuritySettings(const Security& security) {
  if (security.protocol.empty() || security.protocol == "PLAINTEXT") return {};
  ConfSettings settings = {{"security.protocol", security.protocol}};
  if (UsesSasl(security)) {
    // The default is settled before the branches below, so an empty mechanism is also sent by name
    // and takes the user name and password branch at the end.
    const std::string mechanism = security.mechanism.empty() ? "PLAIN" : security.mechanism;
    settings.emplace_back("sasl.mechanisms", mechanism);
    if (mechanism == "GSSAPI") {
      const Kerberos& kerberos = security.kerberos;
      settings.emplace_back("sasl.kerberos.service.name",
                            kerberos.service.empty() ? "kafka" : kerberos.service);
      // Left out rather than set empty, so that the ticket cache's own principal can stand.
      if (!security.username.empty()) {
        settings.emplace_back("sasl.kerberos.principal", security.username);
      }
      if (kerberos.keytab.empty()) {
        // The ticket cache as the user's own kinit left it: librdkafka runs no command.
        settings.emplace_back("sasl.kerberos.min.time.before.relogin", "0");
      } else {
        settings.emplace_back("sasl.kerberos.keytab", kerberos.keytab);
        settings.emplace_back("sasl.kerberos.kinit.cmd",
                              KinitCommand(kerberos.keytab, security.username));
      }
    } else if (mechanism == "OAUTHBEARER") {
      const OAuth& oauth = security.oauth;
      // With "oidc" librdkafka fetches and renews the token by itself from the endpoint, client id
      // and secret below, so no token callback has to be registered on the handle.
      settings.emplace_back("sasl.oauthbearer.method", "oidc");
      settings.emplace_back("sasl.oauthbearer.token.endpoint.url", oauth.token_url);
      settings.emplace_back("sasl.oauthbearer.client.id", security.username);
      settings.emplace_back("sasl.oauthbearer.client.secret", security.password);
      if (!oauth.scope.empty()) settings.emplace_back("sasl.oauthbearer.scope", oauth.scope);
      if (!oauth.extensions.empty()) {
        settings.emplace_back("sasl.oauthbearer.extensions", oauth.extensions);
      }
    } else {
      // Reached by PLAIN, both SCRAM mechanisms and any name not handled above. Both values are
      // set even when empty.
      settings.emplace_back("sasl.username", security.username);
      settings.emplace_back("sasl.password", security.password);
    }
  }
  if (UsesTls(security)) {
    // Without a CA file librdkafka takes the system's store.
    if (!security.ca_file.empty()) settings.emplace_back("ssl.ca.location", security.ca_file);
    if (!security.cert_file.empty()) {
      settings.emplace_back("ssl.certificate.location", security.cert_file);
    }
    if (!security.key_file.empty()) settings.emplace_back("ssl.key.location", security.key_file);
    if (!security.key_password.empty()) {
      settings.emplace_back("ssl.key.password", security.key_password);
    }
    // Set in both cases, so the outcome does not hang on the library's default. "none" turns off
    // only the comparison of the certificate's name with the address; the certificate chain is
    // still checked against the CA.
    settings.emplace_back("ssl.endpoint.identification.algorithm",
                          security.verify_host ? "https" : "none");
  }
  return settings;
}

namespace {

// `text` as one word of the shell, in single quotes. librdkafka first replaces "%{name}" in the
// command with the setting of that name (a password too), so "%{" is cut by the quotes as well.
std::string ShellWord(const std::string& text) {
  // The shell joins adjacent quoted pieces into one word, so each cut made below disappears again
  // when the command runs: the program receives `text` unchanged.
  std::string word = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is
      // written and the quoting is opened again: it's becomes 'it'\''s'.
      word += "'\\''";
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '{') {
      // Closes and reopens the quotes between "%" and "{": %{x} becomes '%''{x}', in which
      // librdkafka finds no "%{" to replace. A "%" before anything else, or at the end of the
      // text, is copied as it is.
      word += "%''";
    } else {
      word += text[i];
    }
  }
  return word + "'";
}

}  // namespace

std::string KinitCommand(const std::string& keytab, const std::string& principal) {
  // Renewed first (-R), obtained afresh when that fails, as librdkafka's own command does; "--"
  // keeps a principal that starts with "-" from being read as an option.
  const std::string file = ShellWord(keytab);
  const std::string who = ShellWord(principal);
  // Both halves of the "||" are complete commands, so each needs the keytab and the principal. For
  // keytab /k and principal u the result is: kinit -R -t '/k' -k -- 'u' || kinit -t '/k' -k --
  // 'u'.
  return "kinit -R -t " + file + " -k -- " + who + " || kinit -t " + file + " -k -- " + who;
}

// Works on its own copy, so the caller's list keeps the real values unless it is moved in. The
// names must match those SecuritySettings writes: a new secret setting has to be added here as
// well, or it shows in the diagnostic line.
ConfSettings Redacted(ConfSettings settings) {
  for (auto& [name, value] : settings) {
    if ((name == "sasl.password" || name == "ssl.key.password" ||
         name == "sasl.oauthbearer.client.secret") &&
        !value.empty()) {
      // The mask has a fixed length and so does not tell the secret's. An empty secret is left
      // empty, which shows that none was set.
      value = "******";
    }
  }
  return settings;
}

std::string LibraryDescription() {
  std::string description = std::string("librdkafka ") + rd_kafka_version_str();
  // A configuration object made only to read "builtin.features" from; no client is created from
  // it, so it must be destroyed here.
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char features[512];
  size_t size = sizeof features;
  // `size` goes in as the buffer's capacity and comes back as the length used. If the read fails,
  // the description is just the name and version, without parentheses.
  if (rd_kafka_conf_get(conf, "builtin.features", features, &size) == RD_KAFKA_CONF_OK) {
    description += " (";
    for (const char* c = features; *c; ++c) {
      if (*c == ',') {
        // librdkafka lists its features without spaces: "gzip,snappy" is shown as "gzip, snappy".
        description += ", ";
      } else {
        description += *c;
      }
    }
    description += ")";
  }
  rd_kafka_conf_destroy(conf);
  return description;
}

ConfSettings VersionSettings(const KafkaVersion& version, Component component) {
  if (version.IsZero()) return {};
  constexpr KafkaVersion k0_9{{0, 9, 0, 0}};
  constexpr KafkaVersion k0_10{{0, 10, 0, 0}};
  KafkaVersion v = version;
  if (component == Component::kGroupClient && v < k0_9) v = k0_9;
  // Brokers before 0.10 cannot tell their protocol versions; librdkafka must be told.
  if (v < k0_9) return {{"api.version.request", "false"}, {"broker.version.fallback", "0.8.2"}};
  if (v < k0_10) return {{"api.version.request", "false"}, {"broker.version.fallback", "0.9.0"}};
  // From 0.10 on the version request stays enabled, so the broker's own answer counts and the
  // saved version serves only when that request fails.
  return {{"broker.version.fallback", v.ToString()}};
}

// Ownership of `conf` decides the clean-up: until rd_kafka_new succeeds it is ours and each
// failing path destroys it; afterwards it belongs to the client. From then on a return just drops
// `handle`, whose destructor closes the client. Without `own_poller` no thread serves the
// callbacks, so the handle's user has to poll.
Result<std::unique_ptr<Handle>> Handle::Create(rd_kafka_type_t type, const ConfSettings& settings,
                                               const std::vector<std::string>& brokers,
                                               bool own_poller, ErrorSink sink,
                                               bool delivery_reports,
                                               std::optional<SecurityFailure>* why) {
  auto handle = std::unique_ptr<Handle>(new Handle());
  handle->sink_ = std::move(sink);
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  for (const auto& [name, value] : settings) {
    // The setting's name is the label here, and its value is what gets checked; the error
    // therefore names the setting without repeating a value that may be a password.
    if (auto whole = WholeName(name, value); !whole) {
      rd_kafka_conf_destroy(conf);
      return Fail(whole.error());
    }
    if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), errstr, sizeof errstr) !=
        RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      return Fail(errstr);
    }
  }
  // The callbacks get this raw pointer back as their opaque. It stays valid when the unique_ptr is
  // moved to the caller, because the Handle itself does not move on the heap.
  rd_kafka_conf_set_opaque(conf, handle.get());
  rd_kafka_conf_set_error_cb(conf, &Handle::OnError);
  if (delivery_reports) rd_kafka_conf_set_dr_msg_cb(conf, &Handle::OnDelivery);
  // librdkafka's own log lines would only reach a console nobody reads.
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  // The certificate and key files are read in this call, so a wrong key password shows here and
  // not at the first connection. There is no error code for it, hence the 0 passed to
  // SecurityFailureOf, which has only the text to go by.
  handle->rk_ = rd_kafka_new(type, conf, errstr, sizeof errstr);
  if (handle->rk_ == nullptr) {
    rd_kafka_conf_destroy(conf);
    auto failure = SecurityFailureOf(0, errstr);
    if (why != nullptr) *why = failure;
    return Fail(failure ? failure->Text() : std::string(errstr));
  }
  std::string joined = JoinBrokers(brokers);
  // rd_kafka_brokers_add answers how many addresses it accepted, so one usable address among bad
  // ones is enough to go on.
  if (joined.empty() || rd_kafka_brokers_add(handle->rk_, joined.c_str()) == 0) {
    return Fail("no valid broker address in \"" + joined + "\"");
  }
  if (own_poller) {
    // Polling the main queue (rather than rd_kafka_poll) lets the close wake the poll at once.
    handle->main_queue_ = rd_kafka_queue_get_main(handle->rk_);
    // Started last, once rk_ and main_queue_ are set, since the thread uses the queue at once. The
    // error callback, and with it the sink, runs on this thread. The 100 ms limit makes the loop
    // look at stop_ again even when nothing arrives.
    handle->poller_ = std::thread([h = handle.get()] {
      while (!h->stop_.load()) rd_kafka_queue_poll_callback(h->main_queue_, 100);
    });
  }
  return handle;
}

// The order matters: the flag is set before the poll is woken, so that the thread sees it and
// leaves; the thread is joined before its queue is released; and the queue reference is given back
// before the client is destroyed. The null checks serve a handle whose Create failed half way.
Handle::~Handle() {
  stop_ = true;
  if (main_queue_ != nullptr) rd_kafka_queue_yield(main_queue_);
  if (poller_.joinable()) poller_.join();
  if (main_queue_ != nullptr) rd_kafka_queue_destroy(main_queue_);
  if (rk_ != nullptr) rd_kafka_destroy(rk_);
}

// Asks for metadata in slices of 250 ms instead of one 5 s call, so that an error reported through
// OnError in the meantime ends the wait early. It ends with an answer, a failed login or TLS
// set-up, all brokers down, or the deadline, which the last slice may overrun by up to 250 ms.
Status Handle::WaitReachable(rd_kafka_topic_t* topic) {
  auto deadline = Clock::now() + kMetadataTimeout;
  for (;;) {
    const rd_kafka_metadata_t* md = nullptr;
    rd_kafka_resp_err_t err = rd_kafka_metadata(rk_, 0, topic, &md, 250);
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      rd_kafka_metadata_destroy(md);
      return {};
    }
    // librdkafka tries a refused login again and again: the first refusal is the answer.
    if (auto failure = FailedSecurity()) return Fail(failure->Text());
    auto [all_down, text] = LastError();
    if (all_down || Clock::now() >= deadline) {
      // The transport error OnError stored says more than the metadata call's own code, usually a
      // plain timeout, which is used only when nothing was stored.
      return Fail(text.empty() ? rd_kafka_err2str(err) : text);
    }
    // Without a poller thread nobody else runs OnError, and the state checked above would never
    // change; polling with 0 serves what is waiting without blocking.
    if (poller_.joinable() == false) rd_kafka_poll(rk_, 0);
  }
}

// Both values are copied under one lock, so they belong together even while OnError writes on the
// polling thread.
std::pair<bool, std::string> Handle::LastError() {
  std::lock_guard guard(lock_);
  return {all_down_, last_error_text_};
}

std::optional<SecurityFailure> Handle::FailedSecurity() {
  std::lock_guard guard(lock_);
  return security_failure_;
}

// Runs on whichever thread polls the handle. It records the error for WaitReachable and for the
// callers of FailedSecurity, then passes it on to the sink if there is one.
void Handle::OnError(rd_kafka_t*, int err, const char* reason, void* opaque) {
  auto* self = static_cast<Handle*>(opaque);
  std::string text = reason != nullptr ? reason : rd_kafka_err2str(rd_kafka_resp_err_t(err));
  {
    std::lock_guard guard(self->lock_);
    // "All brokers down" says less than the transport error that led to it.
    if (err != RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN || self->last_error_text_.empty()) {
      self->last_error_text_ = text;
    }
    // librdkafka says so once; the failed reconnect that follows within milliseconds must not
    // hide it from a wait that looks only after it.
    if (err == RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN) self->all_down_ = true;
    // The first failure is kept: the errors of later reconnects do not replace the cause.
    if (!self->security_failure_) self->security_failure_ = SecurityFailureOf(err, text);
  }
  // Called after the lock is released, so a sink may ask LastError or FailedSecurity without
  // blocking itself. The text is moved because this is its last use.
  if (self->sink_) self->sink_(err, std::move(text));
}

// ---- Client ---------------------------------------------------------------------------------

Client::Client(std::unique_ptr<Handle> handle, ConfSettings settings)
    : handle_(std::move(handle)), settings_(std::move(settings)) {}

// Defined here because the header only declares Handle, and destroying the unique_ptr needs the
// complete type.
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::Open(const std::vector<std::string>& brokers,
                                             const KafkaVersion& version, Component component,
                                             const Security& security,
                                             std::optional<SecurityFailure>* why) {
  ConfSettings settings = CommonSettings(version, component, security);
  // Browsing must never create the topics it looks at.
  settings.emplace_back("allow.auto.create.topics", "false");
  // Metadata and admin requests work on a producer handle, which needs no group. It has its own
  // poller, no error sink and no delivery reports.
  auto handle = Handle::Create(RD_KAFKA_PRODUCER, settings, brokers, true, {}, false, why);
  if (!handle) return Fail(handle.error());
  if (auto reachable = (*handle)->WaitReachable(); !reachable) {
    if (why != nullptr) *why = (*handle)->FailedSecurity();
    return Fail(reachable.error());
  }
  // Added only after the handle exists, for the diagnostic list: Create has already received the
  // brokers as an argument. The secrets are likewise masked only now, since the handle needed the
  // real ones.
  settings.emplace(settings.begin(), "bootstrap.servers", JoinBrokers(brokers));
  return std::shared_ptr<Client>(new Client(std::move(*handle), Redacted(std::move(settings))));
}

Result<std::shared_ptr<Client>> Client::OpenAdmin(const std::vector<std::string>& brokers,
                                                  const KafkaVersion& version,
                                                  const Security& security) {
  auto client = Open(brokers, version, Component::kKafkaClient, security);
  if (!client) return client;
  rd_kafka_t* rk = (*client)->handle_->get();
  // Taken before the metadata request, so that both steps share one 5 s budget: if the metadata
  // takes 1.2 s, about 3.8 s are left to wait for the controller.
  const auto deadline = Clock::now() + kMetadataTimeout;
  const rd_kafka_metadata_t* raw = nullptr;
  if (auto err = rd_kafka_metadata(rk, 0, nullptr, &raw, kMetadataMs); err) {
    return Fail(rd_kafka_err2str(err));
  }
  Metadata md(raw);
  // The controller is known once the client's own metadata has come in, which may be after the
  // answer above: it is waited for within what is left of the request's time.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // At least 1 ms is passed even when the budget is spent, as the remainder could otherwise be
  // zero or negative.
  std::int32_t controller =
      rd_kafka_controllerid(rk, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
  bool known = false;
  // The id alone is not enough: it must also belong to a broker in the metadata. On a failure the
  // shared pointer goes out of scope and closes the client.
  for (int i = 0; i < md->broker_cnt; ++i) known = known || md->brokers[i].id == controller;
  if (controller < 0 || !known) return Fail("no controller found in the cluster");
  return client;
}

Result<std::vector<std::string>> Client::Topics() {
  const rd_kafka_metadata_t* raw = nullptr;
  // The 1 asks for all topics in the cluster; with 0 and no topic, as in Brokers, only those the
  // client already knows locally would be described.
  if (auto err = rd_kafka_metadata(handle_->get(), 1, nullptr, &raw, kMetadataMs); err) {
    return Fail(rd_kafka_err2str(err));
  }
  Metadata md(raw);
  std::vector<std::string> names;
  names.reserve(md->topic_cnt);
  for (int i = 0; i < md->topic_cnt; ++i) names.emplace_back(md->topics[i].topic);
  return names;
}

Result<std::vector<Broker>> Client::Brokers() {
  const rd_kafka_metadata_t* raw = nullptr;
  if (auto err = rd_kafka_metadata(handle_->get(), 0, nullptr, &raw, kMetadataMs); err) {
    return Fail(rd_kafka_err2str(err));
  }
  Metadata md(raw);
  std::vector<Broker> brokers;
  for (int i = 0; i < md->broker_cnt; ++i) {
    brokers.push_back({md->brokers[i].id, std::string(md->brokers[i].host) + ":" +
                                              std::to_string(md->brokers[i].port)});
  }
  return brokers;
}

Result<std::vector<PartitionInfo>> Client::Partitions(const std::string& topic) {
  if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
  // A local topic object, needed only to limit the metadata request to this one topic. It is
  // destroyed right after the call, before the error is looked at, so that no return leaks it.
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(handle_->get(), topic.c_str(), nullptr);
  if (rkt == nullptr) return Fail(rd_kafka_err2str(rd_kafka_last_error()));
  const rd_kafka_metadata_t* raw = nullptr;
  auto err = rd_kafka_metadata(handle_->get(), 0, rkt, &raw, kMetadataMs);
  rd_kafka_topic_destroy(rkt);
  if (err) return Fail(rd_kafka_err2str(err));
  Metadata md(raw);
  if (md->topic_cnt < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART));
  const rd_kafka_metadata_topic_t& meta = md->topics[0];
  // The request can succeed while the topic itself has failed: an unknown topic arrives as an
  // entry with its own error, not as an error of the call.
  if (meta.err) return Fail(rd_kafka_err2str(meta.err));
  // Looks the broker up in the same metadata answer, so leader and address are from one moment. A
  // leader missing from the broker list gives "", the same as no leader.
  auto address = [&](std::int32_t id) -> std::string {
    for (int i = 0; i < md->broker_cnt; ++i) {
      if (md->brokers[i].id == id) {
        return std::string(md->brokers[i].host) + ":" + std::to_string(md->brokers[i].port);
      }
    }
    return "";
  };
  std::vector<PartitionInfo> partitions;
  partitions.reserve(meta.partition_cnt);
  for (int i = 0; i < meta.partition_cnt; ++i) {
    const auto& p = meta.partitions[i];
    PartitionInfo info{p.id, p.leader >= 0 ? address(p.leader) : "", {}};
    // Copied, because the array belongs to `md` and is freed on return.
    info.replicas.assign(p.replicas, p.replicas + p.replica_cnt);
    partitions.push_back(std::move(info));
  }
  return partitions;
}

std::vector<std::int64_t> Client::Offsets(const std::string& topic,
                                          std::span<const std::int32_t> partitions,
                                          std::int64_t time) {
  // The outer vector has one entry for each time asked, even when the look-up fails, so [0] exists
  // here.
  return std::move(OffsetsAt(topic, partitions, std::span(&time, 1))[0]);
}

std::vector<std::vector<std::int64_t>> Client::OffsetsAt(const std::string& topic,
                                                         std::span<const std::int32_t> partitions,
                                                         std::span<const std::int64_t> times) {
  // Every place starts at -1 and is overwritten only by a good answer, so a bad topic name, a
  // refused partition or a late reply needs no handling of its own.
  std::vector<std::vector<std::int64_t>> offsets(times.size(),
                                                 std::vector<std::int64_t>(partitions.size(), -1));
  if (partitions.empty() || times.empty() || !WholeName("topic name", topic)) return offsets;
  // Where each partition's answer goes; the request names each partition once.
  std::unordered_map<std::int32_t, std::vector<std::size_t>> places;
  // Asking for {3, 1, 3} gives places[3] = {0, 2} and places[1] = {1}: partition 3 is requested
  // once and its answer is written to both positions.
  for (std::size_t i = 0; i < partitions.size(); ++i) places[partitions[i]].push_back(i);
  rd_kafka_t* rk = handle_->get();
  char errstr[512];
  rd_kafka_AdminOptions_t* options = rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_LISTOFFSETS);
  rd_kafka_AdminOptions_set_request_timeout(options, kMetadataMs, errstr, sizeof errstr);
  // The newest offset a consumer reads to, as its isolation.level (read_committed) has it.
  if (rd_kafka_error_t* error =
          rd_kafka_AdminOptions_set_isolation_level(options, RD_KAFKA_ISOLATION_LEVEL_READ_COMMITTED)) {
    // The error object is ours to free. The requests still go out without the option.
    rd_kafka_error_destroy(error);
  }
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  // librdkafka matches each partition of an answer against its whole list, so one call of n
  // partitions costs it n * n comparisons of names (370 ms for 5,000 on a local broker): the
  // partitions go in calls of kOffsetsChunk, each one request per leader, all sent at once, so
  // their round trips overlap.
  std::vector<std::int32_t> unique;
  unique.reserve(places.size());
  for (const auto& [partition, unused] : places) unique.push_back(partition);
  const std::size_t chunk = kOffsetsChunk;
  // Rounded up: 600 partitions make (600 + 249) / 250 = 3 calls, of 250, 250 and 100. For two
  // times, the loop below then expects 6 answers.
  const std::size_t chunks = (unique.size() + chunk - 1) / chunk;  // calls for each time
  for (std::size_t k = 0; k < times.size(); ++k) {
    for (std::size_t first = 0; first < unique.size(); first += chunk) {
      const std::size_t size = std::min(chunk, unique.size() - first);
      PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(size)));
      for (std::size_t i = first; i < first + size; ++i) {
        // The request reads its offset specification from this field: -1 for the newest, -2 for
        // the oldest, otherwise a timestamp in milliseconds. kNewest and kOldest have just these
        // values and need no translation.
        rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), unique[i])->offset = times[k];
      }
      // The index of the time travels with the call and comes back on its event, since answers may
      // arrive in any order. Each call takes its own copy of the options, so one object can be
      // changed and used again.
      rd_kafka_AdminOptions_set_opaque(options, reinterpret_cast<void*>(k));
      rd_kafka_ListOffsets(rk, list.get(), options, queue);
    }
  }
  // The requests give up after their timeout; the wait is bounded as well, in case no answer
  // comes back at all.
  const auto deadline = Clock::now() + kMetadataTimeout + std::chrono::seconds(1);
  for (std::size_t answered = 0; answered < times.size() * chunks; ++answered) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The remainder is held at 0 or more because a timeout of -1 would wait for ever; with 0 the
    // poll still takes answers that are already queued.
    rd_kafka_event_t* event =
        rd_kafka_queue_poll(queue, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    // Time is up: the calls not answered yet leave their partitions at -1.
    if (event == nullptr) break;
    const auto k = reinterpret_cast<std::size_t>(rd_kafka_event_opaque(event));
    const rd_kafka_ListOffsets_result_t* result = rd_kafka_event_ListOffsets_result(event);
    if (result != nullptr && !rd_kafka_event_error(event) && k < times.size()) {
      std::size_t count = 0;
      const rd_kafka_ListOffsetsResultInfo_t** infos =
          rd_kafka_ListOffsets_result_infos(result, &count);
      for (std::size_t i = 0; i < count; ++i) {
        const rd_kafka_topic_partition_t* answer =
            rd_kafka_ListOffsetsResultInfo_topic_partition(infos[i]);
        auto found = places.find(answer->partition);
        // An error on one partition skips only that one; the others of the same answer are still
        // used.
        if (answer->err || found == places.end()) continue;
        for (std::size_t place : found->second) offsets[k][place] = answer->offset;
      }
    }
    rd_kafka_event_destroy(event);
  }
  rd_kafka_queue_destroy(queue);
  rd_kafka_AdminOptions_destroy(options);
  return offsets;
}

std::int64_t Client::Offset(const std::string& topic, std::int32_t partition, std::int64_t time) {
  return Offsets(topic, std::span(&partition, 1), time)[0];
}

std::vector<std::int64_t> Client::OffsetsAtTime(const std::string& topic,
                                                std::span<const std::int32_t> partitions,
                                                std::int64_t time_ms) {
  // The time index answers -1 (the end) for a time later than every message of a partition,
  // which is the same offset the newest look-up gives; a failed look-up answers -1 too, so the
  // newest offsets are asked for alike and a partition whose both look-ups fail stays -1.
  const std::int64_t times[] = {std::max<std::int64_t>(time_ms, 0), kNewest};
  // Index 0 holds the answers for the time and index 1 the newest offsets. The time was raised to
  // at least 0 above, because -1 and -2 would be read as kNewest and kOldest.
  auto at = OffsetsAt(topic, partitions, times);
  for (std::size_t i = 0; i < at[0].size(); ++i) {
    // With {120, -1} for the time and {300, 80} as the newest, the result is {120, 80}.
    if (at[0][i] < 0) at[0][i] = at[1][i];
  }
  return std::move(at[0]);
}

KeyPartitions PartitionsOfKey(std::string_view key, std::int32_t partition_count) {
  // Both partitioners take a hash modulo the count, so a count of zero must not reach them; the
  // answer is then partition 0 for both.
  if (partition_count <= 0) return {};
  // Neither partitioner looks at the topic or the opaques.
  return {rd_kafka_msg_partitioner_murmur2(nullptr, key.data(), key.size(), partition_count,
                                           nullptr, nullptr),
          rd_kafka_msg_partitioner_consistent(nullptr, key.data(), key.size(), partition_count,
                                              nullptr, nullptr)};
}

Result<std::vector<std::string>> Client::ListGroups() {
  const rd_kafka_group_list* list = nullptr;
  auto err = rd_kafka_list_groups(handle_->get(), nullptr, &list, kMetadataMs);
  // A partial answer (some broker did not reply) still lists the groups of the others.
  if (err && err != RD_KAFKA_RESP_ERR__PARTIAL) return Fail(rd_kafka_err2str(err));
  std::vector<std::string> names;
  if (list != nullptr) {
    for (int i = 0; i < list->group_cnt; ++i) names.emplace_back(list->groups[i].group);
    rd_kafka_group_list_destroy(list);
  }
  return names;
}

Status Client::CreateTopic(const std::string& name, int partitions, int replication,
                           const ConfSettings& settings) {
  // The name and every setting are checked before anything is allocated, so these returns have
  // nothing to free.
  if (auto whole = WholeName("topic name", name); !whole) return whole;
  for (const auto& [key, value] : settings) {
    if (auto whole = WholeName(key, value); !whole) return whole;
  }
  char errstr[512];
  rd_kafka_t* rk = handle_->get();
  rd_kafka_NewTopic_t* topic =
      rd_kafka_NewTopic_new(name.c_str(), partitions, replication, errstr, sizeof errstr);
  if (topic == nullptr) return Fail(errstr);
  for (const auto& [key, value] : settings) {
    if (auto err = rd_kafka_NewTopic_set_config(topic, key.c_str(), value.c_str()); err) {
      rd_kafka_NewTopic_destroy(topic);
      return Fail(rd_kafka_err2str(err));
    }
  }
  rd_kafka_AdminOptions_t* options = rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_CREATETOPICS);
  rd_kafka_AdminOptions_set_request_timeout(options, 10000, errstr, sizeof errstr);
  rd_kafka_AdminOptions_set_operation_timeout(options, 10000, errstr, sizeof errstr);
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  rd_kafka_CreateTopics(rk, &topic, 1, options, queue);
  // Longer than the 10 s request and 10 s operation timeouts together, so librdkafka's own timeout
  // normally arrives first, as an event with its text.
  rd_kafka_event_t* event = rd_kafka_queue_poll(queue, 25000);
  Status status;
  if (event == nullptr) {
    status = Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT));
  } else if (rd_kafka_event_error(event)) {
    status = Fail(rd_kafka_event_error_string(event));
  } else {
    size_t count = 0;
    const rd_kafka_topic_result_t** results = rd_kafka_CreateTopics_result_topics(
        rd_kafka_event_CreateTopics_result(event), &count);
    // The request as a whole may succeed while the topic is refused, for instance because it
    // exists already; that refusal stands only in the topic's own result.
    for (size_t i = 0; i < count; ++i) {
      if (rd_kafka_topic_result_error(results[i])) {
        const char* text = rd_kafka_topic_result_error_string(results[i]);
        status = Fail(text != nullptr ? text : rd_kafka_err2str(rd_kafka_topic_result_error(results[i])));
      }
    }
  }
  // The results and their texts belong to the event, so it is destroyed only after the status has
  // taken its copy.
  if (event != nullptr) rd_kafka_event_destroy(event);
  rd_kafka_queue_destroy(queue);
  rd_kafka_AdminOptions_destroy(options);
  rd_kafka_NewTopic_destroy(topic);
  return status;
}

Result<std::vector<TopicSetting>> Client::TopicSettings(const std::string& topic) {
  if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
  constexpr int kAdminMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kAdminTimeout).count());
  char errstr[512];
  rd_kafka_t* rk = handle_->get();
  rd_kafka_ConfigResource_t* resource =
      rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, topic.c_str());
  rd_kafka_AdminOptions_t* options =
      rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS);
  rd_kafka_AdminOptions_set_request_timeout(options, kAdminMs, errstr, sizeof errstr);
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  rd_kafka_DescribeConfigs(rk, &resource, 1, options, queue);
  // The request gives up after its timeout; the wait is bounded as well, in case no answer comes
  // back at all.
  rd_kafka_event_t* event = rd_kafka_queue_poll(queue, kAdminMs + 2000);
  // Starts as a success with an empty list; the branches below either replace it with a failure or
  // fill the list.
  Result<std::vector<TopicSetting>> answer = std::vector<TopicSetting>{};
  if (event == nullptr) {
    answer = Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT));
  } else if (rd_kafka_event_error(event)) {
    answer = Fail(rd_kafka_event_error_string(event));
  } else {
    size_t count = 0;
    const rd_kafka_ConfigResource_t** results = rd_kafka_DescribeConfigs_result_resources(
        rd_kafka_event_DescribeConfigs_result(event), &count);
    if (count < 1) {
      answer = Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART));
    } else if (auto err = rd_kafka_ConfigResource_error(results[0]); err) {
      const char* text = rd_kafka_ConfigResource_error_string(results[0]);
      if (err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) {
        answer = Fail(text::Say(text::Id::kTopicMissing, {topic}));
      } else {
        answer = Fail(text != nullptr && *text != '\0' ? text : rd_kafka_err2str(err));
      }
    } else {
      size_t entries = 0;
      const rd_kafka_ConfigEntry_t** configs =
          rd_kafka_ConfigResource_configs(results[0], &entries);
      answer->reserve(entries);
      for (size_t i = 0; i < entries; ++i) {
        const rd_kafka_ConfigEntry_t* entry = configs[i];
        TopicSetting setting;
        setting.name = rd_kafka_ConfigEntry_name(entry);
        setting.source = rd_kafka_ConfigSource_name(rd_kafka_ConfigEntry_source(entry));
        // Compared with 1 because these calls answer an int that can also be -1, which would count
        // as true if it were converted directly.
        setting.is_default = rd_kafka_ConfigEntry_is_default(entry) == 1;
        setting.is_sensitive = rd_kafka_ConfigEntry_is_sensitive(entry) == 1;
        setting.is_read_only = rd_kafka_ConfigEntry_is_read_only(entry) == 1;
        // Brokers send no value for a sensitive setting; should one ever come, it is dropped here.
        if (setting.is_sensitive) {
          setting.value = kHiddenValue;
        } else if (const char* value = rd_kafka_ConfigEntry_value(entry); value != nullptr) {
          // Without a value the optional stays empty, which keeps "none given" apart from an empty
          // string.
          setting.value = value;
        }
        answer->push_back(std::move(setting));
      }
    }
  }
  // The names, values and error texts above point into the event, so it goes only once `answer`
  // holds copies.
  if (event != nullptr) rd_kafka_event_destroy(event);
  rd_kafka_queue_destroy(queue);
  rd_kafka_AdminOptions_destroy(options);
  rd_kafka_ConfigResource_destroy(resource);
  return answer;
}

}  // namespace zq::kafka
