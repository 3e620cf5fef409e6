/*
 * Probes a broker connection in stages and reports each stage as a Step. SplitAddress yields an
 * Endpoint, Resolve turns its host into numeric addresses, and Connect opens a non-blocking socket
 * to one of them, over which TlsHandshake or Mechanisms then talks. Each stage that waits derives
 * a limit from its start time, and the socket loops poll against that deadline. The SASL question
 * is written once, in AskMechanisms, against a Channel that is either the bare socket or a TLS
 * session. The descriptor stays the caller's throughout, while the TLS session lasts no longer
 * than the TlsHandshake call.
 */
#include "modules/doctor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "utils/texts.hpp"

namespace zq::modules::doctor {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Clamped at zero because poll takes a negative timeout as "wait forever". Once the deadline has
// passed, poll gets 0 and merely checks the socket's present state.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `socket` can be read (POLLIN) or written (POLLOUT) before `deadline`.
bool Ready(int socket, short events, Clock::time_point deadline) {
  // The time left is worked out again on each round, so a signal that interrupts poll does not
  // start the full limit afresh.
  for (;;) {
    pollfd one{socket, events, 0};
    int n = ::poll(&one, 1, MsLeft(deadline));
    // An error or hang-up on the socket also counts as ready. True therefore means that the next
    // call has something to report, not that it will succeed.
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::string ErrorText(int error) { return std::strerror(error); }

// Empties this thread's OpenSSL error queue, oldest entry first. An empty result means OpenSSL
// recorded no reason, which TlsHandshake reports as a closed connection.
std::string OpenSslErrors() {
  std::string text;
  while (unsigned long error = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(error, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

std::string NameText(X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  // The data belongs to the memory BIO, so it is copied into the string before the BIO is freed on
  // return.
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// OpenSSL writes to the socket with write(2): to a broker that has closed its end, that raises
// SIGPIPE, which would end the program. The signal is held back for this thread while TLS talks,
// and one it raised is dropped.
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembers a SIGPIPE that was already waiting, so that the destructor does not swallow one
    // that TLS did not raise.
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoBrokenPipeSignal() {
    sigset_t pending;
    sigpending(&pending);
    // The signal has to be taken off before the old mask comes back, since unblocking it while
    // pending would deliver it. The zero timeout makes sigtimedwait return at once if there is
    // nothing left to take.
    if (!pending_before_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
  NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

 private:
  sigset_t pipe_, old_;
  bool pending_before_ = false;
};

// send may accept just part of the bytes, so `sent` marks where the next round goes on. EAGAIN and
// EINTR lead back to Ready, which keeps the whole loop under one deadline. MSG_NOSIGNAL turns a
// closed peer into an error return, so the plain socket needs no NoBrokenPipeSignal.
bool WriteAll(int socket, const std::string& bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!Ready(socket, POLLOUT, deadline)) return false;
    ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Asks recv for no more than is still missing, so bytes beyond `size` stay in the socket for the
// next read; AskMechanisms relies on this to read a length and then the body. A peer that closes
// early gives false, and `into` may then hold a partial answer.
bool ReadExactly(int socket, std::size_t size, std::string& into, Clock::time_point deadline) {
  into.clear();
  char buffer[4096];
  while (into.size() < size) {
    if (!Ready(socket, POLLIN, deadline)) return false;
    ssize_t n = ::recv(socket, buffer, std::min(sizeof buffer, size - into.size()), 0);
    if (n == 0) return false;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Where the SASL question goes: the plain socket, or the TLS session over it.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool Write(const std::string& bytes, Clock::time_point deadline) = 0;
  virtual bool Read(std::size_t size, std::string& into, Clock::time_point deadline) = 0;
};

class SocketChannel : public Channel {
 public:
  explicit SocketChannel(int socket) : socket_(socket) {}
  bool Write(const std::string& bytes, Clock::time_point deadline) override {
    return WriteAll(socket_, bytes, deadline);
  }
  bool Read(std::size_t size, std::string& into, Clock::time_point deadline) override {
    return ReadExactly(socket_, size, into, deadline);
  }

 private:
  int socket_;
};

// Borrows both the session and the socket and frees neither, so it must not outlive the
// TlsHandshake call that made it.
class TlsChannel : public Channel {
 public:
  TlsChannel(SSL* tls, int socket) : tls_(tls), socket_(socket) {}
  bool Write(const std::string& bytes, Clock::time_point deadline) override {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      std::size_t n = 0;
      // A write that has to wait must be repeated with the same bytes and length. That holds here
      // because `sent` moves on success alone.
      if (SSL_write_ex(tls_, bytes.data() + sent, bytes.size() - sent, &n) == 1) {
        sent += n;
      } else if (!Wait(SSL_get_error(tls_, 0), deadline)) {
        return false;
      }
    }
    return true;
  }
  bool Read(std::size_t size, std::string& into, Clock::time_point deadline) override {
    into.clear();
    char buffer[4096];
    while (into.size() < size) {
      std::size_t n = 0;
      if (SSL_read_ex(tls_, buffer, std::min(sizeof buffer, size - into.size()), &n) == 1) {
        into.append(buffer, n);
      } else if (!Wait(SSL_get_error(tls_, 0), deadline)) {
        return false;
      }
    }
    return true;
  }

 private:
  // The direction to wait for comes from OpenSSL, not from the caller: a TLS write can need
  // incoming data first, and a read can need to send. Other outcomes, such as a closed session or
  // a protocol error, end the exchange.
  bool Wait(int wants, Clock::time_point deadline) {
    if (wants == SSL_ERROR_WANT_READ) return Ready(socket_, POLLIN, deadline);
    if (wants == SSL_ERROR_WANT_WRITE) return Ready(socket_, POLLOUT, deadline);
    return false;
  }
  SSL* tls_;
  int socket_;
};

// Asks `channel` for the broker's SASL mechanisms (defined with Mechanisms below).
Step AskMechanisms(Channel& channel, std::chrono::milliseconds limit, std::vector<std::string>* offered);

// Kafka numbers go out with the high byte first: 17 becomes the bytes 00 11.
void PutInt16(std::string& out, int value) {
  out += static_cast<char>(value >> 8 & 0xFF);
  out += static_cast<char>(value & 0xFF);
}
void PutInt32(std::string& out, std::int32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}
// The length prefix counts bytes and is a signed 16-bit number, so a text must stay within 32767
// bytes. "zelquarin" is written as 00 09 followed by its nine characters.
void PutString(std::string& out, std::string_view text) {
  PutInt16(out, static_cast<int>(text.size()));
  out += text;
}

// Consumes values from the front of a view it does not own, so the string behind it must live as
// long as the Reader. A read past the end clears `ok`, and nothing sets it again, so one check
// after a run of reads covers them all.
struct Reader {
  std::string_view bytes;
  bool ok = true;
  std::int64_t Int(int size) {
    if (bytes.size() < static_cast<std::size_t>(size)) {
      ok = false;
      return 0;
    }
    std::int64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    bytes.remove_prefix(static_cast<std::size_t>(size));
    // Restores the sign of the narrower number: the bytes FF FF become -1, not 65535. String
    // depends on this to refuse a negative length.
    if (size == 2) value = static_cast<std::int16_t>(value);
    if (size == 4) value = static_cast<std::int32_t>(value);
    return value;
  }
  std::string String() {
    std::int64_t size = Int(2);
    if (!ok || size < 0 || bytes.size() < static_cast<std::size_t>(size)) {
      ok = false;
      return {};
    }
    std::string text(bytes.substr(0, static_cast<std::size_t>(size)));
    bytes.remove_prefix(static_cast<std::size_t>(size));
    return text;
  }
};

}  // namespace

Result<Endpoint> SplitAddress(std::string_view address) {
  std::string_view host, port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port. In
  // "[::1]:9092" the bracket closes at index 4, so the host is the three characters from index 1
  // and the port starts at index 6.
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return Fail("\"" + std::string(address) + "\" is no [address]:port");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return Fail("\"" + std::string(address) + "\" has no port");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  // At most five digits means at most 99999, so the stoi calls below can neither throw nor
  // overflow. They then refuse 0 and values above 65535.
  bool digits = !port.empty() && port.size() <= 5 &&
                std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (host.empty() || !digits || std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535)
    return Fail("\"" + std::string(address) + "\" is no host:port");
  return Endpoint{std::string(host), std::string(port)};
}

Step Resolve(const Endpoint& endpoint, std::chrono::milliseconds limit,
             std::vector<std::string>* addresses) {
  Step step{"resolve", endpoint.host, false, "", 0};
  const auto start = Clock::now();
  // getaddrinfo takes no time limit: it runs on a thread of its own, which a name server that
  // never answers leaves behind rather than the caller.
  struct Answer {
    int code = 0;
    std::vector<std::string> found;
  };
  // The promise is shared with the thread, and the host and port are copied into it, because the
  // thread may finish after this function has timed out and returned. Dropping the future of a
  // promise does not wait, as one from std::async would.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  std::thread([promise, host = endpoint.host, port = endpoint.port] {
    Answer answer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type. The search in
    // `found` below drops repeats that remain and keeps the resolver's order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    answer.code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    for (addrinfo* at = list; answer.code == 0 && at != nullptr; at = at->ai_next) {
      char text[INET6_ADDRSTRLEN] = "";
      const void* raw = at->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr);
      if (::inet_ntop(at->ai_family, raw, text, sizeof text) != nullptr &&
          std::find(answer.found.begin(), answer.found.end(), text) == answer.found.end())
        answer.found.emplace_back(text);
    }
    if (list != nullptr) ::freeaddrinfo(list);
    promise->set_value(std::move(answer));
  }).detach();
  // On a timeout or a failed lookup `*addresses` is left as the caller had it.
  if (future.wait_for(limit) != std::future_status::ready) {
    step.detail = text::Say(text::Id::kDoctorNoAnswer, {std::to_string(limit.count())});
  } else {
    Answer answer = future.get();
    if (answer.code != 0) {
      step.detail = ::gai_strerror(answer.code);
    } else {
      step.ok = true;
      for (const auto& address : answer.found) step.detail += (step.detail.empty() ? "" : ", ") + address;
      if (addresses != nullptr) *addresses = answer.found;
    }
  }
  step.ms = MsSince(start);
  return step;
}

Step Connect(const std::string& address, const Endpoint& endpoint, std::chrono::milliseconds limit,
             int* socket_out) {
  const bool v6 = address.find(':') != std::string::npos;
  Step step{"connect", (v6 ? "[" + address + "]" : address) + ":" + endpoint.port, false, "", 0};
  const auto start = Clock::now();
  const auto deadline = start + limit;
  sockaddr_storage target{};
  socklen_t size = 0;
  // Expects a port that SplitAddress has accepted: stoi throws on text that is no number, and the
  // cast to 16 bits would cut a larger one.
  const int port = std::stoi(endpoint.port);
  // inet_pton both parses the address and settles its family, so a host name falls through to the
  // not-numeric answer instead of being looked up.
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&target); ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof(sockaddr_in);
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&target); ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof(sockaddr_in6);
  } else {
    step.detail = text::Say(text::Id::kDoctorNotNumeric, {address});
    return step;
  }
  // A non-blocking socket lets connect return at once with EINPROGRESS, so that `limit` decides
  // the wait and not the system's own timeout. The later TLS and SASL loops need the same mode to
  // keep their deadlines.
  int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    step.detail = ErrorText(errno);
    return step;
  }
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), size) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // Writable means that the attempt is over, not that it worked. SO_ERROR then overwrites
      // EINPROGRESS with the outcome, 0 for a connection made or, for example, ECONNREFUSED.
      if (!Ready(fd, POLLOUT, deadline)) {
        error = ETIMEDOUT;
      } else {
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      }
    }
  }
  step.ms = MsSince(start);
  if (error != 0) {
    ::close(fd);
    step.detail = error == ETIMEDOUT
                      ? text::Say(text::Id::kDoctorNoAnswer, {std::to_string(limit.count())})
                      : ErrorText(error);
    return step;
  }
  step.ok = true;
  step.detail = text::Say(text::Id::kDoctorConnectedTo);
  // Without a place to hand the descriptor to, the call is a mere probe and closes it itself.
  if (socket_out != nullptr) {
    *socket_out = fd;
  } else {
    ::close(fd);
  }
  return step;
}

