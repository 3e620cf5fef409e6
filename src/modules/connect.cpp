#include "modules/connect.hpp"

#include "modules/connect_form.hpp"
#include "modules/schema_decode.hpp"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "utils/convert.hpp"
#include "utils/log.hpp"
#include "utils/md5.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

namespace {

using config::SecretKind;

std::string Member(const std::map<std::string, std::string>& form, const std::string& name) {
  auto found = form.find(name);
  return found == form.end() ? std::string() : found->second;
}

// The security part of the dialog's form. A password member left out means "unchanged".
struct SecurityForm {
  SecurityStruct saved;
  std::optional<std::string> password;
  std::optional<std::string> key_password;
  // The schema registry's settings (an empty URL: none) and its password, on the same terms.
  RegistryStruct registry;
  std::optional<std::string> registry_password;
};

Result<SecurityForm> ReadSecurityForm(const std::map<std::string, std::string>& form) {
  auto one_of = [](const std::string& value, std::initializer_list<std::string_view> allowed) {
    return value.empty() || std::ranges::find(allowed, value) != allowed.end();
  };
  SecurityForm out;
  out.saved.Protocol = Member(form, "protocol");
  out.saved.Mechanism = Member(form, "mechanism");
  out.saved.User = Member(form, "user");
  out.saved.CaFile = Member(form, "caFile");
  out.saved.CertFile = Member(form, "certFile");
  out.saved.KeyFile = Member(form, "keyFile");
  out.saved.VerifyHost = Member(form, "verifyHost") != "0";
  out.saved.SecretStore = Member(form, "secretStore");
  for (const config::SignInField& field : config::kSignInFields) {
    out.saved.*field.text = Member(form, field.form);
  }
  if (!one_of(out.saved.Protocol, {"PLAINTEXT", "SSL", "SASL_PLAINTEXT", "SASL_SSL"})) {
    return Fail(text::Say(text::Id::kUnsupportedProtocol, {out.saved.Protocol}));
  }
  if (!one_of(out.saved.Mechanism, {"PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512", "GSSAPI", "OAUTHBEARER"})) {
    return Fail(text::Say(text::Id::kUnsupportedMechanism, {out.saved.Mechanism}));
  }
  // Only the settings of the mechanism chosen are kept.
  if (out.saved.Mechanism != "GSSAPI") out.saved.KerberosService = out.saved.KerberosKeytab = "";
  if (out.saved.Mechanism != "OAUTHBEARER") {
    out.saved.TokenUrl = out.saved.TokenScope = out.saved.TokenExtensions = "";
  }
  if (!one_of(out.saved.SecretStore, {config::kStoreKeyring, config::kStoreAsk, config::kStoreFile})) {
    return Fail(text::Say(text::Id::kUnsupportedSecretStore, {out.saved.SecretStore}));
  }
  if (form.contains("password")) out.password = Member(form, "password");
  if (form.contains("keyPassword")) out.key_password = Member(form, "keyPassword");
  for (const config::RegistryField& field : config::kRegistryFields) {
    config::SetRegistryText(out.registry, field, Member(form, field.form));
  }
  const std::string& url = out.registry.Url;
  if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://")) {
    return Fail(text::Say(text::Id::kRegistryUrlInvalid, {url}));
  }
  if (!url.empty() && form.contains("registryPassword")) {
    out.registry_password = Member(form, "registryPassword");
  }
  return out;
}

// The registry's password is asked for only when there is a user to sign in as.
bool RegistryLogin(const RegistryStruct& registry) {
  return !registry.Url.empty() && !registry.User.empty();
}

RegistrySettings ToSettings(const RegistryStruct& registry, std::string password) {
  return RegistrySettings{registry.Url, registry.User, std::move(password), registry.CaFile,
                          registry.VerifyHost};
}

