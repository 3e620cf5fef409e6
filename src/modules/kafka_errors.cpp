// What a consumer error belongs to, by librdkafka's error code rather than its wording.

#include <librdkafka/rdkafka.h>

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

}  // namespace zq::kafka
