// One consumer group through the admin API: its description (state, members and what each owns),
// its committed offsets, and the writes to them (commit, delete) and to the group itself.

#include <algorithm>
#include <chrono>
#include <memory>

#include "modules/kafka.hpp"
#include "modules/kafka_handle.hpp"

namespace zq::kafka {

namespace {

using Clock = std::chrono::steady_clock;

// Taken from kMetadataTimeout so the limit librdkafka keeps and the waits below move together; a
// timeout of 5 s would give 5000 here.
constexpr int kRequestMs = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(kMetadataTimeout).count());

// The options are made for one admin operation, so op has to name the same operation as the call
// they are later passed to. Setting the timeout here gives each request the limit that Await and
// DescribeGroup build their own waits on.
AdminOptions RequestOptions(rd_kafka_t* rk, rd_kafka_admin_op_t op) {
  AdminOptions options(rd_kafka_AdminOptions_new(rk, op));
  char errstr[256];
  rd_kafka_AdminOptions_set_request_timeout(options.get(), kRequestMs, errstr, sizeof errstr);
  return options;
}

// A null C string becomes an empty one, since building a std::string from null is undefined
// behaviour.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Prefers the error's own text and falls back to the general description of its code when there is
// none.
std::string ErrorText(const rd_kafka_error_t* error) {
  const char* text = rd_kafka_error_string(error);
  return text != nullptr ? text : rd_kafka_err2str(rd_kafka_error_code(error));
}

// Fills exists, state and members from the event and leaves the committed offsets to ReadOffsets.
// Strings are copied into info because the group and its members belong to the event, which the
// caller releases.
Status ReadDescription(rd_kafka_event_t* event, GroupInfo& info) {
  std::size_t count = 0;
  const rd_kafka_ConsumerGroupDescription_t** groups =
      rd_kafka_DescribeConsumerGroups_result_groups(
          rd_kafka_event_DescribeConsumerGroups_result(event), &count);
  // One group was asked for, so only groups[0] is read, and an empty answer has to stop here
  // before that index is used.
  if (count < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__BAD_MSG));
  const rd_kafka_ConsumerGroupDescription_t* group = groups[0];
  if (const rd_kafka_error_t* error = rd_kafka_ConsumerGroupDescription_error(group)) {
    // Newer coordinators say so of a group they do not know; older ones answer the state Dead.
    if (rd_kafka_error_code(error) == RD_KAFKA_RESP_ERR_GROUP_ID_NOT_FOUND) {
      // An unknown group is an answer rather than a failure: the status is success, with state and
      // members left empty, so DescribeGroup goes on to the other reply.
      info.exists = false;
      return {};
    }
    return Fail(ErrorText(error));
  }
  auto state = rd_kafka_ConsumerGroupDescription_state(group);
  info.exists = state != RD_KAFKA_CONSUMER_GROUP_STATE_DEAD;
  info.state = Text(rd_kafka_consumer_group_state_name(state));
  std::size_t members = rd_kafka_ConsumerGroupDescription_member_count(group);
  for (std::size_t i = 0; i < members; ++i) {
    const rd_kafka_MemberDescription_t* member = rd_kafka_ConsumerGroupDescription_member(group, i);
    GroupMember row{Text(rd_kafka_MemberDescription_consumer_id(member)),
                    Text(rd_kafka_MemberDescription_client_id(member)),
                    Text(rd_kafka_MemberDescription_host(member)),
                    {}};
    const rd_kafka_MemberAssignment_t* assignment = rd_kafka_MemberDescription_assignment(member);
    const rd_kafka_topic_partition_list_t* owned =
        assignment != nullptr ? rd_kafka_MemberAssignment_partitions(assignment) : nullptr;
    // A member with no assignment, or none with a partition list, skips the loop and is still
    // listed, owning nothing.
    for (int j = 0; owned != nullptr && j < owned->cnt; ++j) {
      row.assignment.push_back({owned->elems[j].topic, owned->elems[j].partition});
    }
    info.members.push_back(std::move(row));
  }
  return {};
}

// Adds the group's committed offsets to info and touches nothing else there, so it may run before
// or after ReadDescription.
Status ReadOffsets(rd_kafka_event_t* event, GroupInfo& info) {
  std::size_t count = 0;
  const rd_kafka_group_result_t** groups = rd_kafka_ListConsumerGroupOffsets_result_groups(
      rd_kafka_event_ListConsumerGroupOffsets_result(event), &count);
  if (count < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__BAD_MSG));
  if (const rd_kafka_error_t* error = rd_kafka_group_result_error(groups[0])) {
    // A group the coordinator does not know has no offsets, which is success with nothing added;
    // whether it exists is for ReadDescription to say.
    if (rd_kafka_error_code(error) == RD_KAFKA_RESP_ERR_GROUP_ID_NOT_FOUND) return {};
    return Fail(ErrorText(error));
  }
  const rd_kafka_topic_partition_list_t* list = rd_kafka_group_result_partitions(groups[0]);
  for (int i = 0; list != nullptr && i < list->cnt; ++i) {
    const auto& element = list->elems[i];
    // A partition without an offset answers -1 (or an error of its own): it has none.
    if (element.err || element.offset < 0) continue;
    // Offset 0 is a real position and is kept: answers of 42, -1 and 0 for three partitions give
    // two entries, 42 and 0.
    info.committed.push_back({element.topic, element.partition, element.offset});
  }
  return {};
}