kafka::Security WithoutSecrets(const SecurityStruct& saved) {
  return kafka::Security{saved.Protocol,
                         saved.Mechanism,
                         saved.User,
                         "",
                         saved.CaFile,
                         saved.CertFile,
                         saved.KeyFile,
                         "",
                         saved.VerifyHost,
                         {saved.KerberosService, saved.KerberosKeytab},
                         {saved.TokenUrl, saved.TokenScope, saved.TokenExtensions}};
}

std::string StoreOf(const SecurityStruct& saved) {
  return saved.SecretStore.empty() ? config::kStoreKeyring : saved.SecretStore;
}

// A try of the dialog's settings as read before anything runs: a refused form fails at once.
struct TrialForm {
  std::vector<std::string> addr;
  KafkaVersion version;
  SecurityForm security;
};

Result<TrialForm> ReadTrialForm(const std::string& form_json) {
  std::map<std::string, std::string> form = ReadConnectForm(form_json);
  auto security = ReadSecurityForm(form);
  if (!security) return Fail(security.error());
  std::string version = Member(form, "version");
  std::replace(version.begin(), version.end(), '.', '_');
  return TrialForm{Split(Member(form, "addr"), ','), GetKafkaVersion(version), std::move(*security)};
}

// The settings a try uses. A password left out of the form is the saved connection `id`'s, when
// there is one. On a background thread: the keyring may wait for the user.
Result<doctor::Trial> FillTrial(config::Secrets& secrets, const std::string& id,
                                const TrialForm& form) {
  doctor::Trial trial{form.addr, form.version, WithoutSecrets(form.security.saved), {}};
  const std::string store = StoreOf(form.security.saved);
  auto fill = [&](const std::optional<std::string>& given, SecretKind kind,
                  std::string& into) -> Status {
    if (given) {
      into = *given;
      return {};
    }
    if (id.empty()) return {};
    auto saved = secrets.Lookup(store, id, kind);
    if (!saved) return Fail(saved.error());
    if (*saved) into = **saved;
    return {};
  };
  const RegistryStruct& registry = form.security.registry;
  std::string registry_password;
  Status filled = fill(form.security.password, SecretKind::kSaslPassword, trial.security.password);
  if (filled) {
    filled = fill(form.security.key_password, SecretKind::kKeyPassword, trial.security.key_password);
  }
  if (filled && RegistryLogin(registry)) {
    filled = fill(form.security.registry_password, SecretKind::kRegistryPassword, registry_password);
  }
  if (!filled) return Fail(filled.error());
  trial.registry = ToSettings(registry, std::move(registry_password));
  return trial;
}

}  // namespace

Connections::Connections(config::Config& config, config::Secrets& secrets, OpenSink& sink)
    : config_(config), secrets_(secrets), sink_(sink) {}

// At the end of the program a task still in flight is abandoned, not waited for (see
// OpenTasksRunning).
void Connections::StartTask(std::function<void()> task) { tasks_.Start(std::move(task)); }

