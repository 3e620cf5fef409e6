// Secured connections through the native functions, on the secure test node: each protocol and
// mechanism opens, each wrong setting ends the open at once with its likely cause, the tools work
// through SASL_SSL, and no password reaches config.ini, the export or the log.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/broker.hpp"
#include "support/native_test.hpp"

namespace zq {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PageCall;
using test::Unique;

// Saves connections to the secure test node through the native calls, opens them and compares the
// callback's arguments with what the settings should give. Form builds the dialog's JSON, SaslSsl
// supplies the security members the tests start from, and SaveAndOpen chains the save with a timed
// open. An open that works answers {1, id}; a refused one answers 0 and a text that begins with
// the cause. The node is shared by the whole process, so topics and groups get Unique names, while
// files are looked for in the fixture's own directory.
class SecureTest : public test::NativeTest {
 protected:
  // A failed ASSERT returns from the test before its CloseViewer or CloseConsumer, so both are
  // stopped here, ahead of the base class's teardown.
  void TearDown() override {
    program.viewer.StopViewer();
    program.consumer.StopConsumer();
    NativeTest::TearDown();
  }

  // Secure() hands out a process-wide object, so the reference outlives the fixture. The first
  // fixture built may have to start the broker, and the process aborts if that fails.
  const test::SecureBroker& node = test::Secure();

  // The dialog's form for a connection to `addr` with the given security members.
  static json Form(const std::string& name, const std::string& addr, json security) {
    json form = {{"name", name}, {"addr", addr}, {"version", ""}, {"label", "测试环境"}};
    // update replaces members that exist and adds the rest, so an empty object leaves the form
    // with no protocol at all.
    form.update(security);
    return form;
  }
  // Gives the ordinary user's complete set; tests that need a gap or a wrong value erase or
  // overwrite single members of the result.
  json SaslSsl(const std::string& mechanism) const {
    return {{"protocol", "SASL_SSL"}, {"mechanism", mechanism}, {"user", node.user},
            {"password", node.password}, {"caFile", node.ca}, {"secretStore", "file"}};
  }

  // Saves the connection and opens it; answers CB_openConnect's arguments and how long the
  // open took.
  std::pair<std::vector<Value>, std::chrono::milliseconds> SaveAndOpen(const json& form,
                                                                       std::string* id_out = nullptr) {
    std::string id = Text("CreateConnect", {"", form.dump()});
    // Filled before the open, so the caller has the id even when the open is refused.
    if (id_out != nullptr) *id_out = id;
    // The clock starts after the save, so the duration covers the open alone.
    auto start = std::chrono::steady_clock::now();
    auto args = Open(id);
    return {args, std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)};
  }
};

