// Console tickets of a VM on a remote server: whether requests are allowed ("disabledMethod"),
// the ticket the server's task gives, the server kinds whose queued requests wait longer, and
// the queues on a clock the test advances.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiRemoteVMFixture.h"
#include "cuiVMTestClock.h"
#include "crypto.h"
#include "cuiVMTicketQOR.h"
#include "logCapture.h"

namespace {

using namespace remotevm;
using cui::VMTicketing;
using ombrix::test::LogCapture;

const char kConnectionHost[] = "server.example";

// How one request ended.
struct Outcome {
    int done = 0;
    int aborted = 0;
    bool cancelled = false;
    std::string message;
    bool remote = false;
    std::string host, user, password, thumbprint, cfgFile;
    int port = 0;
    int Ends() const { return done + aborted; }
    VMTicketing::AcquireSlot Done()
    {
        return [this](const cui::VMTicket &ticket, const utf::string &cfg) {
            done++;
            remote = ticket.remote;
            host = ticket.host.c_str();
            port = ticket.port;
            user = ticket.userName.c_str();
            thumbprint = ticket.thumbprint.c_str();
            cfgFile = cfg.c_str();
            size_t length = 0;
            char *plain = (char *)EncryptedPassword_Get(&ticket.password, &length);
            password = plain != nullptr && length > 0 ? std::string(plain, length - 1) : "";
            Crypto_Free(plain, length);
        };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            message = e.what();
        };
    }
};

class CuiVMTicketQORTest : public RemoteVMTest {
protected:
    void SetUp() override
    {
        RemoteVMTest::SetUp();
        session = gmorel_session_new();
        gmorel_test_session_set_state(session, GMOREL_STATE_CONNECTED);
        gmorel_test_managed_object_set_session(server.vm, session);
        SetServerKind("serverline", "5.0");
        SetTexts(server.vm, "disabledMethod", {"PowerOnVM_Task"});
        key.mHost = kConnectionHost;
        key.mRemote = true;
        AnswerTicket("console.server.example", 902);
    }
    void TearDown() override
    {
        g_object_unref(session);
        RemoteVMTest::TearDown();
    }
    void SetServerKind(const char *productLine, const char *version)
    {
        GObject *about = (GObject *)g_object_new(tessel_qor_about_info_get_type(), "productLineId",
                                                 productLine, "version", version, nullptr);
        GObject *content = New(tessel_qor_service_instance_content_get_type());
        SetTaking(content, "about", about);
        g_object_set(session, "serviceInstanceContent", content, nullptr);
        g_object_unref(content);
    }
    void AnswerTicket(const char *host, int port, const char *ticket = "tk-53cr3t-1")
    {
        GObject *object = (GObject *)g_object_new(
            tessel_qor_virtual_machine_mks_ticket_get_type(), "ticket", ticket, "cfgFile",
            "[store] vm/vm.rux", "host", host, "port", port, "sslThumbprint", "AB:CD", nullptr);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_OBJECT);
        g_value_take_object(&value, object);
        gmorel_test_answer(server.vm, "acquireMksTicket", &value);
        g_value_unset(&value);
    }
    std::unique_ptr<cui::VMTicketingQOR> NewTicketing()
    {
        return std::make_unique<cui::VMTicketingQOR>(server.Wrapped(), key);
    }
    int Requests() { return gmorel_test_count_calls(server.vm, "acquireMksTicket"); }
    bool RunUntilEnded(const Outcome &outcome)
    {
        return RunUntil([&] { return outcome.Ends() > 0; });
    }

    ServerVM server;
    GmorelSession *session = nullptr;
    cui::ServerKey key;
};

