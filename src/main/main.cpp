#include <cstdio>
#include <cstring>

#include "config/config.hpp"
#include "controller/registry.hpp"
#include "main/archive.hpp"
#include "main/program_dir.hpp"
#include "main/shutdown.hpp"
#include "main/webkit_engine.hpp"
#include "utils/view_call.hpp"

int main(int argc, char** argv) {
  zq::ProgramDir = zq::ComputeProgramDir(argv[0]);
  // A configuration that fails to load leaves the program usable without saved connections.
  (void)zq::config::InitConf();

  zq::WebKitOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  auto engine = zq::CreateWebKitEngine(&argc, &argv, options);
  if (!engine) {
    std::fputs("Web engine not found, quiting\n", stderr);
    return -1;
  }
  zq::SetMainWindow(engine->get());
  (*engine)->SetArchive(zq::PageArchive());
  zq::Registry registry;
  zq::defineViewFunction(registry);
  (*engine)->SetPageCallHandler([&registry](std::string_view name,
                                            std::span<const std::string> args) {
    return registry.Dispatch(name, args);
  });
  (*engine)->LoadPage("this://app/main.html");
  int code = (*engine)->Run();
  zq::ShutdownConnections();
  zq::SetMainWindow(nullptr);
  return code;
}
