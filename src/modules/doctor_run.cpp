/*
 * Go walks the bootstrap addresses one after another, then signs in and tries the brokers'
 * addresses, and hands each finished step to Tell, which passes it to the caller's report and
 * keeps the first failure. Blocking work is bounded by time limits; the address steps also draw on
 * one shared budget. The registry check and the broker tries run on other threads, but their steps
 * come back through futures, so reporting stays on the calling thread. KerberosCheck and
 * TokenCheck return a Checked that can end the run before the sign-in. When a report answers
 * false, Go closes the socket it holds and returns an abandoned outcome.
 */
#include "modules/doctor_run.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/convert.hpp"
#include "utils/texts.hpp"

// Handed to the spawned programs, so kinit and klist see the same Kerberos settings, such as
// KRB5_CONFIG, as this process.
extern char** environ;

namespace zq::modules::doctor {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using text::Id;
using text::Say;

// The steps before the sign-in share this much time, whatever the number of addresses.
constexpr auto kAddressBudget = 5s;
// This and the next two are upper limits: Go cuts them down to what is left of kAddressBudget.
constexpr auto kResolveLimit = 2500ms;
constexpr auto kConnectLimit = 2500ms;
constexpr auto kHandshakeLimit = 3000ms;
constexpr auto kProgramLimit = 3000ms;  // kinit, klist
// A long, because libcurl reads its numeric options as long through variable arguments.
constexpr long kTokenLimitMs = 3000;
// Applies to the resolving and to each connection separately, so one broker can take up to 1500 +
// 2 * 1500 = 4500 ms.
constexpr auto kAdvertisedLimit = 1500ms;
constexpr std::size_t kAdvertisedAtOnce = 16;
// At most this many of a name's addresses are tried.
constexpr std::size_t kAddressesTried = 2;

std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Text of nothing but blanks gives an empty string; past that check the last search must find
// something. For " a b\n" first is 1 and the last is 3, so 3 - 1 + 1 = 3 characters remain: "a b".
std::string Trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Ignores case by lowering copies of both texts. The lambda takes unsigned char because
// std::tolower is undefined for negative values, which bytes above 127 can be as plain char.
bool Contains(std::string_view text, std::string_view words) {
  auto lower = [](std::string_view in) {
    std::string out(in);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  };
  return lower(text).find(lower(words)) != std::string::npos;
}

// The separator goes in once something has been written, so {"a", "b"} gives "a, b", while an
// empty part at the front leaves no separator behind.
std::string Joined(const std::vector<std::string>& parts, std::string_view separator = ", ") {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : std::string(separator)) + part;
  return out;
}

// ---- Programs of Kerberos, bounded in time ----------------------------------------------------

struct ProgramAnswer {
  bool timed_out = false;
  int status = -1;      // the exit status; -1 when it did not run or was killed
  std::string errors;   // its standard error
};