Result<kafka::Security> Connections::ResolveSecurity(const std::string& id,
                                                     const SecurityStruct& saved) const {
  kafka::Security security = WithoutSecrets(saved);
  const std::string store = StoreOf(saved);
  // Kerberos signs in with a keytab or a ticket, never a password.
  if (kafka::UsesSasl(security) && security.mechanism != "GSSAPI") {
    auto password = secrets_.Lookup(store, id, SecretKind::kSaslPassword);
    if (!password) return Fail(password.error());
    if (!*password) {
      return Fail(text::Say(store == config::kStoreAsk ? text::Id::kPasswordNeeded
                                                           : text::Id::kPasswordNotFound));
    }
    security.password = std::move(**password);
  }
  if (kafka::UsesTls(security) && !security.key_file.empty()) {
    // A key without a password needs none: nothing found, or a keyring out of reach, is no
    // error here; an encrypted key then fails to load, which says what to check.
    auto key_password = secrets_.Lookup(store, id, SecretKind::kKeyPassword);
    if (key_password && *key_password) security.key_password = std::move(**key_password);
  }
  return security;
}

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
    sink_.OpenFailed("");
    return;
  }
  auto security = ResolveSecurity(id, saved->Security);
  if (!security) {
    if (Abandoned(generation)) return;
    PrintDiagnostic("cluster连接错误:", security.error());
    sink_.OpenFailed(security.error());
    return;
  }
  std::optional<kafka::SecurityFailure> refused;
  auto client = kafka::Client::Open(saved->Addr, saved->Version, kafka::Component::kGroupClient,
                                    *security, &refused);
  if (Abandoned(generation)) return;
  if (!client) {
    PrintDiagnostic("cluster连接错误:", client.error());
    // A password asked for this session that turned out wrong is forgotten, so that the next
    // open asks again instead of failing the same way.
    if (refused && StoreOf(saved->Security) == config::kStoreAsk) {
      switch (refused->refused) {
        case kafka::RefusedSecret::kPassword:
          secrets_.ForgetRemembered(id, SecretKind::kSaslPassword);
          break;
        case kafka::RefusedSecret::kKeyPassword:
          secrets_.ForgetRemembered(id, SecretKind::kKeyPassword);
          break;
        case kafka::RefusedSecret::kNone:
          break;
      }
    }
    // A refused login or certificate is told; other failures keep the page's own words.
    sink_.OpenFailed(refused ? client.error() : "");
    return;
  }
  ClientStruct record;
  record.Client = *client;
  record.Security = *security;
  record.ReadOnly = saved->ReadOnly;
  if (!saved->Registry.Url.empty()) {
    std::string password;
    if (RegistryLogin(saved->Registry)) {
      // Without its password the registry is still asked: it may let readers in, and what it
      // refuses is told where a schema is needed.
      auto found = secrets_.Lookup(StoreOf(saved->Security), id, SecretKind::kRegistryPassword);
      if (found && *found) {
        password = std::move(**found);
      } else {
        PrintDiagnostic("schema registry:",
                        found ? text::Say(text::Id::kPasswordNotFound) : found.error());
        sink_.Warning(text::Say(text::Id::kRegistryPasswordMissing));
      }
    }
    record.Registry =
        std::make_shared<SchemaRegistry>(ToSettings(saved->Registry, std::move(password)));
    record.Decoder = std::make_shared<const SchemaDecoder>(record.Registry);
  }
  auto admin = kafka::Client::OpenAdmin(saved->Addr, saved->Version, *security);
  if (Abandoned(generation)) return;
  if (admin) {
    record.Admin = *admin;
  } else {
    PrintDiagnostic("admin:", admin.error());
    sink_.Warning(text::Say(text::Id::kAdminFailed));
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
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(registry_lock_);
    generation = open_generation_;
  }
  StartTask([this, id, generation] { OpenTask(id, generation); });
}

void Connections::AbandonOpens() {
  {
    std::lock_guard guard(registry_lock_);
    ++open_generation_;
  }
  // The doctor's run too: it stops at its next step and tells the page nothing more.
  std::lock_guard guard(doctor_lock_);
  ++doctor_run_;
}

bool Connections::OpenTasksRunning() const {
  return tasks_.Running() > 0 || keeping_.Running() > 0;
}

void Connections::WaitForOpenTasks() const {
  tasks_.Wait();
  keeping_.Wait();
}

bool Connections::WaitForKeeping(std::chrono::milliseconds timeout) const {
  return keeping_.WaitFor(timeout);
}

std::string Connections::UnsavedPasswordsNotice() {
  std::string names;
  for (const auto& id : secrets_.TakePending()) {
    auto saved = config_.FindSavedConnect(id);
    if (!saved) continue;
    names += (names.empty() ? "" : text::Say(text::Id::kListSeparator)) + saved->Name;
  }
  if (names.empty()) return {};
  return text::Say(text::Id::kUnsavedPasswords, {names});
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
  if (auto removed = config_.RemoveConnect(id); !removed) return removed;
  (void)secrets_.ClearPending(id);
  keeping_.Start([this, id] {
    if (auto forgotten = secrets_.Forget(id); !forgotten) {
      sink_.Warning(text::Say(text::Id::kPasswordNotCleared, {forgotten.error()}));
    }
  });
  return {};
}