Step TlsHandshake(int socket, const Endpoint& endpoint, const TlsSettings& settings,
                  std::chrono::milliseconds limit, Step* mechanisms,
                  std::vector<std::string>* offered) {
  Step step{"tls", endpoint.host + ":" + endpoint.port, false, "", 0};
  // Declared before the context and the session so that it is destroyed after them, which keeps
  // SIGPIPE blocked through SSL_shutdown and their release.
  NoBrokenPipeSignal no_signal;
  const auto start = Clock::now();
  const auto deadline = start + limit;
  // The error queue belongs to the thread and outlives calls. Leftover entries would mislead
  // SSL_get_error and turn up in this step's detail.
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) {
    step.detail = OpenSslErrors();
    return step;
  }
  // A given CA file is used instead of the system's store, not in addition to it.
  const bool loaded = settings.ca_file.empty()
                          ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                          : SSL_CTX_load_verify_locations(context.get(), settings.ca_file.c_str(), nullptr) == 1;
  if (!loaded) {
    step.detail = text::Say(text::Id::kDoctorCaFileUnreadable, {OpenSslErrors()});
    step.ms = MsSince(start);
    return step;
  }
  // The handshake goes on whatever the chain is, so that what the broker shows can be told.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
  SSL_set_fd(tls.get(), socket);
  // Names the host in the handshake, so that a server holding several certificates can choose the
  // fitting one.
  SSL_set_tlsext_host_name(tls.get(), endpoint.host.c_str());
  // Each round carries the handshake as far as the socket allows, then waits in the direction
  // OpenSSL asks for. Leaving the loop's wait with a WANT code therefore means the deadline
  // passed; other codes are real failures.
  for (;;) {
    int result = SSL_connect(tls.get());
    if (result == 1) break;
    int wants = SSL_get_error(tls.get(), result);
    if ((wants == SSL_ERROR_WANT_READ && Ready(socket, POLLIN, deadline)) ||
        (wants == SSL_ERROR_WANT_WRITE && Ready(socket, POLLOUT, deadline)))
      continue;
    step.ms = MsSince(start);
    if (wants == SSL_ERROR_WANT_READ || wants == SSL_ERROR_WANT_WRITE) {
      step.detail = text::Say(text::Id::kDoctorHandshakeTimeout, {std::to_string(limit.count())});
    } else {
      std::string why = OpenSslErrors();
      step.detail = why.empty() ? text::Say(text::Id::kDoctorHandshakeClosed)
                                : text::Say(text::Id::kDoctorHandshakeFailed, {why});
    }
    return step;
  }
  step.ms = MsSince(start);
  // Both the chain and the first certificate are borrowed from the session, so nothing is freed
  // here, and they are valid just while `tls` lives.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(tls.get());
  X509* first = SSL_get0_peer_certificate(tls.get());
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    if (!step.detail.empty()) step.detail += "; ";
    step.detail += text::Say(text::Id::kDoctorCertificateLine,
                             {NameText(X509_get_subject_name(certificate)),
                              TimeText(X509_get0_notAfter(certificate))});
  }
  // The chain is still checked under SSL_VERIFY_NONE; that mode merely keeps a bad result from
  // stopping the handshake, and the result is picked up here.
  const long verified = SSL_get_verify_result(tls.get());
  const bool trusted = verified == X509_V_OK;
  step.detail += "; " + (trusted ? text::Say(text::Id::kDoctorTrusted)
                                 : text::Say(text::Id::kDoctorNotTrusted,
                                             {X509_verify_cert_error_string(verified)}));
  bool names_host = false;
  if (first != nullptr) {
    unsigned char ip[16];
    // inet_pton serves here just to tell an address from a name; the 16 bytes have room for either
    // family. An address is compared with the certificate's IP entries, a name with its DNS names.
    const bool numeric = ::inet_pton(AF_INET, endpoint.host.c_str(), ip) == 1 ||
                         ::inet_pton(AF_INET6, endpoint.host.c_str(), ip) == 1;
    names_host = numeric ? X509_check_ip_asc(first, endpoint.host.c_str(), 0) == 1
                         : X509_check_host(first, endpoint.host.c_str(), 0, 0, nullptr) == 1;
  }
  step.detail += "; " + text::Say(names_host ? text::Id::kDoctorNamesHost : text::Id::kDoctorDoesNotNameHost,
                                  {endpoint.host});
  // The host check is reported in the detail in either case, but counts towards `ok` just when
  // asked for. A trusted chain for another host fails with `verify_host` set and passes without
  // it.
  step.ok = trusted && (names_host || !settings.verify_host);
  // When the handshake did not pass, `*mechanisms` and `*offered` stay untouched. The question
  // gets a fresh deadline, so the whole call can take about twice `limit`.
  if (mechanisms != nullptr && step.ok) {
    TlsChannel channel(tls.get(), socket);
    *mechanisms = AskMechanisms(channel, limit, offered);
  }
  // Sends the closing notice without waiting for the broker's. The descriptor itself stays open,
  // since SSL_set_fd does not hand over its ownership.
  SSL_shutdown(tls.get());
  return step;
}

