#include "config/config.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "config/secrets.hpp"
#include "utils/convert.hpp"
#include "utils/files.hpp"
#include "utils/texts.hpp"

namespace zq::config {

namespace {

constexpr const char* kDefaultLabels = "生产环境,QA环境,测试环境,本地环境";

// The security keys of a section; a section without them is PLAINTEXT. Read without adding a
// key, so that loading leaves the document as it was.
SecurityStruct ReadSecurity(IniDocument& doc, IniSection& section) {
  auto value = [&](const char* name) {
    IniKey* key = section.OwnKey(name);
    return key != nullptr ? doc.Value(*key) : std::string();
  };
  SecurityStruct security;
  security.Protocol = value("Protocol");
  security.Mechanism = value("Mechanism");
  security.User = value("User");
  security.CaFile = value("CaFile");
  security.CertFile = value("CertFile");
  security.KeyFile = value("KeyFile");
  security.VerifyHost = value("VerifyHost") != "0";
  security.SecretStore = value("SecretStore");
  for (const SignInField& field : kSignInFields) security.*field.text = value(field.ini);
  return security;
}

// The registry keys of a section; a section without them has no registry.
RegistryStruct ReadRegistry(IniDocument& doc, IniSection& section) {
  RegistryStruct registry;
  for (const RegistryField& field : kRegistryFields) {
    if (IniKey* key = section.OwnKey(field.ini)) SetRegistryText(registry, field, doc.Value(*key));
  }
  return registry;
}

}  // namespace

std::string RegistryText(const RegistryStruct& registry, const RegistryField& field) {
  if (field.text != nullptr) return registry.*field.text;
  return registry.VerifyHost ? "1" : "0";
}

void SetRegistryText(RegistryStruct& registry, const RegistryField& field, std::string value) {
  if (field.text != nullptr) {
    registry.*field.text = std::move(value);
  } else {
    registry.VerifyHost = value != "0";
  }
}

bool Secured(const SecurityStruct& security) {
  return !security.Protocol.empty() && security.Protocol != "PLAINTEXT";
}

Config::Config(std::string program_dir, std::string config_dir)
    : program_dir_(std::move(program_dir)), config_dir_(std::move(config_dir)) {}

// The program installed where its user may not write keeps config.ini in the user's own
// directory; a file left beside the executable (a portable copy moved under /opt, say) still
// holds the user's connections. It is taken over once, while the user's directory has none;
// after that the file there is the one that counts, and an old file changed since then is
// pointed out instead of read.
void Config::TakeOverOldConfig(const std::string& old_path) {
  if (!FileExists(old_path)) return;
  if (!FileExists(config_path_)) {
    auto bytes = ReadWholeFile(old_path, IniDocument::kMaxFileSize);
    Status copied = bytes ? ReplaceFileAtomically(config_path_, *bytes) : Fail(bytes.error());
    if (copied) {
      start_notice_ = text::Say(text::Id::kConfigCopied, {old_path, config_path_});
    } else {
      start_notice_ = text::Say(text::Id::kConfigNotCopied, {old_path, copied.error()});
    }
    return;
  }
  std::error_code error;
  auto old_time = std::filesystem::last_write_time(old_path, error);
  if (error) return;
  auto own_time = std::filesystem::last_write_time(config_path_, error);
  if (error || old_time <= own_time) return;
  start_notice_ = text::Say(text::Id::kConfigOldNewer, {old_path, config_path_});
}

Result<IniDocument*> Config::Document() {
  if (ConfigFile) return &*ConfigFile;
  return Fail(text::Say(text::Id::kConfigNotLoadedNoChange, {load_error_}));
}

void Config::BuildGeneral(IniDocument& doc) {
  IniSection& general = doc.Section("general");
  IniKey& label = doc.Key(general, "Label");
  IniKey& skin = doc.Key(general, "Skin");
  GeneralStruct result;
  std::string label_value = doc.Value(label);
  result.Label = Split(label_value, ',');
  result.Skin = doc.Value(skin);
  if (result.Skin != "light" && result.Skin != "dark") {
    general.SetKey("Skin", "light");
    (void)Save();
    result.Skin = "light";
  }
  if (label_value.empty()) {
    general.SetKey("Label", kDefaultLabels);
    (void)Save();
    result.Label = Split(kDefaultLabels, ',');
  }
  // Read only: a file that never had the key stays as it is, and an unknown value is read as
  // Chinese without being rewritten, so a newer program's value survives an older one.
  language_notice_.clear();
  if (IniKey* language = general.OwnKey(kLanguageKey)) {
    std::string value = doc.Value(*language);
    if (IsLanguage(value)) {
      result.Language = value;
    } else {
      language_notice_ = text::Say(text::Id::kLanguageUnknown, {value});
    }
  }
  GeneralConfig = std::move(result);
}

void Config::BuildConnectList(IniDocument& doc) {
  doc.Section("connect");
  std::map<std::string, ConnectStruct> list;
  for (IniSection* section : doc.ChildSections("connect")) {
    std::string id = section->name().substr(std::string_view("connect.").size());
    id = id.substr(0, id.find('.'));
    std::string addr = doc.Value(doc.Key(*section, "Addr"));
    std::string name = doc.Value(doc.Key(*section, "Name"));
    std::string label = doc.Value(doc.Key(*section, "Label"));
    std::string version = doc.Value(doc.Key(*section, "Version"));
    // A guard fails safe: a hand-edited value other than "0" keeps the connection read-only.
    IniKey* read_only_key = section->OwnKey(kReadOnlyKey);
    std::string read_only = read_only_key != nullptr ? doc.Value(*read_only_key) : "";
    list[id] = ConnectStruct{name,
                             label,
                             GetKafkaVersion(version),
                             Split(addr, ','),
                             ReadSecurity(doc, *section),
                             !read_only.empty() && read_only != "0",
                             ReadRegistry(doc, *section)};
  }
  std::lock_guard guard(connect_list_lock_);
  ConnectList = std::move(list);
}

Status Config::InitConf() {
  const std::string& home = config_dir_.empty() ? program_dir_ : config_dir_;
  config_path_ = home + "config.ini";
  if (!config_dir_.empty()) {
    if (auto made = CreateDir(config_dir_); !made) {
      load_error_ = made.error();
      return made;
    }
    TakeOverOldConfig(program_dir_ + "config.ini");
  }
  // A save cut short (the program killed, the power gone) leaves its temporary file behind,
  // beside config.ini or beside the file it links to; the configuration itself is whole, the
  // leftover is only clutter.
  RemoveCutReplacements(config_path_);
  if (!FileExists(config_path_)) {
    if (auto created = CreateFile(config_path_); !created) {
      load_error_ = created.error();
      return created;
    }
  }
  auto loaded = IniDocument::Load(config_path_);
  if (!loaded) {
    load_error_ = loaded.error();
    return Fail(loaded.error());
  }
  ConfigFile = std::move(*loaded);
  BuildGeneral(*ConfigFile);
  BuildConnectList(*ConfigFile);
  return {};
}

bool Config::HasConnectList() const {
  std::lock_guard guard(connect_list_lock_);
  return ConnectList.has_value();
}

std::optional<ConnectStruct> Config::FindSavedConnect(const std::string& id) const {
  std::lock_guard guard(connect_list_lock_);
  if (!ConnectList) return std::nullopt;
  auto found = ConnectList->find(id);
  if (found == ConnectList->end()) return std::nullopt;
  return found->second;
}

Status Config::SaveConnect(const std::string& id, const ConnectFields& fields,
                           const SecurityStruct& security, const RegistryStruct& registry) {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  IniSection& own = (*doc)->Section("connect." + id);
  own.SetKey("Name", fields.Name);
  own.SetKey("Addr", fields.Addr);
  own.SetKey("Version", fields.Version);
  own.SetKey("Label", fields.Label);
  bool has_keys = std::ranges::any_of(kSecurityKeys, [&](const char* name) {
    return own.OwnKey(name) != nullptr;
  });
  // A PLAINTEXT cluster's registry may still have a password, kept where the store says.
  const bool registry_store = !registry.Url.empty() && !security.SecretStore.empty() &&
                              security.SecretStore != kStoreKeyring;
  if (has_keys || Secured(security) || registry_store) {
    own.SetKey("Protocol", security.Protocol.empty() ? "PLAINTEXT" : security.Protocol);
    own.SetKey("Mechanism", security.Mechanism);
    own.SetKey("User", security.User);
    own.SetKey("CaFile", security.CaFile);
    own.SetKey("CertFile", security.CertFile);
    own.SetKey("KeyFile", security.KeyFile);
    own.SetKey("VerifyHost", security.VerifyHost ? "1" : "0");
    own.SetKey("SecretStore", security.SecretStore);
  }
  for (const SignInField& field : kSignInFields) {
    if (!(security.*field.text).empty() || own.OwnKey(field.ini) != nullptr) {
      own.SetKey(field.ini, security.*field.text);
    }
  }
  if (fields.ReadOnly || own.OwnKey(kReadOnlyKey) != nullptr) {
    own.SetKey(kReadOnlyKey, fields.ReadOnly ? "1" : "0");
  }
  for (const RegistryField& field : kRegistryFields) {
    if (registry.Url.empty()) {
      own.RemoveKey(field.ini);
    } else {
      own.SetKey(field.ini, RegistryText(registry, field));
    }
  }
  if (auto saved = Save(); !saved) return saved;
  std::lock_guard guard(connect_list_lock_);
  if (!ConnectList) ConnectList.emplace();
  (*ConnectList)[id] = ConnectStruct{fields.Name,
                                     fields.Label,
                                     GetKafkaVersion(fields.Version),
                                     Split(fields.Addr, ','),
                                     security,
                                     fields.ReadOnly,
                                     registry.Url.empty() ? RegistryStruct{} : registry};
  return {};
}

Status Config::RemoveConnect(const std::string& id) {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  (*doc)->DeleteSection("connect." + id);
  if (auto saved = Save(); !saved) return saved;
  std::lock_guard guard(connect_list_lock_);
  if (ConnectList) ConnectList->erase(id);
  return {};
}

nlohmann::ordered_json ToJson(const GeneralStruct& general) {
  return {{"Skin", general.Skin}, {"Label", general.Label}};
}

nlohmann::ordered_json ToJson(const ConnectStruct& connect) {
  // The version has no public members, so the pages always see an empty object.
  return {{"Name", connect.Name},
          {"Label", connect.Label},
          {"Version", nlohmann::ordered_json::object()},
          {"Addr", connect.Addr}};
}

nlohmann::ordered_json Config::ConnectListJson() const {
  std::lock_guard guard(connect_list_lock_);
  if (!ConnectList) return nullptr;
  auto json = nlohmann::ordered_json::object();
  // The ids are unique already: appended straight to the ordered object, whose own insert looks
  // each key up in a list and made 100,000 connections take seconds.
  auto& members = json.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(ConnectList->size());
  for (const auto& [id, connect] : *ConnectList) {
    members.nlohmann::ordered_json::object_t::Container::emplace_back(id, ToJson(connect));
  }
  return json;
}

nlohmann::ordered_json Config::ConnectMarksJson() const {
  std::lock_guard guard(connect_list_lock_);
  auto json = nlohmann::ordered_json::object();
  if (!ConnectList) return json;
  for (const auto& [id, connect] : *ConnectList) {
    auto marks = nlohmann::ordered_json::object();
    if (Secured(connect.Security)) marks["Secured"] = true;
    if (connect.ReadOnly) marks["ReadOnly"] = true;
    if (!marks.empty()) json[id] = std::move(marks);
  }
  return json;
}

nlohmann::ordered_json ToJson(const SecurityStruct& security) {
  nlohmann::ordered_json json = {
      {"Protocol", security.Protocol.empty() ? "PLAINTEXT" : security.Protocol},
      {"Mechanism", security.Mechanism},
      {"User", security.User},
      {"CaFile", security.CaFile},
      {"CertFile", security.CertFile},
      {"KeyFile", security.KeyFile},
      {"VerifyHost", security.VerifyHost},
      {"SecretStore", security.SecretStore.empty() ? "keyring" : security.SecretStore}};
  for (const SignInField& field : kSignInFields) {
    if (!(security.*field.text).empty()) json[field.json] = security.*field.text;
  }
  return json;
}

nlohmann::ordered_json ToJson(const RegistryStruct& registry) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const RegistryField& field : kRegistryFields) {
    if (field.text != nullptr) {
      json[field.json] = registry.*field.text;
    } else {
      json[field.json] = registry.VerifyHost;
    }
  }
  return json;
}