Status RequireWritable(const ClientStruct& record) {
  if (record.ReadOnly) return Fail(text::Say(text::Id::kReadOnlyRefused));
  return {};
}

Result<std::shared_ptr<kafka::Client>> WritableAdmin(const Connections& connections,
                                                     const std::string& id) {
  auto record = connections.FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  if (auto writable = RequireWritable(*record); !writable) return Fail(writable.error());
  return record->Admin ? record->Admin : record->Client;
}

std::string MakeConnectId(const std::string& name) { return Md5(name).substr(1, 9); }

Result<std::string> Connections::CreateConnect(const std::string& id,
                                               const std::string& form_json) {
  std::map<std::string, std::string> form = ReadConnectForm(form_json);
  auto security = ReadSecurityForm(form);
  if (!security) return Fail(security.error());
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
  if (auto saved = config_.SaveConnect(
          own_id, {form["name"], form["addr"], version, form["label"], form["readOnly"] == "1"},
          security->saved, security->registry);
      !saved) {
    return Fail(saved.error());
  }
  // The switch holds from the moment it is saved: every write asks the open record, so an open
  // connection turns read-only (or writable) without being opened again.
  const bool read_only = form["readOnly"] == "1";
  UpdateClient(own_id, [&](ClientStruct& record) { record.ReadOnly = read_only; });
  // The passwords count at once, from memory, while the keyring (which may wait for the user)
  // takes them in the background.
  std::vector<std::pair<SecretKind, std::string>> kept;
  if (security->password) kept.emplace_back(SecretKind::kSaslPassword, *security->password);
  if (security->key_password) kept.emplace_back(SecretKind::kKeyPassword, *security->key_password);
  if (security->registry_password) {
    kept.emplace_back(SecretKind::kRegistryPassword, *security->registry_password);
  }
  for (const auto& [kind, value] : kept) secrets_.Remember(own_id, kind, value);
  const std::string store = StoreOf(security->saved);
  if (!kept.empty() && store != config::kStoreAsk) {
    // Noted until kept: a keeping that the end of the program cuts off is told at the next start.
    if (auto noted = secrets_.MarkPending(own_id); !noted) {
      PrintDiagnostic("密码保存记录未能写入:", noted.error());
    }
    keeping_.Start([this, own_id, store, kept] {
      bool in_file = false;
      for (const auto& [kind, value] : kept) {
        auto where = secrets_.Keep(store, own_id, kind, value);
        if (!where) {
          sink_.Warning(text::Say(text::Id::kPasswordNotSaved, {where.error()}));
          return;
        }
        in_file = in_file || (*where == config::kStoreFile && store != config::kStoreFile);
      }
      (void)secrets_.ClearPending(own_id);
      if (in_file) {
        sink_.Warning(text::Say(text::Id::kPasswordInFile, {secrets_.FilePath()}));
      }
    });
  }
  return own_id;
}

Status Connections::TestConnect(const std::string& id, const std::string& form_json,
                                const std::string& request) {
  auto form = ReadTrialForm(form_json);
  if (!form) return Fail(form.error());
  StartTask([this, id, request, form = std::move(*form)] {
    auto trial = FillTrial(secrets_, id, form);
    if (!trial) {
      sink_.Tested(false, trial.error(), request);
      return;
    }
    auto client = kafka::Client::Open(trial->addr, trial->version, kafka::Component::kGroupClient,
                                      trial->security);
    // The registry is tried too, whatever the cluster said, so that one test names every part
    // that failed.
    const bool has_registry = !trial->registry.url.empty();
    Status registry_checked;
    if (has_registry) {
      registry_checked = SchemaRegistry(trial->registry).Check();
      if (!registry_checked) PrintDiagnostic("测试Schema Registry失败:", registry_checked.error());
    }
    if (!client) PrintDiagnostic("测试连接失败:", client.error());
    sink_.Tested(client && registry_checked,
                 doctor::TestedText(client, registry_checked, has_registry), request);
  });
  return {};
}

