// Shared memory by name and the watch on a child's end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cfRunLoop.h"
#include "foundationText.h"
#include "obxChildWatch.h"
#include "vmSharedData.h"

using ns::String;

namespace {

// A shared-memory object of the test's own, removed at the end.
struct SharedObject {
    std::string name = "/vmSharedDataTest." + std::to_string(getpid());
    explicit SharedObject(const std::string &contents)
    {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_NE(-1, fd);
        EXPECT_EQ((ssize_t)contents.size(), write(fd, contents.data(), contents.size()));
        close(fd);
    }
    ~SharedObject() { shm_unlink(name.c_str()); }
};

TEST(VMSharedDataTest, AMissingNameGivesThePosixErrorOfAMissingFile)
{
    NSAutoreleasePool pool;
    NSError *error = nullptr;
    VMSharedData *data = (new VMSharedData)
                             ->initWithSharedMemoryName(String("/vmSharedDataTest.missing"), 16,
                                                        false, false, &error);
    EXPECT_EQ(nullptr, data);
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(VMPOSIXErrorDomain, error->domain());
    EXPECT_EQ(ENOENT, error->code());
}

TEST(VMSharedDataTest, WritesThroughASharedMappingReachTheObjectAPrivateOneStaysOwn)
{
    NSAutoreleasePool pool;
    SharedObject object("hello, world");
    for (bool isPrivate : {false, true}) {
        NSError *error = nullptr;
        VMSharedData *data =
            (new VMSharedData)
                ->initWithSharedMemoryName(String(object.name), 5, true, isPrivate, &error);
        ASSERT_NE(nullptr, data);
        ASSERT_EQ(5u, data->sharedData()->length());
        EXPECT_EQ(0, memcmp(isPrivate ? "HELLO" : "hello", data->sharedData()->bytes(), 5));
        memcpy(data->sharedData()->mutableBytes(), isPrivate ? "PRIVY" : "HELLO", 5);
        data->release();
    }
    VMSharedData *reader =
        (new VMSharedData)
            ->initWithSharedMemoryName(String(object.name), 12, false, false, nullptr);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(nullptr, reader->sharedData()->mutableBytes());
    EXPECT_EQ("HELLO, world", std::string((const char *)reader->sharedData()->bytes(), 12));
    reader->release();
}

// The data object keeps the mapping after the shared data that made it is gone.
TEST(VMSharedDataTest, TheDataIsReadableAfterItsOwnerIsGone)
{
    NSAutoreleasePool pool;
    SharedObject object("kept bytes");
    VMSharedData *data =
        (new VMSharedData)
            ->initWithSharedMemoryName(String(object.name), 10, false, false, nullptr);
    ASSERT_NE(nullptr, data);
    NSHolder<VMSharedBytes> bytes(data->sharedData());
    data->release();
    EXPECT_EQ("kept bytes", std::string((const char *)bytes->bytes(), bytes->length()));
}

TEST(VMSharedDataTest, AZeroLengthCannotBeMapped)
{
    NSAutoreleasePool pool;
    SharedObject object("x");
    NSError *error = nullptr;
    EXPECT_EQ(
        nullptr,
        (new VMSharedData)->initWithSharedMemoryName(String(object.name), 0, false, false, &error));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(VMPOSIXErrorDomain, error->domain());
    EXPECT_EQ(EINVAL, error->code());
}

// A mapping never reaches past the object: its bytes could not be read. The object's own
// size is the edge.
TEST(VMSharedDataTest, OnlyLengthsWithinTheObjectAreMapped)
{
    NSAutoreleasePool pool;
    SharedObject object(std::string(4096 + 10, 'x'));
    const struct {
        size_t length;
        bool mapped;
    } cases[] = {
        {1, true}, {4096 + 10, true}, {4096 + 11, false}, {8192, false},
        {(size_t)1 << 40, false}, {SIZE_MAX, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        for (bool writable : {false, true}) {
            NSError *error = nullptr;
            VMSharedData *data = (new VMSharedData)
                                     ->initWithSharedMemoryName(String(object.name), c.length,
                                                                writable, false, &error);
            EXPECT_EQ(c.mapped, data != nullptr);
            if (data == nullptr) {
                ASSERT_NE(nullptr, error);
                EXPECT_EQ(VMPOSIXErrorDomain, error->domain());
                EXPECT_EQ(EINVAL, error->code());
                continue;
            }
            const char *bytes = (const char *)data->sharedData()->bytes();
            EXPECT_EQ('x', bytes[c.length - 1]);
            data->release();
        }
    }
}

pid_t Child(const std::function<void()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

TEST(OBXChildWatchTest, OnlyANormalExitWithZeroIsSuccess)
{
    NSAutoreleasePool pool;
    const struct {
        std::function<void()> body;
        bool success;
    } cases[] = {
        {[] { _exit(1); }, false},
        {[] { raise(SIGKILL); }, false},
        {[] { _exit(0); }, true},
    };
    for (const auto &c : cases) {
        OBXChildWatch *watch = (new OBXChildWatch)->initWithPid(Child(c.body));
        EXPECT_EQ(c.success, OBXChildWatch::isSuccess(watch->wait()));
        watch->release();
    }
}

class EndRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "OBXChildWatchTestRecorder", &NSObject::Class(),
            {{"childDidEnd:contextInfo:", "v@:@@", [](id self, NSInvocation &inv) {
                  auto *r = static_cast<EndRecorder *>(self);
                  r->status = static_cast<NSNumber *>(inv.arguments()[0].object)->intValue();
                  r->context = inv.arguments()[1].object;
                  r->calls++;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int calls = 0;
    int status = -1;
    id context = nullptr;
};

TEST(OBXChildWatchTest, TheEndIsToldOnceWithStatusAndContext)
{
    NSAutoreleasePool pool;
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t pid = Child([&] {
        char c;
        (void)read(ready[0], &c, 1);
        _exit(3);
    });
    auto recorder = NSHolder<EndRecorder>::Adopt(new EndRecorder);
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    OBXChildWatch *watch = (new OBXChildWatch)->initWithPid(pid);
    watch->waitWithTarget(recorder.get(), sel_registerName("childDidEnd:contextInfo:"), context);
    // The caller's reference goes: the polling keeps the watch.
    watch->release();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
    EXPECT_EQ(0, recorder->calls);
    ASSERT_EQ(1, write(ready[1], "x", 1));
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + 30;
    while (recorder->calls == 0 && CFAbsoluteTimeGetCurrent() < deadline) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.35, false);
    EXPECT_EQ(1, recorder->calls);
    EXPECT_EQ(3, WEXITSTATUS(recorder->status));
    EXPECT_EQ(context, recorder->context);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
