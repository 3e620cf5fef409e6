#pragma once
// The configuration file "config.ini": saved connections and general settings, read once at start
// and rewritten whole on every change. It lives beside the executable, or in the user's own
// configuration directory when the program is installed where its user may not write
// (config/places.hpp).
//
// Everything here runs on the UI thread, except FindSavedConnect, which background tasks use.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ini.hpp"
#include "config/version.hpp"
#include "utils/result.hpp"

namespace zq {

struct GeneralStruct {
  std::string Skin;                // "light" or "dark"
  std::vector<std::string> Label;  // the labels offered for connections
};

struct ConnectStruct {
  std::string Name;
  std::string Label;
  KafkaVersion Version;           // 0.0.0.0 when the stored name is empty or unknown
  std::vector<std::string> Addr;  // broker addresses exactly as typed
};

// Directory of the executable, ending with "/"; set by start-up before InitConf.
extern std::string ProgramDir;
// The directory of config.ini, ending with "/", when it is not ProgramDir: the program installed
// where its user may not write. Set by start-up before InitConf; empty means ProgramDir.
extern std::string ConfigDir;
// The directory of config.ini (ConfigDir, else ProgramDir) + "config.ini".
extern std::string ConfigPath;
// The loaded document; absent when InitConf failed.
extern std::optional<IniDocument> ConfigFile;
// Absent when InitConf failed.
extern std::optional<GeneralStruct> GeneralConfig;

namespace config {

// Loads the configuration: creates an empty file when none exists, parses it, makes its directory
// the working directory, and builds the general settings and the saved connections (writing the
// default skin and labels when they are missing). On error nothing is written and the
// configuration stays absent.
//
// With ConfigDir set, that directory and its parents are made first (a failure is the load's
// error), and a config.ini left beside the executable is never passed over in silence: when
// ConfigDir holds none yet, it is copied there byte for byte and used; when both exist and the
// old one was changed later, it is left unread and StartNotice says so.
Status InitConf();

// What the user should be told about the configuration's place after InitConf (a copied or an
// unread old config.ini); empty when nothing.
const std::string& StartNotice();

// Saved connections by id. Absent when InitConf failed.
bool HasConnectList();
std::optional<ConnectStruct> FindSavedConnect(const std::string& id);
void StoreSavedConnect(const std::string& id, ConnectStruct connect);
void ForgetSavedConnect(const std::string& id);

// JSON forms answered to the pages.
nlohmann::ordered_json ToJson(const GeneralStruct& general);
nlohmann::ordered_json ToJson(const ConnectStruct& connect);
// {"<id>": ConnectStruct, ...} in ascending byte order of the ids; null when not loaded.
nlohmann::ordered_json ConnectListJson();
// {"ConnectList": ..., "General": ...}, each null when not loaded.
nlohmann::ordered_json ConfigJson();

// Sets Name, Addr, Version and Label of the section (created at the end when new) and saves.
Status CreateConnect(const std::string& section, const std::string& name, const std::string& addr,
                     const std::string& version, const std::string& label);
// Stores the skin name as given and saves; the in-memory skin follows only a successful save.
Status SetSkin(const std::string& skin);
// Removes the section and saves.
Status DeleteConnect(const std::string& section);
// {"Addr", "Id", "Label", "Name", "Version"} of the saved connection, read from the document.
std::map<std::string, std::string> GetConnectInfoByFile(const std::string& id);
// The version name saved for the connection, as GetConnectInfoByFile reads it; empty when there
// is none. Adds nothing to the document.
std::string StoredVersion(const std::string& id);

// Merges the connections and general settings of another configuration file and saves; the
// in-memory lists stay as they were until the next start.
Status InputConfig(const std::string& path);
// Copies the configuration file as last saved to `path`.
Status OutputConfig(const std::string& path);

// Writes the whole document to ConfigPath.
Status Save();

// Forgets all loaded state (for tests).
void Reset();

}  // namespace config
}  // namespace zq
