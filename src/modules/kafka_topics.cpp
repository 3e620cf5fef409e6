// The writes to a topic through the admin API: its deletion, more partitions, the removal of its
// oldest records, one setting changed; and whether the cluster marks it internal.

#include <chrono>
#include <memory>

#include "modules/kafka.hpp"
#include "modules/kafka_handle.hpp"

namespace zq::kafka {

namespace {

// librdkafka takes its timeouts as an int of milliseconds, so the chrono value is converted once
// here.
constexpr int kAdminMs =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kAdminTimeout).count());

// A write's options: the request's timeout and, for the requests the controller carries out, the
// time it may take to, so that a stopped cluster fails the write rather than holding it.
AdminOptions WriteOptions(rd_kafka_t* rk, rd_kafka_admin_op_t op, bool operation = true) {
  // The options are tied to one kind of request, so op has to match the librdkafka call they are
  // later passed to.
  AdminOptions options(rd_kafka_AdminOptions_new(rk, op));
  char errstr[256];
  rd_kafka_AdminOptions_set_request_timeout(options.get(), kAdminMs, errstr, sizeof errstr);
  // In librdkafka, deleting topics or records and creating partitions take this timeout;
  // describing topics and altering configs do not, so those callers pass false.
  if (operation) {
    rd_kafka_AdminOptions_set_operation_timeout(options.get(), kAdminMs, errstr, sizeof errstr);
  }
  return options;
}

// The one answer of a request, bounded by both timeouts and a margin in case none comes at all.
Result<AdminEvent> Await(rd_kafka_queue_t* queue) {
  // With an admin timeout of 15 s this would wait at most 2 * 15000 + 2000 = 32000 ms. A null
  // event means nothing arrived in that time.
  AdminEvent event(rd_kafka_queue_poll(queue, 2 * kAdminMs + 2000));
  if (!event) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT));
  // This is the failure of the request as a whole. A request that went through can still carry an
  // error for its topic, partition or setting, which the callers read from the result.
  if (rd_kafka_event_error(event.get())) {
    const char* text = rd_kafka_event_error_string(event.get());
    return Fail(text != nullptr ? text : rd_kafka_err2str(rd_kafka_event_error(event.get())));
  }
  return event;
}

// Prefers the text that came with the error, and falls back to librdkafka's general one for the
// code when that text is null or empty.
std::string Words(rd_kafka_resp_err_t err, const char* text) {
  return text != nullptr && *text != '\0' ? text : rd_kafka_err2str(err);
}

// The one topic's outcome of a topic request.
Status TopicOutcome(const rd_kafka_topic_result_t** results, std::size_t count,
                    const std::string& topic) {
  // An answer without entries has no results[0] to read, so it becomes an error first.
  if (count < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__BAD_MSG));
  if (auto err = rd_kafka_topic_result_error(results[0]); err) {
    if (err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) {
      return Fail(text::Say(text::Id::kTopicMissing, {topic}));
    }
    return Fail(Words(err, rd_kafka_topic_result_error_string(results[0])));
  }
  return {};
}

}  // namespace

// Answers false only for a topic that was described and is not internal. A missing topic, a
// refused request or a timeout is a failure, so callers can tell these apart.
Result<bool> Client::TopicIsInternal(const std::string& topic) {
  if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
  rd_kafka_t* rk = handle_->get();
  const char* names[] = {topic.c_str()};
  std::unique_ptr<rd_kafka_TopicCollection_t, decltype(&rd_kafka_TopicCollection_destroy)> topics(
      rd_kafka_TopicCollection_of_topic_names(names, 1), &rd_kafka_TopicCollection_destroy);
  // The queue is made for this call alone, so the answer that arrives on it is this request's,
  // even with other admin calls under way on the same handle.
  Queue queue(rd_kafka_queue_new(rk));
  AdminOptions options = WriteOptions(rk, RD_KAFKA_ADMIN_OP_DESCRIBETOPICS, false);
  rd_kafka_DescribeTopics(rk, topics.get(), options.get(), queue.get());
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  std::size_t count = 0;
  const rd_kafka_TopicDescription_t** described = rd_kafka_DescribeTopics_result_topics(
      rd_kafka_event_DescribeTopics_result(event->get()), &count);
  if (count < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__BAD_MSG));
  // An error object with code zero does not count as a failure: both tests below look at the code,
  // and neither matches it.
  if (const rd_kafka_error_t* error = rd_kafka_TopicDescription_error(described[0])) {
    if (rd_kafka_error_code(error) == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) {
      return Fail(text::Say(text::Id::kTopicMissing, {topic}));
    }
    if (rd_kafka_error_code(error)) {
      return Fail(Words(rd_kafka_error_code(error), rd_kafka_error_string(error)));
    }
  }
  return rd_kafka_TopicDescription_is_internal(described[0]) != 0;
}

Status Client::DeleteTopic(const std::string& topic) {
  if (auto whole = WholeName("topic name", topic); !whole) return whole;
  rd_kafka_t* rk = handle_->get();
  Queue queue(rd_kafka_queue_new(rk));
  rd_kafka_DeleteTopic_t* request = rd_kafka_DeleteTopic_new(topic.c_str());
  AdminOptions options = WriteOptions(rk, RD_KAFKA_ADMIN_OP_DELETETOPICS);
  rd_kafka_DeleteTopics(rk, &request, 1, options.get(), queue.get());
  // librdkafka copied the request when it was handed over, so this one is freed before the wait
  // and no return below can leak it.
  rd_kafka_DeleteTopic_destroy(request);
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  std::size_t count = 0;
  // The results belong to the event, which has to stay alive until TopicOutcome has read them.
  const rd_kafka_topic_result_t** results =
      rd_kafka_DeleteTopics_result_topics(rd_kafka_event_DeleteTopics_result(event->get()), &count);
  return TopicOutcome(results, count, topic);
}

