/*
 * Checks the callback registry from two sides. The first tests install a table of recording
 * functions, which store their arguments in one shared object and return preset results, so a test
 * can compare what it passed with what arrived. The removal tests run on the default loop and pair
 * a registration with a removal to show which arguments have to match. Both fixtures install an
 * implementation before each test and call Poll_Exit after it, so a test that calls Poll_Exit
 * itself must install one again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pollDefault.h"
#include "pollRegistry.h"

namespace {

// What the recording implementation last received.
struct Received {
    // Names in order of arrival. The other fields keep the arguments of the latest call that had
    // them: a removal has no info or lock and leaves both as they were.
    std::vector<std::string> calls;
    Bool loop;
    Bool *exit;
    PollClass pollClass;
    int timeout;
    PollClassSet classSet;
    int flags;
    PollerFunction f;
    void *clientData;
    PollEventType type;
    PollDevHandle info;
    void *lock;
};

Received received;
// The results RecCallback and RecCallbackRemove hand back. A test sets them before the call to see
// that the registry passes them on.
OmbrixStatus statusToReturn;
Bool removeResult;

void RecInit()
{
    received.calls.push_back("Init");
}

void RecExit()
{
    received.calls.push_back("Exit");
}

void RecLoopTimeout(Bool loop, Bool *exit, PollClass pollClass, int timeout)
{
    received.calls.push_back("LoopTimeout");
    received.loop = loop;
    received.exit = exit;
    received.pollClass = pollClass;
    received.timeout = timeout;
}

OmbrixStatus RecCallback(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                         PollEventType type, PollDevHandle info, void *lock)
{
    received.calls.push_back("Callback");
    received.classSet = classSet;
    received.flags = flags;
    received.f = f;
    received.clientData = clientData;
    received.type = type;
    received.info = info;
    received.lock = lock;
    return statusToReturn;
}

Bool RecCallbackRemove(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                       PollEventType type)
{
    received.calls.push_back("CallbackRemove");
    received.classSet = classSet;
    received.flags = flags;
    received.f = f;
    received.clientData = clientData;
    received.type = type;
    return removeResult;
}

// The order is that of the fields of PollImpl. Init and Exit have the same type, so the compiler
// would accept the two swapped.
const PollImpl recordingImpl = {RecInit, RecExit, RecLoopTimeout, RecCallback, RecCallbackRemove};

void Noop(void *) {}

class PollRegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Reset before the installation, because Poll_InitWithImpl already records "Init";
        // clearing afterwards would lose it.
        received = Received();
        statusToReturn = OMBRIX_STATUS_SUCCESS;
        removeResult = FALSE;
        Poll_InitWithImpl(&recordingImpl);
    }
    void TearDown() override { Poll_Exit(); }
};

// POLL_CLASS_MAIN is 0, hence bit 0 of word 0. The value is written out and not built with
// PollClassSet_Singleton, so the helpers, which use that function, are checked against an
// independent one.
const PollClassSet kMainSet = {{1, 0, 0, 0}};

}  // namespace

TEST_F(PollRegistryTest, InstallCallsInitAndExitCallsExit)
{
    EXPECT_EQ(received.calls, std::vector<std::string>{"Init"});
    Poll_Exit();
    EXPECT_EQ(received.calls, (std::vector<std::string>{"Init", "Exit"}));
    // TearDown calls Poll_Exit once more, and that call goes through the installed table.
    Poll_InitWithImpl(&recordingImpl);
}

TEST_F(PollRegistryTest, LoopArgumentsPassUnchanged)
{
    Bool exitFlag = FALSE;
    Poll_LoopTimeout(TRUE, &exitFlag, POLL_CLASS_MKS, 1234);
    EXPECT_TRUE(received.loop);
    EXPECT_EQ(received.exit, &exitFlag);
    EXPECT_EQ(received.pollClass, POLL_CLASS_MKS);
    EXPECT_EQ(received.timeout, 1234);

    // Every argument differs from the call before, so a value left over from it cannot pass the
    // checks.
    Poll_Loop(FALSE, NULL, POLL_CLASS_IPC);
    EXPECT_FALSE(received.loop);
    EXPECT_EQ(received.exit, nullptr);
    EXPECT_EQ(received.pollClass, POLL_CLASS_IPC);
    EXPECT_EQ(received.timeout, 1000000);
}

TEST_F(PollRegistryTest, RegistrationResultsPassUnchanged)
{
    int lockObject;
    // Classes 0 and 1 in the first word and class 127 in the last (3 * 32 + 31), the highest
    // number below POLL_MAX_CLASSES. A set cut down to its first word would be noticed.
    PollClassSet set = {{0x3, 0, 0, 0x80000000u}};
    for (OmbrixStatus status : {OMBRIX_STATUS_SUCCESS, OMBRIX_STATUS_ERROR, OMBRIX_STATUS_NOMEM,
                                OMBRIX_STATUS_INSUFFICIENT_RESOURCES, OMBRIX_STATUS_INVALID_ARGS}) {
        statusToReturn = status;
        // 0x1d is PERIODIC, READ, WRITE and SOCKET together (0x01 + 0x04 + 0x08 + 0x10). The tag
        // bit 0x02 is left out, so the check of the flags also shows that only the helpers add it.
        // Of lockObject just the address is used.
        EXPECT_EQ(Poll_Callback(set, 0x1d, Noop, &set, POLL_DEVICE, 42, &lockObject), status);
    }
    EXPECT_TRUE(PollClassSet_Equals(&received.classSet, &set));
    EXPECT_EQ(received.flags, 0x1d);
    EXPECT_EQ(received.f, Noop);
    EXPECT_EQ(received.clientData, &set);
    EXPECT_EQ(received.type, POLL_DEVICE);
    EXPECT_EQ(received.info, 42);
    EXPECT_EQ(received.lock, &lockObject);

    for (Bool result : {FALSE, TRUE}) {
        removeResult = result;
        // Flags and type differ from the registrations above, so the two checks after the loop can
        // only pass on newly recorded values.
        EXPECT_EQ(Poll_CallbackRemove(set, 0, Noop, NULL, POLL_MAIN_LOOP), result);
    }
    EXPECT_EQ(received.flags, 0);
    EXPECT_EQ(received.type, POLL_MAIN_LOOP);
}

TEST_F(PollRegistryTest, HelpersRegisterInTheMainClass)
{
    int lockObject;
    // The expected flags are sums: a device registration has the tag and the read bit, 0x02 + 0x04
    // = 0x06, and periodic adds 0x01 for 0x07. The removals expect 0x02 and 0x03, without the read
    // bit, since adding it is left to the implementation. Timers have no read bit on either side.
    struct {
        const char *name;
        std::function<void()> call;
        const char *expectedCall;
        PollEventType type;
        int flags;
        PollDevHandle info;  // checked for registrations only
        void *lock;
    } cases[] = {
        {"Device", [] { Poll_CB_Device(Noop, NULL, 9, FALSE); }, "Callback", POLL_DEVICE, 0x06, 9,
         NULL},
        {"Device periodic", [] { Poll_CB_Device(Noop, NULL, 9, TRUE); }, "Callback", POLL_DEVICE,
         0x07, 9, NULL},
        {"DeviceRemove", [] { Poll_CB_DeviceRemove(Noop, NULL, FALSE); }, "CallbackRemove",
         POLL_DEVICE, 0x02, 0, NULL},
        {"DeviceRemove periodic", [] { Poll_CB_DeviceRemove(Noop, NULL, TRUE); }, "CallbackRemove",
         POLL_DEVICE, 0x03, 0, NULL},
        {"RTime", [&] { Poll_CB_RTime(Noop, NULL, 500, FALSE, &lockObject); }, "Callback",
         POLL_REALTIME, 0x02, 500, &lockObject},
        {"RTime periodic", [] { Poll_CB_RTime(Noop, NULL, 500, TRUE, NULL); }, "Callback",
         POLL_REALTIME, 0x03, 500, NULL},
        {"RTimeRemove", [] { Poll_CB_RTimeRemove(Noop, NULL, FALSE); }, "CallbackRemove",
         POLL_REALTIME, 0x02, 0, NULL},
        {"RTimeRemove periodic", [] { Poll_CB_RTimeRemove(Noop, NULL, TRUE); }, "CallbackRemove",
         POLL_REALTIME, 0x03, 0, NULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the installation or of the previous row, so that calls holds exactly
        // the one entry expected next.
        received = Received();
        c.call();
        ASSERT_EQ(received.calls, std::vector<std::string>{c.expectedCall});
        EXPECT_TRUE(PollClassSet_Equals(&received.classSet, &kMainSet));
        EXPECT_EQ(received.type, c.type);
        EXPECT_EQ(received.flags, c.flags);
        // A removal passes neither info nor lock, so there is nothing to compare for it.
        if (received.calls[0] == "Callback") {
            EXPECT_EQ(received.info, c.info);
            EXPECT_EQ(received.lock, c.lock);
        }
    }
}

// The removal contract, on the default implementation.
namespace {

// Does as little as Noop; it serves as a function that was not registered.
void Other(void *) {}

// Uses the default loop because the matching of registrations is done by the implementation, not
// by the forwarding code.
class PollRemovalTest : public testing::Test {
protected:
    void SetUp() override { Poll_InitDefault(); }
    void TearDown() override { Poll_Exit(); }
};

}  // namespace

TEST_F(PollRemovalTest, RemovalMatchesEveryRegistrationArgumentButInfo)
{
    // Classes 0 and 1. The set shares the main class with kMainSet but is not equal to it, so a
    // match by overlap would be caught.
    const PollClassSet mainPause = {{0x3, 0, 0, 0}};
    // Classes 0 and 96 (3 * 32 + 0). The first three words equal those of kMainSet, so only a
    // comparison that reaches the fourth tells them apart.
    const PollClassSet mainHigh = {{0x1, 0, 0, 0x1}};
    int data = 0;
    int otherData = 0;
    // Each row makes one registration and tries one removal; removed is the answer expected the
    // first time. For devices, flags 0 count as 0x04 and the helper's 0x02 as 0x06, which is why
    // 0x06 registered directly can be removed by the helper while 0x04 cannot. The socket row
    // compares 0x15 with 0x05, which differ in bit 0x10 alone. The loop is not turned here, so no
    // callback runs and descriptor 0 is just a number.
    struct {
        const char *name;
        std::function<OmbrixStatus()> add;
        std::function<Bool()> remove;
        Bool removed;
    } cases[] = {
        {"device helpers, one-shot", [&] { return Poll_CB_Device(Noop, &data, 0, FALSE); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, FALSE); }, TRUE},
        {"device helpers, periodic", [&] { return Poll_CB_Device(Noop, &data, 0, TRUE); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, TRUE); }, TRUE},
        {"device helpers, periodic mismatch", [&] { return Poll_CB_Device(Noop, &data, 0, FALSE); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, TRUE); }, FALSE},
        {"device helpers, one-shot mismatch", [&] { return Poll_CB_Device(Noop, &data, 0, TRUE); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, FALSE); }, FALSE},
        {"flags 0x06 by the helper",
         [&] { return Poll_Callback(kMainSet, 0x06, Noop, &data, POLL_DEVICE, 0, NULL); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, FALSE); }, TRUE},
        {"flags 0x04 is not 0x06",
         [&] { return Poll_Callback(kMainSet, 0x04, Noop, &data, POLL_DEVICE, 0, NULL); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, FALSE); }, FALSE},
        {"implicit read on both sides",
         [&] { return Poll_Callback(kMainSet, 0, Noop, &data, POLL_DEVICE, 0, NULL); },
         [&] { return Poll_CallbackRemove(kMainSet, 0x04, Noop, &data, POLL_DEVICE); }, TRUE},
        {"write is not read",
         [&] { return Poll_Callback(kMainSet, 0x08, Noop, &data, POLL_DEVICE, 0, NULL); },
         [&] { return Poll_CallbackRemove(kMainSet, 0, Noop, &data, POLL_DEVICE); }, FALSE},
        {"socket bit takes part",
         [&] { return Poll_Callback(kMainSet, 0x15, Noop, &data, POLL_DEVICE, 0, NULL); },
         [&] { return Poll_CallbackRemove(kMainSet, 0x05, Noop, &data, POLL_DEVICE); }, FALSE},
        {"other function", [&] { return Poll_CB_Device(Noop, &data, 0, FALSE); },
         [&] { return Poll_CB_DeviceRemove(Other, &data, FALSE); }, FALSE},
        {"other client data", [&] { return Poll_CB_Device(Noop, &data, 0, FALSE); },
         [&] { return Poll_CB_DeviceRemove(Noop, &otherData, FALSE); }, FALSE},
        {"class set must be equal, not overlap",
         [&] { return Poll_Callback(mainPause, 0x06, Noop, &data, POLL_DEVICE, 0, NULL); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, FALSE); }, FALSE},
        {"all four words of the class set",
         [&] { return Poll_Callback(mainHigh, 0x06, Noop, &data, POLL_DEVICE, 0, NULL); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, FALSE); }, FALSE},
        {"all four words, equal",
         [&] { return Poll_Callback(mainHigh, 0, Noop, &data, POLL_MAIN_LOOP, 0, NULL); },
         [&] { return Poll_CallbackRemove(mainHigh, 0, Noop, &data, POLL_MAIN_LOOP); }, TRUE},
        {"other type",
         [&] { return Poll_Callback(kMainSet, 0x06, Noop, &data, POLL_MAIN_LOOP, 0, NULL); },
         [&] { return Poll_CB_DeviceRemove(Noop, &data, FALSE); }, FALSE},
        {"timer helpers", [&] { return Poll_CB_RTime(Noop, &data, 1000000, FALSE, NULL); },
         [&] { return Poll_CB_RTimeRemove(Noop, &data, FALSE); }, TRUE},
        {"timer helpers, periodic mismatch",
         [&] { return Poll_CB_RTime(Noop, &data, 1000000, TRUE, NULL); },
         [&] { return Poll_CB_RTimeRemove(Noop, &data, FALSE); }, FALSE},
        {"timers get no implicit read",
         [&] { return Poll_Callback(kMainSet, 0, Noop, &data, POLL_REALTIME, 100, NULL); },
         [&] { return Poll_CallbackRemove(kMainSet, 0x04, Noop, &data, POLL_REALTIME); }, FALSE},
        {"unsupported type removes nothing", [&] { return Poll_CB_Device(Noop, &data, 0, FALSE); },
         [&] { return Poll_CallbackRemove(kMainSet, 0x06, Noop, &data, POLL_VIRTUALREALTIME); },
         FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A row that expects FALSE leaves its registration behind. A new start for each row keeps
        // that one from answering a later row's removal.
        Poll_Exit();
        Poll_InitDefault();
        ASSERT_EQ(c.add(), OMBRIX_STATUS_SUCCESS);
        EXPECT_EQ(c.remove(), c.removed);
        // The second removal fails in every row: the single registration is either gone already or
        // did not match the first time.
        EXPECT_FALSE(c.remove());
    }
}

TEST_F(PollRemovalTest, SameCallbackTwiceGivesTwoRegistrations)
{
    int data = 0;
    // Equal registrations are neither merged nor refused, and a removal takes one of them. Two
    // removals therefore succeed and the third finds nothing; code that registers twice has to
    // remove twice.
    ASSERT_EQ(Poll_CB_Device(Noop, &data, 0, FALSE), OMBRIX_STATUS_SUCCESS);
    ASSERT_EQ(Poll_CB_Device(Noop, &data, 0, FALSE), OMBRIX_STATUS_SUCCESS);
    EXPECT_TRUE(Poll_CB_DeviceRemove(Noop, &data, FALSE));
    EXPECT_TRUE(Poll_CB_DeviceRemove(Noop, &data, FALSE));
    EXPECT_FALSE(Poll_CB_DeviceRemove(Noop, &data, FALSE));
}