TEST_F(CuiVMTicketQORTest, TheDisabledMethodsDecideWhetherRequestsAreAllowed)
{
    struct Case {
        std::vector<std::string> disabled;
        bool allowed;
    } cases[] = {
        {{}, false},
        {{"PowerOnVM_Task", "ResetVM_Task"}, true},
        {{"AcquireMksTicket"}, false},
        {{"acquireMksTicket"}, true},
        {{"PowerOnVM_Task", "AcquireMksTicket"}, false},
        {{"AcquireMksTicketX"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disabled.size() == 0 ? "empty" : c.disabled.back());
        SetTexts(server.vm, "disabledMethod", c.disabled);
        auto ticketing = NewTicketing();
        EXPECT_EQ(c.allowed, ticketing->CanAcquireMKSTicket());
        Outcome outcome;
        ticketing->AcquireMKSTicket(VMTicketing::NO_QUEUE, outcome.Done(), outcome.Abort());
        if (c.allowed) {
            ASSERT_TRUE(RunUntilEnded(outcome));
            EXPECT_EQ(1, outcome.done);
        } else {
            EXPECT_EQ(1, outcome.aborted);  // at once, without a request
            EXPECT_TRUE(outcome.cancelled);
            EXPECT_EQ("AcquireMKSTicket is disabled and queuing was not requested",
                      outcome.message);
        }
    }
    EXPECT_EQ(3, Requests());
}

TEST_F(CuiVMTicketQORTest, ForbiddingEmitsOnceAndLeavesTheQueuesAlone)
{
    auto ticketing = NewTicketing();
    int *changes = Count(ticketing->canAcquireMKSTicketChanged);
    // An empty list forbids as well, and says so.
    SetTexts(server.vm, "disabledMethod", {});
    EXPECT_EQ(1, *changes);
    EXPECT_FALSE(ticketing->CanAcquireMKSTicket());
    SetTexts(server.vm, "disabledMethod", {"PowerOnVM_Task"});
    EXPECT_EQ(2, *changes);
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket"});
    EXPECT_EQ(3, *changes);
    Outcome waiting;
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE, waiting.Done(), waiting.Abort());
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket", "ResetVM_Task"});
    SetTexts(server.vm, "disabledMethod", {});  // still forbidden
    EXPECT_EQ(3, *changes);
    EXPECT_EQ(0, waiting.Ends());
    EXPECT_EQ(0, Requests());

    // Allowed again: the waiting request goes, then the change is announced.
    SetTexts(server.vm, "disabledMethod", {"ResetVM_Task"});
    EXPECT_EQ(4, *changes);
    EXPECT_EQ(1, Requests());
    ASSERT_TRUE(RunUntilEnded(waiting));
    EXPECT_EQ(1, waiting.done);
}

TEST_F(CuiVMTicketQORTest, TheTicketFallsBackToTheConnectionsHostAndTheDefaultPort)
{
    struct Case {
        const char *host;
        int port;
        const char *keyHost;
        int keyPort;
        bool remote;
    } cases[] = {
        {"console.server.example", 9443, "console.server.example", 9443, true},
        {"", 0, kConnectionHost, 902, true},
        {"localhost", -1, "localhost", 902, false},
        {"LocalHost", 1, "LocalHost", 1, true},
        {"127.0.0.1", 903, "127.0.0.1", 903, true},
    };
    auto ticketing = NewTicketing();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        AnswerTicket(c.host, c.port, "tk-53cr3t-2");
        LogCapture log;
        Outcome outcome;
        ticketing->AcquireMKSTicket(VMTicketing::NO_QUEUE, outcome.Done(), outcome.Abort());
        ASSERT_TRUE(RunUntilEnded(outcome));
        ASSERT_EQ(1, outcome.done) << outcome.message;
        EXPECT_EQ(c.keyHost, outcome.host);
        EXPECT_EQ(c.keyPort, outcome.port);
        EXPECT_EQ(c.remote, outcome.remote);
        EXPECT_EQ("tk-53cr3t-2", outcome.user);
        EXPECT_EQ("tk-53cr3t-2", outcome.password);
        EXPECT_EQ("AB:CD", outcome.thumbprint);
        EXPECT_EQ("[store] vm/vm.rux", outcome.cfgFile);
        EXPECT_EQ(std::string::npos, log.text().find("53cr3t")) << log.text();
    }
}