TEST_F(SecureTest, EachProtocolAndMechanismOpens) {
  struct Case {
    const char* what;
    std::string addr;
    json security;
  };
  // The odd password runs once without TLS and once with it. It passes through the JSON form and
  // the broker's login, so a character lost or escaped on the way would show as a refused login.
  const Case cases[] = {
      {"SASL_SSL PLAIN", node.sasl_ssl, SaslSsl("PLAIN")},
      {"SASL_SSL SCRAM-SHA-256", node.sasl_ssl, SaslSsl("SCRAM-SHA-256")},
      {"SASL_SSL SCRAM-SHA-512", node.sasl_ssl, SaslSsl("SCRAM-SHA-512")},
      {"SASL_PLAINTEXT SCRAM-SHA-256", node.sasl_plaintext,
       {{"protocol", "SASL_PLAINTEXT"}, {"mechanism", "SCRAM-SHA-256"}, {"user", node.user},
        {"password", node.password}, {"secretStore", "file"}}},
      {"SASL_PLAINTEXT PLAIN, a password of quotes, =, ;, %(x)s and 中文", node.sasl_plaintext,
       {{"protocol", "SASL_PLAINTEXT"}, {"mechanism", "PLAIN"}, {"user", node.odd_user},
        {"password", node.odd_password}, {"secretStore", "file"}}},
      {"SASL_SSL SCRAM-SHA-512, the same password", node.sasl_ssl,
       {{"protocol", "SASL_SSL"}, {"mechanism", "SCRAM-SHA-512"}, {"user", node.odd_user},
        {"password", node.odd_password}, {"caFile", node.ca}, {"secretStore", "file"}}},
      {"SSL with a client certificate", node.ssl,
       {{"protocol", "SSL"}, {"caFile", node.ca}, {"certFile", node.client_cert},
        {"keyFile", node.client_key}}},
      {"SSL with an encrypted key and its password", node.ssl,
       {{"protocol", "SSL"}, {"caFile", node.ca}, {"certFile", node.client_cert},
        {"keyFile", node.client_key_encrypted}, {"keyPassword", node.client_key_password},
        {"secretStore", "file"}}},
      {"SSL to a certificate of another name, the check turned off", node.badname,
       {{"protocol", "SSL"}, {"caFile", node.ca}, {"verifyHost", "0"}}},
      {"PLAINTEXT", node.plaintext, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id;
    auto [args, took] = SaveAndOpen(Form(Unique("secure"), c.addr, c.security), &id);
    // Value is a variant, and its equality compares the held type too: the flag has to arrive as
    // an int32 and the id as the same text the save returned.
    ASSERT_EQ(args, (std::vector<Value>{std::int32_t{1}, id})) << Errors();
    EXPECT_NE(Text("GetTopics", {id}), "");
    Call("CloseConnect", {id});
  }
}

// librdkafka would try again for ever; the open ends at the first refusal, long before the
// 5 s it gives a broker that does not answer, and names the likely cause.
TEST_F(SecureTest, EachWrongSettingEndsTheOpenAtOnceWithItsCause) {
  struct Case {
    const char* what;
    std::string addr;
    json security;
    // Only the start of the expected text; details that follow it are not compared.
    const char* cause;
  };
  // Each case breaks one thing in a setup that otherwise opens. The badname case, for instance, is
  // the one from the test above without verifyHost "0". Plaintext appears twice, with no protocol
  // member and with PLAINTEXT named, and both must give the same cause.
  const Case cases[] = {
      {"a wrong password", node.sasl_ssl,
       {{"protocol", "SASL_SSL"}, {"mechanism", "SCRAM-SHA-512"}, {"user", node.user},
        {"password", "wrong"}, {"caFile", node.ca}, {"secretStore", "file"}},
       "登录失败"},
      {"an unknown user", node.sasl_plaintext,
       {{"protocol", "SASL_PLAINTEXT"}, {"mechanism", "PLAIN"}, {"user", "nobody"},
        {"password", node.password}, {"secretStore", "file"}},
       "登录失败"},
      {"a CA that does not know the broker (the system's store)", node.sasl_ssl,
       {{"protocol", "SASL_SSL"}, {"mechanism", "PLAIN"}, {"user", node.user},
        {"password", node.password}, {"secretStore", "file"}},
       "broker的证书未通过校验"},
      {"a certificate for another host name", node.badname,
       {{"protocol", "SSL"}, {"caFile", node.ca}},
       "broker的证书未通过校验"},
      {"plaintext spoken to a TLS port", node.ssl, json::object(), "连接被broker断开"},
      {"PLAINTEXT chosen for a SASL_SSL port", node.sasl_ssl, {{"protocol", "PLAINTEXT"}},
       "连接被broker断开"},
      {"no client certificate", node.ssl, {{"protocol", "SSL"}, {"caFile", node.ca}},
       "TLS握手被broker拒绝"},
      {"a wrong key password", node.ssl,
       {{"protocol", "SSL"}, {"caFile", node.ca}, {"certFile", node.client_cert},
        {"keyFile", node.client_key_encrypted}, {"keyPassword", "wrong"},
        {"secretStore", "file"}},
       "客户端私钥无法读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [args, took] = SaveAndOpen(Form(Unique("refused"), c.addr, c.security));
    // An ASSERT, because args[0] must not be read from an empty vector.
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], Value(std::int32_t{0}));
    // A refusal without a text becomes an empty string, in which the cause is not found, so the
    // check below fails instead of reading past the end.
    std::string cause = args.size() > 1 ? std::get<std::string>(args[1]) : "";
    // Position 0 is required, not just a match: the cause has to lead the text.
    EXPECT_EQ(cause.find(c.cause), 0u) << cause;
    // Below the 5 s wait for a silent broker, so an open that ended only through that wait fails
    // here: 3999 ms passes, 4000 ms does not.
    EXPECT_LT(took, 4s);
    // Only informs whoever reads the run. The cast is needed because the type of count() varies by
    // platform while %lld does not.
    std::printf("  %-58s %5lld ms  %s\n", c.what, static_cast<long long>(took.count()),
                cause.empty() ? "(连接失败)" : cause.c_str());
  }
}

