#pragma once
// Open connections: the registry of live Kafka objects by connection id, opening and closing,
// and saving connections as the pages see them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/secrets.hpp"
#include "modules/decode.hpp"
#include "modules/doctor_run.hpp"
#include "modules/kafka.hpp"
#include "modules/schema_registry.hpp"
#include "utils/result.hpp"
#include "utils/tasks.hpp"
#include "utils/texts.hpp"

namespace zq {

// Every operation given an id that is not open fails with text::Id::kNotConnected; every write
// to the cluster refused on a read-only connection with kReadOnlyRefused.

// The live objects of one open connection. Tasks that use an object hold their own reference,
// so nothing is freed under them when the record lets go.
struct ClientStruct {
  std::shared_ptr<kafka::Client> Client;
  std::shared_ptr<kafka::Client> Admin;  // empty when the admin failed to open
  std::shared_ptr<kafka::Consumer> Consumer;
  std::shared_ptr<kafka::Consumer> Viewer;
  std::shared_ptr<kafka::Producer> Producer;
  // How every Kafka object of the connection reaches the cluster, passwords included, as they
  // were when it was opened.
  kafka::Security Security;
  // The connection is saved read-only (when it was opened, or edited since): every tool refuses
  // to write to the cluster through it (RequireWritable), and the runs of the readers started
  // while it is set move none of a group's offsets.
  bool ReadOnly = false;
  // The connection's schema registry, its password looked up when the connection opened; empty
  // when the connection has none.
  std::shared_ptr<modules::SchemaRegistry> Registry;
  // What the readers of the connection show of the messages' bytes: the registry's decoding
  // when the connection has a schema registry, else the bytes as they came.
  std::shared_ptr<const modules::Decoder> Decoder = modules::AsText();
};

namespace modules {

// Fails with text::Id::kReadOnlyRefused for a read-only connection's record. Every function that writes to
// the cluster asks this itself, whatever the page shows.
Status RequireWritable(const ClientStruct& record);

// Where an open in the background reports its outcome. Called from the open's own thread.
class OpenSink {
 public:
  virtual ~OpenSink() = default;
  virtual void Opened(const std::string& id) = 0;
  // `cause` names what failed when it is known (a refused login, a certificate); else empty.
  virtual void OpenFailed(const std::string& cause) = 0;
  // The work goes on, but the user should know of a part that failed.
  virtual void Warning(const std::string& text) = 0;
  // The outcome of trying a connection's settings without saving them; `request` is the page's
  // name for that try (empty when it gave none).
  virtual void Tested(bool ok, const std::string& text, const std::string& request) = 0;
  // The connection doctor's run named `request`: each step as it ends, then how it ended.
  virtual void DoctorStep(const std::string& request, const doctor::Step& step) = 0;
  virtual void DoctorEnded(const std::string& request, const doctor::Outcome& outcome) = 0;
};

// A tool that keeps something of a connection (the viewer's values) and lets go of it when the
// connection closes.
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  // Called on the closing thread, after the connection's objects are closed.
  virtual void ConnectionClosed(const std::string& id) = 0;
};

// The id of a new connection: digits 2 to 10 of the MD5 of its name.
std::string MakeConnectId(const std::string& name);

class Connections {
 public:
  Connections(config::Config& config, config::Secrets& secrets, OpenSink& sink);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  config::Config& Config() { return config_; }
  // Told of every close; it must outlive this registry.
  void AddListener(ConnectionListener& listener);

  // A copy of the id's record (the references, not the objects); nothing when the id is not
  // open.
  std::optional<ClientStruct> FindClient(const std::string& id) const;
  // Changes the id's record under the registry lock; false when the id is not open.
  bool UpdateClient(const std::string& id, const std::function<void(ClientStruct&)>& change);
  std::vector<std::string> OpenIds() const;

