/*
 * Checks port objects and their run loop sources by sending messages to a port and running the
 * current thread's loop. The fixture allocates a receive right and wraps it in an object whose
 * callout is Record and whose info is received_. SendText queues a message, a run of the loop in
 * its default mode hands it to Record, and the test compares what Record appended. Messages are
 * delivered only while a source for the port is in that loop.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cfMachPort.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TextMessage {
    mach_msg_header_t header;
    char text[400];  // larger than a first receive attempt
};

// The zero time-out makes a full queue fail at once instead of blocking, as the sender is often
// the thread that would drain it. A failed ASSERT_EQ returns from this helper alone, so the test
// goes on.
void SendText(mach_port_t port, const char *text)
{
    TextMessage msg = {};
    msg.header.msgh_size = sizeof msg;
    msg.header.msgh_remote_port = port;
    snprintf(msg.text, sizeof msg.text, "%s", text);
    ASSERT_EQ(mach_msg(&msg.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof msg, 0,
                       MACH_PORT_NULL, 0, MACH_PORT_NULL),
              MACH_MSG_SUCCESS);
}

struct Received {
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
};

void Record(CFMachPortRef, void *msg, CFIndex size, void *info)
{
    Received *received = (Received *)info;
    ASSERT_EQ(size, (CFIndex)sizeof(TextMessage));
    received->texts.push_back(((TextMessage *)msg)->text);
    received->threads.push_back(std::this_thread::get_id());
}

// Retains minus releases of the info, which shows when a port object has gone. Being global, it
// has to be zeroed in SetUp.
int infoRefs;

const void *RetainInfo(const void *info)
{
    infoRefs++;
    return info;
}

void ReleaseInfo(const void *)
{
    infoRefs--;
}

class CFMachPortTest : public testing::Test {
protected:
    void SetUp() override
    {
        infoRefs = 0;
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port_),
                  KERN_SUCCESS);
    }
    void TearDown() override { mach_port_destroy(mach_task_self(), port_); }

    // The caller owns a reference to the result. If the port already has an object, that one comes
    // back, retained again, and the new context is not used.
    CFMachPortRef Create(Boolean *shouldFreeInfo = NULL)
    {
        CFMachPortContext context = {0, &received_, RetainInfo, ReleaseInfo, NULL};
        return CFMachPortCreateWithPort(NULL, port_, Record, &context, shouldFreeInfo);
    }

    // The port's source on this thread's run loop; the loop holds the only references.
    CFRunLoopSourceRef Schedule()
    {
        CFMachPortRef machPort = Create();
        CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(NULL, machPort, 0);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
        // From here the loop holds the source and the source holds the object. The returned
        // pointer is unowned and dangles once the source is removed from the loop.
        CFRelease(source);
        CFRelease(machPort);
        return source;
    }

    mach_port_t port_ = MACH_PORT_NULL;
    Received received_;
};

TEST_F(CFMachPortTest, ObjectAndSourceAreSharedPerPortAndTheSourceHoldsTheObject)
{
    Boolean shouldFreeInfo = FALSE;
    // The flag is also set when no object could be made.
    EXPECT_EQ(CFMachPortCreateWithPort(NULL, 0x7fffffff, Record, NULL, &shouldFreeInfo), nullptr);
    EXPECT_TRUE(shouldFreeInfo);

    CFMachPortRef machPort = Create(&shouldFreeInfo);
    ASSERT_NE(machPort, nullptr);
    EXPECT_FALSE(shouldFreeInfo);
    EXPECT_EQ(CFGetTypeID(machPort), CFMachPortGetTypeID());
    EXPECT_EQ(CFMachPortGetPort(machPort), port_);
    EXPECT_EQ(Create(&shouldFreeInfo), machPort);
    EXPECT_TRUE(shouldFreeInfo) << "the existing object keeps its own info";
    EXPECT_EQ(CFGetRetainCount(machPort), 2);
    EXPECT_EQ(infoRefs, 1);

    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(NULL, machPort, 0);
    CFRunLoopSourceRef again = CFMachPortCreateRunLoopSource(NULL, machPort, 0);
    EXPECT_EQ(again, source);
    CFRelease(again);
    // These match the two Create calls, so the source's reference to the object is the last one.
    CFRelease(machPort);
    CFRelease(machPort);
    EXPECT_EQ(infoRefs, 1) << "held by its source";

    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    SendText(port_, "still served");
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunHandledSource);
    EXPECT_EQ(received_.texts, std::vector<std::string>{"still served"});

    // The loop had the last reference to the source, so removal frees the source, then the object,
    // and infoRefs goes from 1 to 0.
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    EXPECT_EQ(infoRefs, 0) << "gone with its source";
    machPort = Create(&shouldFreeInfo);
    EXPECT_FALSE(shouldFreeInfo) << "a new object";
    CFRelease(machPort);
}

TEST_F(CFMachPortTest, OneRunHandsEveryWaitingMessageToTheCalloutInOrder)
{
    // An empty mode finishes at once, while a mode with an idle source times out.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunFinished);
    CFRunLoopSourceRef source = Schedule();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunTimedOut);

    SendText(port_, "one");
    SendText(port_, "two");
    // One run drains both messages. If it took one message, the next run would handle "two"
    // instead of timing out.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunHandledSource);
    EXPECT_EQ(received_.texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunTimedOut);
    EXPECT_EQ(received_.texts.size(), 2u);

    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunFinished);
}

TEST_F(CFMachPortTest, AMessageFromAnotherThreadWakesTheWaitingLoopAndIsHandledOnIt)
{
    CFRunLoopSourceRef source = Schedule();
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SendText(port_, "late");
    });
    // Ten seconds is just the upper bound, as the message sent after about 50 ms ends the wait.
    // Record runs on this thread, so received_ needs no lock.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, TRUE), kCFRunLoopRunHandledSource);
    sender.join();
    EXPECT_EQ(received_.texts, std::vector<std::string>{"late"});
    EXPECT_EQ(received_.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

TEST_F(CFMachPortTest, MessagesQueuedWithoutASourceWaitForTheNextOne)
{
    CFRunLoopSourceRef source = Schedule();
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // The port keeps the message, not the object, so it is still there for the new object and
    // source made below.
    SendText(port_, "queued");
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunFinished);
    EXPECT_TRUE(received_.texts.empty());

    source = Schedule();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, TRUE), kCFRunLoopRunHandledSource);
    EXPECT_EQ(received_.texts, std::vector<std::string>{"queued"});
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

}  // namespace