nlohmann::ordered_json Config::ConfigJson() const {
  nlohmann::ordered_json json;
  json["ConnectList"] = ConnectListJson();
  json["General"] = GeneralConfig ? ToJson(*GeneralConfig) : nlohmann::ordered_json(nullptr);
  return json;
}

Status Config::Save() {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  return ReplaceFileAtomically(config_path_, (*doc)->Serialize());
}

Status Config::SetSkin(const std::string& skin) {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  (*doc)->Section("general").SetKey("Skin", skin);
  if (auto saved = Save(); !saved) return saved;
  if (GeneralConfig) GeneralConfig->Skin = skin;
  return {};
}

Status Config::SetLanguage(const std::string& language) {
  if (!IsLanguage(language)) return Fail(text::Say(text::Id::kLanguageUnsupported, {language}));
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  (*doc)->Section("general").SetKey(kLanguageKey, language);
  if (auto saved = Save(); !saved) return saved;
  if (GeneralConfig) GeneralConfig->Language = language;
  return {};
}

std::map<std::string, std::string> Config::GetConnectInfoByFile(const std::string& id) {
  std::map<std::string, std::string> info{{"Id", id}};
  // Looking up an id that has no section must not add an empty connection to the file.
  IniSection* section = ConfigFile ? ConfigFile->FindSection("connect." + id) : nullptr;
  for (const char* name : {"Name", "Addr", "Label", "Version"}) {
    info[name] = section != nullptr ? ConfigFile->Value(ConfigFile->Key(*section, name)) : "";
  }
  return info;
}