TEST_F(CuiVMTicketQORTest, ATaskWithoutATicketOrWithAFaultAborts)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool cancelled;
        const char *message;
    } cases[] = {
        {"no result", [&] { gmorel_test_answer(server.vm, "acquireMksTicket", nullptr); }, false,
         "No ticket was returned"},
        {"another object",
         [&] {
             GValue value = G_VALUE_INIT;
             g_value_init(&value, G_TYPE_OBJECT);
             g_value_take_object(&value, New(tessel_qor_guest_info_get_type()));
             gmorel_test_answer(server.vm, "acquireMksTicket", &value);
             g_value_unset(&value);
         },
         false, "No ticket was returned"},
        {"a text",
         [&] {
             GValue value = G_VALUE_INIT;
             g_value_init(&value, G_TYPE_STRING);
             g_value_set_string(&value, "tk");
             gmorel_test_answer(server.vm, "acquireMksTicket", &value);
             g_value_unset(&value);
         },
         false, "No ticket was returned"},
        {"fault",
         [&] {
             gmorel_test_fail_next(server.vm, "acquireMksTicket", "The VM is not running.", FALSE);
         },
         false, "The VM is not running."},
        {"cancelled",
         [&] { gmorel_test_fail_next(server.vm, "acquireMksTicket", "Cancelled.", TRUE); }, true,
         nullptr},
    };
    auto ticketing = NewTicketing();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Outcome outcome;
        ticketing->AcquireMKSTicket(VMTicketing::NO_QUEUE, outcome.Done(), outcome.Abort());
        ASSERT_TRUE(RunUntilEnded(outcome));
        RunUntil([] { return true; });
        EXPECT_EQ(0, outcome.done);
        EXPECT_EQ(1, outcome.aborted);
        EXPECT_EQ(c.cancelled, outcome.cancelled);
        if (c.message != nullptr) {
            EXPECT_EQ(c.message, outcome.message);
        }
    }
}

TEST(CuiVMTicketServerKindTest, EarlyVersionsOfSomeServersDelayQueuedRequests)
{
    struct Case {
        const char *productLine;
        const char *version;
        bool delay;
    } cases[] = {
        {"tarn", "3.5", true},
        {"tarn", "3.5.1", true},
        {"tarn", "3.4", false},
        {"tarn", "4.0", false},
        {"embeddedTarn", "3.5", true},
        {"embeddedTarn", "4.0", false},
        {"zorv", "2.5", true},
        {"zorv", "4.0", false},
        {"zorv", "3.9.9", true},
        {"serverline", "2.0", false},
        {"Tarn", "3.5", false},
        {"", "3.5", true},
        {"serverline", "", true},
        {"", "", true},
        // By text: "10.0" and "4" sort below "4.0", "3a" between "3.5" and "4.0".
        {"zorv", "10.0", true},
        {"tarn", "3a", true},
        {"tarn", "4", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.delay, cui::VMTicketingQOR::NeedsQueueDelay(c.productLine, c.version))
            << c.productLine << " " << c.version;
    }
}

TEST_F(CuiVMTicketQORTest, ATimedRequestWaitsForItsTimerEvenWhenAllowed)
{
    ManualClock clock;
    auto ticketing = NewTicketing();
    Outcome outcome;
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE_WITH_TIMEOUT, outcome.Done(), outcome.Abort());
    clock.Advance(499);
    EXPECT_EQ(0, Requests());
    clock.Advance(1);
    EXPECT_EQ(1, Requests());
    ASSERT_TRUE(RunUntilEnded(outcome));
    EXPECT_EQ(1, outcome.done);
}

TEST_F(CuiVMTicketQORTest, QueuedRequestsWaitTwoSecondsOnTheServersThatNeedIt)
{
    struct Case {
        const char *productLine;
        const char *version;
        unsigned delayMs;
    } cases[] = {{"serverline", "5.0", 0}, {"tarn", "3.5", 2000}, {"zorv", "", 2000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.productLine);
        SetServerKind(c.productLine, c.version);
        ManualClock clock;
        auto ticketing = NewTicketing();
        int before = Requests();
        Outcome outcome;
        ticketing->AcquireMKSTicket(VMTicketing::QUEUE, outcome.Done(), outcome.Abort());
        if (c.delayMs > 0) {
            clock.Advance(c.delayMs - 1);
            EXPECT_EQ(before, Requests());
            clock.Advance(1);
        }
        EXPECT_EQ(before + 1, Requests());
        ASSERT_TRUE(RunUntilEnded(outcome));
        EXPECT_EQ(1, outcome.done);
    }
}

TEST_F(CuiVMTicketQORTest, ADelayedRequestFindingRequestsForbiddenAgainFailsWithoutARequest)
{
    SetServerKind("tarn", "3.5");
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket"});
    ManualClock clock;
    auto ticketing = NewTicketing();
    Outcome outcome;
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE, outcome.Done(), outcome.Abort());
    SetTexts(server.vm, "disabledMethod", {"ResetVM_Task"});  // released: 2000 ms to go
    clock.Advance(1000);
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket"});
    clock.Advance(1000);
    EXPECT_EQ(1, outcome.aborted);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_NE(std::string::npos, outcome.message.find("disallowed")) << outcome.message;
    EXPECT_EQ(0, Requests());
}

