// The connection doctor's whole run on the real test nodes: each way a connection fails ends the
// run at the step that failed, with the cause the text table gives for it; and the run through
// the native function, as the page sees it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modules/doctor_run.hpp"
#include "support/broker.hpp"
#include "support/native_test.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using nlohmann::json;
using modules::doctor::Outcome;
using modules::doctor::Step;
using modules::doctor::Trial;
using text::Id;

// The name=value lines of a file the test servers wrote; empty when `path` is.
std::map<std::string, std::string> Lines(const char* path) {
  // A file that cannot be opened reads like an empty one, because getline fails at once and the
  // map stays empty. Passing getenv's result straight in is therefore fine: an unset variable is a
  // null path and gives an empty map.
  std::map<std::string, std::string> values;
  if (path == nullptr) return values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so "scope=a=b" gives the key "scope" and the value "a=b". Lines
    // without '=' are passed over, and emplace keeps the first value when a key comes twice.
    if (auto eq = line.find('='); eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

// Whether `said` is the text `id` with any parameters: its fixed parts, in their order.
bool SaysText(const std::string& said, Id id, int parameters) {
  // The text is rendered with the byte \x01 in place of each parameter, which makes the places
  // where parameters go findable in the result. What lies between the marks is the fixed wording
  // to look for.
  std::vector<std::string> marks(static_cast<std::size_t>(parameters), "\x01");
  std::string model;
  // Say takes its parameters as a braced list whose length is fixed where it is written, hence one
  // branch for each count. The last branch fills in three parameters, so a text with more would
  // need a branch of its own.
  switch (parameters) {
    case 0: model = text::Say(id); break;
    case 1: model = text::Say(id, {marks[0]}); break;
    case 2: model = text::Say(id, {marks[0], marks[1]}); break;
    default: model = text::Say(id, {marks[0], marks[1], marks[2]}); break;
  }
  // `from` walks through the model and `at` through `said`. For a model "No \x01 at \x01." the
  // parts "No ", " at " and "." must be found in turn, each after the end of the one before.
  // Nothing ties the match to the start or end of `said`, so a cause followed by a further
  // sentence still matches.
  std::size_t at = 0, from = 0;
  // The bound includes size() itself: when the model ends with a mark, `from` lands there and
  // substr gives an empty part.
  while (from <= model.size()) {
    const std::size_t mark = model.find('\x01', from);
    const std::string part = model.substr(from, mark == std::string::npos ? std::string::npos : mark - from);
    if (!part.empty()) {
      at = said.find(part, at);
      if (at == std::string::npos) return false;
      at += part.size();
    }
    // The part after the last mark has been matched, so the loop must stop here: npos + 1 wraps to
    // 0 and the walk would start over without end.
    if (mark == std::string::npos) break;
    from = mark + 1;
  }
  return true;
}

// Arguments left out stay empty strings. The Kerberos and OAuth settings are not touched here;
// DoctorAuthTest fills them in on the returned value.
kafka::Security Plain(const std::string& protocol, const std::string& mechanism = "",
                      const std::string& user = "", const std::string& password = "",
                      const std::string& ca = "") {
  kafka::Security security;
  security.protocol = protocol;
  security.mechanism = mechanism;
  security.username = user;
  security.password = password;
  security.ca_file = ca;
  return security;
}

// A trial with one broker address and a default version. With the registry address left empty, a
// good run is expected to end at the "advertised" step (see Check).
Trial At(const std::string& addr, kafka::Security security, const std::string& registry = "") {
  return Trial{{addr}, KafkaVersion{}, std::move(security), {registry, "", "", "", true}};
}

struct Ran {
  Outcome outcome;
  std::vector<Step> steps;
};

// Copies each step as it is reported, so that Check can look at their order and results once the
// run is over.
Ran RunDoctor(const Trial& trial) {
  Ran ran;
  ran.outcome = modules::doctor::Run(trial, [&](const Step& step) {
    ran.steps.push_back(step);
    return true;
  });
  return ran;
}

// Added to the failed expectations, so that the log shows the outcome and each step with its
// detail and not just the two values that differ.
std::string Described(const Ran& ran) {
  std::string out = "failed=" + ran.outcome.failed + " cause=" + ran.outcome.cause + "\n";
  for (const auto& s : ran.steps) {
    out += "  " + s.name + " " + s.target + (s.ok ? " ok " : " FAILED ") + s.detail + "\n";
  }
  return out;
}

// `failed` is the step name the run must stop at. `cause` and `parameters` are handed to SaysText,
// and are not read when `failed` is empty, since Check returns before it gets to them.
struct Case {
  const char* what;
  Trial trial;
  const char* failed;  // "": the run passes every step
  Id cause;
  int parameters;
};

// Runs one trial and follows one of two paths: a good run must have an empty cause and passing
// steps throughout, a failed one must name the step, give the cause and end with the right remark
// on what was not tried.
void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  Ran ran = RunDoctor(c.trial);
  EXPECT_EQ(ran.outcome.failed, c.failed) << Described(ran);
  EXPECT_EQ(ran.outcome.ok, std::string(c.failed).empty()) << Described(ran);
  if (std::string(c.failed).empty()) {
    EXPECT_EQ(ran.outcome.cause, "");
    EXPECT_EQ(ran.outcome.text, text::Say(Id::kConnected));
    // Every step a good connection goes through, in order, each passing.
    std::vector<std::string> names;
    // A step may be reported several times in a row, so neighbours of the same name are folded:
    // resolve, connect, connect becomes resolve, connect.
    for (const auto& s : ran.steps) {
      if (names.empty() || names.back() != s.name) names.push_back(s.name);
      EXPECT_TRUE(s.ok) << Described(ran);
    }
    // The first and last names are fixed for every good run here, while the ones between depend on
    // the protocol: "tls" and "mechanisms" do not occur in a PLAINTEXT run.
    EXPECT_EQ(names.front(), "resolve") << Described(ran);
    EXPECT_EQ(names.back(), "advertised") << Described(ran);
    return;
  }
  // Matched by its fixed parts and not compared whole, because the parameters vary from machine to
  // machine and the cause goes on with the remark checked below.
  EXPECT_TRUE(SaysText(ran.outcome.cause, c.cause, c.parameters)) << Described(ran);
  // A failure before the sign-in (Kerberos' and OAuth's own checks included) says that the
  // sign-in was not tried, a refused sign-in that what comes after it was not.
  const std::string_view failed = c.failed;
  // Each follows the cause after a space (in Chinese one ends the other).
  const bool sign_in_not_tried = ran.outcome.cause.ends_with(" " + text::Say(Id::kDoctorSignInNotTried));
  const bool later_not_tried = ran.outcome.cause.ends_with(" " + text::Say(Id::kDoctorLaterNotTried));
  // A login can fail on either side of the sign-in, so exactly one of the two remarks must be
  // there: a missing keytab stops it before anything is sent, a wrong password is refused by the
  // broker.
  if (failed == "login") {
    EXPECT_NE(sign_in_not_tried, later_not_tried) << Described(ran);
  } else {
    // "tls", for example, comes before the sign-in and must carry the remark. "advertised" and
    // "registry" come after a sign-in that worked, so they must carry neither remark.
    EXPECT_EQ(sign_in_not_tried, failed != "advertised" && failed != "registry") << Described(ran);
    EXPECT_FALSE(later_not_tried) << Described(ran);
  }
  // The failing step is the first that failed, and is reported.
  auto first_failed = std::ranges::find_if(ran.steps, [](const Step& s) { return !s.ok; });
  // This must be a fatal check, as the next line dereferences the iterator. It leaves Check alone,
  // so the calling loop still goes on to its next case.
  ASSERT_NE(first_failed, ran.steps.end()) << Described(ran);
  EXPECT_EQ(first_failed->name, c.failed);
  EXPECT_FALSE(ran.outcome.text.empty());
}

TEST(DoctorRunTest, EachFailureOfTheSecureNodeEndsAtItsStepWithItsCause) {
  const test::SecureBroker& node = test::Secure();
  // Each failing entry keeps what comes before its step in working order, so that the run gets
  // that far: the registry entry uses a good plain listener, and the wrong passwords go to
  // listeners that offer the mechanism. The last number is how many parameters the cause's text
  // takes; a wrong one makes SaysText look for the wrong wording.
  const Case cases[] = {
      {"a plain listener", At(node.plaintext, Plain("PLAINTEXT")), "", Id::kConnected, 0},
      {"SASL_SSL with SCRAM", At(node.sasl_ssl, Plain("SASL_SSL", "SCRAM-SHA-256", node.user, node.password, node.ca)),
       "", Id::kConnected, 0},
      {"a port nothing listens on", At("127.0.0.1:1", Plain("PLAINTEXT")), "connect", Id::kDoctorCauseUnreachable, 2},
      {"a name that does not resolve", At("no-such-host.invalid:9092", Plain("PLAINTEXT")), "resolve",
       Id::kDoctorCauseUnresolvable, 2},
      {"no port", At("127.0.0.1", Plain("PLAINTEXT")), "resolve", Id::kDoctorCauseBadAddress, 1},
      {"TLS checked with another CA (the system's)", At(node.sasl_ssl, Plain("SASL_SSL", "PLAIN", node.user, node.password)),
       "tls", Id::kDoctorCauseUntrusted, 2},
      {"a certificate for another name", At(node.badname, Plain("SSL", "", "", "", node.ca)), "tls",
       Id::kDoctorCauseWrongName, 2},
      {"TLS to a plain port", At(node.plaintext, Plain("SSL", "", "", "", node.ca)), "tls", Id::kDoctorCauseNoTls, 2},
      {"a wrong password", At(node.sasl_plaintext, Plain("SASL_PLAINTEXT", "PLAIN", node.user, "not-the-password")),
       "login", Id::kDoctorCauseWrongPassword, 0},
      {"a wrong password over TLS", At(node.sasl_ssl, Plain("SASL_SSL", "SCRAM-SHA-512", node.user, "nope", node.ca)),
       "login", Id::kDoctorCauseWrongPassword, 0},
      {"a mechanism the listener does not offer", At(node.sasl_plaintext, Plain("SASL_PLAINTEXT", "GSSAPI", node.user)),
       "mechanisms", Id::kDoctorCauseMechanism, 2},
      {"a mechanism the TLS listener does not offer", At(node.sasl_ssl, Plain("SASL_SSL", "GSSAPI", node.user, "", node.ca)),
       "mechanisms", Id::kDoctorCauseMechanism, 2},
      {"a schema registry nothing answers for", At(node.plaintext, Plain("PLAINTEXT"), "http://127.0.0.1:9/"), "registry",
       Id::kRegistryTestFailed, 1},
      {"SASL asked of a plain listener", At(node.plaintext, Plain("SASL_PLAINTEXT", "PLAIN", node.user, node.password)),
       "mechanisms", Id::kDoctorCauseNoSasl, 1},
  };
  for (const Case& c : cases) Check(c);
}

TEST(DoctorRunTest, AnAdvertisedAddressOutOfReachIsNamed) {
  // A node that advertises a name this machine cannot resolve (tests/kafka/broker --advertise).
  const char* elsewhere = std::getenv("ZQ_TEST_ELSEWHERE");
  // An empty value counts as unset, so a script may export the variable without having started
  // such a node.
  if (elsewhere == nullptr || *elsewhere == '\0') {
    GTEST_SKIP() << "needs ZQ_TEST_ELSEWHERE (tests/kafka/broker start --advertise nowhere.invalid)";
  }
  Check({"advertised elsewhere", At(elsewhere, Plain("PLAINTEXT")), "advertised", Id::kDoctorCauseAdvertised, 3});
}

// Sets up the Kerberos and OAuth trials from files the test servers wrote: ZQ_TEST_AUTH names the
// first, and that one names the other two. The Kerberos library gets its realm and ticket cache
// through environment variables, which belong to the whole process.
class DoctorAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = Lines(std::getenv("ZQ_TEST_AUTH"));
    // The skip returns from SetUp, so the at() calls below do not run on an empty map, where they
    // would throw. GoogleTest then leaves out the test body but still calls TearDown.
    if (node.empty()) GTEST_SKIP() << "needs ZQ_TEST_AUTH (tests/kafka/broker start --auth)";
    kerberos = Lines(node.at("kerberos_conf").c_str());
    oauth = Lines(node.at("oauth_conf").c_str());
    ::setenv("KRB5_CONFIG", kerberos.at("krb5_conf").c_str(), 1);
    ::setenv("KRB5CCNAME", ("FILE:" + dir.path() + "tickets").c_str(), 1);
  }
  // Without this, later tests in the same process would go on using this realm and this ticket
  // cache. Unsetting a variable that was not set does no harm, which matters after a skipped
  // SetUp.
  void TearDown() override {
    ::unsetenv("KRB5_CONFIG");
    ::unsetenv("KRB5CCNAME");
  }
  // An empty `keytab` leaves the sign-in to whatever ticket is in the cache; the "no keytab and no
  // ticket" case relies on that.
  Trial Kerberos(const std::string& principal, const std::string& keytab) const {
    kafka::Security security = Plain("SASL_PLAINTEXT", "GSSAPI", principal);
    security.kerberos = {node.at("service_name"), keytab};
    return At(node.at("gssapi"), security);
  }
  // The client's id and secret travel in the user name and password fields; the endpoint and scope
  // are what the cases vary.
  Trial OAuth(const std::string& url, const std::string& scope) const {
    kafka::Security security = Plain("SASL_PLAINTEXT", "OAUTHBEARER", oauth.at("client_id"), oauth.at("client_secret"));
    security.oauth = {url, scope, ""};
    return At(node.at("oauthbearer"), security);
  }

  // GoogleTest builds a new fixture object for each test, so each starts with its own directory
  // and with no tickets from another test.
  test::TempDir dir;
  std::map<std::string, std::string> node, kerberos, oauth;
};

