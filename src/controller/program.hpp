#pragma once
// The program's state, owned in one place: start-up builds one Program, the native functions act
// on it, and each test builds a fresh one.

#include <string>

#include "config/config.hpp"
#include "config/secrets.hpp"
#include "controller/page_sinks.hpp"
#include "modules/batch.hpp"
#include "modules/cluster_writes.hpp"
#include "modules/connect.hpp"
#include "modules/group_reset.hpp"
#include "modules/test_tools.hpp"
#include "modules/viewer.hpp"
#include "utils/log.hpp"
#include "utils/tasks.hpp"
#include "utils/view_call.hpp"

namespace zq {

// Where the program's files live, decided at start (config/places.hpp); each ends with "/".
struct ProgramPaths {
  std::string program_dir;  // the executable's directory
  std::string config_dir;   // of config.ini when it is not the program directory; else empty
  std::string log_dir;      // of log.txt
  // Whether passwords may go to the desktop's keyring (tests keep theirs out of it).
  bool keyring = true;
};

class Program {
 public:
  explicit Program(const ProgramPaths& paths);
  // Waits for the opens and tasks still running and closes what is open.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  LogFile log;
  // The calls into the main window; start-up attaches the window once it exists.
  PageCalls page;
  config::Config config;
  // The connections' passwords; their fallback file lives beside config.ini.
  config::Secrets secrets;
  // The background tasks of the message tools, waited for at shutdown.
  TaskGroup tasks;

 private:
  // Declared before the tools that report to them.
  PageOpenSink open_sink_;
  PageViewerSink viewer_sink_;
  PageConsumerSink consumer_sink_;
  PageBatchSink batch_sink_;
  PageSearchSink search_sink_;

 public:
  modules::Connections connections;
  modules::Viewer viewer;
  modules::TestConsumer consumer;
  modules::BatchWriter batch;
  modules::Searches searches;
  // Group offset resets; their snapshots live beside log.txt.
  modules::GroupResets resets;
  // The other writes to topics and groups.
  modules::ClusterWrites writes;

  // Stops the viewer, then the test producer, then the test consumer of the connection; the
  // first failure ends it.
  Status CloseRole(const std::string& id);
};

}  // namespace zq
