#pragma once
// The Kafka layer: small RAII types over librdkafka's C API. Every operation answers its result
// or the client's own error text.
//
// Settings common to every handle: a 5 s dial timeout, 5 s metadata requests, and the saved
// protocol version (0.0.0.0 keeps librdkafka's defaults).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/version.hpp"
#include "utils/result.hpp"
#include "utils/texts.hpp"

namespace zq::kafka {

constexpr std::int64_t kNewest = -1;  // the next offset to be written
constexpr std::int64_t kOldest = -2;  // the oldest offset still held
// Where a positioned consumer starts a partition: the group's committed offset, or where
// from_oldest says when the group has none (librdkafka's RD_KAFKA_OFFSET_STORED).
constexpr std::int64_t kStored = -1000;
constexpr auto kDialTimeout = std::chrono::seconds(5);
constexpr auto kMetadataTimeout = std::chrono::seconds(5);
// The longest an admin request that only reads (a topic's settings) is waited for.
constexpr auto kAdminTimeout = std::chrono::seconds(10);

// Which component's version rules apply: the consumer-group client raises any version below
// 0.9.0.0 to 0.9.0.0, the plain Kafka client takes it as it is.
enum class Component { kGroupClient, kKafkaClient };

// librdkafka configuration settings, name and value.
using ConfSettings = std::vector<std::pair<std::string, std::string>>;

// The librdkafka settings that announce a saved protocol version.
ConfSettings VersionSettings(const KafkaVersion& version,
                             Component component);

// How a connection reaches its cluster: the security protocol and what it asks for. The
// defaults are PLAINTEXT without a login.
// Kerberos, for the mechanism GSSAPI, signing in as the principal in `username` (none: the ticket
// cache's own): the broker's service name ("kafka" when empty) and the keytab to sign in with;
// without a keytab the user's ticket cache is used as it stands (kinit done outside the program).
struct Kerberos {
  std::string service;
  std::string keytab;
};
// OAuth 2 client credentials, for the mechanism OAUTHBEARER: `username` is the client id and
// `password` its secret; the token comes from the token endpoint, asked by librdkafka and asked
// again before it expires.
struct OAuth {
  std::string token_url;
  std::string scope;       // optional
  std::string extensions;  // optional: "name=value,name=value"
};
struct Security {
  std::string protocol;   // "PLAINTEXT" (also when empty), "SSL", "SASL_PLAINTEXT", "SASL_SSL"
  // for SASL: "PLAIN" (also when empty), "SCRAM-SHA-256", "SCRAM-SHA-512", "GSSAPI", "OAUTHBEARER"
  std::string mechanism;
  std::string username;
  std::string password;   // a secret
  std::string ca_file;    // for TLS: the CA's PEM file; empty takes the system's store
  std::string cert_file;  // the client's certificate (PEM), when the cluster asks for one
  std::string key_file;   // its key (PEM)
  std::string key_password;  // a secret: the key's password when it is encrypted
  bool verify_host = true;   // whether the broker's certificate must name the address dialled
  Kerberos kerberos = {};
  OAuth oauth = {};
};
// The command librdkafka runs (through the shell) to sign in with a keytab, and again before the
// ticket runs out: the keytab and the principal quoted as one word each, so that neither can
// change what the command does, whatever a configuration file holds.
std::string KinitCommand(const std::string& keytab, const std::string& principal);
bool UsesSasl(const Security& security);
bool UsesTls(const Security& security);
// The librdkafka settings for it; none for PLAINTEXT.
ConfSettings SecuritySettings(const Security& security);
// The settings as a diagnostic line may show them: every secret's value replaced.
ConfSettings Redacted(ConfSettings settings);

// The linked librdkafka's version and what it was built with, for the log's start line:
// "librdkafka 2.8.0 (gzip, snappy, ssl, …)".
std::string LibraryDescription();

struct Broker {
  std::int32_t id;
  std::string addr;  // host:port
};

struct PartitionInfo {
  std::int32_t id;
  std::string leader;                  // host:port of the leader; empty when there is none
  std::vector<std::int32_t> replicas;  // in the order the cluster reports them
};

// A consumer group as its coordinator describes it, and the offsets it has committed.
struct TopicPartition {
  std::string topic;
  std::int32_t partition = 0;
};
struct GroupMember {
  std::string id;  // the member id the coordinator gave it
  std::string client_id;
  std::string host;
  std::vector<TopicPartition> assignment;  // the partitions it owns
};
struct CommittedOffset {
  std::string topic;
  std::int32_t partition = 0;
  std::int64_t offset = 0;
};
// One partition's part of a write to a group's offsets: done, or refused with the cluster's words.
struct PartitionOutcome {
  std::string topic;
  std::int32_t partition = 0;
  std::string error;  // empty: done
};
struct GroupInfo {
  bool exists = true;  // false for a group the coordinator does not know (state Dead)
  std::string state;   // librdkafka's name of it: "Stable", "Empty", "PreparingRebalance"...
  std::vector<GroupMember> members;
  std::vector<CommittedOffset> committed;  // only the partitions that have an offset
};
// One setting of a topic as the cluster describes it.
struct TopicSetting {
  std::string name;
  std::optional<std::string> value;  // none when the cluster gives none
  // Where the value comes from, in the cluster's words: "DYNAMIC_TOPIC_CONFIG",
  // "DYNAMIC_BROKER_CONFIG", "DYNAMIC_DEFAULT_BROKER_CONFIG", "STATIC_BROKER_CONFIG",
  // "DEFAULT_CONFIG" or "UNKNOWN_CONFIG".
  std::string source;
  bool is_default = false;
  bool is_sensitive = false;
  bool is_read_only = false;
};
// Where a partition's records are removed up to: those before `offset` go.
struct RecordsBefore {
  std::int32_t partition = 0;
  std::int64_t offset = 0;
};
// One partition's part of a removal of a topic's oldest records: its oldest offset after
// (`low`), or refused with the cluster's words.
struct RecordsOutcome {
  std::int32_t partition = 0;
  std::int64_t low = -1;  // -1 where it was refused
  std::string error;      // empty: done
};
// What a sensitive setting's value reads: the value itself never leaves the Kafka layer.
inline constexpr const char* kHiddenValue = "******";

// The password a failed login or TLS set-up shows to be wrong: the login's (refused by the
// cluster) or the client key's (the key could not be read with it).
enum class RefusedSecret { kNone, kPassword, kKeyPassword };

// A failed login or TLS set-up: its likely cause and librdkafka's own words.
struct SecurityFailure {
  text::Id cause;
  RefusedSecret refused = RefusedSecret::kNone;
  std::string words;
  // What the user reads: the cause, then librdkafka's words.
  std::string Text() const;
};
// The failure an error of librdkafka is, if it is one. `code` is librdkafka's error code, 0 for
// a client that could not be made.
std::optional<SecurityFailure> SecurityFailureOf(int code, std::string_view text);

// The partition a key's messages go to, under the Apache Kafka Java client's default
// partitioner (murmur2) and under librdkafka's (CRC32), for a topic of `partition_count`.
struct KeyPartitions {
  std::int32_t murmur2 = 0;
  std::int32_t crc32 = 0;
};
KeyPartitions PartitionsOfKey(std::string_view key, std::int32_t partition_count);

class Handle;

// The cluster client (metadata and offsets) and the cluster admin (groups, topic creation).
class Client {
 public:
  // Fails, within the timeouts, when no broker answers.
  // A failed login or TLS set-up is also told in `why`, when given.
  static Result<std::shared_ptr<Client>> Open(const std::vector<std::string>& brokers,
                                              const KafkaVersion& version, Component component,
                                              const Security& security = {},
                                              std::optional<SecurityFailure>* why = nullptr);
  // Also fails when the cluster names no controller (versions below 0.10.0.0 cannot ask).
  static Result<std::shared_ptr<Client>> OpenAdmin(const std::vector<std::string>& brokers,
                                                   const KafkaVersion& version,
                                                   const Security& security = {});
  ~Client();