std::string Config::StoredVersion(const std::string& id) {
  IniSection* section = ConfigFile ? ConfigFile->FindSection("connect." + id) : nullptr;
  IniKey* key = section != nullptr ? ConfigFile->FindKey(*section, "Version") : nullptr;
  return key != nullptr ? ConfigFile->Value(*key) : "";
}

Status Config::InputConfig(const std::string& path) {
  auto imported = IniDocument::Load(path);
  if (!imported) return Fail(imported.error());
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  IniDocument& other = *imported;
  other.Section("connect");
  IniSection& other_general = other.Section("general");
  auto connections = other.ChildSections("connect");
  if (connections.empty()) {
    if (other_general.keys().empty()) return Fail(text::Say(text::Id::kNotAConfigFile));
    return Fail(text::Say(text::Id::kNoConfigInFile));
  }
  IniDocument& own = **doc;
  for (IniSection* section : connections) {
    IniSection& target = own.Section(section->name());
    for (const char* name : {"Name", "Addr", "Version", "Label"}) {
      if (IniKey* key = other.FindKey(*section, name)) target.SetKey(name, other.Value(*key));
    }
    // Only the keys the program knows: nothing of the file reaches librdkafka unread, so no
    // setting that runs a command or loads a library can come in this way.
    for (const char* name : kSecurityKeys) {
      if (IniKey* key = section->OwnKey(name)) target.SetKey(name, other.Value(*key));
    }
    // A keytab is only ever a word of the command the program makes (kafka::KinitCommand).
    for (const SignInField& field : kSignInFields) {
      if (IniKey* key = section->OwnKey(field.ini)) target.SetKey(field.ini, other.Value(*key));
    }
    // A read-only connection stays read-only on the machine it is taken to.
    if (IniKey* key = section->OwnKey(kReadOnlyKey)) target.SetKey(kReadOnlyKey, other.Value(*key));
    // The registry comes without its password, which no config.ini holds.
    for (const RegistryField& field : kRegistryFields) {
      if (IniKey* key = section->OwnKey(field.ini)) target.SetKey(field.ini, other.Value(*key));
    }
  }
  IniSection& general = own.Section("general");
  for (const char* name : {"Label", "Skin"}) {
    if (IniKey* key = other.FindKey(other_general, name)) general.SetKey(name, other.Value(*key));
  }
  // The language comes along only when the file has one the program knows.
  std::optional<std::string> language;
  if (IniKey* key = other_general.OwnKey(kLanguageKey); key != nullptr && IsLanguage(other.Value(*key))) {
    language = other.Value(*key);
    general.SetKey(kLanguageKey, *language);
  }
  if (auto saved = Save(); !saved) return saved;
  if (language && GeneralConfig) GeneralConfig->Language = *language;
  return {};
}

Status Config::OutputConfig(const std::string& path) const {
  return FileCopy(config_path_, path);
}

}  // namespace zq::config
