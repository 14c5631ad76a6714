/*
 * Checks the port model by driving its public calls from one process: sizes and status of queued
 * messages, timeouts, queue limits and the queue callback. The helpers build on one another:
 * NewPort makes a name, SendText queues a fixed-size message without waiting by default, Receive
 * takes or peeks at one, and Status reads the counters that show what happened. Each test destroys
 * the names it made.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mach.h"

namespace {

using Clock = std::chrono::steady_clock;

// EXPECT is used because ASSERT returns void and so cannot appear in a function that returns a
// value.
mach_port_t NewPort(mach_port_right_t right = MACH_PORT_RIGHT_RECEIVE)
{
    mach_port_t name = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(mach_task_self(), right, &name), KERN_SUCCESS);
    return name;
}

// The header takes 24 bytes and the body 40, so a message is 64 bytes, or 72 once received with
// its trailer.
struct TestMessage {
    mach_msg_header_t header;
    char body[40];
};

// MACH_SEND_TIMEOUT is set on each send, so with the default timeout of 0 a full queue gives an
// error at once instead of blocking the test. Text longer than 39 characters is cut.
kern_return_t SendText(mach_port_t port, const char *text, mach_msg_timeout_t timeout = 0)
{
    TestMessage msg = {};
    msg.header.msgh_size = sizeof msg;
    msg.header.msgh_remote_port = port;
    snprintf(msg.body, sizeof msg.body, "%s", text);
    return mach_msg(&msg.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof msg, 0, MACH_PORT_NULL,
                    timeout, MACH_PORT_NULL);
}

mach_port_status_t Status(mach_port_t port)
{
    mach_port_status_t status = {};
    // The count is in int-sized units, not bytes: the status has four 32-bit fields.
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    EXPECT_EQ(mach_port_get_attributes(mach_task_self(), port, MACH_PORT_RECEIVE_STATUS,
                                       (mach_port_info_t)&status, &count),
              KERN_SUCCESS);
    return status;
}

// With MACH_RCV_LARGE a message too big for buf stays queued, so a call with a header-sized buffer
// works as a peek.
mach_msg_return_t Receive(mach_port_t from, void *buf, mach_msg_size_t size, int timeoutMs)
{
    return mach_msg((mach_msg_header_t *)buf, MACH_RCV_MSG | MACH_RCV_LARGE | MACH_RCV_TIMEOUT, 0,
                    size, from, timeoutMs, MACH_PORT_NULL);
}

TEST(MachModel, AHeaderSizedBufferOnlySeesThatAMessageWaits)
{
    mach_port_t set = NewPort(MACH_PORT_RIGHT_PORT_SET);
    mach_port_t port = NewPort();
    ASSERT_EQ(mach_port_insert_member(mach_task_self(), port, set), KERN_SUCCESS);
    ASSERT_EQ(SendText(port, "hello"), MACH_MSG_SUCCESS);

    // The second pass finds the message only because the first one left it queued.
    for (mach_port_t from : {set, port}) {
        mach_msg_header_t header = {};
        EXPECT_EQ(Receive(from, &header, sizeof header, 0), MACH_RCV_TOO_LARGE);
        EXPECT_EQ(header.msgh_local_port, port);
        EXPECT_EQ(header.msgh_size, sizeof(TestMessage) + MACH_MSG_TRAILER_MINIMUM_SIZE);
        EXPECT_EQ(Status(port).mps_msgcount, 1u);
    }
    // The extra bytes leave room for the trailer; a bare TestMessage would be 8 bytes too small.
    union {
        TestMessage msg;
        char bytes[256];
    } buf;
    EXPECT_EQ(Receive(set, &buf, sizeof buf, 0), MACH_MSG_SUCCESS);
    EXPECT_STREQ(buf.msg.body, "hello");
    EXPECT_EQ(buf.msg.header.msgh_local_port, port);
    // The two refused receives did not count, only this complete one.
    EXPECT_EQ(Status(port).mps_seqno, 1u);
    EXPECT_EQ(Status(port).mps_msgcount, 0u);
    EXPECT_EQ(Receive(set, &buf, sizeof buf, 0), MACH_RCV_TIMED_OUT);

    mach_port_destroy(mach_task_self(), port);
    mach_port_destroy(mach_task_self(), set);
}

TEST(MachModel, WaitsEndByTimeOutOrByAMessageFromAnotherThread)
{
    mach_port_t set = NewPort(MACH_PORT_RIGHT_PORT_SET);
    mach_port_t port = NewPort();
    ASSERT_EQ(mach_port_insert_member(mach_task_self(), port, set), KERN_SUCCESS);
    mach_msg_header_t header;

    Clock::time_point start = Clock::now();
    EXPECT_EQ(Receive(set, &header, sizeof header, 50), MACH_RCV_TIMED_OUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

    std::thread sender([port] {
        // The delay makes it likely that the receiver is already waiting when the message is
        // queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SendText(port, "late");
    });
    EXPECT_EQ(Receive(set, &header, sizeof header, 5000), MACH_RCV_TOO_LARGE);
    sender.join();

    // A destroyed member leaves the set.
    mach_port_destroy(mach_task_self(), port);
    EXPECT_EQ(Receive(set, &header, sizeof header, 0), MACH_RCV_TIMED_OUT);
    mach_port_destroy(mach_task_self(), set);
}

TEST(MachModel, AFullQueueRefusesSendsThatMayNotWait)
{
    mach_port_t port = NewPort();
    // A queue of one message, so the second send finds it full.
    mach_port_limits_t limits = {1};
    ASSERT_EQ(mach_port_set_attributes(mach_task_self(), port, MACH_PORT_LIMITS_INFO,
                                       (mach_port_info_t)&limits, MACH_PORT_LIMITS_INFO_COUNT),
              KERN_SUCCESS);
    EXPECT_EQ(SendText(port, "one"), MACH_MSG_SUCCESS);
    EXPECT_EQ(SendText(port, "two"), MACH_SEND_TIMED_OUT);
    EXPECT_EQ(SendText(MACH_PORT_NULL, "nowhere"), MACH_SEND_INVALID_DEST);
    EXPECT_EQ(Status(port).mps_msgcount, 1u);
    mach_port_destroy(mach_task_self(), port);
}

TEST(MachModel, TheQueueCallbackRunsForEachQueuedMessageUntilCleared)
{
    mach_port_t port = NewPort();
    mach_port_t set = NewPort(MACH_PORT_RIGHT_PORT_SET);
    // Atomic because the callback also runs on the sender thread.
    std::atomic<int> calls{0};
    MachModelQueueCallback count = [](void *info) { ++*(std::atomic<int> *)info; };
    EXPECT_EQ(MachModel_SetQueueCallback(set, count, &calls), KERN_INVALID_RIGHT);
    EXPECT_EQ(MachModel_SetQueueCallback(0x7fffffff, count, &calls), KERN_INVALID_NAME);

    ASSERT_EQ(SendText(port, "early"), MACH_MSG_SUCCESS);
    ASSERT_EQ(MachModel_SetQueueCallback(port, count, &calls), KERN_SUCCESS);
    EXPECT_EQ(calls, 1) << "a message already waits";

    std::thread sender([port] {
        SendText(port, "one");
        SendText(port, "two");
    });
    // Joining first means both sends are over before the count is read: 1 + 2 = 3.
    sender.join();
    EXPECT_EQ(calls, 3);

    union {
        TestMessage msg;
        char bytes[256];
    } buf;
    // Emptying the queue leaves "unseen" as the one waiting message when the callback is set
    // again.
    while (Receive(port, &buf, sizeof buf, 0) == MACH_MSG_SUCCESS) {
    }
    ASSERT_EQ(MachModel_SetQueueCallback(port, NULL, NULL), KERN_SUCCESS);
    ASSERT_EQ(SendText(port, "unseen"), MACH_MSG_SUCCESS);
    EXPECT_EQ(calls, 3);

    // Destroying the port drops its callback.
    ASSERT_EQ(MachModel_SetQueueCallback(port, count, &calls), KERN_SUCCESS);
    EXPECT_EQ(calls, 4) << "\"unseen\" waits";
    mach_port_destroy(mach_task_self(), port);
    EXPECT_EQ(MachModel_SetQueueCallback(port, count, &calls), KERN_INVALID_NAME);
    EXPECT_EQ(SendText(port, "gone"), MACH_SEND_INVALID_DEST);
    EXPECT_EQ(calls, 4);
    mach_port_destroy(mach_task_self(), set);
}

}  // namespace
