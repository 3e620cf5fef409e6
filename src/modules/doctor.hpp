#pragma once
// The steps a connection takes before librdkafka's own, checked one by one so that a connection
// that fails can say which step failed: the name of each bootstrap address resolved, a TCP
// connection made, TLS shaken hands with (the certificates the broker shows, their expiry, whether
// they name the address), and the SASL mechanisms the broker offers. Every step is bounded in time
// and answers what it found, never throws, and runs on whatever thread calls it (never the page's).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace zq::modules::doctor {

struct Step {
  std::string name;    // "resolve", "connect", "tls", "mechanisms"
  std::string target;  // the address it was about
  bool ok = false;
  std::string detail;  // what was found, or why it failed
  std::int64_t ms = 0;
};

struct Endpoint {
  std::string host;
  std::string port;
};
// "host:port", "[v6]:port"; a missing or bad port is an error.
Result<Endpoint> SplitAddress(std::string_view address);

// The host's addresses (numeric texts), within `limit`.
Step Resolve(const Endpoint& endpoint, std::chrono::milliseconds limit,
             std::vector<std::string>* addresses = nullptr);

// A TCP connection to `address` (numeric) and the endpoint's port within `limit`; on success
// `*socket` is the connected descriptor, which the caller closes.
Step Connect(const std::string& address, const Endpoint& endpoint, std::chrono::milliseconds limit,
             int* socket = nullptr);

struct TlsSettings {
  std::string ca_file;  // empty: the system's store
  bool verify_host = true;
};
// A TLS handshake over the connected `socket` to `endpoint`: its detail names each certificate of
// the chain (subject, and the day it expires), whether the chain is trusted and whether the first
// names the host. `ok` when the chain is trusted and, if asked, names the host. With `mechanisms`
// (a SASL_SSL listener), a handshake that passed goes on to ask for the SASL mechanisms over the
// TLS session, as Mechanisms does, within `limit` again; that step lands in `*mechanisms`.
Step TlsHandshake(int socket, const Endpoint& endpoint, const TlsSettings& settings,
                  std::chrono::milliseconds limit, Step* mechanisms = nullptr,
                  std::vector<std::string>* offered = nullptr);

// The SASL mechanisms the broker offers on a plain (not TLS) connection: asked with a SaslHandshake
// naming a mechanism no broker has, which the broker refuses with the list of its own.
Step Mechanisms(int socket, std::chrono::milliseconds limit, std::vector<std::string>* offered = nullptr);

}  // namespace zq::modules::doctor
