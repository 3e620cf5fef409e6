// What an error belongs to, by librdkafka's error code rather than its wording where the code
// tells.

#include <librdkafka/rdkafka.h>


#include "modules/kafka.hpp"
#include "utils/texts.hpp"

namespace zq::kafka {

ErrorClass Classify(const ConsumerError& error) {
  switch (error.code) {
    case RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED:
      return ErrorClass::kGroupAuthorization;
    case RD_KAFKA_RESP_ERR__TIMED_OUT:
    case RD_KAFKA_RESP_ERR__MSG_TIMED_OUT:
    case RD_KAFKA_RESP_ERR__TIMED_OUT_QUEUE:
    case RD_KAFKA_RESP_ERR_REQUEST_TIMED_OUT:
      return ErrorClass::kTimeout;
    case RD_KAFKA_RESP_ERR__TRANSPORT:
      return error.text.find("timed out") != std::string::npos ? ErrorClass::kTimeout
                                                                 : ErrorClass::kConnectionLost;
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR_NETWORK_EXCEPTION:
      return ErrorClass::kConnectionLost;
    default:
      return ErrorClass::kOther;
  }
}

bool EndsReading(const ConsumerError& error) {
  switch (error.code) {
    case RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART:
    case RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC:
    case RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION:
    case RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED:
    case RD_KAFKA_RESP_ERR__AUTHENTICATION:
    case RD_KAFKA_RESP_ERR_OFFSET_OUT_OF_RANGE:
    case RD_KAFKA_RESP_ERR__AUTO_OFFSET_RESET:
    case RD_KAFKA_RESP_ERR__FATAL:
      return true;
    default:
      return false;
  }
}

namespace {

// What failed and its likely cause, by librdkafka's code and, where one code covers several
// causes, the words of its text (none: any text). Code 0 is a client that could not be made
// from its settings: a file of the TLS set-up is unreadable.
struct SecurityCause {
  int code;
  std::string_view words;
  text::Id cause;
  // The password the failure shows to be wrong, if any.
  RefusedSecret refused = RefusedSecret::kNone;
};
constexpr SecurityCause kSecurityCauses[] = {
    {RD_KAFKA_RESP_ERR__AUTHENTICATION, "", text::Id::kLoginRefused, RefusedSecret::kPassword},
    // A certificate from an unknown CA and one for another host name read the same here.
    {RD_KAFKA_RESP_ERR__SSL, "", text::Id::kCertificateUnverified},
    // The same failed verification, when the handshake broke off while librdkafka was reading.
    {RD_KAFKA_RESP_ERR__TRANSPORT, "certificate verify failed", text::Id::kCertificateUnverified},
    {RD_KAFKA_RESP_ERR__TRANSPORT, "security.protocol", text::Id::kProtocolMismatch},
    {RD_KAFKA_RESP_ERR__TRANSPORT, "bad certificate", text::Id::kClientCertificateRequired},
    {RD_KAFKA_RESP_ERR__TRANSPORT, "certificate required", text::Id::kClientCertificateRequired},
    {0, "ssl.key", text::Id::kKeyUnreadable, RefusedSecret::kKeyPassword},
    {0, "ssl.certificate", text::Id::kCertificateUnreadable},
    {0, "ssl.ca", text::Id::kCaUnreadable},
};

}  // namespace

std::string SecurityFailure::Text() const { return text::Say(cause) + ": " + words; }

std::optional<SecurityFailure> SecurityFailureOf(int code, std::string_view text) {
  for (const auto& cause : kSecurityCauses) {
    if (cause.code == code && text.find(cause.words) != std::string_view::npos) {
      return SecurityFailure{cause.cause, cause.refused, std::string(text)};
    }
  }
  return std::nullopt;
}

}  // namespace zq::kafka
