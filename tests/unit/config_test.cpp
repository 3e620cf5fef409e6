#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>
#include <random>
#include <thread>

#include <filesystem>
#include <optional>

#include "config/config.hpp"
#include "config/ini.hpp"
#include "utils/files.hpp"
#include "utils/json.hpp"
#include "utils/log.hpp"
#include "support/temp_dir.hpp"

namespace zq {
namespace {

using test::TempDir;

const std::string kFirstStart =
    "[general]\r\n"
    "Label = 生产环境,QA环境,测试环境,本地环境\r\n"
    "Skin  = light\r\n"
    "\r\n";

// Each test starts the configuration afresh in a program directory of its own.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { program_dir = dir.path(); }

  // A fresh configuration from the directories set, loaded.
  Status InitConf() {
    conf.emplace(program_dir, config_dir);
    return conf->InitConf();
  }
  // Forgets the configuration and the directory of its own.
  void Reset() {
    conf.reset();
    config_dir.clear();
  }
  Status Start(const std::string& content) {
    dir.Write("config.ini", content);
    return InitConf();
  }
  std::string File() const { return dir.Read("config.ini"); }

  TempDir dir;
  std::string program_dir;
  std::string config_dir;
  std::optional<config::Config> conf;
};

TEST_F(ConfigTest, FirstStartWritesTheFourLineFile) {
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(File(), kFirstStart);
  EXPECT_EQ(conf->ConfigPath(), dir / "config.ini");
  EXPECT_EQ(conf->ConfigJson().dump(),
            R"({"ConnectList":{},"General":{"Skin":"light","Label":["生产环境","QA环境","测试环境","本地环境"]}})");
  // Section "connect" exists in memory only, until the next save writes it.
  ASSERT_TRUE(conf->SetSkin("dark"));
  EXPECT_EQ(File(),
            "[general]\r\nLabel = 生产环境,QA环境,测试环境,本地环境\r\nSkin  = dark\r\n\r\n"
            "[connect]\r\n\r\n");
  EXPECT_EQ(conf->General()->Skin, "dark");
}

TEST_F(ConfigTest, SkinOtherThanLightOrDarkBecomesLight) {
  struct Case {
    const char* stored;
    const char* used;
  };
  for (const Case& c : {Case{"dark", "dark"}, Case{"Dark", "light"}, Case{"", "light"},
                        Case{"blue", "light"}}) {
    Reset();
    ASSERT_TRUE(Start(std::string("[general]\r\nLabel = a\r\nSkin  = ") + c.stored + "\r\n"));
    EXPECT_EQ(conf->General()->Skin, c.used) << c.stored;
    EXPECT_NE(File().find(std::string("Skin  = ") + c.used + "\r\n"), std::string::npos);
  }
}

// The language is read from the general section; a file that never had the key stays byte for
// byte as it was and means Chinese, and the key is written only once the language is changed.
TEST_F(ConfigTest, LanguageIsWrittenOnlyOnceChangedAndUnknownValuesMeanChinese) {
  struct Case {
    const char* what;
    std::string stored;  // the general section's Language line, if any
    const char* used;
    bool notice;
  };
  const Case cases[] = {
      {"no key", "", "zh", false},
      {"English", "Language = en\r\n", "en", false},
      {"Chinese", "Language = zh\r\n", "zh", false},
      {"unknown", "Language = fr\r\n", "zh", true},
      {"empty", "Language = \r\n", "zh", true},
  };
  for (const auto& c : cases) {
    Reset();
    const std::string content = "[general]\r\nLabel = a\r\nSkin  = light\r\n" + c.stored +
                                "\r\n[connect]\r\n\r\n";
    ASSERT_TRUE(Start(content)) << c.what;
    EXPECT_EQ(conf->General()->Language, c.used) << c.what;
    EXPECT_EQ(!conf->LanguageNotice().empty(), c.notice) << c.what;
    EXPECT_EQ(File(), content) << c.what;
  }

  Reset();
  ASSERT_TRUE(Start(kFirstStart));
  ASSERT_TRUE(conf->SetLanguage("en"));
  EXPECT_EQ(conf->General()->Language, "en");
  EXPECT_NE(File().find("Language = en\r\n"), std::string::npos);
  auto refused = conf->SetLanguage("fr");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "不支持的界面语言: fr");
  EXPECT_EQ(conf->General()->Language, "en");
  Reset();
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(conf->General()->Language, "en");
}

TEST_F(ConfigTest, ReadsSavedConnections) {
  ASSERT_TRUE(Start(
      "[general]\nSkin = dark\nLabel = x,y\n"
      "[connect]\nLabel = inherited\n"
      "[connect.b2]\nName = second\nAddr = h1:9092, h2:9092,,h3:9092\nVersion = V2_6_0_0\n"
      "[connect.a1]\nName = first;#\nAddr = \"\"\"127.0.0.1:9092\"\"\"\nVersion = V9\n"
      "[connect.a1]\nLabel = own\n"));
  EXPECT_EQ(conf->ConnectListJson().dump(),
            R"({"a1":{"Name":"first;#","Label":"own","Version":{},"Addr":["127.0.0.1:9092"]},)"
            R"("b2":{"Name":"second","Label":"inherited","Version":{},)"
            R"("Addr":["h1:9092"," h2:9092","","h3:9092"]}})");
  EXPECT_EQ(conf->FindSavedConnect("b2")->Version.ToString(), "2.6.0.0");
  EXPECT_TRUE(conf->FindSavedConnect("a1")->Version.IsZero());
  EXPECT_FALSE(conf->FindSavedConnect("zz"));
  EXPECT_EQ(conf->General()->Label, (std::vector<std::string>{"x", "y"}));
}

TEST_F(ConfigTest, MissingConnectionKeysAreAddedAndWrittenByTheNextSave) {
  ASSERT_TRUE(Start("[general]\r\nLabel = a\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n"
                    "[connect.x]\r\nName = n\r\n\r\n"));
  ASSERT_TRUE(conf->SetSkin("light"));
  EXPECT_EQ(File(),
            "[general]\r\nLabel = a\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n"
            "[connect.x]\r\nName    = n\r\nAddr    = \r\nLabel   = \r\nVersion = \r\n\r\n");
}

