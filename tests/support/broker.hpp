#pragma once
// The real Kafka brokers the integration tests run against: the addresses in
// ZQ_TEST_BROKERS / ZQ_TEST_BROKERS3 when the run started them, otherwise clusters these tests
// start themselves (tests/kafka/broker) and stop at the end.

#include <cstdint>
#include <string>
#include <vector>

namespace zq::test {

// "127.0.0.1:port" of a single-node cluster.
const std::string& SingleBroker();
// The three addresses of a three-node cluster, joined by ",".
const std::string& ThreeBrokers();

// A fresh name for this run, so tests never see each other's topics and groups.
std::string Unique(const std::string& prefix);

// Runs a shell command; answers its exit status and standard output.
int Shell(const std::string& command, std::string* output = nullptr);

// Writes lines to a topic through kcat (one message per line).
void Produce(const std::string& brokers, const std::string& topic,
             const std::vector<std::string>& lines);

// The offsets a group has committed for partitions 0..count-1 of a topic, read without joining
// the group; -1 where it has none.
std::vector<std::int64_t> Committed(const std::string& brokers, const std::string& group,
                                    const std::string& topic, int count);

}  // namespace zq::test