  // Every topic in the cluster's metadata, internal ones included, in the order it gives them.
  Result<std::vector<std::string>> Topics();
  Result<std::vector<Broker>> Brokers();
  Result<std::vector<PartitionInfo>> Partitions(const std::string& topic);
  // The offsets of the partitions at `time` (kNewest or kOldest), in the order asked: a
  // request per leader for each 250 partitions, all sent at once and answered within one
  // metadata timeout; -1 for each partition whose lookup failed. The newest is the end a
  // consumer reads to (the last stable offset).
  std::vector<std::int64_t> Offsets(const std::string& topic,
                                    std::span<const std::int32_t> partitions, std::int64_t time);
  // The same for several times at once (kNewest, kOldest, or milliseconds since 1970 for the
  // first message stamped at or after it, -1 where none is that late): one answer per time, in
  // the order asked. Every request goes out before any answer is waited for, so asking for
  // several costs about one round trip, within one metadata timeout in all.
  std::vector<std::vector<std::int64_t>> OffsetsAt(const std::string& topic,
                                                   std::span<const std::int32_t> partitions,
                                                   std::span<const std::int64_t> times);
  std::int64_t Offset(const std::string& topic, std::int32_t partition, std::int64_t time);
  // The offset of each partition's first message stamped at or after `time_ms` (milliseconds
  // since 1970) by the cluster's time index, in the order asked; the newest offset where no
  // message is that late, -1 where a lookup failed.
  std::vector<std::int64_t> OffsetsAtTime(const std::string& topic,
                                          std::span<const std::int32_t> partitions,
                                          std::int64_t time_ms);

