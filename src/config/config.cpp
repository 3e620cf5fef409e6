#include "config/config.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "utils/convert.hpp"
#include "utils/files.hpp"

namespace zq {

std::string ProgramDir;
std::string ConfigDir;
std::string ConfigPath;
std::optional<IniDocument> ConfigFile;
std::optional<GeneralStruct> GeneralConfig;

namespace config {

namespace {

constexpr const char* kDefaultLabels = "生产环境,QA环境,测试环境,本地环境";

// Background tasks read saved connections while they open clients; the UI thread writes them.
std::mutex connect_list_lock;
std::optional<std::map<std::string, ConnectStruct>> connect_list;
// Why the configuration is absent, for the operations that need it.
std::string load_error;
std::string start_notice;

// The program installed where its user may not write keeps config.ini in ConfigDir; a file left
// beside the executable (a portable copy moved under /opt, say) still holds the user's
// connections. It is taken over once, while ConfigDir has none; after that the file in ConfigDir
// is the one that counts, and an old file changed since then is pointed out instead of read.
void TakeOverOldConfig(const std::string& old_path) {
  if (!FileExists(old_path)) return;
  if (!FileExists(ConfigPath)) {
    auto bytes = ReadWholeFile(old_path, IniDocument::kMaxFileSize);
    Status copied = bytes ? ReplaceFileAtomically(ConfigPath, *bytes) : Fail(bytes.error());
    if (copied) {
      start_notice = "已将旧位置的配置文件 " + old_path + " 复制到 " + ConfigPath +
                     "，此后的修改都保存在这里";
    } else {
      start_notice = "未能复制旧位置的配置文件 " + old_path + ": " + copied.error();
    }
    return;
  }
  std::error_code error;
  auto old_time = std::filesystem::last_write_time(old_path, error);
  if (error) return;
  auto own_time = std::filesystem::last_write_time(ConfigPath, error);
  if (error || old_time <= own_time) return;
  start_notice = "旧位置的配置文件 " + old_path + " 比正在使用的 " + ConfigPath +
                 " 新，它没有被读取；需要其中的连接时，请用「导入配置」导入它";
}

Result<IniDocument*> Document() {
  if (ConfigFile) return &*ConfigFile;
  return Fail("config.ini 未能加载，无法修改配置: " + load_error);
}

void BuildGeneral(IniDocument& doc) {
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
  GeneralConfig = std::move(result);
}

void BuildConnectList(IniDocument& doc) {
  doc.Section("connect");
  std::map<std::string, ConnectStruct> list;
  for (IniSection* section : doc.ChildSections("connect")) {
    std::string id = section->name().substr(std::string_view("connect.").size());
    id = id.substr(0, id.find('.'));
    std::string addr = doc.Value(doc.Key(*section, "Addr"));
    std::string name = doc.Value(doc.Key(*section, "Name"));
    std::string label = doc.Value(doc.Key(*section, "Label"));
    std::string version = doc.Value(doc.Key(*section, "Version"));
    list[id] = ConnectStruct{name, label, GetKafkaVersion(version), Split(addr, ',')};
  }
  std::lock_guard guard(connect_list_lock);
  connect_list = std::move(list);
}

}  // namespace

Status InitConf() {
  const std::string& home = ConfigDir.empty() ? ProgramDir : ConfigDir;
  ConfigPath = home + "config.ini";
  if (!ConfigDir.empty()) {
    if (auto made = CreateDir(ConfigDir); !made) {
      load_error = made.error();
      return made;
    }
    TakeOverOldConfig(ProgramDir + "config.ini");
  }
  // A save cut short (the program killed, the power gone) leaves its temporary file behind,
  // beside config.ini or beside the file it links to; the configuration itself is whole, the
  // leftover is only clutter.
  RemoveCutReplacements(ConfigPath);
  if (!FileExists(ConfigPath)) {
    if (auto created = CreateFile(ConfigPath); !created) {
      load_error = created.error();
      return created;
    }
  }
  auto loaded = IniDocument::Load(ConfigPath);
  if (!loaded) {
    load_error = loaded.error();
    return Fail(loaded.error());
  }
  if (::chdir(home.c_str()) != 0) {
    load_error = SystemError("chdir", home, errno);
    return Fail(load_error);
  }
  ConfigFile = std::move(*loaded);
  BuildGeneral(*ConfigFile);
  BuildConnectList(*ConfigFile);
  return {};
}

const std::string& StartNotice() { return start_notice; }

bool HasConnectList() {
  std::lock_guard guard(connect_list_lock);
  return connect_list.has_value();
}

std::optional<ConnectStruct> FindSavedConnect(const std::string& id) {
  std::lock_guard guard(connect_list_lock);
  if (!connect_list) return std::nullopt;
  auto found = connect_list->find(id);
  if (found == connect_list->end()) return std::nullopt;
  return found->second;
}

void StoreSavedConnect(const std::string& id, ConnectStruct connect) {
  std::lock_guard guard(connect_list_lock);
  if (!connect_list) connect_list.emplace();
  (*connect_list)[id] = std::move(connect);
}

void ForgetSavedConnect(const std::string& id) {
  std::lock_guard guard(connect_list_lock);
  if (connect_list) connect_list->erase(id);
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

nlohmann::ordered_json ConnectListJson() {
  std::lock_guard guard(connect_list_lock);
  if (!connect_list) return nullptr;
  auto json = nlohmann::ordered_json::object();
  // The ids are unique already: appended straight to the ordered object, whose own insert looks
  // each key up in a list and made 100,000 connections take seconds.
  auto& members = json.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(connect_list->size());
  for (const auto& [id, connect] : *connect_list) {
    members.nlohmann::ordered_json::object_t::Container::emplace_back(id, ToJson(connect));
  }
  return json;
}

nlohmann::ordered_json ConfigJson() {
  nlohmann::ordered_json json;
  json["ConnectList"] = ConnectListJson();
  json["General"] = GeneralConfig ? ToJson(*GeneralConfig) : nlohmann::ordered_json(nullptr);
  return json;
}

Status Save() {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  return ReplaceFileAtomically(ConfigPath, (*doc)->Serialize());
}

Status CreateConnect(const std::string& section, const std::string& name, const std::string& addr,
                     const std::string& version, const std::string& label) {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  IniSection& own = (*doc)->Section(section);
  own.SetKey("Name", name);
  own.SetKey("Addr", addr);
  own.SetKey("Version", version);
  own.SetKey("Label", label);
  return Save();
}

Status SetSkin(const std::string& skin) {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  (*doc)->Section("general").SetKey("Skin", skin);
  if (auto saved = Save(); !saved) return saved;
  if (GeneralConfig) GeneralConfig->Skin = skin;
  return {};
}

Status DeleteConnect(const std::string& section) {
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  (*doc)->DeleteSection(section);
  return Save();
}

std::map<std::string, std::string> GetConnectInfoByFile(const std::string& id) {
  std::map<std::string, std::string> info{{"Id", id}};
  // Looking up an id that has no section must not add an empty connection to the file.
  IniSection* section = ConfigFile ? ConfigFile->FindSection("connect." + id) : nullptr;
  for (const char* name : {"Name", "Addr", "Label", "Version"}) {
    info[name] = section != nullptr ? ConfigFile->Value(ConfigFile->Key(*section, name)) : "";
  }
  return info;
}

std::string StoredVersion(const std::string& id) {
  IniSection* section = ConfigFile ? ConfigFile->FindSection("connect." + id) : nullptr;
  IniKey* key = section != nullptr ? ConfigFile->FindKey(*section, "Version") : nullptr;
  return key != nullptr ? ConfigFile->Value(*key) : "";
}

Status InputConfig(const std::string& path) {
  auto imported = IniDocument::Load(path);
  if (!imported) return Fail(imported.error());
  auto doc = Document();
  if (!doc) return Fail(doc.error());
  IniDocument& other = *imported;
  other.Section("connect");
  IniSection& other_general = other.Section("general");
  auto connections = other.ChildSections("connect");
  if (connections.empty()) {
    if (other_general.keys().empty()) return Fail("该文件不是配置文件");
    return Fail("没有在该文件中找到配置");
  }
  IniDocument& own = **doc;
  for (IniSection* section : connections) {
    IniSection& target = own.Section(section->name());
    for (const char* name : {"Name", "Addr", "Version", "Label"}) {
      if (IniKey* key = other.FindKey(*section, name)) target.SetKey(name, other.Value(*key));
    }
  }
  IniSection& general = own.Section("general");
  for (const char* name : {"Label", "Skin"}) {
    if (IniKey* key = other.FindKey(other_general, name)) general.SetKey(name, other.Value(*key));
  }
  return Save();
}

Status OutputConfig(const std::string& path) { return FileCopy(ConfigPath, path); }

void Reset() {
  ConfigDir.clear();
  ConfigPath.clear();
  start_notice.clear();
  ConfigFile.reset();
  GeneralConfig.reset();
  load_error.clear();
  std::lock_guard guard(connect_list_lock);
  connect_list.reset();
}

}  // namespace config
}  // namespace zq