// The one answer of an admin request, within the request's timeout and a margin for finding the
// coordinator; a failure of the whole request fails.
Result<AdminEvent> Await(rd_kafka_queue_t* queue) {
  // The poll outlasts the request by a second, so with kRequestMs at 5000 it gives up after 6000
  // ms. A request that times out at its own limit can then still deliver its error event, and a
  // null event means that nothing came at all.
  AdminEvent event(rd_kafka_queue_poll(queue, kRequestMs + 1000));
  if (!event) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT));
  // The error string belongs to the event, so it is copied before the event is released on return.
  if (rd_kafka_event_error(event.get())) return Fail(Text(rd_kafka_event_error_string(event.get())));
  return event;
}

// The outcome of the group's one result: its own error fails, each partition's is answered.
Result<std::vector<PartitionOutcome>> Outcomes(const rd_kafka_group_result_t** groups,
                                               std::size_t count) {
  if (count < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__BAD_MSG));
  if (const rd_kafka_error_t* error = rd_kafka_group_result_error(groups[0])) {
    return Fail(ErrorText(error));
  }
  std::vector<PartitionOutcome> outcomes;
  const rd_kafka_topic_partition_list_t* list = rd_kafka_group_result_partitions(groups[0]);
  // A result without a partition list, as when a whole group is deleted, gives an empty vector and
  // not a failure.
  for (int i = 0; list != nullptr && i < list->cnt; ++i) {
    const auto& element = list->elems[i];
    // An empty text means the partition succeeded. The Result succeeds even if every partition was
    // refused, so callers have to look at each outcome.
    outcomes.push_back({element.topic, element.partition,
                        element.err ? rd_kafka_err2str(element.err) : std::string()});
  }
  return outcomes;
}

}  // namespace

// Sends the offsets as one request and waits for its reply on a queue of its own. Success means
// that the group's result arrived without an error of its own; a single partition may still carry
// one.
Result<std::vector<PartitionOutcome>> Client::CommitGroupOffsets(
    const std::string& group, std::span<const CommittedOffset> offsets) {
  if (auto whole = WholeName("group name", group); !whole) return Fail(whole.error());
  rd_kafka_t* rk = handle_->get();
  PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(offsets.size())));
  for (const auto& offset : offsets) {
    // The add returns the new element, and its offset is set at once because a later add may grow
    // the list and move its elements.
    rd_kafka_topic_partition_list_add(list.get(), offset.topic.c_str(), offset.partition)->offset =
        offset.offset;
  }
  // A queue made for this call receives no other request's reply, so the first event polled is the
  // one wanted.
  Queue queue(rd_kafka_queue_new(rk));
  rd_kafka_AlterConsumerGroupOffsets_t* request =
      rd_kafka_AlterConsumerGroupOffsets_new(group.c_str(), list.get());
  AdminOptions options = RequestOptions(rk, RD_KAFKA_ADMIN_OP_ALTERCONSUMERGROUPOFFSETS);
  rd_kafka_AlterConsumerGroupOffsets(rk, &request, 1, options.get(), queue.get());
  // librdkafka keeps its own copy of a submitted request, so this one can go before the answer
  // arrives.
  rd_kafka_AlterConsumerGroupOffsets_destroy(request);
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  std::size_t count = 0;
  const rd_kafka_group_result_t** groups = rd_kafka_AlterConsumerGroupOffsets_result_groups(
      rd_kafka_event_AlterConsumerGroupOffsets_result(event->get()), &count);
  // The groups point into the event, so Outcomes copies what it needs while event is still alive.
  return Outcomes(groups, count);
}