  Result<std::vector<std::string>> ListGroups();
  // One group's description and committed offsets: both admin requests go out at once, each
  // bounded by the metadata timeout. Defined in kafka_groups.cpp.
  Result<GroupInfo> DescribeGroup(const std::string& group);
  // Writes a group's committed offsets (the group must have no member reading those topics: the
  // coordinator refuses each partition of a subscribed topic). A refusal of the whole request
  // fails; each partition's own outcome is answered. Defined in kafka_groups.cpp, as the two
  // below.
  Result<std::vector<PartitionOutcome>> CommitGroupOffsets(const std::string& group,
                                                           std::span<const CommittedOffset> offsets);
  // Removes a group's committed offsets of the partitions (all of one topic's partitions
  // together, as the coordinator asks).
  Result<std::vector<PartitionOutcome>> DeleteGroupOffsets(const std::string& group,
                                                           std::span<const TopicPartition> partitions);
  // Deletes a group without members, with every offset it committed.
  Status DeleteGroup(const std::string& group);
  // `settings` are the topic's own (retention.ms, cleanup.policy, ...); none takes the cluster's.
  Status CreateTopic(const std::string& name, int partitions, int replication,
                     const ConfSettings& settings = {});
  // The settings of a topic (DescribeConfigs) in the order the cluster gives them, every
  // sensitive value replaced by kHiddenValue. Answers within kAdminTimeout; an unknown topic
  // fails with a text that names it.
  Result<std::vector<TopicSetting>> TopicSettings(const std::string& topic);

  // The writes to a topic, each waited for within twice kAdminTimeout (the request's and the
  // cluster's operation timeouts); defined in kafka_topics.cpp. A failure is the cluster's words.
  // Whether the cluster marks the topic internal (__consumer_offsets, __transaction_state); an
  // unknown topic fails with a text that names it.
  Result<bool> TopicIsInternal(const std::string& topic);
  Status DeleteTopic(const std::string& topic);
  // Raises the topic's partition count to `total`.
  Status CreatePartitions(const std::string& topic, int total);
  // Removes each partition's records before its offset (kNewest: all of them). A failure of the
  // whole request fails; each partition's own outcome is answered, in the cluster's order.
  Result<std::vector<RecordsOutcome>> DeleteRecords(const std::string& topic,
                                                    std::span<const RecordsBefore> before);
  // Sets one setting of the topic (IncrementalAlterConfigs SET), leaving every other override as
  // it is; with `validate_only` the cluster only says whether it would take it.
  Status SetTopicSetting(const std::string& topic, const std::string& name,
                         const std::string& value, bool validate_only);

  // The settings the client was made with, secrets redacted, for a diagnostic line.
  const ConfSettings& Settings() const { return settings_; }

 private:
  Client(std::unique_ptr<Handle> handle, ConfSettings settings);
  std::unique_ptr<Handle> handle_;
  ConfSettings settings_;
};

// A message header. Its value may be absent (null), which is not the same as empty.
struct Header {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const Header&) const = default;
};