TEST_F(ConfigTest, CreatingAppendsAndEditingKeepsThePlace) {
  ASSERT_TRUE(InitConf());
  ASSERT_TRUE(conf->SaveConnect("a", {"A", "h:1", "V2_6_0_0", "QA环境"}));
  ASSERT_TRUE(conf->SaveConnect("b", {"B`tick", "h:2", "", ""}));
  ASSERT_TRUE(conf->SaveConnect("a", {"A2", "h:3", "", "x"}));
  EXPECT_EQ(File(), kFirstStart +
                        "[connect]\r\n\r\n"
                        "[connect.a]\r\nName    = A2\r\nAddr    = h:3\r\nVersion = \r\n"
                        "Label   = x\r\n\r\n"
                        "[connect.b]\r\nName    = \"\"\"B`tick\"\"\"\r\nAddr    = h:2\r\n"
                        "Version = \r\nLabel   = \r\n\r\n");
  Reset();
  program_dir = dir.path();
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(conf->FindSavedConnect("b")->Name, "B`tick");
  EXPECT_EQ((conf->GetConnectInfoByFile("a")),
            (std::map<std::string, std::string>{
                {"Addr", "h:3"}, {"Id", "a"}, {"Label", "x"}, {"Name", "A2"}, {"Version", ""}}));
  ASSERT_TRUE(conf->RemoveConnect("a"));
  EXPECT_EQ(File().find("connect.a"), std::string::npos);
}

TEST_F(ConfigTest, ConnectInfoOfAnUnknownIdAddsNothing) {
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(conf->GetConnectInfoByFile("nope").at("Name"), "");
  ASSERT_TRUE(conf->SetSkin("light"));
  EXPECT_EQ(File().find("nope"), std::string::npos);
}

TEST_F(ConfigTest, AFileThatDoesNotLoadIsNeverOverwritten) {
  struct Case {
    const char* what;
    std::function<void(TempDir&)> make;
    std::string error_part;
  };
  const Case cases[] = {
      {"unclosed section", [](TempDir& d) { d.Write("config.ini", "[general\r\n"); },
       "unclosed section: [general"},
      {"no delimiter", [](TempDir& d) { d.Write("config.ini", "[g]\nwhat\n"); },
       "key-value delimiter not found: what"},
      {"a directory", [](TempDir& d) { std::filesystem::create_directory(d / "config.ini"); },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    Reset();
    TempDir own;
    program_dir = own.path();
    c.make(own);
    auto started = InitConf();
    ASSERT_FALSE(started) << c.what;
    EXPECT_NE(started.error().find(c.error_part), std::string::npos) << started.error();
    EXPECT_EQ(conf->ConfigJson().dump(), R"({"ConnectList":null,"General":null})");
    EXPECT_EQ(conf->ConnectListJson().dump(), "null");
    auto skin = conf->SetSkin("dark");
    ASSERT_FALSE(skin);
    EXPECT_NE(skin.error().find(c.error_part), std::string::npos) << skin.error();
    EXPECT_FALSE(conf->SaveConnect("a", {"a", "h:1", "", ""}));
    if (c.error_part != "Is a directory") {
      EXPECT_FALSE(own.Read("config.ini").starts_with("[general]\r\nLabel"));
    }
  }
}

TEST_F(ConfigTest, SaveFailureKeepsTheChangeForTheNextSave) {
  ASSERT_TRUE(InitConf());
  std::filesystem::remove(dir / "config.ini");
  std::filesystem::create_directory(dir / "config.ini");  // rename cannot replace a directory
  EXPECT_FALSE(conf->SetSkin("dark"));
  EXPECT_EQ(conf->General()->Skin, "light");
  std::filesystem::remove(dir / "config.ini");
  ASSERT_TRUE(conf->SaveConnect("a", {"a", "h:1", "", ""}));
  EXPECT_NE(File().find("Skin  = dark"), std::string::npos);
}

// config.ini as a link to a file kept elsewhere: the next start clears what cut saves left
// beside the link and beside that file, and saves go through the link into the file.
TEST_F(ConfigTest, ALinkedConfigurationIsSavedThroughTheLink) {
  std::filesystem::create_directory(dir / "store");
  dir.Write("store/shared.ini", kFirstStart + "[connect]\r\n\r\n[connect.a]\r\nName    = A\r\n"
                                "Addr    = h:1\r\nVersion = \r\nLabel   = \r\n\r\n");
  std::filesystem::create_symlink("store/shared.ini", dir / "config.ini");
  for (const char* leftover : {"config.ini.tmp-AbC123", "store/shared.ini.tmp-XyZ789"}) {
    dir.Write(leftover, "[general]\r\nSkin = ");
  }
  dir.Write("store/other.ini.tmp-Keep01", "someone else's");

  ASSERT_TRUE(InitConf());
  EXPECT_EQ(conf->ConnectListJson()["a"]["Name"], "A");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.ini.tmp-AbC123"));
  EXPECT_FALSE(std::filesystem::exists(dir / "store/shared.ini.tmp-XyZ789"));
  EXPECT_TRUE(std::filesystem::exists(dir / "store/other.ini.tmp-Keep01"));

  ASSERT_TRUE(conf->SetSkin("dark"));
  ASSERT_TRUE(conf->SaveConnect("b", {"B", "h:2", "V2_6_0_0", ""}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.ini"));
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink(dir / "config.ini", error).string(), "store/shared.ini");
  std::string shared = dir.Read("store/shared.ini");
  EXPECT_NE(shared.find("Skin  = dark\r\n"), std::string::npos) << shared;
  EXPECT_NE(shared.find("[connect.b]\r\nName    = B\r\n"), std::string::npos) << shared;
}

// A link whose file is missing: the first start makes that file through the link.
TEST_F(ConfigTest, AFirstStartThroughALinkToAMissingFileMakesThatFile) {
  std::filesystem::create_directory(dir / "store");
  std::filesystem::create_symlink(dir / "store/shared.ini", dir / "config.ini");
  ASSERT_TRUE(InitConf());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.ini"));
  EXPECT_EQ(dir.Read("store/shared.ini"), kFirstStart);
}

// Runs `check` in a child process as an unprivileged user, whom file permissions stop (the tests
// may run as root, whom they do not). Answers what the child found wrong; empty when all held.
std::string AsUnprivilegedUser(const std::function<std::string()>& check) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string found;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      found = "cannot become an unprivileged user";
    } else {
      found = check();
    }
    (void)!write(out[1], found.data(), found.size());
    _exit(0);
  }
  close(out[1]);
  std::string found;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) found.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) found += "the child ended by signal " + std::to_string(WTERMSIG(status));
  return found;
}

