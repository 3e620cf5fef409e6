// Signing in with Kerberos and OAuth 2 (the user field is the principal, or the client id with the
// password its secret): the librdkafka settings a connection gives, and the
// command librdkafka runs through the shell for a keytab, run for real with a kinit of the test's
// own that writes down what it was given.

#include <librdkafka/rdkafka.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/kafka.hpp"
#include "support/temp_dir.hpp"

namespace zq::kafka {
namespace {

std::map<std::string, std::string> AsMap(const ConfSettings& settings) {
  return {settings.begin(), settings.end()};
}

Security Sasl(std::string mechanism) {
  Security security;
  security.protocol = "SASL_SSL";
  security.mechanism = std::move(mechanism);
  return security;
}

TEST(SignInSettings, EachMechanismGivesItsOwnSettingsAndNoOther) {
  Security keytab = Sasl("GSSAPI");
  keytab.username = "alice@ZQ.TEST";
  keytab.kerberos = {"", "/home/a/alice.keytab"};
  Security cache = Sasl("GSSAPI");
  cache.kerberos = {"kafka-prod", ""};
  Security oauth = Sasl("OAUTHBEARER");
  oauth.username = "zelquarin";
  oauth.password = "s3cret";
  oauth.oauth = {"https://idp.example.org/token", "kafka", "tenant=a"};
  Security bare_oauth = oauth;
  bare_oauth.oauth = {"https://idp.example.org/token", "", ""};
  struct Case {
    const char* what;
    Security security;
    std::map<std::string, std::string> has;
    std::vector<std::string> lacks;
  };
  const Case cases[] = {
      {"a keytab: librdkafka signs in and renews with it",
       keytab,
       {{"sasl.mechanisms", "GSSAPI"},
        {"sasl.kerberos.service.name", "kafka"},
        {"sasl.kerberos.principal", "alice@ZQ.TEST"},
        {"sasl.kerberos.keytab", "/home/a/alice.keytab"},
        {"sasl.kerberos.kinit.cmd",
         "kinit -R -t '/home/a/alice.keytab' -k -- 'alice@ZQ.TEST' || "
         "kinit -t '/home/a/alice.keytab' -k -- 'alice@ZQ.TEST'"}},
       {"sasl.username", "sasl.password", "sasl.kerberos.min.time.before.relogin"}},
      {"the ticket cache: no command is run",
       cache,
       {{"sasl.kerberos.service.name", "kafka-prod"}, {"sasl.kerberos.min.time.before.relogin", "0"}},
       {"sasl.kerberos.kinit.cmd", "sasl.kerberos.keytab", "sasl.kerberos.principal", "sasl.username"}},
      {"OAuth client credentials",
       oauth,
       {{"sasl.mechanisms", "OAUTHBEARER"},
        {"sasl.oauthbearer.method", "oidc"},
        {"sasl.oauthbearer.token.endpoint.url", "https://idp.example.org/token"},
        {"sasl.oauthbearer.client.id", "zelquarin"},
        {"sasl.oauthbearer.client.secret", "s3cret"},
        {"sasl.oauthbearer.scope", "kafka"},
        {"sasl.oauthbearer.extensions", "tenant=a"}},
       {"sasl.username", "sasl.password"}},
      {"OAuth without scope or extensions", bare_oauth, {}, {"sasl.oauthbearer.scope", "sasl.oauthbearer.extensions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfSettings settings = SecuritySettings(c.security);
    auto named = AsMap(settings);
    for (const auto& [name, value] : c.has) EXPECT_EQ(named[name], value) << name;
    for (const auto& name : c.lacks) EXPECT_FALSE(named.contains(name)) << name;
    // Every name is one this librdkafka knows and takes (OIDC needs its libcurl).
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    char error[512];
    for (const auto& [name, value] : settings) {
      EXPECT_EQ(rd_kafka_conf_set(conf, name.c_str(), value.c_str(), error, sizeof error), RD_KAFKA_CONF_OK)
          << name << ": " << error;
    }
    rd_kafka_conf_destroy(conf);
    // A diagnostic line never shows the client secret.
    for (const auto& [name, value] : Redacted(settings)) {
      if (name.find("secret") != std::string::npos) {
        EXPECT_EQ(value, "******");
      }
    }
  }
}

// The keytab command as librdkafka runs it: a principal and a keytab path made to break out of
// the command, or to have librdkafka put the password in, reach kinit as the words they are.
TEST(SignInSettings, TheKeytabCommandGivesKinitTheWordsAsTheyAreWhateverTheyHold) {
  test::TempDir dir;
  const std::string got = dir / "got";
  const std::string ran = dir / "ran";
  // A kinit of the test's own, first on PATH: it writes down each argument on a line.
  dir.Write("kinit", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + got + "'\nexit 0\n");
  ASSERT_EQ(::chmod((dir / "kinit").c_str(), 0755), 0);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);

  const std::string keytab = dir.path() + "it's %{sasl.password} $(touch " + ran + ").keytab";
  const std::string principal = "-x'; touch " + ran + "; echo '@ZQ.TEST";
  Security security = Sasl("GSSAPI");
  security.protocol = "SASL_PLAINTEXT";
  security.username = principal;
  security.password = "never-shown";
  security.kerberos = {"", keytab};
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char error[512];
  ConfSettings settings = SecuritySettings(security);
  settings.emplace_back("bootstrap.servers", "127.0.0.1:1");
  // A password librdkafka holds, which "%{sasl.password}" would have put into the command.
  settings.emplace_back("sasl.password", security.password);
  for (const auto& [name, value] : settings) {
    ASSERT_EQ(rd_kafka_conf_set(conf, name.c_str(), value.c_str(), error, sizeof error), RD_KAFKA_CONF_OK) << name;
  }
  rd_kafka_t* handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf, error, sizeof error);
  ASSERT_NE(handle, nullptr) << error;
  // librdkafka runs the command at once, from its own thread.
  std::string lines;
  for (int i = 0; i < 200 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(got);
    lines.assign(std::istreambuf_iterator<char>(in), {});
  }
  rd_kafka_destroy(handle);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(lines, "-R\n-t\n" + keytab + "\n-k\n--\n" + principal + "\n");
  EXPECT_EQ(lines.find("never-shown"), std::string::npos);
  struct stat unused;
  EXPECT_NE(::stat(ran.c_str(), &unused), 0) << "a word of the command ran as a command";
}

}  // namespace
}  // namespace zq::kafka