// Follows the same path as CommitGroupOffsets, but removes the group's offsets for the given
// partitions and leaves its others alone.
Result<std::vector<PartitionOutcome>> Client::DeleteGroupOffsets(
    const std::string& group, std::span<const TopicPartition> partitions) {
  if (auto whole = WholeName("group name", group); !whole) return Fail(whole.error());
  rd_kafka_t* rk = handle_->get();
  PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(partitions.size())));
  for (const auto& partition : partitions) {
    // Topic and partition are enough to name what is deleted, so the element's offset stays at its
    // default.
    rd_kafka_topic_partition_list_add(list.get(), partition.topic.c_str(), partition.partition);
  }
  Queue queue(rd_kafka_queue_new(rk));
  rd_kafka_DeleteConsumerGroupOffsets_t* request =
      rd_kafka_DeleteConsumerGroupOffsets_new(group.c_str(), list.get());
  AdminOptions options = RequestOptions(rk, RD_KAFKA_ADMIN_OP_DELETECONSUMERGROUPOFFSETS);
  rd_kafka_DeleteConsumerGroupOffsets(rk, &request, 1, options.get(), queue.get());
  rd_kafka_DeleteConsumerGroupOffsets_destroy(request);
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  std::size_t count = 0;
  const rd_kafka_group_result_t** groups = rd_kafka_DeleteConsumerGroupOffsets_result_groups(
      rd_kafka_event_DeleteConsumerGroupOffsets_result(event->get()), &count);
  return Outcomes(groups, count);
}

Status Client::DeleteGroup(const std::string& group) {
  // Checked before a request is made, since a name cut short at a NUL byte could delete a
  // different group.
  if (auto whole = WholeName("group name", group); !whole) return Fail(whole.error());
  rd_kafka_t* rk = handle_->get();
  Queue queue(rd_kafka_queue_new(rk));
  rd_kafka_DeleteGroup_t* request = rd_kafka_DeleteGroup_new(group.c_str());
  AdminOptions options = RequestOptions(rk, RD_KAFKA_ADMIN_OP_DELETEGROUPS);
  rd_kafka_DeleteGroups(rk, &request, 1, options.get(), queue.get());
  rd_kafka_DeleteGroup_destroy(request);
  auto event = Await(queue.get());
  if (!event) return Fail(event.error());
  std::size_t count = 0;
  const rd_kafka_group_result_t** groups =
      rd_kafka_DeleteGroups_result_groups(rd_kafka_event_DeleteGroups_result(event->get()), &count);
  // Used only for the group's own error; a group deletion has no partitions to report, so the list
  // is dropped.
  auto outcome = Outcomes(groups, count);
  if (!outcome) return Fail(outcome.error());
  return {};
}

// Sends both requests before waiting, so their round trips overlap, and collects both replies from
// one queue in whichever order they come. If either fails or is late the whole call fails, and a
// half-filled info is not returned.
Result<GroupInfo> Client::DescribeGroup(const std::string& group) {
  if (auto whole = WholeName("group name", group); !whole) return Fail(whole.error());
  rd_kafka_t* rk = handle_->get();
  Queue queue(rd_kafka_queue_new(rk));
  const char* names[] = {group.c_str()};
  AdminOptions describe = RequestOptions(rk, RD_KAFKA_ADMIN_OP_DESCRIBECONSUMERGROUPS);
  rd_kafka_DescribeConsumerGroups(rk, names, 1, describe.get(), queue.get());
  // Every partition the group has an offset for (a null list asks for all of them).
  rd_kafka_ListConsumerGroupOffsets_t* request =
      rd_kafka_ListConsumerGroupOffsets_new(group.c_str(), nullptr);
  // Options are tied to their operation, so the second request needs its own.
  AdminOptions list = RequestOptions(rk, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPOFFSETS);
  rd_kafka_ListConsumerGroupOffsets(rk, &request, 1, list.get(), queue.get());
  rd_kafka_ListConsumerGroupOffsets_destroy(request);

  GroupInfo info;
  // Both answers within the requests' own timeout and a margin for the coordinator lookup.
  auto deadline = Clock::now() + kMetadataTimeout + std::chrono::seconds(1);
  // Both waits share one deadline instead of getting a full timeout each: with a 5 s timeout it
  // lies 6 s ahead, and a first answer after 4 s leaves 2 s for the second.
  for (int answers = 0; answers < 2; ++answers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Kept at zero or above because librdkafka takes a timeout of -1 as waiting without end. With
    // 0 the poll still picks up a reply that is already queued.
    int wait = static_cast<int>(std::max<long>(left.count(), 0));
    AdminEvent event(rd_kafka_queue_poll(queue.get(), wait));
    if (!event) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT));
    if (rd_kafka_event_error(event.get())) {
      return Fail(Text(rd_kafka_event_error_string(event.get())));
    }
    // Only two requests reply to this queue, so an event that is not the description is the
    // offsets.
    Status read = rd_kafka_event_type(event.get()) == RD_KAFKA_EVENT_DESCRIBECONSUMERGROUPS_RESULT
                      ? ReadDescription(event.get(), info)
                      : ReadOffsets(event.get(), info);
    if (!read) return Fail(read.error());
  }
  return info;
}

}  // namespace zq::kafka