TEST_F(DoctorAuthTest, KerberosAndOAuthFailuresAreToldByTheirOwnCause) {
  const std::string token_url = oauth.at("token_endpoint");
  // The token server answers a sign-out there with a page of HTML.
  const std::string page_url = token_url.substr(0, token_url.rfind('/')) + "/endsession";
  // The entries share one ticket cache, so their order counts. The unknown principal comes with
  // its own keytab, so that the KDC is what refuses it; the same keytab paired with the known
  // principal then fails on the keytab instead.
  const Case cases[] = {
      // First, while the test's ticket cache is still empty.
      {"no keytab and no ticket", Kerberos(kerberos.at("client_principal"), ""), "login",
       Id::kDoctorCauseKerberosNoTicket, 0},
      {"Kerberos with the right keytab", Kerberos(kerberos.at("client_principal"), kerberos.at("client_keytab")), "",
       Id::kConnected, 0},
      {"a keytab of an old key", Kerberos(kerberos.at("client_principal"), kerberos.at("wrong_keytab")), "login",
       Id::kDoctorCauseKerberosWrongKey, 1},
      {"a keytab that is not there", Kerberos(kerberos.at("client_principal"), dir.path() + "none.keytab"), "login",
       Id::kDoctorCauseKeytabMissing, 1},
      {"a principal the KDC does not know", Kerberos(kerberos.at("unknown_principal"), kerberos.at("unknown_keytab")),
       "login", Id::kDoctorCauseKerberosUnknownPrincipal, 1},
      {"a keytab without the principal", Kerberos(kerberos.at("client_principal"), kerberos.at("unknown_keytab")),
       "login", Id::kDoctorCauseKerberosNotInKeytab, 2},
      {"OAuth with a token the broker takes", OAuth(token_url, oauth.at("scope")), "", Id::kConnected, 0},
      {"a token endpoint that is down", OAuth("http://127.0.0.1:1/default/token", oauth.at("scope")), "login",
       Id::kDoctorCauseTokenUnreachable, 2},
      {"a token endpoint that answers HTML", OAuth(page_url, oauth.at("scope")), "login", Id::kDoctorCauseTokenNotJson, 1},
      {"a token for another audience", OAuth(token_url, oauth.at("wrong_audience_scope")), "login",
       Id::kDoctorCauseTokenRejected, 1},
  };
  for (const Case& c : cases) Check(c);

  // A realm whose KDC does not answer: the realm's file names a port nothing listens on.
  std::ifstream in(kerberos.at("krb5_conf"));
  // istreambuf_iterator keeps spaces and line breaks, which the configuration needs. The extra
  // parentheses around the first argument stop the line from being read as a function declaration.
  std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string kdc = kerberos.at("kdc");
  // Without a match, replace would be given npos and throw, so the test stops here with a clear
  // failure.
  ASSERT_NE(conf.find(kdc), std::string::npos);
  conf.replace(conf.find(kdc), kdc.size(), "127.0.0.1:1");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the run below reads it.
  std::ofstream(dir.path() + "krb5.conf") << conf;
  ::setenv("KRB5_CONFIG", (dir.path() + "krb5.conf").c_str(), 1);
  // Kept apart from the table and last, because KRB5_CONFIG now points at the broken realm for the
  // rest of the test.
  Check({"a KDC that does not answer", Kerberos(kerberos.at("client_principal"), kerberos.at("client_keytab")),
         "login", Id::kDoctorCauseKerberosNoKdc, 1});
}

