#pragma once
// The configuration file "config.ini": saved connections and general settings, read once at start
// and rewritten whole on every change. It lives beside the executable, or in the user's own
// configuration directory when the program is installed where its user may not write
// (config/places.hpp).
//
// Everything here runs on the UI thread, except the reading of saved connections, which
// background tasks use.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ini.hpp"
#include "config/version.hpp"
#include "utils/result.hpp"

namespace zq {

struct GeneralStruct {
  std::string Skin;                // "light" or "dark"
  std::vector<std::string> Label;  // the labels offered for connections
  std::string Language = "zh";     // "zh" (also when the file has no Language key) or "en"
};

// How a saved connection secures itself. Its passwords are never here (config/secrets.hpp).
struct SecurityStruct {
  std::string Protocol;   // "SSL", "SASL_PLAINTEXT", "SASL_SSL"; "PLAINTEXT" or empty for none
  std::string Mechanism;  // for SASL: "PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"
  std::string User;
  std::string CaFile;     // for TLS; empty takes the system's store
  std::string CertFile;
  std::string KeyFile;
  bool VerifyHost = true;
  std::string SecretStore;  // "keyring" (also when empty), "ask" or "file"
  // Mechanism GSSAPI (User: the principal): the broker's service name, the keytab.
  std::string KerberosService;
  std::string KerberosKeytab;
  // Mechanism OAUTHBEARER (User: the client id; its secret is the password): the token endpoint,
  // the scope and the extensions asked for.
  std::string TokenUrl;
  std::string TokenScope;
  std::string TokenExtensions;
};
// Where a saved connection's schema registry is and who signs in to it; its password is never
// here (config/secrets.hpp). An empty Url: the connection has none, and its section no registry
// key.
struct RegistryStruct {
  std::string Url;
  std::string User;
  std::string CaFile;  // for https; empty takes the system's store
  bool VerifyHost = true;
};
struct ConnectStruct {
  std::string Name;
  std::string Label;
  KafkaVersion Version;           // 0.0.0.0 when the stored name is empty or unknown
  std::vector<std::string> Addr;  // broker addresses exactly as typed
  SecurityStruct Security = {};
  // Nothing of the program writes to the cluster through it (config.ini key ReadOnly = 1).
  bool ReadOnly = false;
  RegistryStruct Registry = {};
};

namespace config {

// Whether the connection asks for more than PLAINTEXT.
bool Secured(const SecurityStruct& security);

// The texts of a connection as config.ini keeps them: the brokers as typed, the version's name.
struct ConnectFields {
  std::string Name;
  std::string Addr;
  std::string Version;
  std::string Label;
  bool ReadOnly = false;
};

// The loaded configuration: the document, the general settings and the saved connections, kept
// together so that the file and memory never disagree.
class Config {
 public:
  // `program_dir` is the directory of the executable, ending with "/". `config_dir` is the
  // directory of config.ini when it is not the program directory (the program installed where
  // its user may not write), ending with "/"; empty means the program directory.
  explicit Config(std::string program_dir, std::string config_dir = "");

  // Loads the configuration: creates an empty file when none exists, parses it, and builds the
  // general settings and the saved connections (writing the default skin and labels when they
  // are missing). On error nothing is written and the configuration stays absent.
  //
  // With a configuration directory of its own, that directory and its parents are made first (a
  // failure is the load's error), and a config.ini left beside the executable is never passed
  // over in silence: when the directory holds none yet, it is copied there byte for byte and
  // used; when both exist and the old one was changed later, it is left unread and StartNotice
  // says so.
  Status InitConf();

  const std::string& ProgramDir() const { return program_dir_; }
  // The directory of config.ini + "config.ini".
  const std::string& ConfigPath() const { return config_path_; }
  // What the user should be told about the configuration's place after InitConf (a copied or
  // an unread old config.ini); empty when nothing.
  const std::string& StartNotice() const { return start_notice_; }
  // Absent when InitConf failed. UI thread only.
  const std::optional<GeneralStruct>& General() const { return GeneralConfig; }

  // Saved connections by id. Absent when InitConf failed. Safe from any thread: background
  // tasks read them while they open clients.
  bool HasConnectList() const;
  std::optional<ConnectStruct> FindSavedConnect(const std::string& id) const;

  // Writes the connection's section "connect.<id>" (created at the end when new; Name, Addr,
  // Version and Label set), saves, and then keeps the connection in memory too. The security
  // keys follow Label, and only in a section that has them already or that the security makes
  // more than PLAINTEXT: a connection without them stays byte for byte as it was. ReadOnly
  // follows them on the same terms: written only when the connection is read-only or its
  // section has the key already. The registry keys (kRegistryFields) come last, and only while
  // the connection has a registry: one without a URL has none of them, and loses those it had.
  // A connection whose only password is its registry's keeps its security keys too when its
  // store is not the default one, so that the store is known.
  Status SaveConnect(const std::string& id, const ConnectFields& fields,
                     const SecurityStruct& security = {}, const RegistryStruct& registry = {});
  // Removes the connection's section, saves, and then forgets it in memory too.
  Status RemoveConnect(const std::string& id);

  // {"<id>": ConnectStruct, ...} in ascending byte order of the ids; null when not loaded.
  nlohmann::ordered_json ConnectListJson() const;
  // {"<id>": {"Secured": true, "ReadOnly": true}, ...} for the connections that are secured or
  // read-only, each member only when true; {} when not loaded.
  nlohmann::ordered_json ConnectMarksJson() const;
  // {"ConnectList": ..., "General": ...}, each null when not loaded.
  nlohmann::ordered_json ConfigJson() const;