TEST_F(SecureTest, TheToolsWorkThroughSaslSslAndNoPasswordIsWrittenOrLogged) {
  std::string id;
  auto [args, took] = SaveAndOpen(Form(Unique("tools"), node.sasl_ssl, SaslSsl("SCRAM-SHA-256")), &id);
  ASSERT_EQ(args, (std::vector<Value>{std::int32_t{1}, id})) << Errors();
  std::string topic = Unique("secure-topic");
  ASSERT_EQ(Call("CreateTopic", {id, topic}), Value(std::int32_t{1})) << Errors();

  // The first message in a new topic has offset 0 whichever partition it lands in.
  auto sent = json::parse(Text("OpenProducer", {id, topic, "k", "first"}));
  EXPECT_EQ(sent["Offset"], 0);
  // The line break separates two messages, which makes three with the one above. The answer 1 does
  // not mean they are written; the callback awaited next does, and the viewer opens only after it.
  EXPECT_EQ(Call("WriteText", {id, topic, "second\r\nthird"}), Value(std::int32_t{1}));
  ASSERT_TRUE(engine.WaitFor("CB_batchDataSuccess")) << Errors();

  EXPECT_EQ(Call("OpenViewer", {id, topic, Unique("group"), ""}), Value(std::int32_t{1}))
      << Errors();
  std::vector<std::string> values;
  // One callback comes for each message, so exactly three are taken. The ASSERT keeps a missing
  // one from being dereferenced.
  for (int i = 0; i < 3; ++i) {
    auto row = engine.WaitFor("CB_loadViewerData");
    ASSERT_TRUE(row);
    values.push_back(json::parse(std::get<std::string>(row->args[0]))["Value"]);
  }
  // Kafka keeps order only within a partition, so the values are compared without regard to
  // arrival.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"first", "second", "third"}));
  Call("CloseViewer", {});
  ASSERT_TRUE(engine.WaitFor("CB_closeViewer"));

  EXPECT_EQ(Call("OpenConsumer", {id, topic, Unique("group")}), Value(std::int32_t{1}))
      << Errors();
  std::optional<PageCall> seen;
  // A message sent before the consumer has its partitions might not be shown, so each round sends
  // another and waits 500 ms. Forty rounds give it some 20 s plus the time for sending.
  for (int i = 0; i < 40 && !seen; ++i) {
    Text("OpenProducer", {id, topic, "", "live"});
    seen = engine.WaitFor("CB_loadConsumerData", 500ms);
  }
  EXPECT_TRUE(seen);
  Call("CloseConsumer", {});

  // GetConnectConfig prints the settings to standard output and answers null, so the capture
  // encloses just this call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Text("GetConnectConfig", {id}), "null");
  std::string diagnostic = testing::internal::GetCapturedStdout();
  // The masked line has to be present; otherwise the search for the password further down would
  // pass on output that never mentioned it.
  EXPECT_NE(diagnostic.find("sasl.password=******"), std::string::npos) << diagnostic;
  ASSERT_EQ(Call("OutputConfig", {dir / "export.ini"}), Value(std::int32_t{1}));
  // ParseSecure refuses an empty password, which matters here: an empty string is found at
  // position 0 of any text.
  for (const char* file : {"config.ini", "export.ini", "cache/log.txt"}) {
    EXPECT_EQ(dir.Read(file).find(node.password), std::string::npos) << file;
  }
  EXPECT_EQ(diagnostic.find(node.password), std::string::npos);
  // The fallback file holds it, readable by its user only.
  struct stat st{};
  ASSERT_EQ(stat((dir / "secrets").c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecureTest, TryingSettingsSavesNothingAndSaysWhatFailed) {
  const std::string before = dir.Read("config.ini");
  json good = Form("tried", node.sasl_ssl, SaslSsl("PLAIN"));
  json bad = Form("tried", node.sasl_ssl, SaslSsl("PLAIN"));
  bad["password"] = "wrong";
  // The answer 1 says only that the try has begun, which is why the bad form gets it too. The
  // outcome comes with the callback.
  EXPECT_EQ(Call("TestConnect", {"", good.dump()}), Value(std::int32_t{1}));
  // Awaited before the second try starts, because the callback's arguments carry no id to tell two
  // outcomes apart.
  auto ok = engine.WaitFor("CB_testConnect");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->args, (std::vector<Value>{std::int32_t{1}, std::string("连接成功")}));
  EXPECT_EQ(Call("TestConnect", {"", bad.dump()}), Value(std::int32_t{1}));
  auto refused = engine.WaitFor("CB_testConnect");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->args[0], Value(std::int32_t{0}));
  EXPECT_EQ(std::get<std::string>(refused->args[1]).find("登录失败"), 0u);
  EXPECT_EQ(dir.Read("config.ini"), before);
  // Both forms ask for the file store, yet a mere try must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets"));

  // An edited connection's dialog leaves the password out: the saved one is tried.
  std::string id = Text("CreateConnect", {"", good.dump()});
  json unchanged = good;
  unchanged.erase("password");
  EXPECT_EQ(Call("TestConnect", {id, unchanged.dump()}), Value(std::int32_t{1}));
  auto again = engine.WaitFor("CB_testConnect");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->args[0], Value(std::int32_t{1})) << std::get<std::string>(again->args[1]);
}