// Spawns the program without a shell, collects its standard error until end of file or the
// deadline, then reaps it. A program that could not be started is told by status -1 with the
// reason in errors, so callers need to look at timed_out and status only.
ProgramAnswer RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProgramAnswer answer;
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the child, and out of programs other threads may
  // start meanwhile. A stray copy of the write end would hold back the end of file that the read
  // loop waits for.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    answer.errors = std::strerror(errno);
    return answer;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The duplicate on descriptor 2 does not inherit close-on-exec, so it survives into the program.
  // The parent closes its own write end after the spawn, since otherwise read would never see end
  // of file.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  std::vector<char*> args;
  // The pointers lead into argv's strings, which outlive the spawn call; the cast is there because
  // the interface wants char* and does not write through it.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    answer.errors = argv[0] + ": " + std::strerror(spawned);
    return answer;
  }
  const auto deadline = Clock::now() + limit;
  char buffer[1024];
  for (;;) {
    // Worked out anew on each round, so interrupted or early polls do not extend the limit. The
    // cast drops fractions, so less than a millisecond left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      answer.timed_out = true;
      break;
    }
    pollfd one{pipe_ends[0], POLLIN, 0};
    const int n = ::poll(&one, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Past the cap the output is still read but dropped, because a full pipe would block the
    // program. The check comes before the append, so errors can reach 16383 + 1024 = 17407 bytes.
    if (answer.errors.size() < 16384) answer.errors.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  // One still running at its deadline is killed; either way it is reaped, never left behind.
  if (answer.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  for (;;) {
    // End of file means standard error was closed, not that the program has ended. Waiting without
    // blocking lets the same deadline hold here too, with a kill once it passes.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (!answer.timed_out && Clock::now() >= deadline) {
        answer.timed_out = true;
        ::kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // A status is taken from a normal exit only; a program ended by a signal or at the deadline
  // keeps -1, which no caller can mistake for success.
  if (!answer.timed_out && WIFEXITED(status)) answer.status = WEXITSTATUS(status);
  answer.errors = Trim(answer.errors);
  return answer;
}

// A directory of its own, removed with what is in it.
class TempDirectory {
 public:
  TempDirectory() {
    // mkdtemp replaces the X's in place and creates the directory for the owner alone. The name is
    // copied to path_ only on success, so an empty path_ means there is nothing for the destructor
    // to remove.
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-doctor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Not copyable, as two owners would each remove the same directory, the first while the second
  // still uses it.
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a check before the sign-in hands to Go: the step to report, the cause for Tell, and the
// audience, which TokenCheck alone fills and LoginCause later names when the broker rejects the
// token.
struct Checked {
  Step step;
  std::string cause;  // empty when the step passed
  std::string audience;
};

// Kerberos before librdkafka: the keytab there and readable, and a ticket got with it (in a
// cache of the doctor's own, which the user's is not disturbed by), so that the KDC's own reason
// can be told; librdkafka's kinit leaves that reason on the program's standard error only.
Checked KerberosCheck(const kafka::Security& security) {
  const auto start = Clock::now();
  const std::string& keytab = security.kerberos.keytab;
  const std::string& principal = security.username;
  Checked out{{"login", principal.empty() ? keytab : principal, false, "", 0}, "", ""};
  // Shared exit of the failing paths. The detail is copied from the cause before the cause is
  // moved away, so the order of these two lines matters.
  auto fail = [&](std::string cause) {
    out.step.detail = cause;
    out.cause = std::move(cause);
    out.step.ms = MsSince(start);
    return out;
  };
  if (keytab.empty()) {
    // Without a keytab, librdkafka signs in with the ticket the user's kinit left.
    ProgramAnswer listed = RunProgram({"klist", "-s"}, kProgramLimit);
    if (listed.status != 0) return fail(Say(Id::kDoctorCauseKerberosNoTicket));
    out.step.ok = true;
    out.step.detail = Say(Id::kDoctorTicketInCache);
    out.step.ms = MsSince(start);
    return out;
  }
  struct stat info {};
  // stat tells a missing file from one that cannot be looked at; the open below then proves that
  // this process may read it, which stat does not.
  if (::stat(keytab.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(Say(Id::kDoctorCauseKeytabMissing, {keytab}));
    return fail(Say(Id::kDoctorCauseKeytabUnreadable, {keytab, std::strerror(errno)}));
  }
  if (int fd = ::open(keytab.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
    return fail(Say(Id::kDoctorCauseKeytabUnreadable, {keytab, std::strerror(errno)}));
  } else {
    ::close(fd);
  }
  // Has to stay alive until kinit has ended; on return the ticket goes with the directory, so it
  // serves as proof and not as the sign-in's ticket.
  TempDirectory cache;
  std::vector<std::string> argv = {"kinit", "-k", "-t", keytab, "-c", "FILE:" + cache.path() + "/cache"};
  if (!principal.empty()) {
    // The double dash ends the options, so a principal that begins with a dash is not taken for
    // one. Without a principal kinit picks its own default.
    argv.emplace_back("--");
    argv.push_back(principal);
  }
  ProgramAnswer kinit = RunProgram(argv, kProgramLimit);
  if (kinit.timed_out) {
    return fail(Say(Id::kDoctorCauseKerberosNoKdc,
                    {Say(Id::kDoctorNoAnswer, {std::to_string(kProgramLimit.count())})}));
  }
  if (kinit.status != 0) {
    // kinit gives the same exit status for many failures, so the reason is read from its words. A
    // kinit that could not be started also arrives here, with status -1 and the system's reason in
    // errors, and ends in the general cause below.
    const std::string& said = kinit.errors;
    const std::string who = principal.empty() ? keytab : principal;
    if (Contains(said, "Preauthentication failed") || Contains(said, "Password incorrect") ||
        Contains(said, "integrity check failed")) {
      return fail(Say(Id::kDoctorCauseKerberosWrongKey, {who}));
    }
    if (Contains(said, "not found in Kerberos database")) {
      return fail(Say(Id::kDoctorCauseKerberosUnknownPrincipal, {who}));
    }
    if (Contains(said, "no suitable keys")) {
      return fail(Say(Id::kDoctorCauseKerberosNotInKeytab, {keytab, who}));
    }
    // Such a broad word is looked for last, so that a message which also matches one of the texts
    // above gets the narrower cause.
    if (Contains(said, "KDC")) return fail(Say(Id::kDoctorCauseKerberosNoKdc, {said}));
    return fail(Say(Id::kDoctorCauseKerberosFailed, {said.empty() ? "kinit" : said}));
  }
  out.step.ok = true;
  out.step.detail = Say(Id::kDoctorKeytabFound, {keytab}) + "; " +
                    Say(Id::kDoctorTicketObtained, {principal.empty() ? keytab : principal});
  out.step.ms = MsSince(start);
  return out;
}

// ---- OAuth's token, fetched as librdkafka fetches it ------------------------------------------

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  // Returning less than was offered makes libcurl end the transfer with an error, which keeps the
  // body within 1 MiB. With 1048000 bytes held, 1000 more would make 1049000, over 1048576, and
  // are refused.
  if (body->size() + size * count > (1 << 20)) return 0;
  body->append(data, size * count);
  return size * count;
}

// Takes both the URL-safe and the plain alphabet and stops at the first other character, padding
// included. Each character adds six bits, and bits reaches zero or more once a whole byte is
// there. For "QQ" (Q is 16) value becomes 16 with bits at -2, then 16 * 64 + 16 = 1040 with bits
// at 4, and 1040 >> 4 = 65 gives "A".
std::string Base64UrlDecode(std::string_view in) {
  std::string out;
  int value = 0, bits = -8;
  for (char c : in) {
    int digit;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9') digit = c - '0' + 52;
    else if (c == '-' || c == '+') digit = 62;
    else if (c == '_' || c == '/') digit = 63;
    else break;
    value = (value << 6) + digit;
    bits += 6;
    if (bits >= 0) {
      // Bits of earlier characters stay in value above the byte wanted; the mask removes them.
      out += static_cast<char>((value >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// The claims of a JWT; an empty object when the token is none.
nlohmann::json Claims(const std::string& token) {
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) return nlohmann::json::object();
  // The claims are the part between the two dots. With exceptions turned off, bad JSON gives a
  // discarded value, which is not an object and so falls to the empty one.
  auto claims = nlohmann::json::parse(Base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1)),
                                      nullptr, false);
  return claims.is_object() ? claims : nlohmann::json::object();
}

std::string UrlEncoded(CURL* curl, const std::string& value) {
  // The result belongs to libcurl and has to go back through curl_free; a failed call gives null,
  // which becomes an empty string.
  char* escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
  std::string out = escaped != nullptr ? escaped : "";
  curl_free(escaped);
  return out;
}

// Asks the token address with the client credentials grant, sorts the answer into a cause, and
// reads the token's lifetime and audience from it. The token itself is dropped; the sign-in gets
// its own.
Checked TokenCheck(const kafka::Security& security) {
  // A function's static is set up once even with several threads, so later runs skip the global
  // start of libcurl.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  const auto start = Clock::now();
  const std::string& url = security.oauth.token_url;
  Checked out{{"login", url, false, "", 0}, "", ""};
  auto fail = [&](std::string cause) {
    out.step.detail = cause;
    out.cause = std::move(cause);
    out.step.ms = MsSince(start);
    return out;
  };
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(Say(Id::kDoctorCauseTokenUnreachable, {url, "curl_easy_init"}));
  CURL* h = curl.get();
  std::string form = "grant_type=client_credentials";
  if (!security.oauth.scope.empty()) form += "&scope=" + UrlEncoded(h, security.oauth.scope);
  std::string body;
  // libcurl writes its detailed message here during the transfer, so the buffer must outlive the
  // request. It can stay empty, in which case the general text for the code is used.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so a 302 ends in the HTTP cause with its status, and the
  // credentials go to the configured address only.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTokenLimitMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(h, CURLOPT_USERNAME, security.username.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, security.password.c_str());
  // Trusted as librdkafka's own request trusts it: with the CA file and host name check of a TLS
  // connection, else curl's store.
  if (kafka::UsesTls(security)) {
    if (!security.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, security.ca_file.c_str());
    if (!security.verify_host) curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // libcurl keeps the pointer and does not copy the text, so form must not change or go away
  // before the transfer ends. Setting it also makes the request a POST.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(h);
  // Freed after the transfer and not earlier, since the handle refers to the list while it runs.
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    return fail(Say(Id::kDoctorCauseTokenUnreachable, {url, error[0] ? error : curl_easy_strerror(code)}));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  // Some token services answer bad client credentials with 400 and "invalid_client" where others
  // send 401, so both count as a refusal. A 400 with another error, such as "invalid_scope", goes
  // on to the HTTP cause.
  if (status == 401 || status == 403 ||
      (status == 400 && answer.is_object() && answer.value("error", "") == "invalid_client")) {
    return fail(Say(Id::kDoctorCauseTokenRefused, {security.username, std::to_string(status)}));
  }
  if (!answer.is_object()) {
    if (status < 200 || status >= 300) {
      return fail(Say(Id::kDoctorCauseTokenHttp, {std::to_string(status), Trim(body.substr(0, 200))}));
    }
    return fail(Say(Id::kDoctorCauseTokenNotJson, {url}));
  }
  if (status < 200 || status >= 300) {
    return fail(Say(Id::kDoctorCauseTokenHttp, {std::to_string(status), answer.dump().substr(0, 200)}));
  }
  auto token = answer.find("access_token");
  if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) {
    return fail(Say(Id::kDoctorCauseTokenMissing));
  }
  const nlohmann::json claims = Claims(token->get<std::string>());
  // Stays -1 while no lifetime is known. The answer's own "expires_in" wins; else it is "exp" less
  // the present time, so 1700003600 read at 1700000000 gives 3600 seconds.
  std::int64_t lifetime = -1;
  if (auto expires = answer.find("expires_in"); expires != answer.end() && expires->is_number()) {
    lifetime = expires->get<std::int64_t>();
  } else if (auto exp = claims.find("exp"); exp != claims.end() && exp->is_number()) {
    lifetime = exp->get<std::int64_t>() - static_cast<std::int64_t>(std::time(nullptr));
  }
  // A JWT may name one audience as a string or several as an array; entries that are not strings
  // are left out.
  if (auto aud = claims.find("aud"); aud != claims.end()) {
    if (aud->is_string()) {
      out.audience = aud->get<std::string>();
    } else if (aud->is_array()) {
      std::vector<std::string> names;
      for (const auto& one : *aud) {
        if (one.is_string()) names.push_back(one.get<std::string>());
      }
      out.audience = Joined(names);
    }
  }
  // librdkafka takes a token's lifetime from its "exp" claim and refuses one without it.
  if (lifetime < 0 || !claims.contains("exp")) return fail(Say(Id::kDoctorCauseTokenNoExpiry));
  out.step.ok = true;
  out.step.detail = Say(Id::kDoctorTokenObtained, {std::to_string(lifetime)});
  if (!out.audience.empty()) out.step.detail += "; " + Say(Id::kDoctorTokenAudience, {out.audience});
  out.step.ms = MsSince(start);
  return out;
}

// The cause of a refused sign-in, by mechanism and librdkafka's words.
std::string LoginCause(const kafka::Security& security, const std::string& error,
                       const std::optional<kafka::SecurityFailure>& why, const std::string& audience) {
  // The tests run from the narrow to the general: words known from the error first, then the class
  // of failure librdkafka's error was given, then the bare error. An empty mechanism counts as
  // PLAIN, as it does in Go.
  const std::string mechanism = security.mechanism.empty() ? "PLAIN" : security.mechanism;
  if (kafka::UsesSasl(security)) {
    if (Contains(error, "Unsupported SASL mechanism") || Contains(error, "does not support")) {
      return Say(Id::kDoctorCauseMechanismRefused, {mechanism, error});
    }
    if (mechanism == "OAUTHBEARER" && Contains(error, "invalid_token")) {
      return Say(Id::kDoctorCauseTokenRejected, {audience.empty() ? "?" : audience});
    }
    if (mechanism == "GSSAPI" && Contains(error, "not found in Kerberos database")) {
      return Say(Id::kDoctorCauseKerberosService, {error});
    }
    // Comes before the wrong-password cause, since a Kerberos sign-in has no password to correct.
    if (mechanism == "GSSAPI" && why && why->cause == Id::kLoginRefused) {
      return Say(Id::kDoctorCauseKerberosFailed, {error});
    }
    if (why && why->cause == Id::kLoginRefused) return Say(Id::kDoctorCauseWrongPassword);
  }
  if (why) return why->Text();
  return Say(Id::kDoctorCauseLoginFailed, {error});
}

// Serves one run: outcome_ gathers the first failure across the steps and is not reset, so Go must
// not be called twice on the same object. Trial and report are held by reference and must outlive
// it.
class Steps {
 public:
  Steps(const Trial& trial, const Report& report) : trial_(trial), report_(report) {}

  Outcome Go() {
    // A future from std::async waits for its task when destroyed, so each early return below still
    // lasts until the registry's check has ended.
    std::future<Step> registry;
    const kafka::Security& security = trial_.security;
    const bool tls = kafka::UsesTls(security);
    const bool sasl = kafka::UsesSasl(security);
    const std::string mechanism = security.mechanism.empty() ? "PLAIN" : security.mechanism;
    // The registry is asked meanwhile: it needs nothing of the cluster. Its step is told last.
    if (!trial_.registry.url.empty()) {
      // The task works on its own copy of the settings and only returns a step; it does not touch
      // outcome_ or call the report, so neither needs a lock.
      registry = std::async(std::launch::async, [settings = trial_.registry] {
        const auto asking = Clock::now();
        Status checked = SchemaRegistry(settings).Check();
        return Step{"registry", settings.url, checked.has_value(),
                    checked ? Say(Id::kDoctorConnectedTo) : checked.error(), MsSince(asking)};
      });
    }

    const auto budget_end = Clock::now() + kAddressBudget;
    // Gives a step its own limit or what is left of the budget, but at least 200 ms. With a limit
    // of 2500 ms, 4000 left gives 2500, 1200 gives 1200 and 50 gives 200, so the last steps may
    // run a little past the budget. Limits passed in must not be below 200 ms, as std::clamp
    // requires.
    auto limited = [&](std::chrono::milliseconds limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget_end - Clock::now());
      return std::clamp(left, 200ms, limit);
    };
    // Set once one address gets through its steps; the sign-in is tried then, even if others
    // failed.
    bool any_ready = false;
    for (const std::string& typed : trial_.addr) {
      const std::string address = Trim(typed);
      if (address.empty()) continue;
      if (Clock::now() >= budget_end) break;
      auto endpoint = SplitAddress(address);
      if (!endpoint) {
        if (!Tell({"resolve", address, false, Say(Id::kDoctorBadAddress, {address}), 0},
                  Say(Id::kDoctorCauseBadAddress, {address})))
          return Abandoned();
        continue;
      }
      std::vector<std::string> found;
      Step resolved = Resolve(*endpoint, limited(kResolveLimit), &found);
      if (!Tell(resolved, Say(Id::kDoctorCauseUnresolvable, {endpoint->host, resolved.detail})))
        return Abandoned();
      if (!resolved.ok) continue;
      int socket = -1;
      Step connected;
      for (std::size_t i = 0; i < found.size() && i < kAddressesTried && socket < 0; ++i) {
        connected = Connect(found[i], *endpoint, limited(kConnectLimit), &socket);
        // A name with several addresses may fail on one and connect on the next: only the last
        // try counts as the failure.
        const bool last = connected.ok || i + 1 == std::min(found.size(), kAddressesTried);
        if (!connected.ok && !last) {
          if (!report_(connected)) return Abandoned();
          continue;
        }
        if (!Tell(connected, Say(Id::kDoctorCauseUnreachable, {address, connected.detail}))) {
          // The socket belongs to this loop from here on, so each way out has to close it.
          if (socket >= 0) ::close(socket);
          return Abandoned();
        }
      }
      if (socket < 0) continue;
      // Whether the chosen mechanism is among those the listener offers, told of the step.
      auto tell_mechanisms = [&](Step asked, const std::vector<std::string>& offered) {
        asked.target = address;
        std::string cause = Say(Id::kDoctorCauseNoSasl, {address});
        if (asked.ok) {
          const bool among = std::ranges::find(offered, mechanism) != offered.end();
          asked.ok = among;
          asked.detail = Say(among ? Id::kDoctorOffered : Id::kDoctorNotOffered,
                             {Joined(offered), mechanism});
          cause = Say(Id::kDoctorCauseMechanism, {Joined(offered), mechanism});
        }
        // The first value says whether the address can be used, the second whether the reports are
        // still wanted; the caller ties them to ready and wanted.
        return std::pair{asked.ok, Tell(asked, cause)};
      };
      bool ready = true;
      bool wanted = true;
      std::vector<std::string> offered;
      if (tls) {
        Step asked{"", "", false, "", 0};
        // The question for mechanisms goes inside the TLS session, so the handshake asks it
        // itself, and only when SASL is used. The name in asked stays empty when nothing was
        // asked.
        Step shaken = TlsHandshake(socket, *endpoint, {security.ca_file, security.verify_host},
                                   limited(kHandshakeLimit), sasl ? &asked : nullptr, &offered);
        ready = shaken.ok;
        wanted = Tell(shaken, TlsCause(shaken, address, endpoint->host));
        // A handshake that failed asks for no mechanisms.
        if (wanted && !asked.name.empty()) std::tie(ready, wanted) = tell_mechanisms(asked, offered);
      } else if (sasl) {
        Step asked = Mechanisms(socket, limited(kHandshakeLimit), &offered);
        std::tie(ready, wanted) = tell_mechanisms(asked, offered);
      }
      if (!wanted) {
        ::close(socket);
        return Abandoned();
      }
      ::close(socket);
      any_ready = any_ready || ready;
    }
    if (!any_ready) {
      // No cause is recorded when no step failed, for instance when the typed addresses are all
      // blank.
      if (outcome_.cause.empty()) outcome_.cause = Say(Id::kDoctorCauseBadAddress, {Joined(trial_.addr, ",")});
      // Taken before the note about the sign-in is added, so text holds the bare cause.
      outcome_.text = outcome_.cause;
      if (registry.valid() && !TellRegistry(registry.get())) return Abandoned();
      outcome_.cause += " " + Say(Id::kDoctorSignInNotTried);
      if (outcome_.failed.empty()) outcome_.failed = "resolve";
      return outcome_;
    }

    // The sign-in, with what Kerberos or OAuth need checked first.
    std::string audience;
    if (sasl && (mechanism == "GSSAPI" || mechanism == "OAUTHBEARER")) {
      Checked checked = mechanism == "GSSAPI" ? KerberosCheck(security) : TokenCheck(security);
      audience = checked.audience;
      if (!Tell(checked.step, checked.cause)) return Abandoned();
      if (!checked.step.ok) {
        outcome_.text = checked.cause;
        // The failing row is the sign-in's own check: what follows it was not tried.
        outcome_.cause += " " + Say(Id::kDoctorLaterNotTried);
        if (registry.valid() && !TellRegistry(registry.get())) return Abandoned();
        return outcome_;
      }
    }
    const auto signing_in = Clock::now();
    std::optional<kafka::SecurityFailure> why;
    // Opened with the whole list of addresses, including those that failed above, as a real
    // connection would be.
    auto client = kafka::Client::Open(trial_.addr, trial_.version, kafka::Component::kGroupClient,
                                      security, &why);
    Step login{"login", Joined(trial_.addr, ","), client.has_value(),
               client ? Say(Id::kDoctorSignedIn) : client.error(), MsSince(signing_in)};
    if (!Tell(login, client ? "" : LoginCause(security, client.error(), why, audience)))
      return Abandoned();
    // The note is added only when the sign-in is the recorded failure; if an address failed
    // earlier, its cause stays as it was.
    if (!client && outcome_.failed == "login") outcome_.cause += " " + Say(Id::kDoctorLaterNotTried);

    if (client) {
      // The brokers the cluster lists, and whether this machine reaches each where it says.
      const auto asking = Clock::now();
      auto brokers = (*client)->Brokers();
      Step listed{"metadata", Joined(trial_.addr, ","), brokers.has_value(), "", MsSince(asking)};
      if (brokers) {
        std::vector<std::string> lines;
        for (const auto& broker : *brokers) {
          lines.push_back(Say(Id::kDoctorBrokerAt, {std::to_string(broker.id), broker.addr}));
        }
        listed.detail = Joined(lines, "; ");
      } else {
        listed.detail = brokers.error();
      }
      if (!Tell(listed, brokers ? "" : Say(Id::kDoctorCauseMetadata, {listed.detail})))
        return Abandoned();
      if (!brokers && outcome_.failed == "metadata") {
        outcome_.cause += " " + Say(Id::kDoctorLaterNotTried);
      }
      // Tried side by side, a batch at a time, so that a cluster of many brokers out of reach
      // takes about one try's time per batch; told in the cluster's order.
      const std::vector<kafka::Broker> listed_brokers = brokers ? *brokers : std::vector<kafka::Broker>{};
      // Forty brokers make batches of 16, 16 and 8. The futures are read in the order they were
      // made, so a quick broker waits its turn to be told.
      for (std::size_t first = 0; first < listed_brokers.size(); first += kAdvertisedAtOnce) {
        std::vector<std::future<Step>> tries;
        for (std::size_t i = first; i < listed_brokers.size() && i < first + kAdvertisedAtOnce; ++i) {
          tries.push_back(std::async(std::launch::async, Reach, listed_brokers[i].addr));
        }
        for (std::size_t i = 0; i < tries.size(); ++i) {
          const kafka::Broker& broker = listed_brokers[first + i];
          Step reached = tries[i].get();
          if (!Tell(reached, Say(Id::kDoctorCauseAdvertised,
                                 {std::to_string(broker.id), broker.addr, reached.detail})))
            return Abandoned();
        }
      }
    }

    Status registry_checked;
    if (registry.valid()) {
      Step checked = registry.get();
      // Turns the step back into a Status for TestedText; without a registry the status keeps its
      // default, which stands for no failure.
      if (!checked.ok) registry_checked = Fail(checked.detail);
      if (!TellRegistry(checked)) return Abandoned();
    }
    const std::string tested = TestedText(client, registry_checked, !trial_.registry.url.empty());
    // Any recorded failure counts, so one bootstrap address out of reach makes the outcome not ok
    // even when the sign-in worked through another.
    outcome_.ok = outcome_.failed.empty();
    // A failure the sign-in did not see (an advertised address out of reach) is the text too.
    outcome_.text = client && registry_checked && !outcome_.ok ? outcome_.cause : tested;
    return outcome_;
  }

 private:
  // Reports the step; a failure's cause is kept when it is the first. False: abandoned.
  bool Tell(const Step& step, const std::string& cause) {
    // Later failures are still reported but leave the recorded one alone. Callers may pass a cause
    // for a step that passed; it is then ignored.
    if (!step.ok && outcome_.failed.empty()) {
      outcome_.failed = step.name;
      outcome_.cause = cause;
    }
    return report_(step);
  }

  bool TellRegistry(const Step& checked) {
    return Tell(checked, checked.ok ? "" : Say(Id::kRegistryTestFailed, {checked.detail}));
  }

  Outcome Abandoned() {
    outcome_.abandoned = true;
    outcome_.ok = false;
    return outcome_;
  }

  // Tells the failures apart by looking for the rendered texts inside the step's detail, so it
  // depends on the handshake using those same texts. What matches neither is told as a listener
  // without TLS.
  static std::string TlsCause(const Step& step, const std::string& address, const std::string& host) {
    if (step.ok) return "";
    if (step.detail.find(Say(Id::kDoctorNotTrusted, {""})) != std::string::npos) {
      return Say(Id::kDoctorCauseUntrusted, {address, step.detail});
    }
    if (step.detail.find(Say(Id::kDoctorDoesNotNameHost, {host})) != std::string::npos) {
      return Say(Id::kDoctorCauseWrongName, {address, host});
    }
    return Say(Id::kDoctorCauseNoTls, {address, step.detail});
  }

  // An advertised address resolved and connected to, bounded.
  static Step Reach(const std::string& advertised) {
    const auto start = Clock::now();
    Step step{"advertised", advertised, false, "", 0};
    auto endpoint = SplitAddress(advertised);
    if (!endpoint) {
      step.detail = Say(Id::kDoctorBadAddress, {advertised});
      return step;
    }
    std::vector<std::string> found;
    Step resolved = Resolve(*endpoint, kAdvertisedLimit, &found);
    if (!resolved.ok) {
      step.detail = resolved.detail;
      step.ms = MsSince(start);
      return step;
    }
    for (std::size_t i = 0; i < found.size() && i < kAddressesTried; ++i) {
      Step connected = Connect(found[i], *endpoint, kAdvertisedLimit);
      // Overwritten by each try, so the detail is that of the connection that worked or of the
      // last one that failed.
      step.detail = connected.target + ": " + connected.detail;
      if (connected.ok) {
        step.ok = true;
        break;
      }
    }
    step.ms = MsSince(start);
    return step;
  }

  const Trial& trial_;
  const Report& report_;
  Outcome outcome_;
};

}  // namespace

std::string TestedText(const Result<std::shared_ptr<kafka::Client>>& client,
                       const Status& registry_checked, bool has_registry) {
  // When both failed, the registry's error follows on a line of its own; a registry that failed
  // alone gets the fuller sentence.
  if (!client) {
    std::string said = client.error();
    if (!registry_checked) said += "\n" + registry_checked.error();
    return said;
  }
  if (!registry_checked) return Say(Id::kRegistryTestFailed, {registry_checked.error()});
  return Say(has_registry ? Id::kConnectedWithRegistry : Id::kConnected);
}

// The temporary Steps lives until Go has returned, and the outcome comes back as a copy.
Outcome Run(const Trial& trial, const Report& report) { return Steps(trial, report).Go(); }

}  // namespace zq::modules::doctor
