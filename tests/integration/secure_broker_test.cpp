// The secure test node (tests/kafka/broker start --secure) through librdkafka itself: each
// listener admits a client set up for it, and each wrong setting ends in the error that a
// secured connection of the program will meet.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/broker.hpp"

namespace zq {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Which fields mean something depends on `kind`: `error` is filled only for kRefused, `text` for
// kRefused and kNotCreated. The default is kTimedOut, so a Connect whose time runs out returns its
// outcome untouched.
struct Outcome {
  enum Kind { kAnswered, kNotCreated, kRefused, kTimedOut } kind = kTimedOut;
  rd_kafka_resp_err_t error = RD_KAFKA_RESP_ERR_NO_ERROR;  // when refused
  std::string text;  // rd_kafka_new's complaint, or the error's text
};

// Used only in failure messages. A refusal reads like "refused -195 (_TRANSPORT): ..." followed by
// librdkafka's reason. The switch has no default, and the empty string after it is reached only by
// a value outside the enum.
std::string Describe(const Outcome& o) {
  switch (o.kind) {
    case Outcome::kAnswered: return "answered";
    case Outcome::kNotCreated: return "not created: " + o.text;
    case Outcome::kRefused:
      return "refused " + std::to_string(o.error) + " (" + rd_kafka_err2name(o.error) + "): " +
             o.text;
    case Outcome::kTimedOut: return "neither answered nor refused";
  }
  return "";
}

// Asks for the metadata through the listener at `address`; ends at the first error the handle
// reports other than "all brokers down", since librdkafka retries a refused login for ever.
Outcome Connect(const std::string& address, const Settings& settings) {
  // Filled by the error callback and read by the loop below. It is declared ahead of the handle
  // and outlives it, so the pointer given to librdkafka stays valid until rd_kafka_destroy has
  // returned.
  struct Errors {
    std::mutex lock;
    std::vector<std::pair<rd_kafka_resp_err_t, std::string>> seen;
  } errors;
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // Settings are applied in this order, so a later entry of the same name replaces an earlier one.
  Settings all = {{"bootstrap.servers", address}};
  all.insert(all.end(), settings.begin(), settings.end());
  for (const auto& [name, value] : all) {
    if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), errstr, sizeof errstr) !=
        RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      // An unknown name or an unacceptable value fails the test here, even in a case that expects
      // kNotCreated. That outcome is thus left to rd_kafka_new, which looks at the settings
      // together.
      ADD_FAILURE() << name << ": " << errstr;
      return {Outcome::kNotCreated, {}, errstr};
    }
  }
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  rd_kafka_conf_set_opaque(conf, &errors);
  // librdkafka takes a plain function pointer, so the lambda can capture nothing and reaches
  // `errors` through the opaque pointer. The reason is copied into a string to outlast the call.
  rd_kafka_conf_set_error_cb(conf, [](rd_kafka_t*, int err, const char* reason, void* opaque) {
    auto* e = static_cast<Errors*>(opaque);
    std::lock_guard guard(e->lock);
    e->seen.emplace_back(static_cast<rd_kafka_resp_err_t>(err), reason);
  });
  // On success the handle owns `conf`, which must not be destroyed or used afterwards.
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) {
    // A handle that was not made leaves its configuration to the caller.
    rd_kafka_conf_destroy(conf);
    return {Outcome::kNotCreated, {}, errstr};
  }
  Outcome outcome;
  // The deadline is looked at only between rounds, so the last request can overrun it by about its
  // own 500 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (outcome.kind == Outcome::kTimedOut && std::chrono::steady_clock::now() < deadline) {
    const rd_kafka_metadata_t* metadata = nullptr;
    // With 0 and no topic, only topics known to this handle are asked for, and it has none. Any
    // answer will do: it shows that the connection, with its handshake and login, went through.
    if (rd_kafka_metadata(rk, 0, nullptr, &metadata, 500) == RD_KAFKA_RESP_ERR_NO_ERROR) {
      rd_kafka_metadata_destroy(metadata);
      outcome.kind = Outcome::kAnswered;
      break;
    }
    // Must come before the lock is taken: the callback locks the same mutex, which is not
    // recursive, and runs inside this call.
    rd_kafka_poll(rk, 0);  // serves the error callback
    std::lock_guard guard(errors.lock);
    // The list is never cleared, so each round scans it from the start and the earliest telling
    // error wins. If it holds "all brokers down" and then an authentication failure, the first is
    // skipped and the second becomes the outcome.
    for (const auto& [err, reason] : errors.seen) {
      if (err != RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN) {
        outcome = {Outcome::kRefused, err, reason};
        // Leaves only the scan; the outer loop then ends because `kind` is no longer kTimedOut.
        break;
      }
    }
  }
  rd_kafka_destroy(rk);
  return outcome;
}

struct Case {
  const char* name;
  std::string address;
  Settings settings;
  Outcome::Kind kind;
  rd_kafka_resp_err_t error;  // when refused
  const char* text;           // part of the complaint, when not answered
};

// Runs the cases one after another, each with a handle of its own. The checks are EXPECTs, so one
// failed case does not hide the rest.
void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Outcome got = Connect(c.address, c.settings);
    EXPECT_EQ(got.kind, c.kind) << c.name << ": " << Describe(got);
    // With another kind, comparing error and text would only add noise to the failure already
    // reported.
    if (got.kind != c.kind) continue;
    if (c.kind == Outcome::kRefused) {
      // A failed verification comes as -181, or as -195 with the same words when the
      // handshake broke off while librdkafka was reading (seen under AddressSanitizer).
      bool same = got.error == c.error ||
                  (c.error == RD_KAFKA_RESP_ERR__SSL && got.error == RD_KAFKA_RESP_ERR__TRANSPORT);
      EXPECT_TRUE(same) << c.name << ": " << Describe(got);
    }
    // Covers kNotCreated too, where the text is the only thing that tells one cause from another,
    // as `error` is not compared there.
    if (c.kind != Outcome::kAnswered) {
      EXPECT_NE(got.text.find(c.text), std::string::npos) << c.name << ": " << Describe(got);
    }
  }
}

