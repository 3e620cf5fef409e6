/*
 * Keeps passwords of connections in memory, in the keyring through libsecret and in a file of hex
 * lines. Lookup tries memory first and then the store it is given, with the file behind the
 * keyring. Keep remembers the value, stores it and returns the name of the store that took it,
 * while Forget goes through all three places. A separate file lists the ids of pending
 * connections, which TakePending hands over together. lock_ guards the memory and the password
 * file, pending_lock_ the pending list.
 */
#include "config/secrets.hpp"

#include <filesystem>
#include <initializer_list>

#include <libsecret/secret.h>

#include <sstream>
#include <vector>

#include "utils/files.hpp"
#include "utils/texts.hpp"

namespace zq::config {

namespace {

const SecretSchema* Schema() {
  // Entries are found by schema name and attributes, so changing either leaves stored passwords
  // out of reach. The attribute with the null name ends the list.
  static const SecretSchema schema = {
      "org.zelquarin.Password",
      SECRET_SCHEMA_NONE,
      {{"connection", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string Taken(GError* error) {
  // Takes over the error: the message is copied before the error that owns it is freed, so the
  // caller must not use it afterwards.
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
  if (error != nullptr) g_error_free(error);
  return text::Say(text::Id::kKeyringUnavailable, {text});
}

// The file holds one line per secret: the connection's id in hex, the kind and the value in hex,
// so that no byte of either needs quoting.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char from 0x80 up would give a negative index. Byte 0x4a becomes
  // "4a".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The reverse of Hex: "4a" gives 4 * 16 + 10 = 74. An odd length or a character outside 0-9 and
// a-f, capitals included, gives no value, while empty input gives an empty string.
std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The id and the value stay in hex as read, so ToFile can write other entries back without
// decoding them.
struct FileLine {
  std::string id;
  std::string kind;
  std::string hex;
};

std::vector<FileLine> ReadLines(const std::string& content) {
  std::vector<FileLine> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    // "<id> <kind> <value>": the value in hex may be empty, the others may not.
    auto first = line.find(' ');
    // Keeps npos when there is no first space; npos + 1 would wrap to 0 and search from the start.
    auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    // "6162 sasl " has its spaces at 4 and 9 and passes with an empty value. Lines lacking an id,
    // a kind or the second space are skipped.
    if (first == 0 || second == std::string::npos || second == first + 1) continue;
    lines.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                     line.substr(second + 1)});
  }
  return lines;
}

}  // namespace

// These names are written to the keyring and the file, so changing one loses the secrets stored
// under it. A new kind needs a case here and a place in the list of SecretKindNamed.
const char* SecretKindName(SecretKind kind) {
  switch (kind) {
    case SecretKind::kSaslPassword:
      return "sasl";
    case SecretKind::kKeyPassword:
      return "key";
    case SecretKind::kRegistryPassword:
      return "registry";
  }
  return "";
}

std::optional<SecretKind> SecretKindNamed(std::string_view name) {
  for (SecretKind kind :
       {SecretKind::kSaslPassword, SecretKind::kKeyPassword, SecretKind::kRegistryPassword}) {
    if (name == SecretKindName(kind)) return kind;
  }
  return std::nullopt;
}

Secrets::Secrets(std::string file, bool keyring) : file_(std::move(file)), keyring_(keyring) {}

void Secrets::Remember(const std::string& id, SecretKind kind, const std::string& value) {
  std::lock_guard guard(lock_);
  memory_[{id, kind}] = value;
}

std::optional<std::string> Secrets::Remembered(const std::string& id, SecretKind kind) const {
  std::lock_guard guard(lock_);
  auto found = memory_.find({id, kind});
  if (found == memory_.end()) return std::nullopt;
  return found->second;
}

void Secrets::ForgetRemembered(const std::string& id, SecretKind kind) {
  std::lock_guard guard(lock_);
  memory_.erase({id, kind});
}

Result<std::optional<std::string>> Secrets::Lookup(const std::string& store, const std::string& id,
                                                   SecretKind kind) {
  // Memory wins over the stores. What the keyring or the file returns further down is not
  // remembered, so the next call asks them again.
  if (auto remembered = Remembered(id, kind)) return remembered;
  // With this store nothing is saved, so an empty result means the password is not known in this
  // run.
  if (store == kStoreAsk) return std::optional<std::string>();
  if (store == kStoreFile || !keyring_) return FromFile(id, kind);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "connection", id.c_str(),
                                             "kind", SecretKindName(kind), nullptr);
  if (error != nullptr) {
    // A keyring that cannot be reached now may have handed the secret to the file before.
    auto from_file = FromFile(id, kind);
    if (from_file && *from_file) return from_file;
    return Fail(Taken(error));
  }
  // A missing entry is not an error. Keep may have put the secret in the file when the keyring
  // refused it.
  if (found == nullptr) return FromFile(id, kind);
  // Copied first, because the text belongs to libsecret and has to go back through
  // secret_password_free.
  std::string value = found;
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

// The returned store can differ from the requested one: a keyring that refuses the value leads to
// the file and its name. A later Lookup should be given the returned name.
Result<std::string> Secrets::Keep(const std::string& store, const std::string& id,
                                  SecretKind kind, const std::string& value) {
  // The keyring takes a C string, which would end at the first NUL and store a shortened password.
  // Checked before anything is remembered.
  if (value.find('\0') != std::string::npos) return Fail(text::Say(text::Id::kPasswordHasNul));
  // Done before storing, so Lookup still finds the value in this run if the file cannot be
  // written.
  Remember(id, kind, value);
  if (store == kStoreAsk) return std::string(kStoreAsk);
  if (store != kStoreFile && keyring_) {
    GError* error = nullptr;
    std::string label = "Zelquarin " + id + " " + SecretKindName(kind);
    if (secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.c_str(), nullptr, &error, "connection", id.c_str(),
                                   "kind", SecretKindName(kind), nullptr) &&
        error == nullptr) {
      return std::string(kStoreKeyring);
    }
    if (error != nullptr) g_error_free(error);
  }
  if (auto written = ToFile(id, kind, value); !written) return Fail(written.error());
  return std::string(kStoreFile);
}

Status Secrets::Forget(const std::string& id) {
  {
    // The guard ends with this block because ToFile below takes lock_ itself. The keyring call
    // also runs without it, so a slow keyring does not hold up Remembered().
    std::lock_guard guard(lock_);
    std::erase_if(memory_, [&](const auto& entry) { return entry.first.first == id; });
  }
  if (keyring_) {
    GError* error = nullptr;
    // Without a "kind" attribute this matches the connection's secrets of all kinds.
    secret_password_clear_sync(Schema(), nullptr, &error, "connection", id.c_str(), nullptr);
    // No keyring: nothing of this connection can be in it.
    if (error != nullptr) g_error_free(error);
  }
  return ToFile(id, std::nullopt, std::nullopt);
}

namespace {

Status RemovePath(const std::string& path) {
  std::error_code error;
  // A path that does not exist sets no error, so removing it twice succeeds.
  std::filesystem::remove(path, error);
  if (error) return Fail(path + ": " + error.message());
  return {};
}

}  // namespace

Status Secrets::MarkPending(const std::string& id) { return ChangePending(id, true); }
Status Secrets::ClearPending(const std::string& id) { return ChangePending(id, false); }

Status Secrets::ChangePending(const std::string& id, bool pending) {
  std::lock_guard guard(pending_lock_);
  const std::string path = PendingPath();
  std::string out;
  bool present = false;
  if (FileExists(path)) {
    auto old = ReadWholeFile(path, 1 << 20);
    // Leaves before anything is written; going on with an empty list would lose the other pending
    // ids.
    if (!old) return Fail(old.error());
    std::string_view rest = *old;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty()) continue;
      // Compared in hex, the form in the file. Clearing drops the line, while marking keeps it and
      // sets present, so marking an id twice leaves one line.
      if (line == Hex(id)) {
        present = true;
        if (!pending) continue;
      }
      out.append(line).push_back('\n');
    }
  } else if (!pending) {
    return {};
  }
  if (pending && !present) out += Hex(id) + "\n";
  // When the last id is cleared the file is removed instead of being left empty.
  if (out.empty()) return RemovePath(path);
  return ReplaceFileAtomically(path, out, 0600);
}