// A configuration directory its user may not write (start-up sends an installed program to the
// user's own directories, but those may be read-only too): every save, export and log line fails
// with the system's reason or is dropped, nothing on disk changes, nothing crashes.
TEST_F(ConfigTest, AReadOnlyProgramDirectoryGivesClearErrorsAndLosesNothing) {
  const std::string saved = kFirstStart + "[connect]\r\n\r\n[connect.a]\r\nName    = A\r\n"
                            "Addr    = h:1\r\nVersion = \r\nLabel   = \r\n\r\n";
  std::filesystem::create_directories(dir / "installed");
  std::filesystem::create_directories(dir / "empty");
  dir.Write("installed/config.ini", saved);
  for (const char* sub : {"", "installed", "empty"}) {
    ASSERT_EQ(chmod((dir / sub).c_str(), sub[0] ? 0555 : 0755), 0);
  }
  ASSERT_EQ(chmod((dir / "installed/config.ini").c_str(), 0644), 0);

  std::string found = AsUnprivilegedUser([&] {
    std::string wrong;
    auto expect_denied = [&](const Status& status, const std::string& what) {
      if (status) {
        wrong += what + " succeeded; ";
      } else if (status.error().find("Permission denied") == std::string::npos) {
        wrong += what + " gave \"" + status.error() + "\"; ";
      }
    };
    program_dir = dir / "installed/";
    if (auto loaded = InitConf(); !loaded) wrong += "load: " + loaded.error() + "; ";
    expect_denied(conf->SetSkin("dark"), "the skin");
    expect_denied(conf->SaveConnect("b", {"B", "h:2", "", ""}), "a new connection");
    expect_denied(conf->RemoveConnect("a"), "a deletion");
    expect_denied(conf->OutputConfig(dir / "installed/backup.ini"), "the configuration export");
    expect_denied(CreateFile(dir / "installed/viewer.txt"), "an export");
    LogFile(program_dir + "cache/").WriteLog("a line with nowhere to go");
    if (conf->ConnectListJson().size() != 1) wrong += "the list lost its connection; ";

    // A first start where nothing may be written: the program goes on without connections.
    Reset();
    program_dir = dir / "empty/";
    if (InitConf()) wrong += "a first start in a read-only directory succeeded; ";
    return wrong;
  });
  EXPECT_EQ(found, "");
  for (const char* sub : {"installed", "empty"}) chmod((dir / sub).c_str(), 0755);
  EXPECT_EQ(dir.Read("installed/config.ini"), saved);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "installed")) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"config.ini"});
  EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
}

// Installed where its user may not write, the program keeps config.ini in the user's own
// configuration directory; a config.ini left beside the executable is taken over or pointed out,
// never passed over in silence.
TEST_F(ConfigTest, AUserConfigurationDirectoryIsMadeAndTakesOverAnOldFileOnce) {
  const std::string saved = kFirstStart + "[connect]\r\n\r\n[connect.a]\r\nName    = A\r\n"
                            "Addr    = h:1\r\nVersion = \r\nLabel   = \r\n\r\n";
  const std::string own = kFirstStart + "[connect]\r\n\r\n";
  enum class Old { kNone, kOlder, kNewer };
  struct Case {
    const char* what;
    const char* program_file;  // config.ini beside the executable, or null
    const char* user_file;     // config.ini already in the user's directory, or null
    Old old;
    std::string expected_file;
    std::size_t connections;
    std::vector<std::string> notice_names;  // texts the notice holds; empty: no notice
  };
  const Case cases[] = {
      {"a first start writes the four-line file there", nullptr, nullptr, Old::kNone, kFirstStart,
       0, {}},
      {"an old file is copied whole and used", saved.c_str(), nullptr, Old::kNone, saved, 1,
       {"program/config.ini", "user/.config/zelquarin/config.ini", "复制"}},
      {"the user's own file wins over an older old one", saved.c_str(), own.c_str(), Old::kOlder,
       own, 0, {}},
      {"an old file changed later is pointed out, not read", saved.c_str(), own.c_str(),
       Old::kNewer, own, 0, {"program/config.ini", "user/.config/zelquarin/config.ini", "导入配置"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    std::filesystem::create_directories(root / "program");
    program_dir = root / "program/";
    const std::string user_dir = root / "user/.config/zelquarin/";
    if (c.program_file != nullptr) root.Write("program/config.ini", c.program_file);
    if (c.user_file != nullptr) {
      std::filesystem::create_directories(user_dir);
      root.Write("user/.config/zelquarin/config.ini", c.user_file);
      if (c.old != Old::kNone) {
        auto now = std::filesystem::file_time_type::clock::now();
        auto hour = std::chrono::hours(1);
        std::filesystem::last_write_time(root / "program/config.ini",
                                         c.old == Old::kNewer ? now : now - hour);
        std::filesystem::last_write_time(user_dir + "config.ini",
                                         c.old == Old::kNewer ? now - hour : now);
      }
    }
    Reset();
    config_dir = user_dir;
    ASSERT_TRUE(InitConf());
    EXPECT_EQ(conf->ConfigPath(), user_dir + "config.ini");
    EXPECT_EQ(root.Read("user/.config/zelquarin/config.ini"), c.expected_file);
    EXPECT_EQ(conf->ConnectListJson().size(), c.connections);
    if (c.notice_names.empty()) {
      EXPECT_EQ(conf->StartNotice(), "");
    }
    for (const auto& name : c.notice_names) {
      EXPECT_NE(conf->StartNotice().find(name), std::string::npos) << conf->StartNotice();
    }
    // The program directory is read, never written.
    EXPECT_EQ(c.program_file != nullptr ? root.Read("program/config.ini") : "",
              c.program_file != nullptr ? c.program_file : "");
    std::size_t program_entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(root / "program")) {
      ++program_entries;
    }
    EXPECT_EQ(program_entries, c.program_file != nullptr ? 1u : 0u);
    // Saves go to the user's file.
    ASSERT_TRUE(conf->SetSkin("dark"));
    EXPECT_NE(root.Read("user/.config/zelquarin/config.ini").find("Skin  = dark"),
              std::string::npos);
  }
}

// A configuration directory that cannot be made: the reason is the load's error, every save
// says it, and the program goes on without saved connections.
TEST_F(ConfigTest, AUserConfigurationDirectoryThatCannotBeMadeIsAClearError) {
  dir.Write("not-a-directory", "");
  config_dir = dir / "not-a-directory/zelquarin/";
  auto loaded = InitConf();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().rfind("mkdir " + dir / "not-a-directory/zelquarin/: ", 0), 0u)
      << loaded.error();
  auto saved = conf->SetSkin("dark");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "config.ini 未能加载，无法修改配置: " + loaded.error());
  EXPECT_EQ(conf->ConfigJson().dump(), R"({"ConnectList":null,"General":null})");
  EXPECT_EQ(dir.Read("not-a-directory"), "");
}

class ImportTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    ASSERT_TRUE(Start(kFirstStart + "[connect]\r\n\r\n" +
                      "[connect.a]\r\nName    = A\r\nAddr    = h:1\r\nVersion = \r\n"
                      "Label   = \r\n\r\n"
                      "[connect.b]\r\nName    = B\r\nAddr    = h:2\r\nVersion = \r\n"
                      "Label   = \r\n\r\n"));
    before = File();
  }
  std::string before;
};

TEST_F(ImportTest, RefusesFilesWithoutConnections) {
  struct Case {
    const char* what;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "该文件不是配置文件"},
      {"unrelated sections", "[other]\nk = v\n[connect]\n", "该文件不是配置文件"},
      {"general only", "[general]\nSkin = dark\n", "没有在该文件中找到配置"},
      {"not an ini file", "\x7f" "ELF\x02\x01\x01", "key-value delimiter not found: \x7f" "ELF\x02\x01\x01"},
      {"unclosed section", "[connect.x\n", "unclosed section: [connect.x"},
  };
  for (const auto& c : cases) {
    dir.Write("import.ini", c.content);
    auto imported = conf->InputConfig(dir / "import.ini");
    ASSERT_FALSE(imported) << c.what;
    EXPECT_EQ(imported.error(), c.error) << c.what;
    EXPECT_EQ(File(), before) << c.what;
  }
  auto missing = conf->InputConfig(dir / "missing.ini");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(conf->InputConfig(dir.path()));
  EXPECT_EQ(File(), before);
}

TEST_F(ImportTest, MergesConnectionsAndGeneralSettings) {
  dir.Write("import.ini",
            "[general]\nSkin = dark\n"
            "[connect]\nVersion = V2_6_0_0\n"
            "[connect.c]\nName = C\nAddr = h:3\nExtra = ignored\n"
            "[connect.a]\nName = A-new\nAddr = %(Name)s:9\n");
  ASSERT_TRUE(conf->InputConfig(dir / "import.ini"));
  EXPECT_EQ(File(),
            "[general]\r\nLabel = 生产环境,QA环境,测试环境,本地环境\r\nSkin  = dark\r\n\r\n"
            "[connect]\r\n\r\n"
            "[connect.a]\r\nName    = A-new\r\nAddr    = A-new:9\r\nVersion = V2_6_0_0\r\n"
            "Label   = \r\n\r\n"
            "[connect.b]\r\nName    = B\r\nAddr    = h:2\r\nVersion = \r\nLabel   = \r\n\r\n"
            "[connect.c]\r\nName    = C\r\nAddr    = h:3\r\nVersion = V2_6_0_0\r\n\r\n");
  // The running program keeps its lists until the next start.
  EXPECT_EQ(conf->General()->Skin, "light");
  EXPECT_EQ(conf->FindSavedConnect("a")->Name, "A");
  EXPECT_FALSE(conf->FindSavedConnect("c"));
}

// Only the keys the program knows come in: librdkafka settings in the file never reach a
// client, least of all one that runs a command or loads a library.
// The language travels with the export and the import, when the file names one the program knows.
TEST_F(ImportTest, CarriesAKnownLanguage) {
  for (const auto& [stored, taken] : {std::pair{"en", true}, std::pair{"klingon", false}}) {
    dir.Write("import.ini", std::string("[general]\nLanguage = ") + stored +
                                "\n[connect.z]\nName = Z\nAddr = h:9\n");
    ASSERT_TRUE(conf->InputConfig(dir / "import.ini")) << stored;
    EXPECT_EQ(File().find(std::string("Language = ") + stored) != std::string::npos, taken) << stored;
  }
}

TEST_F(ImportTest, TakesTheSecurityKeysAndNothingElse) {
  dir.Write("other.ini",
            "[connect.c]\nName = C\nAddr = h:3\nProtocol = SSL\nCaFile = /ca.pem\n"
            "VerifyHost = 0\nsasl.kerberos.kinit.cmd = touch /tmp/zq-imported\n"
            "KerberosKeytab = /k $(touch x).keytab\nTokenUrl = https://idp/token\n"
            "plugin.library.paths = /tmp/evil.so\nPassword = secret\n");
  ASSERT_TRUE(conf->InputConfig(dir / "other.ini"));
  std::string file = File();
  EXPECT_NE(file.find("Protocol       = SSL\r\nCaFile         = /ca.pem\r\nVerifyHost     = 0\r\n"),
            std::string::npos)
      << file;
  // The settings of Kerberos and OAuth come along: a keytab is only ever one quoted word of the
  // command the program makes.
  EXPECT_NE(file.find("KerberosKeytab = /k $(touch x).keytab\r\nTokenUrl       = https://idp/token\r\n"),
            std::string::npos)
      << file;
  for (const char* left_out : {"kinit", "plugin", "Password", "secret"}) {
    EXPECT_EQ(file.find(left_out), std::string::npos) << left_out;
  }
}

