// What an error belongs to, by librdkafka's error code rather than its wording where the code
// tells.

#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <iterator>

#include "modules/kafka.hpp"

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

namespace {

// What failed and its likely cause, by librdkafka's code and, where one code covers several
// causes, the words of its text (none: any text). Code 0 is a client that could not be made
// from its settings: a file of the TLS set-up is unreadable.
struct SecurityCause {
  int code;
  std::string_view words;
  std::string_view text;
  // The password the failure shows to be wrong, if any.
  RefusedSecret refused = RefusedSecret::kNone;
};
constexpr SecurityCause kSecurityCauses[] = {
    {RD_KAFKA_RESP_ERR__AUTHENTICATION, "", "登录失败，请检查用户名、密码和认证机制是否正确",
     RefusedSecret::kPassword},
    // A certificate from an unknown CA and one for another host name read the same here.
    {RD_KAFKA_RESP_ERR__SSL, "",
     "broker的证书未通过校验，请检查CA证书是否正确，以及broker地址是否与证书中的主机名一致"},
    // The same failed verification, when the handshake broke off while librdkafka was reading.
    {RD_KAFKA_RESP_ERR__TRANSPORT, "certificate verify failed",
     "broker的证书未通过校验，请检查CA证书是否正确，以及broker地址是否与证书中的主机名一致"},
    {RD_KAFKA_RESP_ERR__TRANSPORT, "security.protocol",
     "连接被broker断开，请检查安全协议是否与该端口一致（例如向TLS端口使用了PLAINTEXT）"},
    {RD_KAFKA_RESP_ERR__TRANSPORT, "bad certificate",
     "TLS握手被broker拒绝，该端口可能要求客户端证书，请检查客户端证书和私钥"},
    {RD_KAFKA_RESP_ERR__TRANSPORT, "certificate required",
     "TLS握手被broker拒绝，该端口可能要求客户端证书，请检查客户端证书和私钥"},
    {0, "ssl.key", "客户端私钥无法读取，请检查私钥文件和私钥密码是否正确",
     RefusedSecret::kKeyPassword},
    {0, "ssl.certificate", "客户端证书无法读取，请检查证书文件"},
    {0, "ssl.ca", "CA证书无法读取，请检查CA证书文件"},
};

}  // namespace

std::optional<std::string> SecurityFailureText(int code, std::string_view text) {
  for (const auto& cause : kSecurityCauses) {
    if (cause.code == code && text.find(cause.words) != std::string_view::npos) {
      return std::string(cause.text) + ": " + std::string(text);
    }
  }
  return std::nullopt;
}

namespace {

const SecurityCause* CauseOf(std::string_view error) {
  auto found = std::ranges::find_if(kSecurityCauses, [&](const SecurityCause& cause) {
    return error.starts_with(std::string(cause.text) + ": ");
  });
  return found == std::end(kSecurityCauses) ? nullptr : &*found;
}

}  // namespace

bool IsSecurityFailure(std::string_view error) { return CauseOf(error) != nullptr; }

RefusedSecret RefusedSecretOf(std::string_view error) {
  const SecurityCause* cause = CauseOf(error);
  return cause == nullptr ? RefusedSecret::kNone : cause->refused;
}

}  // namespace zq::kafka
