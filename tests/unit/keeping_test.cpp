// Passwords still on their way to the keyring when the program ends. The keyring here sits
// behind a session bus that takes the connection and never answers, as a keyring waiting for its
// user does: the end waits a bounded time and goes on, and the next start names the connection
// whose password must be typed again.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "controller/program.hpp"
#include "main/shutdown.hpp"
#include "support/temp_dir.hpp"

namespace zq {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A socket that listens and never accepts: a client's connection is taken by the system and
// then waits for ever, until the socket closes.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0) {
      ADD_FAILURE() << "no silent bus at " << path;
    }
  }
  ~SilentBus() { Close(); }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::unique_ptr<Program> StartProgram(const TempDir& dir, bool keyring) {
  auto program = std::make_unique<Program>(
      ProgramPaths{dir.path(), "", dir.path() + "cache/", keyring});
  EXPECT_TRUE(program->config.InitConf());
  return program;
}

std::string SaveWithPassword(Program& program, const std::string& name) {
  nlohmann::json form = {{"name", name},         {"addr", "h:1"},        {"version", ""},
                         {"label", ""},          {"protocol", "SASL_SSL"}, {"mechanism", "PLAIN"},
                         {"user", "u"},          {"password", "p"}};
  auto saved = program.connections.CreateConnect("", form.dump());
  EXPECT_TRUE(saved) << saved.error();
  return saved ? *saved : "";
}

TEST(KeepingAtExit, AKeepingCutOffIsNamedAtTheNextStart) {
  TempDir dir;
  SilentBus bus(dir / "bus");
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus")).c_str(), 1), 0);
  auto program = StartProgram(dir, true);
  SaveWithPassword(*program, "慢的密钥环");

  const auto start = std::chrono::steady_clock::now();
  ShutdownConnections(*program, 1s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  EXPECT_NE(dir.Read("cache/log.txt").find("退出时仍有密码未保存完成"), std::string::npos);

  // The next start, while the first program's keeping still hangs (it ends abruptly in real
  // life): the connection is named once.
  auto next = StartProgram(dir, false);
  EXPECT_EQ(next->connections.UnsavedPasswordsNotice(),
            "上次退出时以下连接的密码未能保存完成，请编辑连接重新输入密码: 慢的密钥环");
  EXPECT_EQ(next->connections.UnsavedPasswordsNotice(), "");

  // With the bus gone the keyring gives up and the password goes to the file; the first program
  // can then end.
  bus.Close();
  program.reset();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(KeepingAtExit, AKeepingThatEndsLeavesNothingToTell) {
  TempDir dir;
  auto program = StartProgram(dir, false);
  SaveWithPassword(*program, "kept");
  ShutdownConnections(*program, 5s);
  program.reset();
  EXPECT_EQ(StartProgram(dir, false)->connections.UnsavedPasswordsNotice(), "");
}

}  // namespace
}  // namespace zq