namespace {

Step AskMechanisms(Channel& channel, std::chrono::milliseconds limit, std::vector<std::string>* offered) {
  Step step{"mechanisms", "", false, "", 0};
  const auto start = Clock::now();
  const auto deadline = start + limit;
  // SaslHandshake v1 (api key 17), request header v1: a mechanism of no broker's, which the broker
  // refuses with UNSUPPORTED_SASL_MECHANISM (33) and the list of its enabled ones.
  constexpr std::int32_t kCorrelation = 0x5A51;
  std::string body;
  PutInt16(body, 17);
  PutInt16(body, 1);
  PutInt32(body, kCorrelation);
  PutString(body, "zelquarin");
  PutString(body, "ZELQUARIN-ASKS");
  std::string request;
  // The size prefix does not count itself. The body is 2 + 2 + 4 bytes of numbers, 2 + 9 for the
  // client id and 2 + 14 for the mechanism, 35 in all, so the prefix is 00 00 00 23.
  PutInt32(request, static_cast<std::int32_t>(body.size()));
  request += body;
  std::string size_bytes, answer;
  if (!channel.Write(request, deadline) || !channel.Read(4, size_bytes, deadline)) {
    step.ms = MsSince(start);
    step.detail = text::Say(text::Id::kDoctorNoSaslAnswer);
    return step;
  }
  Reader size{size_bytes};
  const std::int64_t length = size.Int(4);
  // Checked before the cast to an unsigned size and before reading the body. A server that speaks
  // HTTP shows why the upper bound matters: "HTTP" read as a number is 1213486160, which is
  // refused at once instead of being waited for.
  if (length < 8 || length > 1 << 20 || !channel.Read(static_cast<std::size_t>(length), answer, deadline)) {
    step.ms = MsSince(start);
    step.detail = text::Say(text::Id::kDoctorAnswerUnreadable);
    return step;
  }
  step.ms = MsSince(start);
  Reader in{answer};
  const std::int64_t correlation = in.Int(4);
  const std::int64_t error = in.Int(2);
  const std::int64_t count = in.Int(4);
  std::vector<std::string> mechanisms;
  // Stops at the first short read and after 64 names, so a wild count cannot keep the loop going.
  // A negative count gives an empty list.
  for (std::int64_t i = 0; in.ok && i < count && i < 64; ++i) mechanisms.push_back(in.String());
  // One check for all the reads above, together with proof that the answer belongs to this
  // request.
  if (!in.ok || correlation != kCorrelation) {
    step.detail = text::Say(text::Id::kDoctorAnswerUnreadable);
    return step;
  }
  // 33 is the refusal the question is meant to provoke, and 0 is accepted as well since the list
  // is read in the same way. Other codes are shown by number.
  if (error != 33 && error != 0) {
    step.detail = text::Say(text::Id::kDoctorBrokerError, {std::to_string(error)});
    return step;
  }
  // The step passes once the broker has answered in form, even with an empty list. `*offered` is
  // written on this path alone.
  step.ok = true;
  for (const auto& name : mechanisms) step.detail += (step.detail.empty() ? "" : ", ") + name;
  if (offered != nullptr) *offered = std::move(mechanisms);
  return step;
}

}  // namespace

// For a socket that Connect left open and that carries no TLS. The channel just borrows it, so
// closing it remains the caller's task.
Step Mechanisms(int socket, std::chrono::milliseconds limit, std::vector<std::string>* offered) {
  SocketChannel channel(socket);
  return AskMechanisms(channel, limit, offered);
}

}  // namespace zq::modules::doctor
