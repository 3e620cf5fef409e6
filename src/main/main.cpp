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
#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "main/archive.hpp"
#include "main/program_dir.hpp"
#include "main/shutdown.hpp"
#include "main/webkit_engine.hpp"
#include "modules/kafka.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/view_call.hpp"
#include "utils/texts.hpp"

namespace {

// Under --automation a test may ask for {"op":"viewCalls","argument":{"name":N,"count":C}}: a
// background task calls the page function N with 0..C-1, the way the program's own tasks report.
zq::AutomationHook TestHooks(zq::PageCalls& page, std::vector<std::jthread>& tasks) {
  return [&page, &tasks](std::string_view op,
                         std::string_view argument) -> std::optional<std::string> {
    if (op != "viewCalls") return std::nullopt;
    auto request = nlohmann::json::parse(argument, nullptr, false);
    if (!request.is_object() || !request.value("name", nlohmann::json()).is_string() ||
        !request.value("count", nlohmann::json()).is_number_integer()) {
      return std::nullopt;
    }
    tasks.emplace_back([&page, name = request["name"].get<std::string>(),
                        count = request["count"].get<int>()] {
      for (int i = 0; i < count; ++i) page.ViewCall(name, i);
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

// Where config.ini and the log live. A program installed where its user may not write keeps
// them in the user's own directories.
zq::ProgramPaths ChoosePaths(const char* argv0) {
  std::string program_dir = zq::ComputeProgramDir(argv0);
  const zq::FilePlaces places = zq::ChooseFilePlaces(zq::ReadPlaceInputs(program_dir));
  return {program_dir, places.per_user ? places.config_dir : "", places.log_dir};
}

// Loads the configuration. In the user's own directories the log's first line of the session
// says which they are, and what went wrong there is returned for a message to the user.
std::string LoadConfiguration(zq::Program& program, bool per_user) {
  // A configuration that fails to load leaves the program usable without saved connections.
  auto loaded = program.config.InitConf();
  // What the native side says, from the log's first line on, is in the saved language.
  if (program.config.General()) zq::text::Use(program.config.General()->Language);
  if (!per_user) return {};
  std::vector<std::string> lines;
  if (!program.config.StartNotice().empty()) lines.push_back(program.config.StartNotice());
  if (!loaded) lines.push_back(zq::text::Say(zq::text::Id::kConfigNotLoaded, {loaded.error()}));
  if (auto made = zq::CreateDir(program.log.Dir()); !made) {
    lines.push_back(zq::text::Say(zq::text::Id::kLogDirNotMade, {made.error()}));
  }
  program.log.WriteLog(zq::text::Say(zq::text::Id::kStartLine,
                                     {ZQ_VERSION, program.config.ConfigPath(), program.log.Dir(),
                                      zq::kafka::LibraryDescription()}));
  std::string notice;
  for (const auto& line : lines) {
    std::fprintf(stderr, "%s\n", line.c_str());
    program.log.WriteLog(line);
    notice += (notice.empty() ? "" : "\n") + line;
  }
  return notice;
}

}  // namespace

int main(int argc, char** argv) {
  const zq::ProgramPaths paths = ChoosePaths(argv[0]);
  zq::Program program(paths);
  std::string notice = LoadConfiguration(program, !paths.config_dir.empty());
  if (!program.config.LanguageNotice().empty()) program.log.WriteLog(program.config.LanguageNotice());
  if (std::string unsaved = program.connections.UnsavedPasswordsNotice(); !unsaved.empty()) {
    program.log.WriteLog(unsaved);
    notice += (notice.empty() ? "" : "\n") + unsaved;
  }
  // After the program, so that they end before what they report through.
  std::vector<std::jthread> test_tasks;

  zq::WebKitOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  if (options.automation) options.automation_hook = TestHooks(program.page, test_tasks);
  auto engine = zq::CreateWebKitEngine(&argc, &argv, options);
  if (!engine) {
    std::fprintf(stderr, "%s\n", zq::kEngineMissing);
    return -1;
  }
  program.page.SetMainWindow(engine->get());
  (*engine)->SetArchive(zq::PageArchive());
  zq::Registry registry(program.log, program.page);
  zq::defineViewFunction(registry, program);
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
  if (!notice.empty()) program.page.ViewCall("warning", notice);
  int code = (*engine)->Run();
  zq::ShutdownConnections(program);
  test_tasks.clear();
  program.page.SetMainWindow(nullptr);
  // The window goes as at any exit, also when an open still in flight makes the end abrupt.
  engine->reset();
  zq::EndNowIfOpening(program, code);
  return code;
}
