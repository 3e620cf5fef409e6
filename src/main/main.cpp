#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/config.hpp"
#include "config/places.hpp"
#include "controller/registry.hpp"
#include "main/archive.hpp"
#include "main/program_dir.hpp"
#include "main/shutdown.hpp"
#include "main/webkit_engine.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/view_call.hpp"

namespace {

// Under --automation a test may ask for {"op":"viewCalls","argument":{"name":N,"count":C}}: a
// background task calls the page function N with 0..C-1, the way the program's own tasks report.
zq::AutomationHook TestHooks(std::vector<std::jthread>& tasks) {
  return [&tasks](std::string_view op, std::string_view argument) -> std::optional<std::string> {
    if (op != "viewCalls") return std::nullopt;
    auto request = nlohmann::json::parse(argument, nullptr, false);
    if (!request.is_object() || !request.value("name", nlohmann::json()).is_string() ||
        !request.value("count", nlohmann::json()).is_number_integer()) {
      return std::nullopt;
    }
    tasks.emplace_back([name = request["name"].get<std::string>(),
                        count = request["count"].get<int>()] {
      for (int i = 0; i < count; ++i) zq::ViewCall(name, i);
    });
    return "started";
  };
}

// Milliseconds since this process started (the kernel's start time, 1/100 s resolution).
double MillisecondsSinceStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto fields = text.substr(text.rfind(')') + 2);
  long long start_ticks = 0;
  std::sscanf(fields.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %lld", &start_ticks);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start_ticks / ticks) * 1000.0;
}

// Decides where config.ini and the log live and loads the configuration. A program installed
// where its user may not write keeps them in the user's own directories; the log's first line of
// the session says which, and what went wrong there is returned for a message to the user.
std::string LoadConfiguration() {
  const zq::FilePlaces places = zq::ChooseFilePlaces(zq::ReadPlaceInputs(zq::ProgramDir));
  // A configuration that fails to load leaves the program usable without saved connections.
  if (!places.per_user) {
    (void)zq::config::InitConf();
    return {};
  }
  zq::ConfigDir = places.config_dir;
  zq::SetLogDir(places.log_dir);
  auto loaded = zq::config::InitConf();
  std::vector<std::string> lines;
  if (!zq::config::StartNotice().empty()) lines.push_back(zq::config::StartNotice());
  if (!loaded) lines.push_back("config.ini 未能加载，本次运行不会保存设置: " + loaded.error());
  if (auto made = zq::CreateDir(places.log_dir); !made) {
    lines.push_back("日志目录未能创建，本次运行不写日志: " + made.error());
  }
  zq::WriteLog("Zelquarin " ZQ_VERSION "，配置文件 " + zq::ConfigPath + "，日志目录 " +
               places.log_dir);
  std::string notice;
  for (const auto& line : lines) {
    std::fprintf(stderr, "%s\n", line.c_str());
    zq::WriteLog(line);
    notice += (notice.empty() ? "" : "\n") + line;
  }
  return notice;
}

}  // namespace

int main(int argc, char** argv) {
  zq::ProgramDir = zq::ComputeProgramDir(argv[0]);
  const std::string notice = LoadConfiguration();

  std::vector<std::jthread> test_tasks;
  zq::WebKitOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  if (options.automation) options.automation_hook = TestHooks(test_tasks);
  auto engine = zq::CreateWebKitEngine(&argc, &argv, options);
  if (!engine) {
    std::fprintf(stderr, "%s\n", zq::kEngineMissing);
    return -1;
  }
  zq::SetMainWindow(engine->get());
  (*engine)->SetArchive(zq::PageArchive());
  zq::Registry registry;
  zq::defineViewFunction(registry);
  // ZQ_STARTUP_TRACE=1 tells on standard error when each page call is answered, from process
  // start: the start-up benchmark reads the last call init() makes.
  bool trace = std::getenv("ZQ_STARTUP_TRACE") != nullptr;
  (*engine)->SetPageCallHandler([&registry, trace](std::string_view name,
                                                   std::span<const std::string> args) {
    auto answer = registry.Dispatch(name, args);
    if (trace) std::fprintf(stderr, "page call %.*s answered at %.1f ms\n",
                            static_cast<int>(name.size()), name.data(), MillisecondsSinceStart());
    return answer;
  });
  (*engine)->LoadPage("this://app/main.html");
  // Reaches the page once it has loaded, as every call from the native side does.
  if (!notice.empty()) zq::ViewCall("warning", notice);
  int code = (*engine)->Run();
  zq::ShutdownConnections();
  test_tasks.clear();
  zq::SetMainWindow(nullptr);
  // The window goes as at any exit, also when an open still in flight makes the end abrupt.
  engine->reset();
  zq::EndNowIfOpening(code);
  return code;
}