// ---- Through the native function, as the page calls it ----------------------------------------

class DoctorNativeTest : public test::NativeTest {
 protected:
  // Every doctor report since the last look, parsed, in order; with the page function's name.
  std::vector<std::pair<std::string, json>> Reports() {
    // TakeCalls hands over the calls made since it was last asked, so a report is seen once and
    // callers must collect what they get. Calls to other page functions are dropped here.
    std::vector<std::pair<std::string, json>> reports;
    for (auto& call : engine.TakeCalls()) {
      if (call.name != "CB_doctorStep" && call.name != "CB_doctorEnd") continue;
      EXPECT_EQ(call.args.size(), 1u) << call.name;
      reports.emplace_back(call.name, json::parse(std::get<std::string>(call.args.at(0))));
    }
    return reports;
  }
  // Drains the page calls until the run named `request` has ended.
  std::vector<std::pair<std::string, json>> RunUntilEnd(const std::string& request) {
    std::vector<std::pair<std::string, json>> all;
    // 300 rounds of 100 ms give the run about 30 seconds.
    for (int i = 0; i < 300; ++i) {
      engine.RunPending();
      for (auto& r : Reports()) all.push_back(std::move(r));
      // Looks through everything collected, because the end may arrive in one batch with other
      // reports. Reports of other runs are returned too, which is how
      // ANewerRunOrTheProgramsEndSilencesTheRunBefore can notice a stray one.
      for (const auto& [name, body] : all) {
        if (name == "CB_doctorEnd" && body["request"] == request) return all;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Marks the test as failed but still returns what did arrive, so the caller can show it.
    ADD_FAILURE() << "no CB_doctorEnd for " << request;
    return all;
  }
  std::string Diagnose(const json& argument) { return Text("DiagnoseConnect", {argument.dump()}); }
};

TEST_F(DoctorNativeTest, StepsThenTheEndReachThePageAsOneJsonTextEach) {
  const test::SecureBroker& node = test::Secure();
  json form = {{"addr", node.plaintext}, {"version", ""}, {"protocol", "PLAINTEXT"}};
  // The direct answer merely repeats the request's name; the results come later as page calls
  // carrying that same name.
  EXPECT_EQ(json::parse(Diagnose({{"request", "first"}, {"connection", ""}, {"form", form}})),
            (json{{"request", "first"}}));
  auto reports = RunUntilEnd("first");
  ASSERT_FALSE(reports.empty());
  std::vector<std::string> steps;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto& [name, body] = reports[i];
    EXPECT_EQ(body["request"], "first");
    if (name == "CB_doctorEnd") {
      EXPECT_EQ(i + 1, reports.size()) << "the end comes last";
      // Compared as a whole object, so a member that is added, missing or renamed fails the test.
      EXPECT_EQ(body, (json{{"request", "first"}, {"ok", true}, {"text", text::Say(Id::kConnected)},
                            {"failed", ""}, {"cause", ""}}));
      continue;
    }
    for (const char* member : {"step", "target", "detail"}) EXPECT_TRUE(body[member].is_string()) << body;
    EXPECT_TRUE(body["ok"].is_boolean()) << body;
    EXPECT_TRUE(body["ms"].is_number_integer()) << body;
    // The six are request, step, target, detail, ok and ms. The count catches a new member that
    // the checks above would not notice.
    EXPECT_EQ(body.size(), 6u) << body;
    if (steps.empty() || steps.back() != body["step"]) steps.push_back(body["step"].get<std::string>());
  }
  // "login" is reported even for a listener without SASL, while "tls", "mechanisms" and "registry"
  // are absent since this form asks for none of them.
  EXPECT_EQ(steps, (std::vector<std::string>{"resolve", "connect", "login", "metadata", "advertised"}));
}

TEST_F(DoctorNativeTest, RefusedRequestsAnswerAnErrorAtOnce) {
  const json refused[] = {
      "not an object",
      {{"request", "r"}, {"connection", ""}},                    // neither form nor saved connection
      {{"request", "r"}, {"connection", "nosuchid"}, {"form", nullptr}},
      {{"request", "r"}, {"form", "text"}},
      {{"request", "r"}, {"form", {{"addr", "h:1"}, {"protocol", "CARRIER_PIGEON"}}}},
  };
  for (const json& argument : refused) {
    SCOPED_TRACE(argument.dump());
    // A string entry is sent as it stands: dump() would put quotes around it and make it valid
    // JSON, whereas this case is about text that does not parse at all.
    Value answer = Call("DiagnoseConnect", {argument.is_string() ? argument.get<std::string>() : argument.dump()});
    // With `false` as its third argument, parse returns a discarded value instead of throwing, and
    // that is not an object. An error text or an answer of another type therefore passes; a JSON
    // object, as an accepted request gets, does not.
    EXPECT_FALSE(std::holds_alternative<std::string>(answer) &&
                 json::parse(std::get<std::string>(answer), nullptr, false).is_object());
    EXPECT_NE(Errors(), "");
  }
}

TEST_F(DoctorNativeTest, ANewerRunOrTheProgramsEndSilencesTheRunBefore) {
  const test::SecureBroker& node = test::Secure();
  // A listener that takes the connection and never answers: the SASL step waits for it.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one; getsockname below reads back which.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  // accept is never called. The system completes the TCP connection from the backlog by itself, so
  // the "connect" step passes and the next one waits for bytes that do not come.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t size = sizeof any;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&any), &size);
  const std::string slow_addr = "127.0.0.1:" + std::to_string(ntohs(any.sin_port));

  Diagnose({{"request", "slow"}, {"form", {{"addr", slow_addr}, {"protocol", "SASL_PLAINTEXT"}, {"user", "u"}, {"password", "p"}}}});
  // Until the slow run has told of its connection, so that it is in the middle of its steps.
  std::vector<std::pair<std::string, json>> before;
  // Up to 100 rounds of 50 ms, about 5 seconds, for the slow run to get as far as its connection.
  for (int i = 0; i < 100; ++i) {
    engine.RunPending();
    for (auto& r : Reports()) before.push_back(std::move(r));
    if (!before.empty() && before.back().second["step"] == "connect") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(before.empty());
  // Starts while the slow run is still waiting. What that run had reported so far is already in
  // `before`, so `after` holds only what comes from here on.
  Diagnose({{"request", "fast"}, {"form", {{"addr", node.plaintext}, {"protocol", "PLAINTEXT"}}}});
  auto after = RunUntilEnd("fast");
  // The order matters: once the tasks have ended, a late report of the slow run would already be
  // queued, and RunPending then delivers it where the loop below can see it.
  program.connections.WaitForOpenTasks();
  engine.RunPending();
  for (auto& r : Reports()) after.push_back(std::move(r));
  for (const auto& [name, body] : after) EXPECT_EQ(body["request"], "fast") << name << " " << body;

  // The end of the program abandons a run as it abandons the opens in flight.
  Diagnose({{"request", "cut"}, {"form", {{"addr", slow_addr}, {"protocol", "SASL_PLAINTEXT"}, {"user", "u"}, {"password", "p"}}}});
  program.connections.AbandonOpens();
  program.connections.WaitForOpenTasks();
  engine.RunPending();
  // Steps reported before the run was abandoned may still arrive, so just the end is ruled out.
  for (const auto& [name, body] : Reports()) EXPECT_NE(name, "CB_doctorEnd") << body;
  ::close(silent);
}

TEST_F(DoctorNativeTest, NoSecretReachesAStepOrTheEnd) {
  const test::SecureBroker& node = test::Secure();
  // The unique, recognisable value makes a match in a report mean that the password itself got
  // there.
  const std::string secret = "zq-never-shown-" + test::Unique("s");
  const json runs[] = {
      // A wrong password given in the form.
      {{"request", "form"}, {"form", {{"addr", node.sasl_plaintext}, {"protocol", "SASL_PLAINTEXT"},
                                      {"mechanism", "PLAIN"}, {"user", node.user}, {"password", secret}}}},
  };
  // A saved connection with that password, diagnosed with its saved settings.
  json saved = {{"name", test::Unique("doctor")}, {"addr", node.sasl_plaintext}, {"version", ""}, {"label", ""},
                {"protocol", "SASL_PLAINTEXT"}, {"mechanism", "SCRAM-SHA-256"}, {"user", node.user},
                {"password", secret}, {"secretStore", "file"}};
  // An empty first argument creates a connection and returns its id; further down the same call
  // with that id changes the saved one.
  const std::string id = Text("CreateConnect", {"", saved.dump()});
  program.connections.WaitForKeeping(std::chrono::seconds(10));
  std::vector<json> arguments(std::begin(runs), std::end(runs));
  // Added at run time because the id is known only now. With a null form the saved settings are
  // used, so the password has to come from the store.
  arguments.push_back({{"request", "saved"}, {"connection", id}, {"form", nullptr}});
  for (const json& argument : arguments) {
    const std::string request = argument["request"];
    SCOPED_TRACE(request);
    Diagnose(argument);
    auto reports = RunUntilEnd(request);
    ASSERT_FALSE(reports.empty());
    const json& end = reports.back().second;
    EXPECT_EQ(end["failed"], "login") << end;
    // An exact comparison is possible here, as neither text takes parameters.
    EXPECT_EQ(end["cause"], text::Say(Id::kDoctorCauseWrongPassword) + " " + text::Say(Id::kDoctorLaterNotTried)) << end;
    // Searches the whole serialised report, so a password in any member would be found, including
    // one inside a longer detail text.
    for (const auto& [name, body] : reports) EXPECT_EQ(body.dump().find(secret), std::string::npos) << body;
  }
  // And with the saved right password, the saved connection passes.
  json right = saved;
  // Nothing but the password changes, so a passing run shows that the failure above came from the
  // password and not from the address or mechanism.
  right["password"] = node.password;
  EXPECT_EQ(Text("CreateConnect", {id, right.dump()}), id);
  Diagnose({{"request", "right"}, {"connection", id}});
  auto reports = RunUntilEnd("right");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().second["ok"], true) << reports.back().second;
}

}  // namespace
}  // namespace zq