TEST_F(CuiVMTicketQORTest, TimedRequestsShareTheLastTimerAndEachEndsOnce)
{
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket"});
    ManualClock clock;
    auto ticketing = NewTicketing();
    Outcome first, second;
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE_WITH_TIMEOUT, first.Done(), first.Abort());
    clock.Advance(300);
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE_WITH_TIMEOUT, second.Done(), second.Abort());
    clock.Advance(200);  // the first timer was replaced
    EXPECT_EQ(0, first.Ends() + second.Ends());
    clock.Advance(300);
    for (const Outcome *outcome : {&first, &second}) {
        EXPECT_EQ(1, outcome->aborted);
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_NE(std::string::npos, outcome->message.find("timed out after 500 ms"))
            << outcome->message;
    }
    clock.Advance(5000);
    EXPECT_EQ(1, first.aborted + first.done);
    EXPECT_EQ(0, Requests());
}

TEST_F(CuiVMTicketQORTest, AllowingRequestsRunsBothQueuesAndStopsTheTimer)
{
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket"});
    ManualClock clock;
    auto ticketing = NewTicketing();
    Outcome queued, timed;
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE, queued.Done(), queued.Abort());
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE_WITH_TIMEOUT, timed.Done(), timed.Abort());
    SetTexts(server.vm, "disabledMethod", {"ResetVM_Task"});
    EXPECT_EQ(2, Requests());
    EXPECT_EQ(0u, clock.Pending());
    ASSERT_TRUE(RunUntil([&] { return queued.Ends() + timed.Ends() == 2; }));
    EXPECT_EQ(1, queued.done);
    EXPECT_EQ(1, timed.done);
}

TEST_F(CuiVMTicketQORTest, RequestsStillWaitingAtTheEndAbortCancelled)
{
    SetServerKind("tarn", "3.5");
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket"});
    ManualClock clock;
    auto ticketing = NewTicketing();
    Outcome queued, timed, delayed;
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE, delayed.Done(), delayed.Abort());
    SetTexts(server.vm, "disabledMethod", {"ResetVM_Task"});  // delayed: 2000 ms to go
    SetTexts(server.vm, "disabledMethod", {"AcquireMksTicket"});
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE, queued.Done(), queued.Abort());
    ticketing->AcquireMKSTicket(VMTicketing::QUEUE_WITH_TIMEOUT, timed.Done(), timed.Abort());
    ticketing.reset();
    for (const Outcome *outcome : {&queued, &timed, &delayed}) {
        EXPECT_EQ(1, outcome->aborted);
        EXPECT_EQ(0, outcome->done);
        EXPECT_TRUE(outcome->cancelled);
    }
    clock.Advance(5000);
    for (const Outcome *outcome : {&queued, &timed, &delayed}) {
        EXPECT_EQ(1, outcome->Ends());
    }
    EXPECT_EQ(0, Requests());
}

TEST_F(CuiVMTicketQORTest, ARequestInFlightEndsOnceAfterTheTicketingHasGone)
{
    struct Case {
        const char *name;
        bool fail;
    } cases[] = {{"ticket", false}, {"fault", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fail) {
            gmorel_test_fail_next(server.vm, "acquireMksTicket", "The VM is gone.", FALSE);
        }
        auto ticketing = NewTicketing();
        Outcome outcome;
        ticketing->AcquireMKSTicket(VMTicketing::NO_QUEUE, outcome.Done(), outcome.Abort());
        ticketing.reset();
        EXPECT_EQ(0, outcome.Ends());
        ASSERT_TRUE(RunUntilEnded(outcome));
        EXPECT_EQ(c.fail ? 0 : 1, outcome.done);
        EXPECT_EQ(c.fail ? 1 : 0, outcome.aborted);
        if (!c.fail) {
            EXPECT_EQ("console.server.example", outcome.host);
        }
    }
}

TEST_F(CuiVMTicketQORTest, AnUnknownQueueModeAborts)
{
    auto ticketing = NewTicketing();
    for (int mode : {-1, 3, 42}) {
        Outcome outcome;
        ticketing->AcquireMKSTicket(mode, outcome.Done(), outcome.Abort());
        EXPECT_EQ(1, outcome.aborted) << mode;
        EXPECT_FALSE(outcome.cancelled);
    }
    Outcome other;
    ticketing->Acquire(7, other.Done(), other.Abort());
    EXPECT_EQ(1, other.aborted);
    EXPECT_EQ(0, Requests());
}

}  // namespace