  // Starts opening in the background and returns at once; the sink hears of the outcome.
  void OpenConnect(const std::string& id);
  // Closes the roles and objects of the id and forgets it; nothing when it is not open.
  void CloseConnect(const std::string& id);
  Status DeleteConnect(const std::string& id);
  // Saves a new (empty id) or edited connection from the dialog's JSON (readOnly "1": a
  // read-only connection; left out or anything else: a writable one); answers its id. The
  // passwords the form holds are kept in the background where the connection keeps them; a
  // password the form leaves out stays as it was. A schema registry comes with registryUrl
  // (http:// or https://; left out or empty: none), registryUser, registryPassword,
  // registryCaFile and registryVerifyHost ("0": off).
  Result<std::string> CreateConnect(const std::string& id, const std::string& form_json);
  // Tries the dialog's settings in the background without saving anything; the sink hears how
  // it went, with `request` (the page's name for this try, so that it can tell a late answer
  // from the one it waits for). A password the form leaves out is the saved connection `id`'s,
  // when there is one. With a registry URL the registry is tried too, and a failure of its own
  // is told as the registry's.
  Status TestConnect(const std::string& id, const std::string& form_json,
                     const std::string& request = {});
  // Runs the connection doctor's steps (modules/doctor_run.hpp) in the background on the dialog's
  // form, read as TestConnect reads it (a password left out is the saved connection `id`'s), or,
  // without a form, on the saved connection `id` with its saved or this session's passwords. The
  // sink hears of each step and of the end, with `request`. A newer run abandons the one before:
  // once this returns, nothing more of that one reaches the sink. A form refused at once fails.
  Status DiagnoseConnect(const std::string& request, const std::string& id,
                         const std::optional<std::string>& form_json);
  // The passwords to ask for before the connection opens: its store is "ask" and none was
  // given this session. Of "sasl", "key" and "registry" (a registry with a user), in that
  // order, those missing.
  std::vector<std::string> MissingSecrets(const std::string& id) const;
  // Keeps an asked password ("sasl", "key" or "registry") in memory for this session.
  Status SetSessionSecret(const std::string& id, const std::string& kind, const std::string& value);
  // "null" for an open id; the settings go to a diagnostic line.
  Result<std::string> GetConnectConfig(const std::string& id) const;

  // Closes the role consumer a record holds in `field` (its viewer or its test consumer); on
  // failure the record keeps it. The texts are the diagnostic lines of failure and success.
  Status CloseRoleConsumer(const std::string& id,
                           std::shared_ptr<kafka::Consumer> ClientStruct::*field,
                           const char* failed_text, const char* closed_text);

  // Abandons the opens in flight: each closes its clients when it ends, and files nothing,
  // writes nothing and tells the sink nothing; so does the doctor's run. Opens started
  // afterwards go on as usual.
  void AbandonOpens();
  // Whether a background task of the registry (an open, a test, the keeping or forgetting of a
  // password) is still running, abandoned or not.
  bool OpenTasksRunning() const;
  // Waits for them.
  void WaitForOpenTasks() const;
  // Waits at most `timeout` for the passwords on their way to their store (the keyring may be
  // slow); answers whether they all got there or failed for good. One still on its way stays
  // noted, and the next start names its connection (UnsavedPasswordsNotice).
  bool WaitForKeeping(std::chrono::milliseconds timeout) const;
  // Names the connections whose passwords a previous run did not finish keeping, for the user
  // to type again; empty when there are none. The note is forgotten afterwards.
  std::string UnsavedPasswordsNotice();

 private:
  void StartTask(std::function<void()> task);
  void OpenTask(const std::string& id, std::uint64_t generation);
  bool Abandoned(std::uint64_t generation) const;
  // The saved connection's settings with its passwords, for the doctor. On the background
  // thread only, as ResolveSecurity.
  Result<modules::doctor::Trial> SavedTrial(const std::string& id) const;
  // The saved security with its passwords, from where the connection keeps them. On the
  // background thread only: the keyring may wait for the user.
  Result<kafka::Security> ResolveSecurity(const std::string& id,
                                          const SecurityStruct& saved) const;

  config::Config& config_;
  config::Secrets& secrets_;
  OpenSink& sink_;
  std::vector<ConnectionListener*> listeners_;

  // The registry lock guards ClientList, the fields of its records and the open generation; it
  // is never held across a Kafka call or a call into the page.
  mutable std::mutex registry_lock_;
  std::map<std::string, ClientStruct> ClientList;
  // Each open belongs to the generation it started in; abandoning the opens in flight starts a
  // new one.
  std::uint64_t open_generation_ = 0;

  // The opens and tests in flight, and apart from them the keeping and forgetting of passwords,
  // which the end of the program waits for; mutable so that waiting for them is const.
  mutable TaskGroup tasks_;
  // The doctor's newest run; a run reports only while it is the newest, under this lock, so that
  // no report of an abandoned run follows the start of the next.
  std::mutex doctor_lock_;
  std::uint64_t doctor_run_ = 0;
  mutable TaskGroup keeping_;
};

// The admin client (the plain client where the admin did not open) of an open connection that may
// write to the cluster: refused, before anything is asked of the cluster, for a connection that
// is not open or is read-only. Every tool that writes to topics or groups starts with it.
Result<std::shared_ptr<kafka::Client>> WritableAdmin(const Connections& connections,
                                                     const std::string& id);

}  // namespace modules
}  // namespace zq