TEST_F(SecureTest, AskedPasswordsAreKeptForTheSessionAndDeletingForgetsSavedOnes) {
  json asked = SaslSsl("SCRAM-SHA-512");
  asked["secretStore"] = "ask";
  // With no password in the form, GetMissingSecrets has to name the login's secret.
  asked.erase("password");
  std::string id = Text("CreateConnect", {"", Form(Unique("ask"), node.sasl_ssl, asked).dump()});
  EXPECT_EQ(Text("GetMissingSecrets", {id}), R"(["sasl"])");
  auto refused = Open(id);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(std::get<std::string>(refused[1]), "打开该连接前需要输入密码");
  EXPECT_EQ(Call("SetSessionSecret", {id, "sasl", node.password}), Value(std::int32_t{1}));
  EXPECT_EQ(Text("GetMissingSecrets", {id}), "[]");
  EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets"));

  std::string saved = Text("CreateConnect", {"", Form(Unique("saved"), node.sasl_ssl,
                                                       SaslSsl("PLAIN")).dump()});
  // The file is read only once the connection tasks have ended, so the result does not hang on
  // their timing.
  program.connections.WaitForOpenTasks();
  EXPECT_NE(dir.Read("secrets"), "");
  EXPECT_EQ(Call("DeleteConnect", {saved}), Value(std::int32_t{1}));
  program.connections.WaitForOpenTasks();
  // The deleted connection was the only one of this test with a saved password, so nothing at all
  // may remain.
  EXPECT_EQ(dir.Read("secrets"), "");
}

// A password asked for this session that the cluster refuses (or that cannot read the client
// key) is forgotten at once: the next open asks for it again, and the right one opens.
TEST_F(SecureTest, AnAskedPasswordThatIsRefusedIsAskedForAgain) {
  json sasl = SaslSsl("SCRAM-SHA-256");
  sasl.erase("password");
  json key = {{"protocol", "SSL"},          {"caFile", node.ca},
              {"certFile", node.client_cert}, {"keyFile", node.client_key_encrypted}};
  struct AskCase {
    const char* what;
    std::string addr;
    json security;
    // The secret's name in both directions: listed by GetMissingSecrets and passed to
    // SetSessionSecret.
    const char* kind;
    std::string right;
    const char* language;
    const char* cause;
  };
  // In English too: the password is forgotten by the failure's cause, whatever its words.
  const AskCase cases[] = {
      {"login", node.sasl_ssl, sasl, "sasl", node.password, "zh", "登录失败"},
      {"client key", node.ssl, key, "key", node.client_key_password, "zh", "客户端私钥无法读取"},
      {"login", node.sasl_ssl, sasl, "sasl", node.password, "en", "Login failed"},
      {"client key", node.ssl, key, "key", node.client_key_password, "en",
       "The client key could not be read"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Call("SetLanguage", {c.language}), Value(std::int32_t{1}));
    json security = c.security;
    security["secretStore"] = "ask";
    std::string id =
        Text("CreateConnect", {"", Form(Unique("ask"), c.addr, security).dump()});
    // The answer is compared as text, so the expected list is dumped the same way: "key" gives
    // ["key"].
    const std::string missing = json::array({c.kind}).dump();
    ASSERT_EQ(Text("GetMissingSecrets", {id}), missing) << c.what;
    EXPECT_EQ(Call("SetSessionSecret", {id, c.kind, "wrong"}), Value(std::int32_t{1}));
    auto refused = Open(id);
    ASSERT_EQ(refused.size(), 2u) << c.what;
    EXPECT_EQ(std::get<std::string>(refused[1]).find(c.cause), 0u)
        << c.what << ": " << std::get<std::string>(refused[1]);
    // Had the wrong password been kept, the list would be [] here, as it is after SetSessionSecret
    // in the test above.
    EXPECT_EQ(Text("GetMissingSecrets", {id}), missing) << c.what;
    EXPECT_EQ(Call("SetSessionSecret", {id, c.kind, c.right}), Value(std::int32_t{1}));
    EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id})) << c.what;
  }
  // The last rounds ran in English, while the other tests here compare Chinese texts.
  ASSERT_EQ(Call("SetLanguage", {"zh"}), Value(std::int32_t{1}));
}

}  // namespace
}  // namespace zq
