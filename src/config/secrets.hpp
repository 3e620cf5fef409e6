#pragma once
// The passwords of saved connections, kept apart from config.ini, which holds none of them.
//
// Each connection chooses where its passwords are kept:
// - "keyring" (the default): the desktop's keyring, through libsecret. Without a session bus, or
//   with a keyring that is locked and cannot prompt, it fails at once, and the passwords go to
//   the file instead.
// - "ask": nowhere; asked for when the connection is opened, and kept in memory for the session.
// - "file": a file beside config.ini that only its user may read (mode 0600, also after every
//   rewrite), for machines without a keyring.
//
// The keyring may show a prompt that waits for the user: every call that may reach it
// (Lookup, Keep, Forget) belongs on a background thread, never on the page's.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace zq::config {

inline constexpr const char* kStoreKeyring = "keyring";
inline constexpr const char* kStoreAsk = "ask";
inline constexpr const char* kStoreFile = "file";

// A connection's passwords: its SASL login's, its private key's and its schema registry's.
enum class SecretKind { kSaslPassword, kKeyPassword, kRegistryPassword };
// How the keyring, the file and the pages name a kind: "sasl", "key", "registry".
const char* SecretKindName(SecretKind kind);
// The kind of that name; nothing for any other name.
std::optional<SecretKind> SecretKindNamed(std::string_view name);

class Secrets {
 public:
  // `file` is the path of the fallback file; `keyring` false keeps the keyring out (tests).
  explicit Secrets(std::string file, bool keyring = true);

  // The secret from memory first (asked or just kept this session), then from the store.
  // Nothing when none is kept.
  Result<std::optional<std::string>> Lookup(const std::string& store, const std::string& id,
                                            SecretKind kind);
  // Keeps the secret in the store and in memory, and answers the store that holds it: a keyring
  // that fails hands it to the file. "ask" keeps it in memory only.
  Result<std::string> Keep(const std::string& store, const std::string& id, SecretKind kind,
                           const std::string& value);
  // Forgets the connection's secrets everywhere: memory, the keyring and the file.
  Status Forget(const std::string& id);

  // Memory only: an answer to "ask", or a secret whose keeping is still under way.
  void Remember(const std::string& id, SecretKind kind, const std::string& value);
  std::optional<std::string> Remembered(const std::string& id, SecretKind kind) const;
  // Lets go of a secret kept in memory (one the cluster refused); the stores keep theirs.
  void ForgetRemembered(const std::string& id, SecretKind kind);

  const std::string& FilePath() const { return file_; }

  // The connections whose passwords are on their way to their store: noted before the keeping
  // starts and cleared once it has ended well, so that a keeping cut off by the end of the
  // program (or one that failed) is still known at the next start. A file beside the secrets
  // file, one connection per line.
  Status MarkPending(const std::string& id);
  Status ClearPending(const std::string& id);
  // The connections noted and not cleared; the note is gone afterwards.
  std::vector<std::string> TakePending();
  std::string PendingPath() const { return file_ + "-pending"; }

 private:
  Result<std::optional<std::string>> FromFile(const std::string& id, SecretKind kind);
  Status ToFile(const std::string& id, std::optional<SecretKind> kind,
                const std::optional<std::string>& value);
  // The pending note's ids, without or with `id`.
  Status ChangePending(const std::string& id, bool pending);

  std::string file_;
  bool keyring_;
  mutable std::mutex lock_;  // memory and the file
  std::mutex pending_lock_;  // the pending note
  std::map<std::pair<std::string, SecretKind>, std::string> memory_;
};

}  // namespace zq::config