// The total is the count the topic ends up with, not the number added: 5 on a topic of 3
// partitions adds 2.
Status Client::CreatePartitions(const std::string& topic, int total) {
  if (auto whole = WholeName("topic name", topic); !whole) return whole;
  char errstr[512];
  rd_kafka_t* rk = handle_->get();
  // A negative total becomes a huge size_t in the cast; librdkafka refuses it, as it does zero,
  // with a null request and the reason in errstr.
  rd_kafka_NewPartitions_t* request = rd_kafka_NewPartitions_new(
      topic.c_str(), static_cast<std::size_t>(total), errstr, sizeof errstr);
  if (request == nullptr) return Fail(errstr);
  Queue queue(rd_kafka_queue_new(rk));
  AdminOptions options = WriteOptions(rk, RD_KAFKA_ADMIN_OP_CREATEPARTITIONS);
  rd_kafka_CreatePartitions(rk, &request, 1, options.get(), queue.get());
  rd_kafka_NewPartitions_destroy(request);
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  std::size_t count = 0;
  const rd_kafka_topic_result_t** results = rd_kafka_CreatePartitions_result_topics(
      rd_kafka_event_CreatePartitions_result(event->get()), &count);
  return TopicOutcome(results, count, topic);
}

// Each answered partition has its own outcome, so one may fail while others lose their records.
// The Result itself fails only for a refused topic name or when the request as a whole fails.
Result<std::vector<RecordsOutcome>> Client::DeleteRecords(const std::string& topic,
                                                          std::span<const RecordsBefore> before) {
  if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
  rd_kafka_t* rk = handle_->get();
  PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(before.size())));
  for (const auto& partition : before) {
    // The offset is the first one kept: 100 removes the records below 100. kNewest becomes
    // librdkafka's end marker, which removes everything up to the partition's high watermark.
    rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), partition.partition)->offset =
        partition.offset == kNewest ? RD_KAFKA_OFFSET_END : partition.offset;
  }
  Queue queue(rd_kafka_queue_new(rk));
  rd_kafka_DeleteRecords_t* request = rd_kafka_DeleteRecords_new(list.get());
  AdminOptions options = WriteOptions(rk, RD_KAFKA_ADMIN_OP_DELETERECORDS);
  rd_kafka_DeleteRecords(rk, &request, 1, options.get(), queue.get());
  rd_kafka_DeleteRecords_destroy(request);
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  const rd_kafka_topic_partition_list_t* answered =
      rd_kafka_DeleteRecords_result_offsets(rd_kafka_event_DeleteRecords_result(event->get()));
  std::vector<RecordsOutcome> outcomes;
  for (int i = 0; answered != nullptr && i < answered->cnt; ++i) {
    const auto& element = answered->elems[i];
    // On success the offset is the partition's oldest remaining one after the deletion; a failed
    // partition gets -1 and the error's text instead.
    outcomes.push_back({element.partition, element.err ? -1 : element.offset,
                        element.err ? rd_kafka_err2str(element.err) : std::string()});
  }
  return outcomes;
}

Status Client::SetTopicSetting(const std::string& topic, const std::string& name,
                               const std::string& value, bool validate_only) {
  if (auto whole = WholeName("topic name", topic); !whole) return whole;
  if (auto whole = WholeName("setting name", name); !whole) return whole;
  // The name has passed its own check by now, so it can serve as the label for checking the value.
  if (auto whole = WholeName(name, value); !whole) return whole;
  rd_kafka_t* rk = handle_->get();
  std::unique_ptr<rd_kafka_ConfigResource_t, decltype(&rd_kafka_ConfigResource_destroy)> resource(
      rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, topic.c_str()),
      &rd_kafka_ConfigResource_destroy);
  // The change is incremental: only this setting is sent, and the topic's other settings keep
  // their values.
  if (rd_kafka_error_t* error = rd_kafka_ConfigResource_add_incremental_config(
          resource.get(), name.c_str(), RD_KAFKA_ALTER_CONFIG_OP_TYPE_SET, value.c_str())) {
    // The text belongs to the error object, so it is copied into a string before the object is
    // destroyed.
    std::string words = Words(rd_kafka_error_code(error), rd_kafka_error_string(error));
    rd_kafka_error_destroy(error);
    return Fail(words);
  }
  Queue queue(rd_kafka_queue_new(rk));
  AdminOptions options = WriteOptions(rk, RD_KAFKA_ADMIN_OP_INCREMENTALALTERCONFIGS, false);
  char errstr[256];
  if (validate_only) {
    // If the flag cannot be set the call ends here, since going on would turn a mere check into a
    // real change.
    if (rd_kafka_AdminOptions_set_validate_only(options.get(), 1, errstr, sizeof errstr)) {
      return Fail(errstr);
    }
  }
  rd_kafka_ConfigResource_t* resources[] = {resource.get()};
  rd_kafka_IncrementalAlterConfigs(rk, resources, 1, options.get(), queue.get());
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  std::size_t count = 0;
  const rd_kafka_ConfigResource_t** results = rd_kafka_IncrementalAlterConfigs_result_resources(
      rd_kafka_event_IncrementalAlterConfigs_result(event->get()), &count);
  if (count < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__BAD_MSG));
  if (auto err = rd_kafka_ConfigResource_error(results[0]); err) {
    if (err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) {
      return Fail(text::Say(text::Id::kTopicMissing, {topic}));
    }
    return Fail(Words(err, rd_kafka_ConfigResource_error_string(results[0])));
  }
  return {};
}

}  // namespace zq::kafka
