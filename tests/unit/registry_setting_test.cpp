// A connection's schema registry as the connection dialog saves it: the form's members read into
// config.ini, the password kept where the connection keeps its others and nowhere in config.ini
// or an export, and asked for before the open when the connection keeps its passwords nowhere.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller/program.hpp"
#include "support/temp_dir.hpp"
#include "utils/files.hpp"

namespace zq {
namespace {

using test::TempDir;

std::unique_ptr<Program> StartProgram(const TempDir& dir) {
  auto program = std::make_unique<Program>(ProgramPaths{dir.path(), "", dir.path() + "cache/", false});
  EXPECT_TRUE(program->config.InitConf());
  return program;
}

nlohmann::json PlainForm(const std::string& name) {
  return {{"name", name}, {"addr", "h:1"}, {"version", ""}, {"label", ""}, {"protocol", "PLAINTEXT"}};
}

std::string RegistryJson(Program& program, const std::string& id) {
  auto saved = program.config.FindSavedConnect(id);
  return saved ? config::ToJson(saved->Registry).dump() : "no connection";
}

// What the dialog's registry members make of the saved connection, or the error that refuses
// them.
TEST(RegistryForm, IsReadIntoTheSavedConnectionOrRefused) {
  struct Case {
    const char* what;
    nlohmann::json members;
    const char* saved;  // the registry's JSON; null when the form is refused
    const char* error = "";
  };
  const Case cases[] = {
      {"no registry members", nlohmann::json::object(),
       R"({"Url":"","User":"","CaFile":"","VerifyHost":true})"},
      {"an address alone", {{"registryUrl", "http://reg:8081"}},
       R"({"Url":"http://reg:8081","User":"","CaFile":"","VerifyHost":true})"},
      {"every member",
       {{"registryUrl", "https://reg:8081"}, {"registryUser", "用户"}, {"registryCaFile", "/ca 1.pem"},
        {"registryVerifyHost", "0"}},
       R"({"Url":"https://reg:8081","User":"用户","CaFile":"/ca 1.pem","VerifyHost":false})"},
      {"a user without an address", {{"registryUrl", ""}, {"registryUser", "bob"}},
       R"({"Url":"","User":"","CaFile":"","VerifyHost":true})"},
      {"an address without its scheme", {{"registryUrl", "reg:8081"}}, nullptr,
       "Schema Registry地址须以http://或https://开头：reg:8081"},
      {"another scheme", {{"registryUrl", "file:///etc/passwd"}}, nullptr,
       "Schema Registry地址须以http://或https://开头：file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto program = StartProgram(dir);
    nlohmann::json form = PlainForm("连接");
    form.update(c.members);
    auto saved = program->connections.CreateConnect("", form.dump());
    if (c.saved == nullptr) {
      ASSERT_FALSE(saved) << c.what;
      EXPECT_EQ(saved.error(), c.error) << c.what;
      EXPECT_FALSE(program->config.FindSavedConnect(modules::MakeConnectId("连接"))) << c.what;
      continue;
    }
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(RegistryJson(*program, *saved), c.saved) << c.what;
    const std::string file = dir.Read("config.ini");
    EXPECT_EQ(file.find("Registry") != std::string::npos,
              !c.members.value("registryUrl", std::string()).empty())
        << c.what << "\n" << file;
  }
}

// The registry's password goes to the file store like the cluster's passwords, never to
// config.ini or its export; an edit that leaves it out keeps it, and an import elsewhere brings
// the registry without it.
TEST(RegistryPassword, IsKeptApartFromConfigAndItsExport) {
  TempDir dir;
  auto program = StartProgram(dir);
  nlohmann::json form = PlainForm("带注册中心");
  form.update({{"registryUrl", "http://reg:8081"}, {"registryUser", "bob"},
               {"registryPassword", "registry-secret"}, {"secretStore", "file"}});
  auto id = program->connections.CreateConnect("", form.dump());
  ASSERT_TRUE(id) << id.error();
  program->connections.WaitForOpenTasks();
  form.erase("registryPassword");
  form["label"] = "edited";
  ASSERT_TRUE(program->connections.CreateConnect(*id, form.dump()));
  program->connections.WaitForOpenTasks();

  // Read by a program that starts afresh, with nothing in memory.
  program = StartProgram(dir);
  auto found = program->secrets.Lookup("file", *id, config::SecretKind::kRegistryPassword);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->value_or("none"), "registry-secret");
  EXPECT_EQ(program->connections.MissingSecrets(*id), std::vector<std::string>{});

  ASSERT_TRUE(program->config.OutputConfig(dir / "export.ini"));
  for (const char* file : {"config.ini", "export.ini"}) {
    const std::string text = dir.Read(file);
    EXPECT_EQ(text.find("registry-secret"), std::string::npos) << file;
    EXPECT_NE(text.find("Registry           = http://reg:8081\r\n"), std::string::npos) << text;
  }
  TempDir elsewhere;
  auto there = StartProgram(elsewhere);
  ASSERT_TRUE(there->config.InputConfig(dir / "export.ini"));
  there = StartProgram(elsewhere);
  EXPECT_EQ(RegistryJson(*there, *id), R"({"Url":"http://reg:8081","User":"bob","CaFile":"","VerifyHost":true})");
  auto imported = there->secrets.Lookup("file", *id, config::SecretKind::kRegistryPassword);
  ASSERT_TRUE(imported);
  EXPECT_FALSE(*imported) << "no password came along";
}

// Kept nowhere, the registry's password is asked for before the open, once a session, and only
// for a registry with a user to sign in as.
TEST(RegistryPassword, KeptNowhereIsAskedForBeforeTheOpen) {
  TempDir dir;
  auto program = StartProgram(dir);
  nlohmann::json with_user = PlainForm("询问");
  with_user.update({{"registryUrl", "http://reg:8081"}, {"registryUser", "bob"}, {"secretStore", "ask"}});
  nlohmann::json without_user = PlainForm("无用户");
  without_user.update({{"registryUrl", "http://reg:8081"}, {"secretStore", "ask"}});
  auto asked = program->connections.CreateConnect("", with_user.dump());
  auto anonymous = program->connections.CreateConnect("", without_user.dump());
  ASSERT_TRUE(asked && anonymous);
  program->connections.WaitForOpenTasks();

  program = StartProgram(dir);
  auto& connections = program->connections;
  EXPECT_EQ(connections.MissingSecrets(*asked), std::vector<std::string>{"registry"});
  EXPECT_EQ(connections.MissingSecrets(*anonymous), std::vector<std::string>{});
  EXPECT_FALSE(connections.SetSessionSecret(*asked, "registry-password", "x"));
  ASSERT_TRUE(connections.SetSessionSecret(*asked, "registry", "typed"));
  EXPECT_EQ(connections.MissingSecrets(*asked), std::vector<std::string>{});
  auto found = program->secrets.Lookup("ask", *asked, config::SecretKind::kRegistryPassword);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value_or("none"), "typed");
  EXPECT_FALSE(FileExists(program->secrets.FilePath())) << "nothing written for an asked password";
}

// Kept nowhere, a password is asked for only where the sign-in uses one: Kerberos signs in with
// a keytab or the ticket cache, OAuth with its client secret.
TEST(SessionPasswords, OnlyTheSecretsTheSignInUsesAreAskedFor) {
  struct Case {
    const char* mechanism;
    std::vector<std::string> asked;
  };
  const Case cases[] = {{"PLAIN", {"sasl"}}, {"GSSAPI", {}}, {"OAUTHBEARER", {"sasl"}}};
  TempDir dir;
  auto program = StartProgram(dir);
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    nlohmann::json form = PlainForm(c.mechanism);
    form.update({{"protocol", "SASL_PLAINTEXT"}, {"mechanism", c.mechanism}, {"user", "alice"},
                 {"secretStore", "ask"}});
    auto id = program->connections.CreateConnect("", form.dump());
    ASSERT_TRUE(id) << c.mechanism << ": " << id.error();
    ids.push_back(*id);
  }
  program->connections.WaitForOpenTasks();
  program = StartProgram(dir);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(program->connections.MissingSecrets(ids[i]), cases[i].asked) << cases[i].mechanism;
  }
}

}  // namespace
}  // namespace zq
