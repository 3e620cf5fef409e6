// The connection doctor's steps against the secure test node and against addresses that fail:
// each step says what it found or why it failed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/doctor.hpp"
#include "support/broker.hpp"
#include "utils/texts.hpp"

namespace zq::modules::doctor {
namespace {

using namespace std::chrono_literals;

// EXPECT rather than ASSERT, since gtest's fatal asserts cannot be used in a function that returns
// a value. A refused address marks the test failed and yields an empty Endpoint, so no empty
// result is dereferenced.
Endpoint At(const std::string& address) {
  auto endpoint = SplitAddress(address);
  EXPECT_TRUE(endpoint) << address;
  return endpoint ? *endpoint : Endpoint{};
}

TEST(DoctorTest, AddressesAreSplitOrRefused) {
  struct Case {
    const char* address;
    const char* host;
    const char* port;
  };
  // The brackets of an IPv6 address are dropped from the host: "[::1]:9093" gives "::1". The port
  // stays text.
  const Case good[] = {{"localhost:9092", "localhost", "9092"}, {"[::1]:9093", "::1", "9093"},
                       {"10.0.0.1:1", "10.0.0.1", "1"}};
  for (const auto& c : good) {
    auto endpoint = SplitAddress(c.address);
    ASSERT_TRUE(endpoint) << c.address;
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
  }
  // A port is required, with no default, and 0 and 65536 lie just outside the accepted range. "9x"
  // shows that digits followed by anything else are refused too.
  for (const char* bad : {"localhost", "localhost:", ":9092", "h:0", "h:65536", "h:9x", "[::1]9092", "[::1"}) {
    EXPECT_FALSE(SplitAddress(bad)) << bad;
  }
}

TEST(DoctorTest, NamesResolveOrSayWhy) {
  std::vector<std::string> found;
  Step local = Resolve(At("localhost:9092"), 5s, &found);
  EXPECT_TRUE(local.ok) << local.detail;
  // Looked for among the results rather than compared with the whole list, because localhost may
  // also resolve to ::1.
  EXPECT_NE(std::find(found.begin(), found.end(), "127.0.0.1"), found.end()) << local.detail;
  // The .invalid domain is reserved and never resolves.
  Step nowhere = Resolve(At("no-such-host.invalid:9092"), 5s);
  EXPECT_FALSE(nowhere.ok);
  EXPECT_FALSE(nowhere.detail.empty());
}

TEST(DoctorTest, EachStepOnTheSecureNodeSaysWhatItFound) {
  const test::SecureBroker& node = test::Secure();
  // A port nothing listens on.
  Step refused = Connect("127.0.0.1", At("127.0.0.1:1"), 5s);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.detail.find("refused"), std::string::npos) << refused.detail;

  struct Case {
    const char* what;
    std::string address;
    TlsSettings tls;
    bool ok;
    text::Id says;  // said of the address 127.0.0.1, or with an empty parameter
  };
  using text::Id;
  // With the name check off, a wrong name is still reported but no longer fails the step, so the
  // fourth row expects both ok and the "does not name" text.
  const Case cases[] = {
      {"the CA that signed it", node.ssl, {node.ca, true}, true, Id::kDoctorNamesHost},
      {"the system's store", node.ssl, {"", true}, false, Id::kDoctorNotTrusted},
      {"a certificate for another name", node.badname, {node.ca, true}, false, Id::kDoctorDoesNotNameHost},
      {"another name, the check off", node.badname, {node.ca, false}, true, Id::kDoctorDoesNotNameHost},
      {"a port that speaks no TLS", node.plaintext, {node.ca, true}, false, Id::kDoctorHandshakeFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Endpoint endpoint = At(c.address);
    int socket = -1;
    Step connected = Connect(endpoint.host, endpoint, 5s, &socket);
    // Stops here on failure, so the handshake never gets the -1 that socket starts with.
    ASSERT_TRUE(connected.ok) << connected.detail;
    Step tls = TlsHandshake(socket, endpoint, c.tls, 5s);
    ::close(socket);
    EXPECT_EQ(tls.ok, c.ok) << tls.detail;
    // Only the two texts about the host take the address as their parameter.
    const bool of_host = c.says == Id::kDoctorNamesHost || c.says == Id::kDoctorDoesNotNameHost;
    EXPECT_NE(tls.detail.find(text::Say(c.says, {of_host ? "127.0.0.1" : ""})), std::string::npos) << tls.detail;
    // Only the first row gets here: the fourth is ok too, but has verify_host off. The separators
    // on both sides require the trust text to stand between other findings.
    if (c.ok && c.tls.verify_host) {
      EXPECT_NE(tls.detail.find("; " + text::Say(Id::kDoctorTrusted) + "; "), std::string::npos) << tls.detail;
    }
  }

  // The mechanisms a SASL listener offers.
  Endpoint sasl = At(node.sasl_plaintext);
  int socket = -1;
  ASSERT_TRUE(Connect(sasl.host, sasl, 5s, &socket).ok);
  std::vector<std::string> offered;
  Step mechanisms = Mechanisms(socket, 5s, &offered);
  ::close(socket);
  EXPECT_TRUE(mechanisms.ok) << mechanisms.detail;
  std::ranges::sort(offered);  // in the broker's own order
  // The whole list is compared, so an extra mechanism fails the test just as a missing one does.
  EXPECT_EQ(offered, (std::vector<std::string>{"PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"})) << mechanisms.detail;
}

}  // namespace
}  // namespace zq::modules::doctor
