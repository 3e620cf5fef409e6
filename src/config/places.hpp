#pragma once
// Where the configuration file and the log live. Decided once at start:
// - a program directory the user may write (a build, a portable copy) holds config.ini and
//   cache/log.txt beside the executable, as it always has;
// - a program directory the user may not write (installed system-wide) leaves them to the
//   user's own directories: config.ini in $XDG_CONFIG_HOME/zelquarin/ (default ~/.config) and
//   log.txt in $XDG_STATE_HOME/zelquarin/ (default ~/.local/state).

#include <string>

namespace zq {

// What the choice depends on, read once from the process.
struct PlaceInputs {
  std::string program_dir;        // ends with "/"
  bool program_dir_writable = true;
  std::string home;               // $HOME, else the user's home from the password database
  std::string xdg_config_home;    // as set, possibly empty or relative
  std::string xdg_state_home;
};

struct FilePlaces {
  // The directory of config.ini, ending with "/"; the program directory when it is writable.
  std::string config_dir;
  // The directory of log.txt, ending with "/": "cache/" in a writable program directory.
  std::string log_dir;
  // True when the files live in the user's own directories.
  bool per_user = false;
};

// The rule above. An XDG variable that is unset, empty or not an absolute path is ignored and
// its default is used, as the XDG base directory rules ask.
FilePlaces ChooseFilePlaces(const PlaceInputs& inputs);

// Reads the inputs of this process: access(W_OK) on the program directory, the environment,
// and the password database when HOME is unset.
PlaceInputs ReadPlaceInputs(const std::string& program_dir);

}  // namespace zq