std::vector<std::string> Secrets::TakePending() {
  std::lock_guard guard(pending_lock_);
  const std::string path = PendingPath();
  std::vector<std::string> ids;
  if (!FileExists(path)) return ids;
  if (auto content = ReadWholeFile(path, 1 << 20)) {
    std::string_view rest = *content;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Lines that are not valid hex are passed over.
      if (auto id = FromHex(line)) ids.push_back(std::move(*id));
    }
  }
  (void)RemovePath(path);
  return ids;
}

// A failure means the file could not be read; a missing file or entry is a success holding an
// empty optional.
Result<std::optional<std::string>> Secrets::FromFile(const std::string& id, SecretKind kind) {
  std::lock_guard guard(lock_);
  if (!FileExists(file_)) return std::optional<std::string>();
  auto content = ReadWholeFile(file_, 16 << 20);
  if (!content) return Fail(content.error());
  for (const auto& line : ReadLines(*content)) {
    if (line.id == Hex(id) && line.kind == SecretKindName(kind)) {
      // A matching line whose value does not decode is passed over, and the search goes on to
      // later lines.
      if (auto value = FromHex(line.hex)) return std::optional<std::string>(std::move(*value));
    }
  }
  return std::optional<std::string>();
}

// Replaces the secret of that kind (all of the connection's when no kind is given) by the value,
// or removes it when there is none.
Status Secrets::ToFile(const std::string& id, std::optional<SecretKind> kind,
                       const std::optional<std::string>& value) {
  // Held from the read to the replacement, so two threads using this object cannot overwrite each
  // other's change.
  std::lock_guard guard(lock_);
  std::string content;
  if (FileExists(file_)) {
    auto old = ReadWholeFile(file_, 16 << 20);
    // The file is rewritten whole, so going on without its old content would drop the other
    // connections' secrets.
    if (!old) return Fail(old.error());
    content = std::move(*old);
  } else if (!value) {
    // With no file there is nothing to remove, and none is created.
    return {};
  }
  std::string out;
  for (const auto& line : ReadLines(content)) {
    if (line.id == Hex(id) && (!kind || line.kind == SecretKindName(*kind))) continue;
    out += line.id + " " + line.kind + " " + line.hex + "\n";
  }
  // A value needs a kind, which is dereferenced here: Keep passes both and Forget neither. The new
  // line goes to the end, after the old one was left out above.
  if (value) out += Hex(id) + " " + SecretKindName(*kind) + " " + Hex(*value) + "\n";
  // Mode 0600 lets the owner alone read and write the file, as hex hides nothing.
  return ReplaceFileAtomically(file_, out, 0600);
}

}  // namespace zq::config