struct Message {
  std::string topic;
  std::int32_t partition = 0;
  std::int64_t offset = 0;
  std::string key;
  std::string value;
  std::int64_t timestamp_ms = -1;  // milliseconds since 1970; -1 when the message has none
  std::vector<Header> headers;     // in the message's order, repeated names kept
  bool selected = true;            // false: the consumer's select turned it down (no headers)
  // How the decode step read the key and value, as JSON text for the page: empty when they are
  // shown as they came (modules/schema_decode.hpp).
  std::string schema;
};

struct ConsumerError {
  int code = 0;  // librdkafka's error code
  std::string text;
};

// No end: a positioned consumer reads the partition on and on.
constexpr std::int64_t kNoEnd = -1;

// Where a partition starts for a group: the offset of the next message to read.
struct PartitionOffset {
  std::string topic;
  std::int32_t partition = 0;
  std::int64_t offset = 0;
  // For a positioned consumer (OpenAt): the offset it stops before, or kNoEnd to read on.
  std::int64_t end = kNoEnd;
};

// A message as librdkafka holds it, for a look before anything of it is copied; valid during
// the call it is given to only.
struct MessageView {
  std::int32_t partition = 0;
  std::int64_t offset = 0;
  std::string_view key;
  std::string_view value;
};

// A consumer-group consumer. One thread of its own owns and polls the librdkafka handle and
// feeds one stream of messages and errors; Close, from any thread, ends the stream.
//
// It commits only what it is told to commit: the offsets of the messages it hands out are never
// stored, so an automatic commit moves none of the group's offsets.
//
// What it holds unread is bounded: librdkafka fetches ahead up to 500,000 messages or 32 MB of
// them, and the stream queues up to 4,096 events or 16 MB of keys and values.
class Consumer {
 public:
  struct Options {
    bool auto_commit = false;
    bool from_oldest = true;  // where a partition starts when the group has no offset
    // Also report reaching the end of a partition (PartitionEnd).
    bool partition_ends = false;
    // Committed for the group before the consumer joins it, while the group may take commits
    // from outside; the outcome is not reported.
    std::vector<PartitionOffset> commit_before_join;
    // Asked on the consumer's own thread for each message, before its headers are read: a
    // message it turns down still comes, for its place in the partition, but marked as not
    // selected and without headers. Reading a message's headers costs librdkafka a parse even
    // when there are none, so a reader that wants the headers of a few messages only says which.
    // None: every message is selected.
    std::function<bool(const Message&)> select;
    // Asked on the consumer's own thread for each message before anything of it is copied
    // (before select): a message it turns down is not handed out but counted in a Passed event,
    // so that a reader who wants a few messages of many pays for no copy of the others. None:
    // every message is handed out.
    std::function<bool(const MessageView&)> keep;
  };
  struct Ended {};
  // Messages of a partition that Options::keep turned down since the partition's last event:
  // `count` of them, the last one just before `next`. A partition's events keep its order.
  struct Passed {
    std::int32_t partition = 0;
    std::int64_t next = 0;
    std::int64_t count = 0;
  };
  // The consumer has read a partition to its end for now: `offset` is the next one to read.
  // Transaction markers are never handed out, so this may lie past the last message's offset+1.
  // A partition read to the end a position set (PartitionOffset::end) reports it once, with that
  // end as `offset`, whether or not partition_ends is asked for; nothing of it comes after.
  struct PartitionEnd {
    std::int32_t partition = 0;
    std::int64_t offset = 0;
  };
  using Event = std::variant<Message, ConsumerError, Ended, PartitionEnd, Passed>;

  static Result<std::shared_ptr<Consumer>> Open(const std::vector<std::string>& brokers,
                                                const std::string& group,
                                                const std::vector<std::string>& topics,
                                                const KafkaVersion& version, Options options,
                                                const Security& security = {});
  // A consumer that reads exactly these partitions from these offsets (or kStored), each up to
  // its end when it has one, without joining the group: it commits nothing, whatever `options`
  // say (commit_before_join is not used), and leaves the group's members and offsets as they
  // are. A partition read to its end is let go: librdkafka fetches no more of it.
  static Result<std::shared_ptr<Consumer>> OpenAt(const std::vector<std::string>& brokers,
                                                  const std::string& group,
                                                  const std::vector<PartitionOffset>& positions,
                                                  const KafkaVersion& version, Options options,
                                                  const Security& security = {});
  ~Consumer();