// The registry's keys come along; a password key in the file does not, nor does any other key.
TEST_F(ImportTest, TakesTheRegistryKeysWithoutAnyPassword) {
  dir.Write("other.ini",
            "[connect.c]\nName = C\nAddr = h:3\nRegistry = https://reg:8081\n"
            "RegistryUser = bob\nRegistryPassword = secret\nRegistryCaFile = /ca.pem\n"
            "RegistryVerifyHost = 0\nRegistryHeaders = X-Evil: 1\n");
  ASSERT_TRUE(conf->InputConfig(dir / "other.ini"));
  for (const char* left_out : {"RegistryPassword", "secret", "RegistryHeaders", "Evil"}) {
    EXPECT_EQ(File().find(left_out), std::string::npos) << left_out;
  }
  Reset();
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(config::ToJson(conf->FindSavedConnect("c")->Registry).dump(),
            R"({"Url":"https://reg:8081","User":"bob","CaFile":"/ca.pem","VerifyHost":false})");
  EXPECT_TRUE(conf->FindSavedConnect("a")->Registry.Url.empty());
}

// A read-only connection stays read-only when its configuration is exported and imported
// elsewhere; an imported section without the key leaves the key of the connection it replaces.
TEST_F(ImportTest, CarriesTheReadOnlyKeyThroughExportAndImport) {
  dir.Write("other.ini",
            "[connect.c]\nName = C\nAddr = h:3\nReadOnly = 1\n"
            "[connect.a]\nName = A\nAddr = h:1\nReadOnly = 1\n");
  ASSERT_TRUE(conf->InputConfig(dir / "other.ini"));
  dir.Write("again.ini", "[connect.a]\nName = A2\nAddr = h:1\n");
  ASSERT_TRUE(conf->InputConfig(dir / "again.ini"));
  Reset();
  ASSERT_TRUE(InitConf());
  EXPECT_TRUE(conf->FindSavedConnect("a")->ReadOnly);
  EXPECT_FALSE(conf->FindSavedConnect("b")->ReadOnly);
  EXPECT_TRUE(conf->FindSavedConnect("c")->ReadOnly);

  ASSERT_TRUE(conf->OutputConfig(dir / "Zelquarin_config_bak.ini"));
  TempDir elsewhere;
  {
    config::Config there(elsewhere.path());
    ASSERT_TRUE(there.InitConf());
    ASSERT_TRUE(there.InputConfig(dir / "Zelquarin_config_bak.ini"));
  }
  config::Config there(elsewhere.path());
  ASSERT_TRUE(there.InitConf());
  EXPECT_EQ(there.ConnectMarksJson().dump(), R"({"a":{"ReadOnly":true},"c":{"ReadOnly":true}})");
}

TEST_F(ImportTest, ExportThenImportLeavesTheFileUnchanged) {
  ASSERT_TRUE(conf->OutputConfig(dir / "Zelquarin_config_bak.ini"));
  EXPECT_EQ(dir.Read("Zelquarin_config_bak.ini"), before);
  ASSERT_TRUE(conf->InputConfig(dir / "Zelquarin_config_bak.ini"));
  EXPECT_EQ(File(), before);
}

TEST_F(ImportTest, ExportReplacesAnExistingFileAndSparesTheConfigurationItself) {
  dir.Write("old.ini", std::string(10000, 'x'));
  ASSERT_TRUE(conf->OutputConfig(dir / "old.ini"));
  EXPECT_EQ(dir.Read("old.ini"), before);
  ASSERT_TRUE(conf->OutputConfig(conf->ConfigPath()));
  EXPECT_EQ(File(), before);
  EXPECT_FALSE(conf->OutputConfig(dir / "no/such/dir/x.ini"));
}

}  // namespace
}  // namespace zq