  // Stores the skin name as given and saves; the in-memory skin follows only a successful save.
  Status SetSkin(const std::string& skin);
  // Stores the interface's language ("zh" or "en"; anything else is refused) and saves; the
  // in-memory language follows only a successful save. Until the first call the file has no
  // Language key, which means Chinese.
  Status SetLanguage(const std::string& language);
  // What was wrong with the file's Language key at load (an unknown value, read as Chinese and
  // left in the file as it stands); empty when nothing was.
  const std::string& LanguageNotice() const { return language_notice_; }
  // {"Addr", "Id", "Label", "Name", "Version"} of the saved connection, read from the document.
  std::map<std::string, std::string> GetConnectInfoByFile(const std::string& id);
  // The version name saved for the connection, as GetConnectInfoByFile reads it; empty when
  // there is none. Adds nothing to the document.
  std::string StoredVersion(const std::string& id);

  // Merges the connections and general settings of another configuration file and saves; the
  // in-memory lists stay as they were until the next start.
  Status InputConfig(const std::string& path);
  // Copies the configuration file as last saved to `path`.
  Status OutputConfig(const std::string& path) const;

  // Writes the whole document to ConfigPath.
  Status Save();

 private:
  void TakeOverOldConfig(const std::string& old_path);
  Result<IniDocument*> Document();
  void BuildGeneral(IniDocument& doc);
  void BuildConnectList(IniDocument& doc);

  std::string program_dir_;
  std::string config_dir_;
  std::string config_path_;
  std::optional<IniDocument> ConfigFile;
  std::optional<GeneralStruct> GeneralConfig;
  // Why the configuration is absent, for the operations that need it.
  std::string load_error_;
  std::string start_notice_;
  std::string language_notice_;
  // Background tasks read saved connections while they open clients; the UI thread writes them.
  mutable std::mutex connect_list_lock_;
  std::optional<std::map<std::string, ConnectStruct>> ConnectList;
};

// The names of the security keys in a connection's section, in the order they are written.
inline constexpr const char* kSecurityKeys[] = {"Protocol", "Mechanism",  "User",
                                                "CaFile",   "CertFile",   "KeyFile",
                                                "VerifyHost", "SecretStore"};
// The settings of the sign-in mechanisms beyond a user and a password, one row each: the key in
// the connection's section (written after the security keys, only when it has a value or the
// section has the key already), the member in the dialog's form and in the JSON the dialog is
// filled from (there only when it has a value).
struct SignInField {
  const char* ini;
  const char* form;
  const char* json;
  std::string SecurityStruct::*text;
};
inline constexpr SignInField kSignInFields[] = {
    {"KerberosService", "kerberosService", "KerberosService", &SecurityStruct::KerberosService},
    {"KerberosKeytab", "kerberosKeytab", "KerberosKeytab", &SecurityStruct::KerberosKeytab},
    {"TokenUrl", "tokenUrl", "TokenUrl", &SecurityStruct::TokenUrl},
    {"TokenScope", "tokenScope", "TokenScope", &SecurityStruct::TokenScope},
    {"TokenExtensions", "tokenExtensions", "TokenExtensions", &SecurityStruct::TokenExtensions},
};
// The settings of a connection's schema registry, one row each: its key in the connection's
// section, its member in the dialog's form and its member in the JSON the dialog is filled
// from. Every text member is named by `text`; the one row without is the host name switch, "1"
// or "0" in the file and the form (anything but "0" is on), true or false in the JSON.
struct RegistryField {
  const char* ini;
  const char* form;
  const char* json;
  std::string RegistryStruct::*text;
};
inline constexpr RegistryField kRegistryFields[] = {
    {"Registry", "registryUrl", "Url", &RegistryStruct::Url},
    {"RegistryUser", "registryUser", "User", &RegistryStruct::User},
    {"RegistryCaFile", "registryCaFile", "CaFile", &RegistryStruct::CaFile},
    {"RegistryVerifyHost", "registryVerifyHost", "VerifyHost", nullptr},
};
// A registry field's value as the file and the form write it, and set from such a text.
std::string RegistryText(const RegistryStruct& registry, const RegistryField& field);
void SetRegistryText(RegistryStruct& registry, const RegistryField& field, std::string value);

// The key of a read-only connection: "1" when it is, "0" once it was and no longer is; any other
// value but the empty one counts as read-only too.
inline constexpr const char* kReadOnlyKey = "ReadOnly";
// The interface's language in the general section: "zh" or "en".
inline constexpr const char* kLanguageKey = "Language";
inline bool IsLanguage(std::string_view value) { return value == "zh" || value == "en"; }

// JSON forms answered to the pages.
nlohmann::ordered_json ToJson(const GeneralStruct& general);
nlohmann::ordered_json ToJson(const ConnectStruct& connect);
// {"Protocol","Mechanism","User","CaFile","CertFile","KeyFile","VerifyHost","SecretStore"};
// never a password.
nlohmann::ordered_json ToJson(const SecurityStruct& security);
// {"Url","User","CaFile","VerifyHost"}; never a password.
nlohmann::ordered_json ToJson(const RegistryStruct& registry);

}  // namespace config
}  // namespace zq