Settings Login(const char* protocol, const char* mechanism, const std::string& user,
               const std::string& password) {
  Settings s = {{"security.protocol", protocol},
                {"sasl.mechanisms", mechanism},
                {"sasl.username", user},
                {"sasl.password", password}};
  // The comparison goes through std::string because == on two char pointers would compare
  // addresses. Over sasl_plaintext there is no certificate to verify, so no CA is added.
  if (std::string(protocol) == "sasl_ssl") s.emplace_back("ssl.ca.location", test::Secure().ca);
  return s;
}

// The badname case still verifies the certificate against the CA and drops only the host name
// check. The next test connects to the same listener without that setting and expects a refusal.
TEST(SecureBroker, EachListenerAdmitsAClientSetUpForIt) {
  const auto& b = test::Secure();
  const Settings mutual = {{"security.protocol", "ssl"},
                           {"ssl.ca.location", b.ca},
                           {"ssl.certificate.location", b.client_cert},
                           {"ssl.key.location", b.client_key_encrypted},
                           {"ssl.key.password", b.client_key_password}};
  const auto ok = Outcome::kAnswered;
  const auto none = RD_KAFKA_RESP_ERR_NO_ERROR;
  Check({
      {"plaintext", b.plaintext, {{"security.protocol", "plaintext"}}, ok, none, ""},
      {"sasl_ssl PLAIN", b.sasl_ssl, Login("sasl_ssl", "PLAIN", b.user, b.password), ok, none, ""},
      {"sasl_ssl SCRAM-SHA-512", b.sasl_ssl,
       Login("sasl_ssl", "SCRAM-SHA-512", b.user, b.password), ok, none, ""},
      {"sasl_ssl SCRAM-SHA-256, odd password", b.sasl_ssl,
       Login("sasl_ssl", "SCRAM-SHA-256", b.odd_user, b.odd_password), ok, none, ""},
      {"sasl_plaintext PLAIN, odd password", b.sasl_plaintext,
       Login("sasl_plaintext", "PLAIN", b.odd_user, b.odd_password), ok, none, ""},
      {"sasl_plaintext SCRAM-SHA-512, odd password", b.sasl_plaintext,
       Login("sasl_plaintext", "SCRAM-SHA-512", b.odd_user, b.odd_password), ok, none, ""},
      {"ssl with a client certificate and an encrypted key", b.ssl, mutual, ok, none, ""},
      {"badname without host name verification", b.badname,
       {{"security.protocol", "ssl"},
        {"ssl.ca.location", b.ca},
        {"ssl.endpoint.identification.algorithm", "none"}},
       ok, none, ""},
  });
}

// Most cases take a setup like those admitted above and spoil one thing, so the error can be
// traced to it. The "no CA" case spells out its settings because Login would add the CA.
TEST(SecureBroker, EachWrongSettingEndsInItsOwnError) {
  const auto& b = test::Secure();
  const auto refused = Outcome::kRefused;
  // Appending to the real password guarantees a different one, whatever the node uses. The key
  // cannot be decrypted, so rd_kafka_new fails and no connection is tried.
  Settings wrong_key = {{"security.protocol", "ssl"},
                        {"ssl.ca.location", b.ca},
                        {"ssl.certificate.location", b.client_cert},
                        {"ssl.key.location", b.client_key_encrypted},
                        {"ssl.key.password", b.client_key_password + "-not"}};
  Check({
      {"wrong password", b.sasl_ssl, Login("sasl_ssl", "SCRAM-SHA-512", b.user, "not-it"),
       refused, RD_KAFKA_RESP_ERR__AUTHENTICATION, "Authentication failed"},
      {"unknown user", b.sasl_plaintext,
       Login("sasl_plaintext", "PLAIN", "nobody", b.password), refused,
       RD_KAFKA_RESP_ERR__AUTHENTICATION, "Authentication failed"},
      {"no CA", b.sasl_ssl,
       {{"security.protocol", "sasl_ssl"},
        {"sasl.mechanisms", "PLAIN"},
        {"sasl.username", b.user},
        {"sasl.password", b.password}},
       refused, RD_KAFKA_RESP_ERR__SSL, "certificate verify failed"},
      {"certificate for another host name", b.badname,
       {{"security.protocol", "ssl"}, {"ssl.ca.location", b.ca}}, refused,
       RD_KAFKA_RESP_ERR__SSL, "certificate verify failed"},
      {"plaintext spoken to a TLS listener", b.ssl, {{"security.protocol", "plaintext"}},
       refused, RD_KAFKA_RESP_ERR__TRANSPORT, "security.protocol"},
      {"no client certificate", b.ssl, {{"security.protocol", "ssl"}, {"ssl.ca.location", b.ca}},
       refused, RD_KAFKA_RESP_ERR__TRANSPORT, "bad certificate"},
      {"wrong password for the client key", b.ssl, wrong_key, Outcome::kNotCreated,
       RD_KAFKA_RESP_ERR_NO_ERROR, "ssl.key.location"},
  });
}

}  // namespace
}  // namespace zq
