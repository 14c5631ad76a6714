// The requests every Docker may make of the whole application: a quit that the application
// refuses is answered once, each time.
#include <gtest/gtest.h>

#include "duiDockerControllerProxy.h"
#include "duiDockerRecorder.h"
#include "foundationNotificationCenter.h"

namespace {

using ombrix::test::RefusingDelegate;

TEST(DuiDockerControllerProxyTest, ARefusedQuitIsAnsweredOnceEachTime)
{
    NSAutoreleasePool pool;
    auto *docker = new ombrix::test::DockerRecorder;
    docker->Start();
    auto *proxy = new DUIDockerControllerProxy;
    proxy->connect();
    auto *delegate = new RefusingDelegate;
    id before = NSApp->delegate();
    NSApp->setDelegate(delegate);
    for (int round = 1; round <= 2; round++) {
        docker->Send("systemQuit", "", nullptr);
        EXPECT_EQ(round, delegate->asks);
        EXPECT_EQ(size_t(round), docker->Count("systemQuitReply", "")) << round;
    }
    EXPECT_EQ("systemQuitReply shouldTerminate=0", docker->messages.back().text);
    // A refusal that no Docker's request started is not told to the Dockers.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIControllerDidCancelTerminateNotification, nullptr);
    EXPECT_EQ(2u, docker->Count("systemQuitReply", ""));
    // Disconnected, the proxy hears no request.
    proxy->disconnect();
    docker->Send("systemQuit", "", nullptr);
    EXPECT_EQ(2, delegate->asks);
    NSApp->setDelegate(before);
    NSRelease(delegate);
    NSRelease(proxy);
    docker->Stop();
    NSRelease(docker);
}

}  // namespace
