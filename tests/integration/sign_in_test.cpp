// Signing in with Kerberos and with OAuth 2 client credentials through the native functions, on
// the test node that trusts a KDC and a token server of the run's own (tests/kafka/broker start
// --auth): each opens and lists the topics, and each refusal ends the open with a cause.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/broker.hpp"
#include "support/native_test.hpp"

namespace zq {
namespace {

using nlohmann::json;
using test::Unique;

// The name=value lines of a file the test servers wrote.
std::map<std::string, std::string> Lines(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

class SignInTest : public test::NativeTest {
 protected:
  void SetUp() override {
    const char* conf = std::getenv("ZQ_TEST_AUTH");
    if (conf == nullptr || *conf == '\0') GTEST_SKIP() << "needs ZQ_TEST_AUTH (tests/kafka/broker start --auth)";
    NativeTest::SetUp();
    node = Lines(conf);
    kerberos = Lines(node.at("kerberos_conf"));
    oauth = Lines(node.at("oauth_conf"));
    // Kerberos reads its realm from the KDC's own file; the tickets go to a cache of the test's.
    ::setenv("KRB5_CONFIG", kerberos.at("krb5_conf").c_str(), 1);
    ::setenv("KRB5CCNAME", ("FILE:" + dir.path() + "tickets").c_str(), 1);
  }
  void TearDown() override {
    if (node.empty()) return;
    NativeTest::TearDown();
    ::unsetenv("KRB5_CONFIG");
    ::unsetenv("KRB5CCNAME");
  }

  json Kerberos(const std::string& principal, const std::string& keytab) const {
    return {{"name", Unique("kerberos")}, {"addr", node.at("gssapi")}, {"version", ""}, {"label", ""},
            {"protocol", "SASL_PLAINTEXT"}, {"mechanism", "GSSAPI"}, {"user", principal},
            {"kerberosService", node.at("service_name")}, {"kerberosKeytab", keytab}};
  }
  json OAuth(const std::string& token_url, const std::string& scope) const {
    return {{"name", Unique("oauth")}, {"addr", node.at("oauthbearer")}, {"version", ""}, {"label", ""},
            {"protocol", "SASL_PLAINTEXT"}, {"mechanism", "OAUTHBEARER"}, {"user", oauth.at("client_id")},
            {"password", oauth.at("client_secret")}, {"secretStore", "file"}, {"tokenUrl", token_url},
            {"tokenScope", scope}};
  }
  std::pair<std::string, std::vector<Value>> SaveAndOpen(const json& form) {
    std::string id = Text("CreateConnect", {"", form.dump()});
    return {id, Open(id)};
  }

  std::map<std::string, std::string> node, kerberos, oauth;
};

TEST_F(SignInTest, KerberosAndOAuthEachOpenAndListTheTopics) {
  const json forms[] = {
      Kerberos(kerberos.at("client_principal"), kerberos.at("client_keytab")),
      OAuth(oauth.at("token_endpoint"), oauth.at("scope")),
  };
  for (const json& form : forms) {
    SCOPED_TRACE(form["mechanism"].get<std::string>());
    auto [id, args] = SaveAndOpen(form);
    ASSERT_EQ(args, (std::vector<Value>{std::int32_t{1}, id})) << Errors();
    EXPECT_NE(Text("GetTopics", {id}), "");
    Call("CloseConnect", {id});
  }
  // No secret of them reaches config.ini.
  std::ifstream saved(dir / "config.ini");
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_EQ(text.str().find(oauth.at("client_secret")), std::string::npos);
}

TEST_F(SignInTest, EachRefusalEndsTheOpenWithACause) {
  struct Case {
    const char* what;
    json form;
  };
  const Case cases[] = {
      {"a keytab of an old key", Kerberos(kerberos.at("client_principal"), kerberos.at("wrong_keytab"))},
      {"a principal the KDC does not know", Kerberos(kerberos.at("unknown_principal"), kerberos.at("unknown_keytab"))},
      {"a token endpoint that is down", OAuth("http://127.0.0.1:1/default/token", oauth.at("scope"))},
      {"a token for another audience", OAuth(oauth.at("token_endpoint"), oauth.at("wrong_audience_scope"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [id, args] = SaveAndOpen(c.form);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], Value(std::int32_t{0}));
    const std::string cause = args.size() > 1 ? std::get<std::string>(args[1]) : "";
    EXPECT_FALSE(cause.empty());
    std::cout << "[" << c.what << ": " << cause << "]\n";
  }
}

}  // namespace
}  // namespace zq
