/*
 * Picks the directories for the configuration and the log in two steps: ReadPlaceInputs collects
 * the facts from the process, and ChooseFilePlaces decides from those alone, without asking the
 * system again.
 */
#include "config/places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zq {

namespace {

std::string WithSlash(std::string dir) {
  // An empty dir becomes "/".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The XDG directory named by the variable, or home + fallback when the variable may not be used.
std::string BaseDir(const std::string& variable, const std::string& home, const char* fallback) {
  if (!variable.empty() && variable.front() == '/') return WithSlash(variable);
  return WithSlash(home) + fallback;
}

}  // namespace

FilePlaces ChooseFilePlaces(const PlaceInputs& inputs) {
  // Joined without WithSlash, so program_dir must already end with a slash.
  if (inputs.program_dir_writable) return {inputs.program_dir, inputs.program_dir + "cache/", false};
  return {BaseDir(inputs.xdg_config_home, inputs.home, ".config/") + "zelquarin/",
          BaseDir(inputs.xdg_state_home, inputs.home, ".local/state/") + "zelquarin/", true};
}

PlaceInputs ReadPlaceInputs(const std::string& program_dir) {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, from which a std::string must not be built.
    return std::string(value != nullptr ? value : "");
  };
  PlaceInputs inputs;
  inputs.program_dir = program_dir;
  // access() checks for the real user id, the same one getuid() reports below.
  inputs.program_dir_writable = ::access(program_dir.c_str(), W_OK) == 0;
  inputs.home = variable("HOME");
  if (inputs.home.empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
      inputs.home = user->pw_dir;
    }
  }
  inputs.xdg_config_home = variable("XDG_CONFIG_HOME");
  inputs.xdg_state_home = variable("XDG_STATE_HOME");
  return inputs;
}

}  // namespace zq