namespace zq {
namespace {

// A child process saves connection after connection and is killed at a random moment, again and
// again: the file must always parse and hold every connection up to some save, in order, never a
// torn or half-written state.
// The security keys live in the connection's own section, after Label; a connection without
// them is PLAINTEXT and is saved byte for byte as before, also when it is edited.
TEST_F(ConfigTest, SecurityKeysAreSavedOnlyForConnectionsThatHaveThem) {
  const std::string plain = kFirstStart + "[connect]\r\n\r\n" +
                            "[connect.p]\r\nName    = P\r\nAddr    = h:1\r\nVersion = \r\n"
                            "Label   = \r\n\r\n";
  ASSERT_TRUE(Start(plain));
  ASSERT_TRUE(conf->SaveConnect("p", {"P", "h:1", "", ""}));
  EXPECT_EQ(File(), plain);
  EXPECT_EQ(conf->ConnectMarksJson().dump(), "{}");

  SecurityStruct secured{"SASL_SSL", "SCRAM-SHA-512", "alice", "/ca.pem", "", "", false, "ask", "", "", "", "", ""};
  ASSERT_TRUE(conf->SaveConnect("s", {"S", "h:2", "", ""}, secured));
  EXPECT_NE(File().find("Label       = \r\nProtocol    = SASL_SSL\r\nMechanism   = SCRAM-SHA-512\r\n"
                        "User        = alice\r\nCaFile      = /ca.pem\r\n"),
            std::string::npos)
      << File();
  EXPECT_EQ(File().find("assword"), std::string::npos);
  // Back to PLAINTEXT: the keys stay, saying so.
  ASSERT_TRUE(conf->SaveConnect("s", {"S", "h:2", "", ""}));
  EXPECT_NE(File().find("Protocol    = PLAINTEXT\r\n"), std::string::npos);
  ASSERT_TRUE(conf->SaveConnect("s", {"S", "h:2", "", ""}, secured));

  Reset();
  ASSERT_TRUE(InitConf());
  auto loaded = conf->FindSavedConnect("s");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(config::ToJson(loaded->Security).dump(),
            R"({"Protocol":"SASL_SSL","Mechanism":"SCRAM-SHA-512","User":"alice","CaFile":"/ca.pem",)"
            R"("CertFile":"","KeyFile":"","VerifyHost":false,"SecretStore":"ask"})");
  EXPECT_EQ(config::ToJson(conf->FindSavedConnect("p")->Security)["Protocol"], "PLAINTEXT");
  EXPECT_EQ(conf->ConnectMarksJson().dump(), R"({"s":{"Secured":true}})");
  // The form the pages have always seen is unchanged.
  EXPECT_EQ(config::ToJson(*loaded).dump(),
            R"({"Name":"S","Label":"","Version":{},"Addr":["h:2"]})");
}

// A read-only connection has the key ReadOnly, after all the others; a connection that never was
// read-only is saved byte for byte as before, a secured one too.
TEST_F(ConfigTest, ReadOnlyKeyIsWrittenOnlyForConnectionsThatHaveIt) {
  const std::string plain = kFirstStart + "[connect]\r\n\r\n" +
                            "[connect.p]\r\nName    = P\r\nAddr    = h:1\r\nVersion = \r\n"
                            "Label   = \r\n\r\n";
  ASSERT_TRUE(Start(plain));
  ASSERT_TRUE(conf->SaveConnect("p", {"P", "h:1", "", ""}));
  EXPECT_EQ(File(), plain);
  SecurityStruct secured{"SSL", "", "", "/ca.pem", "", "", true, "keyring", "", "", "", "", ""};
  ASSERT_TRUE(conf->SaveConnect("s", {"S", "h:3", "", ""}, secured));
  const std::string with_secured = File();
  ASSERT_TRUE(conf->SaveConnect("s", {"S", "h:3", "", ""}, secured));
  EXPECT_EQ(File(), with_secured);

  ASSERT_TRUE(conf->SaveConnect("r", {"R", "h:2", "", "", true}));
  EXPECT_EQ(File(), with_secured + "[connect.r]\r\nName     = R\r\nAddr     = h:2\r\n"
                                   "Version  = \r\nLabel    = \r\nReadOnly = 1\r\n\r\n");
  ASSERT_TRUE(conf->SaveConnect("s", {"S", "h:3", "", "", true}, secured));
  EXPECT_NE(File().find("SecretStore = keyring\r\nReadOnly    = 1\r\n"), std::string::npos)
      << File();
  EXPECT_EQ(conf->ConnectMarksJson().dump(),
            R"({"r":{"ReadOnly":true},"s":{"Secured":true,"ReadOnly":true}})");
  // Turned off, the key stays and says so.
  ASSERT_TRUE(conf->SaveConnect("r", {"R", "h:2", "", ""}));
  EXPECT_NE(File().find("Label    = \r\nReadOnly = 0\r\n"), std::string::npos) << File();

  Reset();
  ASSERT_TRUE(InitConf());
  EXPECT_FALSE(conf->FindSavedConnect("p")->ReadOnly);
  EXPECT_FALSE(conf->FindSavedConnect("r")->ReadOnly);
  EXPECT_TRUE(conf->FindSavedConnect("s")->ReadOnly);
  EXPECT_EQ(conf->ConnectMarksJson().dump(), R"({"s":{"Secured":true,"ReadOnly":true}})");
  // The form the pages have always seen is unchanged.
  EXPECT_EQ(config::ToJson(*conf->FindSavedConnect("s")).dump(),
            R"({"Name":"S","Label":"","Version":{},"Addr":["h:3"]})");
}

// A connection's section as the program writes it: its keys aligned to the longest.
std::string SectionText(const std::string& id,
                        const std::vector<std::pair<std::string, std::string>>& keys) {
  std::size_t width = 0;
  for (const auto& [name, value] : keys) width = std::max(width, name.size());
  std::string text = "[connect." + id + "]\r\n";
  for (const auto& [name, value] : keys) {
    text += name + std::string(width - name.size(), ' ') + " = " + value + "\r\n";
  }
  return text + "\r\n";
}

// A file of every kind of connection the program wrote before it knew of registries: plain,
// secured and read-only.
std::string FileWithoutRegistries() {
  return kFirstStart + "[connect]\r\n\r\n" +
         SectionText("p", {{"Name", "P"}, {"Addr", "h:1"}, {"Version", ""}, {"Label", ""}}) +
         SectionText("s", {{"Name", "S"}, {"Addr", "h:2"}, {"Version", "V2_6_0_0"},
                           {"Label", "l"}, {"Protocol", "SASL_SSL"}, {"Mechanism", "PLAIN"},
                           {"User", "u"}, {"CaFile", "/ca.pem"}, {"CertFile", ""},
                           {"KeyFile", ""}, {"VerifyHost", "1"}, {"SecretStore", "file"}}) +
         SectionText("r", {{"Name", "R"}, {"Addr", "h:3"}, {"Version", ""}, {"Label", ""},
                           {"ReadOnly", "1"}});
}

// Saves every connection again as it was loaded, as the dialog's 确定 does.
void SaveAllAsLoaded(config::Config& conf) {
  for (const char* id : {"p", "s", "r"}) {
    auto saved = conf.FindSavedConnect(id);
    ASSERT_TRUE(saved) << id;
    std::string addr;
    for (const auto& one : saved->Addr) addr += (addr.empty() ? "" : ",") + one;
    ASSERT_TRUE(conf.SaveConnect(id,
                                 {saved->Name, addr, conf.StoredVersion(id),
                                  saved->Label, saved->ReadOnly},
                                 saved->Security, saved->Registry));
  }
}

// A file without registry keys loads and saves byte for byte; the registry keys come last, only
// in the section of a connection that has a registry, and go with it.
TEST_F(ConfigTest, RegistryKeysAreSavedOnlyForConnectionsThatHaveOne) {
  const std::string before = FileWithoutRegistries();
  ASSERT_TRUE(Start(before));
  SaveAllAsLoaded(*conf);
  EXPECT_EQ(File(), before);
  for (const char* id : {"p", "s", "r"}) {
    EXPECT_EQ(config::ToJson(conf->FindSavedConnect(id)->Registry).dump(),
              R"({"Url":"","User":"","CaFile":"","VerifyHost":true})")
        << id;
  }

  const RegistryStruct registry{"https://reg:8081", "bob", "/reg ca.pem", false};
  ASSERT_TRUE(conf->SaveConnect("p", {"P", "h:1", "", ""}, {}, registry));
  const std::string with_registry =
      kFirstStart + "[connect]\r\n\r\n" +
      SectionText("p", {{"Name", "P"}, {"Addr", "h:1"}, {"Version", ""}, {"Label", ""},
                        {"Registry", "https://reg:8081"}, {"RegistryUser", "bob"},
                        {"RegistryCaFile", "/reg ca.pem"}, {"RegistryVerifyHost", "0"}});
  EXPECT_EQ(File().substr(0, with_registry.size()), with_registry);
  EXPECT_EQ(File().substr(with_registry.size()), before.substr(before.find("[connect.s]")))
      << "the other sections are untouched";

  // Loaded again, and saved again as loaded: the same bytes.
  Reset();
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(config::ToJson(conf->FindSavedConnect("p")->Registry).dump(),
            R"({"Url":"https://reg:8081","User":"bob","CaFile":"/reg ca.pem","VerifyHost":false})");
  EXPECT_EQ(config::ToJson(*conf->FindSavedConnect("p")).dump(),
            R"({"Name":"P","Label":"","Version":{},"Addr":["h:1"]})");
  const std::string loaded = File();
  SaveAllAsLoaded(*conf);
  EXPECT_EQ(File(), loaded);

  // A registry beside a secured connection and a read-only one follows all their keys.
  ASSERT_TRUE(conf->SaveConnect("r", {"R", "h:3", "", "", true}, {}, {"http://r:1", "", "", true}));
  EXPECT_NE(File().find("ReadOnly           = 1\r\nRegistry           = http://r:1\r\n"
                        "RegistryUser       = \r\nRegistryCaFile     = \r\n"
                        "RegistryVerifyHost = 1\r\n\r\n"),
            std::string::npos)
      << File();

  // Without its address the connection has no registry, and its section is as it was.
  ASSERT_TRUE(conf->SaveConnect("p", {"P", "h:1", "", ""}, {}, {"", "bob", "/x.pem", false}));
  ASSERT_TRUE(conf->SaveConnect("r", {"R", "h:3", "", "", true}));
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(conf->FindSavedConnect("p")->Registry.Url.empty());
}

// A PLAINTEXT cluster's registry password needs a store too: one other than the default is
// written with the security keys; the default one adds nothing.
TEST_F(ConfigTest, ThePasswordStoreOfAPlaintextClustersRegistryIsKept) {
  ASSERT_TRUE(Start(kFirstStart));
  SecurityStruct plaintext{"PLAINTEXT", "", "", "", "", "", true, "keyring", "", "", "", "", ""};
  const RegistryStruct registry{"http://reg:8081", "bob", "", true};
  ASSERT_TRUE(conf->SaveConnect("k", {"K", "h:1", "", ""}, plaintext, registry));
  EXPECT_EQ(File().find("Protocol"), std::string::npos) << File();
  plaintext.SecretStore = "ask";
  ASSERT_TRUE(conf->SaveConnect("a", {"A", "h:1", "", ""}, plaintext, registry));
  Reset();
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(conf->FindSavedConnect("a")->Security.SecretStore, "ask");
  EXPECT_EQ(conf->FindSavedConnect("k")->Security.SecretStore, "");
  EXPECT_EQ(conf->ConnectMarksJson().dump(), "{}") << "neither is secured";
}

// The settings of Kerberos and OAuth follow the security keys of a connection that has them, and
// only then; loaded again they are what was saved, and the dialog's JSON names only those given.
TEST_F(ConfigTest, SignInKeysAreSavedOnlyForConnectionsThatHaveThem) {
  const std::string before = FileWithoutRegistries();
  ASSERT_TRUE(Start(before));
  SaveAllAsLoaded(*conf);
  EXPECT_EQ(File(), before);

  SecurityStruct kerberos{"SASL_SSL", "GSSAPI", "alice@ZQ.TEST", "", "", "", true, "",
                          "kafka-prod", "/keytabs/alice's.keytab", "", "", ""};
  SecurityStruct oauth{"SASL_SSL", "OAUTHBEARER", "zelquarin", "", "", "", true, "",
                       "", "", "https://idp/token", "kafka", "tenant=a"};
  ASSERT_TRUE(conf->SaveConnect("k", {"K", "h:4", "", ""}, kerberos));
  ASSERT_TRUE(conf->SaveConnect("o", {"O", "h:5", "", ""}, oauth));
  EXPECT_NE(File().find("SecretStore     = \r\nKerberosService = kafka-prod\r\n"
                        "KerberosKeytab  = /keytabs/alice's.keytab\r\n\r\n"),
            std::string::npos)
      << File();
  EXPECT_NE(File().find("SecretStore     = \r\nTokenUrl        = https://idp/token\r\n"
                        "TokenScope      = kafka\r\nTokenExtensions = tenant=a\r\n\r\n"),
            std::string::npos)
      << File();
  EXPECT_EQ(File().substr(0, before.size()), before) << "the other sections are untouched";

  Reset();
  ASSERT_TRUE(InitConf());
  EXPECT_EQ(config::ToJson(conf->FindSavedConnect("k")->Security).dump(),
            R"({"Protocol":"SASL_SSL","Mechanism":"GSSAPI","User":"alice@ZQ.TEST","CaFile":"",)"
            R"("CertFile":"","KeyFile":"","VerifyHost":true,"SecretStore":"keyring",)"
            R"("KerberosService":"kafka-prod","KerberosKeytab":"/keytabs/alice's.keytab"})");
  const auto loaded = conf->FindSavedConnect("o")->Security;
  EXPECT_EQ(loaded.TokenUrl, "https://idp/token");
  EXPECT_EQ(loaded.TokenScope, "kafka");
  EXPECT_EQ(loaded.TokenExtensions, "tenant=a");
  const std::string saved = File();
  SaveAllAsLoaded(*conf);
  EXPECT_EQ(File(), saved);
}

// A guard fails safe: a hand-edited value counts as read-only unless it is "0" or empty.
TEST_F(ConfigTest, HandEditedReadOnlyValuesFailSafe) {
  struct Case {
    const char* line;
    bool read_only;
  };
  const Case cases[] = {
      {"", false},           {"ReadOnly = 0\r\n", false},   {"ReadOnly =\r\n", false},
      {"ReadOnly = 1\r\n", true}, {"ReadOnly = true\r\n", true}, {"ReadOnly = yes\r\n", true},
  };
  for (const auto& c : cases) {
    Reset();
    ASSERT_TRUE(Start(kFirstStart + "[connect.x]\r\nName = n\r\nAddr = h:1\r\n" + c.line));
    EXPECT_EQ(conf->FindSavedConnect("x")->ReadOnly, c.read_only) << c.line;
    EXPECT_EQ(conf->ConnectMarksJson().contains("x"), c.read_only) << c.line;
  }
}

TEST_F(ConfigTest, SavesSurviveAKillAtAnyMoment) {
  ASSERT_TRUE(Start(kFirstStart));
  std::mt19937 random(20261216);
  int saved = 0;  // connections in the file so far: connect.c0 .. connect.c<saved-1>
  int kills = 0;
  while (saved < 1000 && kills < 5000) {
    // The child reports each finished save on a pipe; the kill falls at a random moment after
    // the first one, however fast this build runs.
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(done[0]);
      Reset();
      if (!InitConf()) _exit(3);
      for (int i = saved;; ++i) {
        std::string n = std::to_string(i);
        if (!conf->SaveConnect("c" + n, {"n" + n, "h:" + n, "", "l"})) _exit(4);
        if (write(done[1], "s", 1) != 1) _exit(5);
      }
    }
    close(done[1]);
    char byte;
    ASSERT_EQ(read(done[0], &byte, 1), 1) << "the child saved nothing";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    kill(child, SIGKILL);
    close(done[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
    ++kills;

    auto doc = IniDocument::Load(dir.path() + "config.ini");
    ASSERT_TRUE(doc) << "after kill " << kills << ": " << doc.error();
    auto connections = doc->ChildSections("connect");
    ASSERT_GE(static_cast<int>(connections.size()), saved) << "a save was lost";
    for (std::size_t i = 0; i < connections.size(); ++i) {
      ASSERT_EQ(connections[i]->name(), "connect.c" + std::to_string(i));
      ASSERT_EQ(doc->Value(doc->Key(*connections[i], "Addr")), "h:" + std::to_string(i));
    }
    saved = static_cast<int>(connections.size());
  }
  EXPECT_GE(saved, 1000) << "after " << kills << " kills";
  // The next start clears what cut saves left behind.
  Reset();
  ASSERT_TRUE(InitConf());
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("config.ini.tmp-")) << entry.path();
  }
  std::printf("%d kills during %d saves\n", kills, saved);
  RecordProperty("kills", kills);
  RecordProperty("saves", saved);
}

}  // namespace
}  // namespace zq

namespace zq {
namespace {

// What a damaged or hostile config.ini does at start: it loads with its oddities kept and shown
// safely, or it is refused with a reason and left as it was.
TEST_F(ConfigTest, HostileFilesLoadSafelyOrAreRefusedUntouched) {
  const std::string head = "[general]\r\nSkin = light\r\nLabel = a\r\n";
  struct Case {
    const char* what;
    std::string content;
    bool loads;
    std::string name;  // the Name of connection "x" as the page receives it, when it loads
  };
  const Case cases[] = {
      {"invalid UTF-8 in a name", head + "[connect.x]\r\nName = ab\xff\xfe\r\nAddr = h:1\r\n", true,
       "ab\xef\xbf\xbd\xef\xbf\xbd"},
      {"a NUL byte in a name", head + std::string("[connect.x]\r\nName = a\0b\r\nAddr = h:1\r\n", 37),
       true, std::string("a\0b", 3)},
      {"a value naming itself", head + "[connect.x]\r\nName = %(Name)s\r\nAddr = h:1\r\n", true, ""},
      {"an unclosed section", head + "[connect.x\r\nName = n\r\n", false, ""},
      {"markup in a name", head + "[connect.x]\r\nName = <script>alert(1)</script>\r\n", true,
       "<script>alert(1)</script>"},
  };
  for (const auto& c : cases) {
    Reset();
    dir.Write("config.ini", c.content);
    auto loaded = InitConf();
    EXPECT_EQ(static_cast<bool>(loaded), c.loads) << c.what;
    if (!c.loads) {
      EXPECT_EQ(File(), c.content) << c.what << ": a file that does not load is left as it was";
      continue;
    }
    auto list = nlohmann::json::parse(ToJsonText(conf->ConnectListJson()));
    ASSERT_TRUE(list.contains("x")) << c.what;
    if (std::string(c.what) != "a value naming itself") {
      EXPECT_EQ(list["x"]["Name"].get<std::string>(), c.name) << c.what;
    }
  }
}

TEST_F(ConfigTest, OneHundredThousandConnectionsLoad) {
  std::string content = kFirstStart;
  for (int i = 0; i < 100000; ++i) {
    std::string n = std::to_string(i);
    content += "[connect.c" + n + "]\r\nName = n" + n + "\r\nAddr = h:" + n + "\r\n\r\n";
  }
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Start(content));
  auto list = conf->ConnectListJson();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(list.size(), 100000u);
  std::printf("100,000 connections loaded and listed in %lld ms\n", static_cast<long long>(ms.count()));
}

}  // namespace
}  // namespace zq
