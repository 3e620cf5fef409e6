#pragma once
// The connection doctor's whole run: every bootstrap address resolved, connected to and, as the
// protocol asks, shaken hands with over TLS or asked for its SASL mechanisms; then the real
// sign-in through librdkafka (with Kerberos' ticket or OAuth's token fetched first, so that their
// own reasons can be told), the brokers the cluster lists, whether each address they advertise can
// be reached from here, and the schema registry. Each step is reported as it ends; the run ends
// with the first failure's step and its cause in plain words.

#include <functional>
#include <string>
#include <vector>

#include "config/version.hpp"
#include "modules/doctor.hpp"
#include "modules/kafka.hpp"
#include "modules/schema_registry.hpp"
#include "utils/result.hpp"

namespace zq::modules::doctor {

// The settings a run tries, passwords included.
struct Trial {
  std::vector<std::string> addr;  // the bootstrap addresses as typed
  KafkaVersion version;
  kafka::Security security;
  RegistrySettings registry;  // an empty URL: the connection has none
};

struct Outcome {
  bool ok = false;
  // What a test of the connection's settings says of the same outcome (Connections::TestConnect).
  std::string text;
  std::string failed;  // the step of the first failure; empty when none failed
  std::string cause;   // that failure's cause in plain words; empty when none failed
  bool abandoned = false;  // the run stopped because its reports were no longer wanted
};

// What a test of the connection's settings says of a sign-in and the registry's check (the
// registry's status is ok when there is none): TestConnect and the doctor say the same.
std::string TestedText(const Result<std::shared_ptr<kafka::Client>>& client,
                       const Status& registry_checked, bool has_registry);

// Called with each step as it ends; false stops the run (a newer one replaced it).
using Report = std::function<bool(const Step&)>;

// Runs the steps, each bounded in time, on the calling thread (never the page's).
Outcome Run(const Trial& trial, const Report& report);

}  // namespace zq::modules::doctor
