#pragma once
// The real Kafka brokers the integration tests run against: the addresses in
// ZQ_TEST_BROKERS / ZQ_TEST_BROKERS3 (and the file in ZQ_TEST_SECURE) when the run started them,
// otherwise clusters these tests start themselves (tests/kafka/broker) and stop at the end.

#include <librdkafka/rdkafka.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "modules/kafka.hpp"
#include "support/temp_dir.hpp"

namespace zq::test {

// The checkout the tests were built from (its scripts start brokers and write records).
const std::string& SourceDir();

// "127.0.0.1:port" of a single-node cluster.
const std::string& SingleBroker();
// The three addresses of a three-node cluster, joined by ",".
const std::string& ThreeBrokers();
// The base URL of a schema registry's Confluent-compatible API: ZQ_TEST_REGISTRY when the run
// started one, otherwise one these tests start themselves (tests/registry/registry).
const std::string& SchemaRegistryUrl();

// A single node with a listener per kind of secured connection (tests/kafka/broker start
// --secure), and what a client needs to reach each. Addresses are "127.0.0.1:port"; files are
// absolute paths of PEM files.
struct SecureBroker {
  std::string plaintext;       // PLAINTEXT
  std::string sasl_ssl;        // SASL_SSL with PLAIN, SCRAM-SHA-256 and SCRAM-SHA-512
  std::string ssl;             // SSL that requires a client certificate
  std::string badname;         // SSL whose certificate names only elsewhere.invalid
  std::string sasl_plaintext;  // SASL_PLAINTEXT with the same three mechanisms
  std::string ca;              // the CA behind every certificate of the node
  std::string client_cert;     // accepted by the ssl listener
  std::string client_key;      // its key, unencrypted
  std::string client_key_encrypted;
  std::string client_key_password;
  std::string user, password;  // known to all three mechanisms
  // Also known to all three; the password holds "=", ";", both quotes, a format directive and
  // text outside ASCII (UTF-8).
  std::string odd_user, odd_password;
};

// The secure node that the file named in ZQ_TEST_SECURE describes (the lines of broker start
// --secure) when the run started one, otherwise one these tests start on ports
// ZQ_TEST_SECURE_PORT..+5 (default 39492) and stop at the end.
const SecureBroker& Secure();

// A fresh name for this run, so tests never see each other's topics and groups.
std::string Unique(const std::string& prefix);

// Makes a fresh topic of `partitions` on the single-node cluster through an admin client of the
// test's own, and waits until every partition has a leader (its offsets can be read).
// `settings` are the topic's own: a topic whose messages carry stamps years old needs
// retention.ms=-1, or the broker's next retention check empties it in the middle of the run.
std::string NewTopic(const std::string& prefix, int partitions,
                     const kafka::ConfSettings& settings = {});

// Runs a shell command; answers its exit status and standard output.
int Shell(const std::string& command, std::string* output = nullptr);

// Writes lines to a topic through kcat (one message per line).
void Produce(const std::string& brokers, const std::string& topic,
             const std::vector<std::string>& lines);

// The offsets a group has committed for partitions 0..count-1 of a topic, read without joining
// the group; -1 where it has none.
std::vector<std::int64_t> Committed(const std::string& brokers, const std::string& group,
                                    const std::string& topic, int count);

// A topic's partition count as kcat -L reads it; 0 when the broker does not know the topic.
int PartitionCount(const std::string& brokers, const std::string& topic);

// A partition's oldest (-2) or newest (-1) offset as kcat -Q reads it; -3 when it could not be
// read.
std::int64_t Watermark(const std::string& brokers, const std::string& topic, int partition,
                       int which);

// A topic's own overrides as Kafka's ConfigCommand lists them, each "name=value".
std::set<std::string> TopicOverrides(const std::string& brokers, const std::string& topic);

// A member of a consumer group reading a topic, joined once it holds its partitions (up to 30 s),
// as a consumer of another application would be; it commits nothing and leaves when it goes.
class GroupMember {
 public:
  GroupMember(const std::string& brokers, const std::string& group, const std::string& topic,
              const std::string& client_id);
  GroupMember(const GroupMember&) = delete;
  GroupMember& operator=(const GroupMember&) = delete;
  ~GroupMember();

 private:
  rd_kafka_t* rk_;
};

// A single-node broker of a test's own, on a port no other test uses, for the faults a test
// stages on it (frozen, killed, started again on its data); stopped when it goes.
class OwnBroker {
 public:
  explicit OwnBroker(int port);
  OwnBroker(const OwnBroker&) = delete;
  OwnBroker& operator=(const OwnBroker&) = delete;
  ~OwnBroker();

  // Its bootstrap address; empty when it did not start.
  const std::string& address() const { return address_; }
  std::string Pid() const;
  // The broker script's command run on this broker ("kill", "restart"...): its exit status.
  int Run(const std::string& command) const;

 private:
  TempDir dir_;
  std::string where_;
  std::string address_;
};

}  // namespace zq::test