Result<doctor::Trial> Connections::SavedTrial(const std::string& id) const {
  auto saved = config_.FindSavedConnect(id);
  if (!saved) return Fail(text::Say(text::Id::kDoctorNoSavedConnection, {id}));
  auto security = ResolveSecurity(id, saved->Security);
  if (!security) return Fail(security.error());
  std::string password;
  if (RegistryLogin(saved->Registry)) {
    // Without its password the registry is still asked, as an open asks it.
    auto found = secrets_.Lookup(StoreOf(saved->Security), id, SecretKind::kRegistryPassword);
    if (found && *found) password = std::move(**found);
  }
  return doctor::Trial{saved->Addr, saved->Version, std::move(*security),
                       ToSettings(saved->Registry, std::move(password))};
}

Status Connections::DiagnoseConnect(const std::string& request, const std::string& id,
                                    const std::optional<std::string>& form_json) {
  std::optional<TrialForm> form;
  if (form_json) {
    auto read = ReadTrialForm(*form_json);
    if (!read) return Fail(read.error());
    form = std::move(*read);
  } else if (!config_.FindSavedConnect(id)) {
    return Fail(text::Say(text::Id::kDoctorNoSavedConnection, {id}));
  }
  std::uint64_t run = 0;
  {
    std::lock_guard guard(doctor_lock_);
    run = ++doctor_run_;
  }
  StartTask([this, request, id, form = std::move(form), run] {
    // Each report goes out only while this run is the newest.
    auto tell = [&](const std::function<void()>& report) {
      std::lock_guard guard(doctor_lock_);
      if (run != doctor_run_) return false;
      report();
      return true;
    };
    auto trial = form ? FillTrial(secrets_, id, *form) : SavedTrial(id);
    if (!trial) {
      // The passwords could not be had: the sign-in is what cannot be tried.
      doctor::Outcome refused{false, trial.error(), "login", trial.error(), false};
      tell([&] { sink_.DoctorEnded(request, refused); });
      return;
    }
    doctor::Outcome outcome = doctor::Run(*trial, [&](const doctor::Step& step) {
      return tell([&] { sink_.DoctorStep(request, step); });
    });
    if (outcome.abandoned) return;
    if (!outcome.ok) PrintDiagnostic("连接诊断:", outcome.failed + ": " + outcome.cause);
    tell([&] { sink_.DoctorEnded(request, outcome); });
  });
  return {};
}

std::vector<std::string> Connections::MissingSecrets(const std::string& id) const {
  std::vector<std::string> missing;
  auto saved = config_.FindSavedConnect(id);
  if (!saved || StoreOf(saved->Security) != config::kStoreAsk) return missing;
  kafka::Security security = WithoutSecrets(saved->Security);
  // Kerberos signs in with a keytab or a ticket, never a password.
  if (kafka::UsesSasl(security) && security.mechanism != "GSSAPI" &&
      !secrets_.Remembered(id, SecretKind::kSaslPassword)) {
    missing.push_back(config::SecretKindName(SecretKind::kSaslPassword));
  }
  if (kafka::UsesTls(security) && !security.key_file.empty() &&
      !secrets_.Remembered(id, SecretKind::kKeyPassword)) {
    missing.push_back(config::SecretKindName(SecretKind::kKeyPassword));
  }
  if (RegistryLogin(saved->Registry) && !secrets_.Remembered(id, SecretKind::kRegistryPassword)) {
    missing.push_back(config::SecretKindName(SecretKind::kRegistryPassword));
  }
  return missing;
}

Status Connections::SetSessionSecret(const std::string& id, const std::string& kind,
                                     const std::string& value) {
  auto named = config::SecretKindNamed(kind);
  if (!named) return Fail(text::Say(text::Id::kUnknownSecretKind, {kind}));
  secrets_.Remember(id, *named, value);
  return {};
}

Result<std::string> Connections::GetConnectConfig(const std::string& id) const {
  auto record = FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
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
