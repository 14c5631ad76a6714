/*
 * Exercises the notification centre between forked processes, on the socket files it leaves in the
 * folder, and on raw datagrams handed straight to it. A forked child reports only through its exit
 * status, since a failed expectation recorded there would never reach the parent's test run. The
 * centre is one object per process and outlives each test, so an observer that captures a test's
 * local variable has to be removed before that test returns.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfMessagePort.h"
#include "cfPropertyList.h"
#include "cfRuntime.h"
#include "logCapture.h"
#include "notificationCenter.h"
#include "testSupport.h"

using foundation::DistributedNotificationCenter;

namespace {

std::string Folder()
{
    return ombrix::test::TakeString(CFMessagePort_Folder());
}

// Lets the cases be written as XML while the centre gets the binary form. Text that does not parse
// comes back unchanged.
std::string Plist(const char *xml)
{
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)xml, (CFIndex)strlen(xml));
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, NULL, NULL);
    CFRelease(data);
    if (plist == NULL) {
        return xml;  // sent as it stands
    }
    CFDataRef binary =
        CFPropertyListCreateData(NULL, plist, kCFPropertyListBinaryFormat_v1_0, 0, NULL);
    CFRelease(plist);
    // The length is passed because a binary property list can hold zero bytes, at which a plain C
    // string would end.
    std::string bytes((const char *)CFDataGetBytePtr(binary), CFDataGetLength(binary));
    CFRelease(binary);
    return bytes;
}

class DistributedNotificationTest : public ::testing::Test {
protected:
    ombrix::test::SandboxHome sandbox_;
};

// The child observes before the center of this process has an inbox of its own.
TEST_F(DistributedNotificationTest, AnotherProcessIsToldOnItsRunLoop)
{
    // The child writes to this pipe once its observer is added. A post made before that could find
    // no inbox to send to, and the notification would be lost.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        std::vector<std::string> got;
        CFRunLoopGetCurrent();
        DistributedNotificationCenter::defaultCenter().addObserver(
            [&got](const std::string &name, const std::string &object) {
                got.push_back(name + "/" + object);
                CFRunLoopStop(CFRunLoopGetCurrent());
            },
            "ping");
        if (write(ready[1], "r", 1) != 1) {
            _exit(2);
        }
        // The observer stops the loop on the first notification. If none comes, the run ends after
        // 30 seconds with got empty and the child exits with 1 instead of hanging.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, false);
        // _exit keeps the child from running the static destructors and the remaining tests it
        // inherited from the parent.
        _exit(got == std::vector<std::string>{"ping/o"} ? 0 : 1);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0, which fails the assertion instead of blocking.
    close(ready[1]);
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    // Posted first on purpose: were the observer's name filter not applied, "other/x" would be
    // what stops the child's loop, and the comparison there would fail.
    DistributedNotificationCenter::defaultCenter().postNotificationName("other", "x", NULL, true);
    DistributedNotificationCenter::defaultCenter().postNotificationName("ping", "o", NULL, true);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ombrix::test::ExpectChildPassed(status, "");
}

TEST_F(DistributedNotificationTest, AnInboxWithoutItsProcessIsRemoved)
{
    // The number is above any process id Linux gives out, so no live process can own this inbox.
    std::string stale = Folder() + "/notify.999999999";
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(0, bind(fd, (sockaddr *)&addr, sizeof addr));
    close(fd);  // the file stays, nothing reads it
    ASSERT_EQ(0, access(stale.c_str(), F_OK));
    // Posting is the step that clears the file away; the process needs no observer of its own for
    // it.
    DistributedNotificationCenter::defaultCenter().postNotificationName("n", "", NULL, true);
    EXPECT_NE(0, access(stale.c_str(), F_OK));
}

// A process that ends by _exit closes its inbox first: the socket file goes with it, and the
// next observer opens the inbox again.
TEST_F(DistributedNotificationTest, AClosedInboxLeavesNoSocketFile)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Built after the fork, because the name holds the child's process id and not the
        // parent's.
        const std::string inbox = Folder() + "/notify." + std::to_string(getpid());
        auto &center = DistributedNotificationCenter::defaultCenter();
        int token = center.addObserver([](const std::string &, const std::string &) {}, "");
        // Each step's outcome is kept in a flag and all are joined in the exit status at the end.
        const bool opened = access(inbox.c_str(), F_OK) == 0;
        center.closeInbox();
        const bool gone = access(inbox.c_str(), F_OK) != 0;
        center.closeInbox();  // a second close changes nothing
        center.removeObserver(token);
        center.addObserver([](const std::string &, const std::string &) {}, "");
        const bool reopened = access(inbox.c_str(), F_OK) == 0;
        center.closeInbox();
        _exit(opened && gone && reopened && access(inbox.c_str(), F_OK) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ombrix::test::ExpectChildPassed(status, "");
}

TEST_F(DistributedNotificationTest, DatagramsThatAreNoNotificationAreDropped)
{
    std::vector<std::string> got;
    auto &center = DistributedNotificationCenter::defaultCenter();
    // The empty name observes everything, so a datagram wrongly taken is seen whatever name it
    // carries.
    int token = center.addObserver(
        [&got](const std::string &name, const std::string &object) {
            got.push_back(name + "/" + object);
        },
        "");
    // The refused cases fail at different depths: no bytes, a binary header with garbage behind
    // it, a list that is no dictionary, a missing key and a value of the wrong type.
    struct Case {
        const char *what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"notification",
         Plist("<plist><dict><key>name</key><string>n</string><key>object</key><string>o</string>"
               "</dict></plist>"),
         true},
        {"empty", "", false},
        {"not a property list", "bplist00garbage", false},
        {"array", Plist("<plist><array><string>n</string></array></plist>"), false},
        {"no object", Plist("<plist><dict><key>name</key><string>n</string></dict></plist>"),
         false},
        {"name not a string",
         Plist("<plist><dict><key>name</key><integer>1</integer><key>object</key><string>o"
               "</string></dict></plist>"),
         false},
    };
    ombrix::test::LogCapture log;
    for (const Case &c : cases) {
        got.clear();
        // Observers run before deliverDatagram returns, so got can be checked without a run loop.
        EXPECT_EQ(c.taken, center.deliverDatagram(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(c.taken ? 1u : 0u, got.size()) << c.what;
    }
    // One line for each case with taken false; a new refused case has to raise this count.
    EXPECT_EQ(5u, log.count("no notification was dropped"));
    center.removeObserver(token);
}

}  // namespace
