/*
 * Builds the program's parts, connects them and takes them down in order. Each tool is given the
 * connections and its sink by reference, so the order in which the header declares the members
 * decides what exists when a tool is built.
 */
#include "controller/program.hpp"

namespace zq {

Program::Program(const ProgramPaths& paths)
    : log(paths.log_dir),
      config(paths.program_dir, paths.config_dir),
      secrets((paths.config_dir.empty() ? paths.program_dir : paths.config_dir) + "secrets",
              paths.keyring),
      open_sink_(page),
      viewer_sink_(page, log),
      consumer_sink_(page, log),
      batch_sink_(page, log),
      search_sink_(page, log),
      connections(config, secrets, open_sink_),
      viewer(connections, tasks, viewer_sink_),
      consumer(connections, tasks, consumer_sink_),
      batch(connections, tasks, batch_sink_),
      searches(connections, tasks, search_sink_),
      resets(connections, log, paths.log_dir),
      writes(connections, log) {
  // The viewer and the searches are registered only now, when both are fully built.
  connections.AddListener(viewer);
  connections.AddListener(searches);
}

Program::~Program() {
  // Searches are stopped first. Pending opens are then waited for before OpenIds is read, so a
  // connection that was just being opened is in the list and gets closed too.
  searches.Stop();
  // The tasks act on the members; none may outlive them.
  connections.WaitForOpenTasks();
  for (const auto& id : connections.OpenIds()) connections.CloseConnect(id);
  tasks.Wait();
}

Status Program::CloseRole(const std::string& id) {
  if (auto closed = viewer.CloseViewer(id); !closed) return closed;
  if (auto closed = modules::CloseProducer(connections, id); !closed) return closed;
  return consumer.CloseConsumer(id);
}

}  // namespace zq
