// Where the connections' passwords are kept: the file only its user may read, memory for asked
// ones, and the desktop keyring (under tests/support/with-keyring, which gives the test a
// private, unlocked one; elsewhere those tests are skipped, so that a developer's own keyring
// never collects test passwords).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/secrets.hpp"
#include "support/native_test.hpp"
#include "support/temp_dir.hpp"

namespace zq::config {
namespace {

using test::TempDir;

// Values a password may hold that a careless store would change.
const std::vector<std::string> kAwkward = {
    "%(x)s", "a=b;c", "\"quoted\" 'and' `ticked`", "中文密码", "two\nlines", " spaced ", "",
    std::string(4096, 'x')};

unsigned ModeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(SecretsFile, KeepsEveryValueAsItCameOnlyForItsUser) {
  TempDir dir;
  Secrets secrets(dir / "secrets", false);
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    ASSERT_EQ(secrets.Keep(kStoreFile, "id" + std::to_string(i), SecretKind::kSaslPassword,
                           kAwkward[i]),
              std::string(kStoreFile));
    EXPECT_EQ(ModeOf(dir / "secrets"), 0600u) << "after write " << i;
  }
  // Read back by a fresh store, which has nothing in memory.
  Secrets reread(dir / "secrets", false);
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    auto found = reread.Lookup(kStoreFile, "id" + std::to_string(i), SecretKind::kSaslPassword);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::optional<std::string>(kAwkward[i])) << i;
  }
  EXPECT_EQ(dir.Read("secrets").find("中文"), std::string::npos);
}

TEST(SecretsFile, ReplacingAndForgettingTouchOnlyTheirConnection) {
  TempDir dir;
  Secrets secrets(dir / "secrets", false);
  ASSERT_TRUE(secrets.Keep(kStoreFile, "a", SecretKind::kSaslPassword, "a-old"));
  ASSERT_TRUE(secrets.Keep(kStoreFile, "a", SecretKind::kKeyPassword, "a-key"));
  ASSERT_TRUE(secrets.Keep(kStoreFile, "b b", SecretKind::kSaslPassword, "b-pass"));
  ASSERT_TRUE(secrets.Keep(kStoreFile, "a", SecretKind::kSaslPassword, "a-new"));
  // A file made wider by hand is private again after the next rewrite.
  ASSERT_EQ(chmod((dir / "secrets").c_str(), 0644), 0);
  ASSERT_TRUE(secrets.Forget("a"));
  EXPECT_EQ(ModeOf(dir / "secrets"), 0600u);
  Secrets reread(dir / "secrets", false);
  EXPECT_EQ(*reread.Lookup(kStoreFile, "a", SecretKind::kSaslPassword), std::nullopt);
  EXPECT_EQ(*reread.Lookup(kStoreFile, "a", SecretKind::kKeyPassword), std::nullopt);
  EXPECT_EQ(*reread.Lookup(kStoreFile, "b b", SecretKind::kSaslPassword),
            std::optional<std::string>("b-pass"));
}

TEST(SecretsAsk, KeepsAnswersInMemoryOnly) {
  TempDir dir;
  Secrets secrets(dir / "secrets", false);
  EXPECT_EQ(*secrets.Lookup(kStoreAsk, "a", SecretKind::kSaslPassword), std::nullopt);
  EXPECT_EQ(secrets.Keep(kStoreAsk, "a", SecretKind::kSaslPassword, "asked"),
            std::string(kStoreAsk));
  EXPECT_EQ(*secrets.Lookup(kStoreAsk, "a", SecretKind::kSaslPassword),
            std::optional<std::string>("asked"));
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets"));
  EXPECT_FALSE(secrets.Keep(kStoreFile, "a", SecretKind::kSaslPassword, std::string("a\0b", 3)));
}

bool HasSessionBus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
// A keyring of tests/support/with-keyring, thrown away after the run.
bool HasPrivateKeyring() { return HasSessionBus() && std::getenv("ZQ_PRIVATE_KEYRING") != nullptr; }

// Without a session bus the keyring fails at once, and the password goes to the file.
TEST(SecretsWithoutKeyring, FallBackToTheFile) {
  if (HasSessionBus()) GTEST_SKIP() << "a session bus is present";
  TempDir dir;
  Secrets secrets(dir / "secrets");
  EXPECT_EQ(secrets.Keep(kStoreKeyring, "a", SecretKind::kSaslPassword, "pass"),
            std::string(kStoreFile));
  Secrets reread(dir / "secrets");
  EXPECT_EQ(*reread.Lookup(kStoreKeyring, "a", SecretKind::kSaslPassword),
            std::optional<std::string>("pass"));
}

TEST(Keyring, KeepsReplacesAndForgetsEveryValue) {
  if (!HasPrivateKeyring()) GTEST_SKIP() << "needs tests/support/with-keyring";
  TempDir dir;
  Secrets secrets(dir / "secrets");
  const std::string id = "keyring-test-" + std::to_string(::getpid());
  for (const auto& value : kAwkward) {
    ASSERT_EQ(secrets.Keep(kStoreKeyring, id, SecretKind::kSaslPassword, value),
              std::string(kStoreKeyring));
    Secrets fresh(dir / "secrets");
    EXPECT_EQ(*fresh.Lookup(kStoreKeyring, id, SecretKind::kSaslPassword),
              std::optional<std::string>(value));
  }
  ASSERT_TRUE(secrets.Keep(kStoreKeyring, id, SecretKind::kKeyPassword, "key"));
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets"));
  ASSERT_TRUE(secrets.Forget(id));
  Secrets fresh(dir / "secrets");
  EXPECT_EQ(*fresh.Lookup(kStoreKeyring, id, SecretKind::kSaslPassword), std::nullopt);
  EXPECT_EQ(*fresh.Lookup(kStoreKeyring, id, SecretKind::kKeyPassword), std::nullopt);
}

// The programs the native tests make keep a connection's password out of the keyring, also where
// one is there to take it: it goes to their own file.
using KeyringOfTheNativeTests = test::NativeTest;
TEST_F(KeyringOfTheNativeTests, NeverHoldsTheirPasswords) {
  if (!HasPrivateKeyring()) GTEST_SKIP() << "needs tests/support/with-keyring";
  nlohmann::json form = {{"name", "kept"},  {"addr", "h:1"},       {"version", ""},
                         {"label", ""},     {"protocol", "SASL_SSL"}, {"mechanism", "PLAIN"},
                         {"user", "u"},     {"password", "native-test-password"}};
  const std::string id = Text("CreateConnect", {"", form.dump()});
  program.connections.WaitForOpenTasks();
  TempDir elsewhere;
  Secrets keyring(elsewhere / "secrets");
  EXPECT_EQ(*keyring.Lookup(kStoreKeyring, id, SecretKind::kSaslPassword), std::nullopt);
  Secrets own_file(dir / "secrets", false);
  EXPECT_EQ(*own_file.Lookup(kStoreKeyring, id, SecretKind::kSaslPassword),
            std::optional<std::string>("native-test-password"));
}

}  // namespace
}  // namespace zq::config