  // The next message or error; Ended once the consumer is closed; nothing after `timeout`.
  std::optional<Event> Next(std::chrono::milliseconds timeout);
  // The next messages and errors in their order, up to `max` (at least one), taken under one
  // lock: what is queued, or what comes first within `timeout`; empty after `timeout`. Ended
  // comes last once the consumer is closed and everything before it has been handed out.
  std::vector<Event> NextBatch(std::chrono::milliseconds timeout, std::size_t max);
  // Leaves the group and ends the stream. Safe from any thread, also twice.
  Status Close();

  class Impl;

 private:
  explicit Consumer(std::shared_ptr<Impl> impl);
  // Open, or OpenAt when `positions` is not empty.
  static Result<std::shared_ptr<Consumer>> Start(const std::vector<std::string>& brokers,
                                                 const std::string& group,
                                                 const std::vector<std::string>& topics,
                                                 const std::vector<PartitionOffset>& positions,
                                                 const KafkaVersion& version, Options options,
                                                 const Security& security);
  std::shared_ptr<Impl> impl_;
};

// A synchronous producer: every send waits until the cluster has acknowledged its messages (all
// in-sync replicas) or they have failed. Partitions are chosen at random. A thread of its own
// serves the delivery reports.
class Producer {
 public:
  struct Delivered {
    std::int32_t partition = -1;
    std::int64_t offset = -1;
  };
  struct BatchOutcome {
    std::size_t failed = 0;  // messages not delivered
    std::string error;       // the first failure's text
  };

  // Fails, within the timeouts, when no broker answers.
  static Result<std::shared_ptr<Producer>> Open(const std::vector<std::string>& brokers,
                                                const KafkaVersion& version,
                                                const Security& security = {});
  ~Producer();

  // Sends one message; the key is always present (of length 0 when empty), so is the value.
  // The headers go in their order; without any the message carries none.
  Result<Delivered> Send(const std::string& topic, const std::string& key,
                         const std::string& value, const std::vector<Header>& headers = {});
  // A batch on its way: its messages are queued, and their outcome is waited for later, so that
  // one producer keeps several batches on their way at once.
  class Batch {
   public:
    virtual ~Batch() = default;
    // Waits until the cluster has acknowledged or failed every message of the batch; a message
    // still waiting once its time is up fails. Answers the same when called again.
    virtual BatchOutcome Wait() = 0;
  };
  // Queues every value with a present, empty key and answers at once. The values are not
  // copied: they must stay alive until the batch has been waited for. The producer must outlive
  // its batches; a batch let go unwaited is waited for first.
  std::unique_ptr<Batch> StartBatch(const std::string& topic,
                                    std::span<const std::string_view> values);
  // StartBatch, then its Wait.
  BatchOutcome SendAll(const std::string& topic, std::span<const std::string_view> values);
  // Waits for what is still on its way, then closes. Safe to call twice.
  Status Close();

  const ConfSettings& Settings() const { return settings_; }

 private:
  Producer(std::unique_ptr<Handle> handle, ConfSettings settings);
  // The topic's partitions as the cluster last told, 0 when it could not tell; under close_lock_.
  std::int32_t PartitionCount(const std::string& topic);
  std::unique_ptr<Handle> handle_;
  ConfSettings settings_;
  std::mutex close_lock_;
  std::map<std::string, std::int32_t> partition_counts_;
  std::minstd_rand random_{std::random_device{}()};
};

// What a consumer error belongs to, for the texts the pages show.
enum class ErrorClass { kTimeout, kConnectionLost, kGroupAuthorization, kOther };
ErrorClass Classify(const ConsumerError& error);
// Whether a reader cannot go on after the error (its topic or partition is gone, it may not
// read, its offset is out of range); a broker that restarts or a leader that moves is not.
bool EndsReading(const ConsumerError& error);

}  // namespace zq::kafka
