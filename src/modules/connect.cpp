#include "modules/connect.hpp"
#include "modules/connect_form.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "modules/message_tools.hpp"
#include "utils/convert.hpp"
#include "utils/log.hpp"
#include "utils/md5.hpp"
#include "utils/view_call.hpp"

namespace zq::modules {

namespace {

// The registry lock guards ClientList and the fields of its records; it is never held across a
// Kafka call or a call into the page.
std::mutex registry_lock;
std::map<std::string, ClientStruct> ClientList;
// Each open belongs to the generation it started in (guarded by the registry lock); abandoning
// the opens in flight starts a new one.
std::uint64_t open_generation = 0;

std::mutex tasks_lock;
std::condition_variable tasks_done;
int running_tasks = 0;

bool Abandoned(std::uint64_t generation) {
  std::lock_guard guard(registry_lock);
  return generation != open_generation;
}

// An abandoned open says nothing more and files nothing: whoever waited for it is gone. Leaving
// drops what it opened, which closes the clients on this task's thread.
void OpenTask(const std::string& id, std::uint64_t generation) {
  if (FindClient(id)) {
    if (!Abandoned(generation)) ViewCall("CB_openConnect", 1, id);
    return;
  }
  auto saved = config::FindSavedConnect(id);
  if (!saved) {
    if (Abandoned(generation)) return;
    PrintDiagnostic("cluster连接错误:", "no saved connection " + id);
    ViewCall("CB_openConnect", 0);
    return;
  }
  auto client = kafka::Client::Open(saved->Addr, saved->Version, kafka::Component::kGroupClient);
  if (Abandoned(generation)) return;
  if (!client) {
    PrintDiagnostic("cluster连接错误:", client.error());
    ViewCall("CB_openConnect", 0);
    return;
  }
  ClientStruct record;
  record.Client = *client;
  auto admin = kafka::Client::OpenAdmin(saved->Addr, saved->Version);
  if (Abandoned(generation)) return;
  if (admin) {
    record.Admin = *admin;
  } else {
    PrintDiagnostic("admin:", admin.error());
    ViewCall("warning", "连接成功，但管理模块连接失败，请检查版本选择是否正确");
  }
  {
    // Two opens of one id may race; the first to file its record wins and the other's clients
    // are dropped, so an id never has two live clients.
    std::lock_guard guard(registry_lock);
    if (generation != open_generation) return;
    ClientList.try_emplace(id, std::move(record));
  }
  ViewCall("CB_openConnect", 1, id);
}

}  // namespace

std::optional<ClientStruct> FindClient(const std::string& id) {
  std::lock_guard guard(registry_lock);
  auto found = ClientList.find(id);
  if (found == ClientList.end()) return std::nullopt;
  return found->second;
}

bool UpdateClient(const std::string& id, const std::function<void(ClientStruct&)>& change) {
  std::lock_guard guard(registry_lock);
  auto found = ClientList.find(id);
  if (found == ClientList.end()) return false;
  change(found->second);
  return true;
}

std::vector<std::string> OpenIds() {
  std::lock_guard guard(registry_lock);
  std::vector<std::string> ids;
  for (const auto& [id, record] : ClientList) ids.push_back(id);
  return ids;
}

void OpenConnect(const std::string& id) {
  {
    std::lock_guard guard(tasks_lock);
    ++running_tasks;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(registry_lock);
    generation = open_generation;
  }
  std::thread([id, generation] {
    OpenTask(id, generation);
    std::lock_guard guard(tasks_lock);
    --running_tasks;
    tasks_done.notify_all();
  }).detach();
}

void AbandonOpens() {
  std::lock_guard guard(registry_lock);
  ++open_generation;
}

bool OpenTasksRunning() {
  std::lock_guard guard(tasks_lock);
  return running_tasks > 0;
}

void WaitForOpenTasks() {
  std::unique_lock guard(tasks_lock);
  tasks_done.wait(guard, [] { return running_tasks == 0; });
}

void CloseConnect(const std::string& id) {
  ClientStruct record;
  {
    std::lock_guard guard(registry_lock);
    auto found = ClientList.find(id);
    if (found == ClientList.end()) return;
    record = std::move(found->second);
    ClientList.erase(found);
  }
  // Closing a consumer ends the stream of the task reading it; the producer is only let go, so
  // a batch still sending with it finishes first.
  if (record.Consumer) (void)record.Consumer->Close();
  record.Consumer.reset();
  record.Producer.reset();
  if (record.Viewer) (void)record.Viewer->Close();
  record.Viewer.reset();
  record.Client.reset();
  record.Admin.reset();
  DiscardViewerData();
  PrintDiagnostic(id, "关闭完成");
}

Status DeleteConnect(const std::string& id) {
  CloseConnect(id);
  if (auto deleted = config::DeleteConnect("connect." + id); !deleted) return deleted;
  config::ForgetSavedConnect(id);
  return {};
}

std::string MakeConnectId(const std::string& name) { return Md5(name).substr(1, 9); }

Result<std::string> CreateConnect(const std::string& id, const std::string& form_json) {
  std::map<std::string, std::string> form = ReadConnectForm(form_json);
  std::string name = form["name"], addr = form["addr"], version = form["version"],
              label = form["label"];
  std::string own_id = id.empty() ? MakeConnectId(name) : id;
  std::string chosen = version;
  std::replace(version.begin(), version.end(), '.', '_');
  if (!id.empty()) {
    // The dialog shows the saved version with points for its underscores, also one it does not
    // offer (from a hand-edited or imported file). Left as shown, it keeps the very text it was
    // saved with, which turning the points back could change ("3.9.1.0").
    std::string saved = config::StoredVersion(id);
    std::string shown = saved;
    std::replace(shown.begin(), shown.end(), '_', '.');
    if (chosen == shown) version = saved;
  }
  if (auto saved = config::CreateConnect("connect." + own_id, name, addr, version, label); !saved) {
    return Fail(saved.error());
  }
  config::StoreSavedConnect(own_id, {name, label, GetKafkaVersion(version), Split(addr, ',')});
  return own_id;
}

Result<std::string> GetConnectConfig(const std::string& id) {
  auto record = FindClient(id);
  if (!record) return Fail(kNotConnected);
  std::string settings;
  for (const auto& [name, value] : record->Client->Settings()) {
    settings += (settings.empty() ? "" : " ") + name + "=" + value;
  }
  PrintDiagnostic(id, settings);
  return std::string("null");
}

}  // namespace zq::modules
