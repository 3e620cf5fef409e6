#include "modules/connect.hpp"
#include "modules/connect_form.hpp"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "utils/convert.hpp"
#include "utils/log.hpp"
#include "utils/md5.hpp"

namespace zq::modules {

Connections::Connections(config::Config& config, OpenSink& sink) : config_(config), sink_(sink) {}

void Connections::AddListener(ConnectionListener& listener) { listeners_.push_back(&listener); }

bool Connections::Abandoned(std::uint64_t generation) const {
  std::lock_guard guard(registry_lock_);
  return generation != open_generation_;
}

// An abandoned open says nothing more and files nothing: whoever waited for it is gone. Leaving
// drops what it opened, which closes the clients on this task's thread.
void Connections::OpenTask(const std::string& id, std::uint64_t generation) {
  if (FindClient(id)) {
    if (!Abandoned(generation)) sink_.Opened(id);
    return;
  }
  auto saved = config_.FindSavedConnect(id);
  if (!saved) {
    if (Abandoned(generation)) return;
    PrintDiagnostic("cluster连接错误:", "no saved connection " + id);
    sink_.OpenFailed();
    return;
  }
  auto client = kafka::Client::Open(saved->Addr, saved->Version, kafka::Component::kGroupClient);
  if (Abandoned(generation)) return;
  if (!client) {
    PrintDiagnostic("cluster连接错误:", client.error());
    sink_.OpenFailed();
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
    sink_.Warning("连接成功，但管理模块连接失败，请检查版本选择是否正确");
  }
  {
    // Two opens of one id may race; the first to file its record wins and the other's clients
    // are dropped, so an id never has two live clients.
    std::lock_guard guard(registry_lock_);
    if (generation != open_generation_) return;
    ClientList.try_emplace(id, std::move(record));
  }
  sink_.Opened(id);
}

std::optional<ClientStruct> Connections::FindClient(const std::string& id) const {
  std::lock_guard guard(registry_lock_);
  auto found = ClientList.find(id);
  if (found == ClientList.end()) return std::nullopt;
  return found->second;
}

bool Connections::UpdateClient(const std::string& id,
                               const std::function<void(ClientStruct&)>& change) {
  std::lock_guard guard(registry_lock_);
  auto found = ClientList.find(id);
  if (found == ClientList.end()) return false;
  change(found->second);
  return true;
}

std::vector<std::string> Connections::OpenIds() const {
  std::lock_guard guard(registry_lock_);
  std::vector<std::string> ids;
  for (const auto& [id, record] : ClientList) ids.push_back(id);
  return ids;
}

void Connections::OpenConnect(const std::string& id) {
  {
    std::lock_guard guard(tasks_lock_);
    ++running_tasks_;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(registry_lock_);
    generation = open_generation_;
  }
  // Detached: at the end of the program an open still in flight is abandoned, not waited for.
  std::thread([this, id, generation] {
    OpenTask(id, generation);
    std::lock_guard guard(tasks_lock_);
    --running_tasks_;
    tasks_done_.notify_all();
  }).detach();
}

void Connections::AbandonOpens() {
  std::lock_guard guard(registry_lock_);
  ++open_generation_;
}

bool Connections::OpenTasksRunning() const {
  std::lock_guard guard(tasks_lock_);
  return running_tasks_ > 0;
}

void Connections::WaitForOpenTasks() const {
  std::unique_lock guard(tasks_lock_);
  tasks_done_.wait(guard, [this] { return running_tasks_ == 0; });
}

void Connections::CloseConnect(const std::string& id) {
  ClientStruct record;
  {
    std::lock_guard guard(registry_lock_);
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
  for (ConnectionListener* listener : listeners_) listener->ConnectionClosed(id);
  PrintDiagnostic(id, "关闭完成");
}

Status Connections::DeleteConnect(const std::string& id) {
  CloseConnect(id);
  return config_.RemoveConnect(id);
}

std::string MakeConnectId(const std::string& name) { return Md5(name).substr(1, 9); }

Result<std::string> Connections::CreateConnect(const std::string& id,
                                               const std::string& form_json) {
  std::map<std::string, std::string> form = ReadConnectForm(form_json);
  std::string version = form["version"];
  std::string own_id = id.empty() ? MakeConnectId(form["name"]) : id;
  std::string chosen = version;
  std::replace(version.begin(), version.end(), '.', '_');
  if (!id.empty()) {
    // The dialog shows the saved version with points for its underscores, also one it does not
    // offer (from a hand-edited or imported file). Left as shown, it keeps the very text it was
    // saved with, which turning the points back could change ("3.9.1.0").
    std::string saved = config_.StoredVersion(id);
    std::string shown = saved;
    std::replace(shown.begin(), shown.end(), '_', '.');
    if (chosen == shown) version = saved;
  }
  if (auto saved = config_.SaveConnect(own_id, {form["name"], form["addr"], version, form["label"]});
      !saved) {
    return Fail(saved.error());
  }
  return own_id;
}

Result<std::string> Connections::GetConnectConfig(const std::string& id) const {
  auto record = FindClient(id);
  if (!record) return Fail(kNotConnected);
  std::string settings;
  for (const auto& [name, value] : record->Client->Settings()) {
    settings += (settings.empty() ? "" : " ") + name + "=" + value;
  }
  PrintDiagnostic(id, settings);
  return std::string("null");
}

Status Connections::CloseRoleConsumer(const std::string& id,
                                      std::shared_ptr<kafka::Consumer> ClientStruct::*field,
                                      const char* failed_text, const char* closed_text) {
  auto record = FindClient(id);
  if (record && (*record).*field) {
    auto consumer = (*record).*field;
    if (auto closed = consumer->Close(); !closed) {
      PrintDiagnostic(failed_text, closed.error());
      return closed;
    }
    UpdateClient(id, [&](ClientStruct& r) {
      if (r.*field == consumer) (r.*field).reset();
    });
  }
  PrintDiagnostic(closed_text);
  return {};
}

}  // namespace zq::modules
