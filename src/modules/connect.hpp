#pragma once
// Open connections: the registry of live Kafka objects by connection id, opening and closing,
// and saving connections as the pages see them.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/kafka.hpp"
#include "utils/result.hpp"

namespace zq {

// The text of every operation given an id that is not open.
inline constexpr const char* kNotConnected = "没有连接该实例或该实例连接已断开";

// The live objects of one open connection. Tasks that use an object hold their own reference,
// so nothing is freed under them when the record lets go.
struct ClientStruct {
  std::shared_ptr<kafka::Client> Client;
  std::shared_ptr<kafka::Client> Admin;  // empty when the admin failed to open
  std::shared_ptr<kafka::Consumer> Consumer;
  std::shared_ptr<kafka::Consumer> Viewer;
  std::shared_ptr<kafka::Producer> Producer;
};

namespace modules {

// A copy of the id's record (the references, not the objects); nothing when the id is not open.
std::optional<ClientStruct> FindClient(const std::string& id);
// Changes the id's record under the registry lock; false when the id is not open.
bool UpdateClient(const std::string& id, const std::function<void(ClientStruct&)>& change);
std::vector<std::string> OpenIds();

// Starts opening in the background and returns at once; the page learns the outcome through
// CB_openConnect(1, id) or CB_openConnect(0).
void OpenConnect(const std::string& id);
// Closes the roles and objects of the id and forgets it; nothing when it is not open.
void CloseConnect(const std::string& id);
Status DeleteConnect(const std::string& id);
// Saves a new (empty id) or edited connection from the dialog's JSON; answers its id.
Result<std::string> CreateConnect(const std::string& id, const std::string& form_json);
// "null" for an open id; the settings go to a diagnostic line.
Result<std::string> GetConnectConfig(const std::string& id);

// The id of a new connection: digits 2 to 10 of the MD5 of its name.
std::string MakeConnectId(const std::string& name);

// Abandons the opens in flight: each closes its clients when it ends, and files nothing, writes
// nothing and calls no page function. Opens started afterwards go on as usual.
void AbandonOpens();
// Whether an open task is still running, abandoned or not.
bool OpenTasksRunning();
// Waits for the open tasks still running (in tests).
void WaitForOpenTasks();

}  // namespace modules
}  // namespace zq
