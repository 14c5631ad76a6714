// Events from the VM process: UI messages read from their open events (bounds, argument
// records, formats that do not fit their arguments), kept by cookie and replayed to late
// subscribers; short event bodies; answers, cancels and the locale on the socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelTestEngine.h"
#include "castrelUIMessageBytes.h"
#include "castrelVMEvents.h"
#include "castrelVMMessages.h"
#include "castrelVMRequests.h"

using namespace castrel_test;

namespace {

Bytes Text(const std::string &s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

const std::vector<Arg> kDiskArgs = {{6, Text("sda")}, {1, Word(93)}};

std::string Formatted(const Bytes &message, QuibError *err)
{
    CastrelVMUIMessageOpen open;
    *err = CastrelVMParseUIMessageOpen(message.data(), (uint32)message.size(), &open);
    std::string text = open.set.formattedText != NULL ? open.set.formattedText : "";
    free(open.text);
    CastrelVMFreeUIMessageSet(&open.set);
    return text;
}

TEST(UIMessageOpenTest, FormatsOnlyWhatItsArgumentsFit)
{
    Bytes errnoValue = Word(1);
    Bytes number = Word(2);
    errnoValue.insert(errnoValue.end(), number.begin(), number.end());
    Bytes errnoText = Text("No such file");
    errnoValue.insert(errnoValue.end(), errnoText.begin(), errnoText.end());
    struct Case {
        const char *name;
        std::string format;
        std::vector<Arg> args;
        std::string shown;
    } cases[] = {
        {"arguments fit", "Disk %s is %d%% full", kDiskArgs, "Disk sda is 93% full"},
        {"positional", "%2$d%% of %1$s", kDiskArgs, "93% of sda"},
        {"error record", "open: %s", {{9, errnoValue}}, "open: No such file"},
        {"text where a number goes", "Disk %d", {{6, Text("sda")}}, "Disk %d"},
        {"more conversions than records", "%s %s %s", kDiskArgs, "%s %s %s"},
        {"no arguments at all", "%s", {}, "%s"},
        {"a write conversion", "%s%n", kDiskArgs, "%s%n"},
        {"64-bit value", "%lld", {{2, Bytes(8, 0)}}, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenBody body;
        body.messages = {{"id", c.format, c.args}};
        QuibError err = QUIB_E_FAIL;
        EXPECT_EQ(Formatted(Event(17, body.Build()), &err), c.shown);
        EXPECT_EQ(err, QUIB_OK);
    }
}

TEST(UIMessageOpenTest, RefusesLengthsAndCountsBeyondTheMessage)
{
    struct Case {
        const char *name;
        std::function<void(OpenBody *)> change;
        size_t cut;  // bytes dropped from the end
    } cases[] = {
        {"fixed fields only in part", [](OpenBody *) {}, 0},
        {"text length past the end", [](OpenBody *b) { b->textLength = 1u << 30; }, 0},
        {"text without its NUL", [](OpenBody *b) { b->text = "abc", b->textLength = 3; }, 0},
        {"huge message count", [](OpenBody *b) { b->numMessages = 0xFFFFFFFF; }, 0},
        {"one message more than sent", [](OpenBody *b) { b->numMessages = 2; }, 0},
        {"huge argument count",
         [](OpenBody *b) {
             b->messages[0].args = kDiskArgs;
             b->buttons.clear();
         },
         0},
        {"short error record",
         [](OpenBody *b) {
             b->messages[0].args = {{9, Bytes(4, 0)}};
         },
         0},
        {"short integer",
         [](OpenBody *b) {
             b->messages[0].args = {{1, Bytes(2, 0)}};
         },
         0},
        {"huge button count", [](OpenBody *b) { b->numButtons = 0x7FFFFFFF; }, 0},
        {"last button without its NUL", [](OpenBody *) {}, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        OpenBody body;
        c.change(&body);
        Bytes message = Event(17, body.Build());
        if (i == 0) {
            message.resize(CASTREL_UI_MSG_FIXED_LENGTH - 1);
        } else if (strcmp(c.name, "huge argument count") == 0) {
            // numArgs of the first message (after T, counts, text, id and format lengths).
            uint32 huge = 0x40000000;
            memcpy(message.data() + CASTREL_UI_MSG_FIXED_LENGTH + 1 + 8, &huge, 4);
        }
        message.resize(message.size() - c.cut);
        CastrelVMUIMessageOpen open;
        EXPECT_EQ(CastrelVMParseUIMessageOpen(message.data(), (uint32)message.size(), &open),
                  QUIB_E_INVALID_MESSAGE_BODY);
        EXPECT_EQ(open.set.messages, nullptr);
        EXPECT_EQ(open.text, nullptr);
    }
}

std::vector<std::pair<int32, QuibHandle>> seen;
void Record(QuibHandle, int32 type, QuibHandle info, void *)
{
    seen.push_back({type, info});
}

std::string Prop(QuibHandle list, int32 id)
{
    char *text = NULL;
    if (QuibPropertyList_GetProperties(list, id, &text, 0) != QUIB_OK || text == NULL) {
        return "(none)";
    }
    std::string s = text;
    free(text);
    return s;
}

// Delivers an event as the reply reader does, with the VM locked.
void Deliver(TestVM &t, const Bytes &message)
{
    CastrelLockHandleState(t.record);
    QuibVMProcessRUXEvent(t.vm, message.data(), (uint32)message.size());
    CastrelUnlockHandleState(t.record);
}

TEST(UIMessageRecordsTest, KeptByCookieReplayedToLateSubscribersAndClosed)
{
    InChild([] {
        InlineEngine engine;
        TestVM t;
        CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 17, Record, NULL) == QUIB_OK);
        OpenBody body;
        body.messages[0].args = kDiskArgs;
        body.percent = 10;
        Deliver(t, Event(17, body.Build()));
        body.percent = 60;
        Deliver(t, Event(17, body.Build()));
        OpenBody other;
        other.cookie = 78;
        other.messages = {{"other", "Second dialog", {}}};
        Deliver(t, Event(17, other.Build()));
        int32 count = 0;
        CHILD_CHECK(QuibVM_GetNumUserMessages(t.handle, &count) == QUIB_OK && count == 2);
        CastrelVMUIMessage *first = QuibVM_GetUserMessageInternal(t.handle, 1);
        CHILD_CHECK(first != NULL && first->dialogCookie == 77 && first->percent == 60);
        CHILD_CHECK(first->plain.numMessages == 1 && first->plain.numButtons == 2);
        uint64 cookie = 0;
        QuibHandle list = 0;
        CHILD_CHECK(QuibVM_GetUserMessage(t.handle, 1, &cookie, &list) == QUIB_OK);
        CHILD_CHECK(cookie == 77 && Prop(list, 6703) == "Disk sda is 93% full");
        CHILD_CHECK(QuibPropertyList_GetNumProperties(list, 6705) == 2);
        CHILD_CHECK(seen.size() == 3 && seen[0].first == 17);

        // A late subscriber sees the two dialogs that are still open.
        seen.clear();
        CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 20, Record, NULL) == QUIB_OK);
        CHILD_CHECK(seen.size() == 2 && seen[0].first == 20);

        CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 18, Record, NULL) == QUIB_OK);
        seen.clear();
        Bytes cookieBytes((uint8 *)&cookie, (uint8 *)&cookie + 8);
        Deliver(t, Event(18, cookieBytes));
        CHILD_CHECK(QuibVM_GetNumUserMessages(t.handle, &count) == QUIB_OK && count == 1);
        CHILD_CHECK(seen.size() == 1 && seen[0].first == 18);
        // The client's list no longer points at the freed record.
        void *object = NULL;
        QuibPropertyList_GetProperties(list, 6701, &object, 0);
        CHILD_CHECK(object == NULL && QuibPropertyList_GetNumProperties(list, 6701) == 0);
        Quib_ReleaseHandle(list);
        // An unknown cookie closes nothing.
        uint64 unknown = 5;
        Deliver(t, Event(18, Bytes((uint8 *)&unknown, (uint8 *)&unknown + 8)));
        CHILD_CHECK(QuibVM_GetNumUserMessages(t.handle, &count) == QUIB_OK && count == 1);
        CHILD_CHECK(QuibVM_GetUserMessage(t.handle, 1, NULL, &list) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibVM_GetUserMessage(t.handle, -1, NULL, &list) == QUIB_E_INVALID_ARG);
    });
}

TEST(VMEventsTest, ShortBodiesAreNotRead)
{
    InChild([] {
        InlineEngine engine;
        TestVM t;
        for (int32 type : {1, 18, 23, 24, 25, 27, 99}) {
            CHILD_CHECK(Quib_SubscribeToEvents(t.handle, type, Record, NULL) == QUIB_OK);
        }
        uint32 huge = 0xFFFFFFF0;
        struct Case {
            const char *name;
            uint32 type;
            Bytes body;
            bool reported;
        } cases[] = {
            {"properties past the end", 1, Bytes{0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}, true},
            {"close without its cookie", 18, Bytes(7, 1), true},
            {"debug blob past the end", 23, Word(huge), true},
            {"pause without its byte", 24, Bytes(), true},
            {"snapshot update past the end", 25, Bytes{0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}, false},
            {"time marker past the end", 27, Word(huge), true},
            {"unknown type", 99, Bytes(), true},
        };
        for (const Case &c : cases) {
            seen.clear();
            uint32 before = t.vm->ownRuntime.powerState;
            Deliver(t, Event(c.type, c.body));
            CHILD_CHECK(seen.size() == (c.reported ? 1u : 0u));
            CHILD_CHECK(t.vm->ownRuntime.powerState == before);
        }
        // The pause byte sets and clears the paused bit.
        Deliver(t, Event(24, Bytes{1}));
        CHILD_CHECK(t.vm->ownRuntime.powerState & CASTREL_VM_PAUSED);
        Deliver(t, Event(24, Bytes{0}));
        CHILD_CHECK(!(t.vm->ownRuntime.powerState & CASTREL_VM_PAUSED));
        // Shorter than an event: dropped.
        seen.clear();
        Bytes tiny = Event(99, Bytes());
        tiny.resize(54);
        Deliver(t, tiny);
        CHILD_CHECK(seen.empty());
    });
}

TEST(VMEventsTest, OperationEventsReachOnlyTheirJob)
{
    InChild([] {
        InlineEngine engine;
        TestVM t;
        CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 40, Record, NULL) == QUIB_OK);
        QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
        CHILD_CHECK(Quib_SubscribeToEvents(job, 40, Record, NULL) == QUIB_OK);
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
            100, [](CastrelAsyncOp *) {}, CastrelAsyncOp_GenericCompletion, NULL, t.vm, job);
        CastrelAsyncOp_StartAsyncOp(op);
        Deliver(t, Event(40, Bytes(), op->cookie));
        CHILD_CHECK(seen.size() == 1 && seen[0].first == 40);
        seen.clear();
        Deliver(t, Event(40, Bytes(), op->cookie + 1000));  // no such operation
        CHILD_CHECK(seen.empty());
        CastrelAsyncOp_AbortAllAsyncOpsForVM(t.vm, QUIB_E_CANCELLED, 0);
        Quib_ReleaseHandle(job);
    });
}

CastrelVM *finishedWith = NULL;
bool finished = false;
void KeepFinishedVM(QuibError, CastrelAsyncOp *op, QuibHandle)
{
    finished = true;
    finishedWith = op->vm;
}

// A VM deleted while one of its operations is pending: the operation still ends, without it.
TEST(VMEventsTest, AnOperationEndsAfterItsVMIsDeleted)
{
    InChild([] {
        InlineEngine engine;
        TestVM t;
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
            100, [](CastrelAsyncOp *) {}, KeepFinishedVM, NULL, t.vm, 0);
        CastrelAsyncOp_StartAsyncOp(op);
        finishedWith = t.vm;
        CastrelDeleteHandle(t.handle);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANCELLED, op);
        CHILD_CHECK(finished && finishedWith == NULL);
        Quib_ReleaseHandle(t.handle);
    });
}

// A VM whose automation socket is one end of a pair.
struct RunningVM : TestVM {
    RunningVM()
    {
        int fds[2];
        CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        int error = 0;
        vm->ownRuntime.automationAsyncSocket = AsyncSocket_AttachToFd(fds[0], NULL, &error);
        CHILD_CHECK(vm->ownRuntime.automationAsyncSocket != NULL);
        peer = fds[1];
    }
    Bytes Read(size_t n)
    {
        Bytes bytes;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (bytes.size() < n && std::chrono::steady_clock::now() < deadline) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
            uint8 buffer[4096];
            ssize_t got =
                recv(peer, buffer, std::min(sizeof buffer, n - bytes.size()), MSG_DONTWAIT);
            if (got > 0) {
                bytes.insert(bytes.end(), buffer, buffer + got);
            }
        }
        return bytes;
    }
    int peer = -1;
};

uint32 At32(const Bytes &b, size_t offset)
{
    uint32 v = 0;
    memcpy(&v, b.data() + offset, 4);
    return v;
}

TEST(UIMessageRequestsTest, AnswerCancelAndLocaleOnTheSocket)
{
    InChild([] {
        InlineEngine engine;
        RunningVM t;
        OpenBody body;
        body.cookie = 0x100000002ull;
        Deliver(t, Event(17, body.Build()));
        QuibHandle list = 0;
        CHILD_CHECK(QuibPropertyList_AllocPropertyList(0, &list, 4005, 1, 0) == QUIB_OK);
        QuibHandle answer = QuibVM_AnswerUserMessage(t.handle, body.cookie, 1, 4, list, NULL, NULL);
        Bytes request = t.Read(79 + 12 + 4);
        CHILD_CHECK(request.size() == 95);
        CHILD_CHECK(At32(request, 51) == 2 && At32(request, 55) == 1 && At32(request, 59) == 4);
        CHILD_CHECK(At32(request, 63) == 1 && At32(request, 71) == 0 && At32(request, 75) == 16);
        QuibHandle cancel = QuibVM_CancelUserProgress(t.handle, body.cookie, 0, NULL, NULL);
        request = t.Read(79);
        CHILD_CHECK(request.size() == 79 && At32(request, 63) == 0xFFFFFFFF);
        QuibHandle locale = QuibVM_SetUserLocale(t.handle, 0, "en", NULL, NULL);
        request = t.Read(63);
        CHILD_CHECK(request.size() == 63 && At32(request, 6) == 63 && At32(request, 55) == 3);
        CHILD_CHECK(memcmp(request.data() + 59, "en", 3) == 0 && request[62] == 0);
        // No dialog with the cookie: refused at once, nothing sent.
        QuibHandle refused = QuibVM_AnswerUserMessage(t.handle, 9, 1, 0, 0, NULL, NULL);
        PumpUntilDone(refused);
        CHILD_CHECK(QuibJob_GetError(refused) == QUIB_E_INVALID_ARG);
        QuibHandle badLocale = QuibVM_SetUserLocale(t.handle, 0, "\xff", NULL, NULL);
        PumpUntilDone(badLocale);
        CHILD_CHECK(QuibJob_GetError(badLocale) == QUIB_E_INVALID_UTF8_STRING);
        CastrelAsyncOp_AbortAllAsyncOpsForVM(t.vm, QUIB_E_CANCELLED, 0);
        for (QuibHandle h : {answer, cancel, locale, refused, badLocale, list}) {
            Quib_ReleaseHandle(h);
        }
    });
}

QuibError upgradeResult = QUIB_E_OBJECT_IS_BUSY;
void KeepUpgradeResult(QuibError error, CastrelAsyncOp *, QuibHandle)
{
    upgradeResult = error;
}

// During a hardware upgrade the VM's confirmation and its panic question are answered with
// response 0, the panic failing the upgrade; any other question waits for the user.
TEST(UIMessageRequestsTest, TheUpgradeAnswersItsOwnQuestions)
{
    struct Case {
        const char *name;
        std::vector<std::string> ids;  // of the dialog's messages
        bool answered;
        QuibError upgrade;  // its result; QUIB_E_OBJECT_IS_BUSY: still running
    } cases[] = {
        {"confirmation", {"msg.upgrade.okToUpgrade"}, true, QUIB_E_OBJECT_IS_BUSY},
        {"panic", {"msg.disk.full", "msg.panic.response"}, true, QUIB_E_FAIL},
        {"other question",
         {"msg.upgrade.okToUpgradeLater", "msg.Panic.response"},
         false,
         QUIB_E_OBJECT_IS_BUSY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            RunningVM t;
            CastrelAsyncOp *upgrade = CastrelAsyncOp_AllocAsyncOp(
                27, [](CastrelAsyncOp *) {}, KeepUpgradeResult, NULL, t.vm, 0);
            CastrelAsyncOp_StartAsyncOp(upgrade);
            CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 17, UiHandlerMsgPost, NULL) == QUIB_OK);
            OpenBody body;
            body.cookie = 0x300000004ull;
            body.messages.clear();
            for (const std::string &id : c.ids) {
                body.messages.push_back({id, "Text of " + id, {}});
            }
            Deliver(t, Event(17, body.Build()));
            if (c.answered) {
                Bytes request = t.Read(79);
                CHILD_CHECK(request.size() == 79 && At32(request, 23) == 126);
                CHILD_CHECK(At32(request, 51) == 4 && At32(request, 55) == 3);
                CHILD_CHECK(At32(request, 59) == 0 && At32(request, 63) == 0);
            } else {
                // The next request on the socket is the user's cancel: no answer went before.
                QuibHandle cancel = QuibVM_CancelUserProgress(t.handle, body.cookie, 0, NULL, NULL);
                Bytes request = t.Read(79);
                CHILD_CHECK(request.size() == 79 && At32(request, 63) == 0xFFFFFFFF);
                Quib_ReleaseHandle(cancel);
            }
            CHILD_CHECK(upgradeResult == c.upgrade);
            CastrelAsyncOp_AbortAllAsyncOpsForVM(t.vm, QUIB_E_CANCELLED, 0);
        });
    }
}

// The stand-in sends its events on a direct connection after the first reply; the reader of
// the socket takes them to the VM.
TEST(VMEventsTest, EventsFromTheStandInReachTheVM)
{
    InChild([] {
        InlineEngine engine;
        StandIn standIn("", "", {"ombrix.test.automationEvents=17,24,20,23"});
        TestVM t;
        CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 23, Record, NULL) == QUIB_OK);
        int error = 0;
        AsyncSocket *socket = AsyncSocket_AttachToFd(standIn.Connect(), NULL, &error);
        CHILD_CHECK(socket != NULL);
        t.vm->ownRuntime.automationAsyncSocket = socket;
        CHILD_CHECK(AsyncSocket_SetErrorFn(
                        socket, [](int, AsyncSocket *, void *) {}, NULL) == 0);
        CHILD_CHECK(AsyncSocket_Recv(socket, t.vm->ownRuntime.replyHeader,
                                     sizeof(QuibCommandResponseHeader), (void *)CastrelReceiveReply,
                                     (void *)(uintptr_t)t.handle) == 0);
        QuibHandle job = QuibVM_SetUserLocale(t.handle, 0, "de", NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_UNRECOGNIZED_COMMAND);
        Quib_ReleaseHandle(job);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        CHILD_CHECK(seen.size() == 1 && seen[0].first == 23);
        CastrelVMUIMessage *dialog = QuibVM_GetUserMessageInternal(t.handle, 0);
        CHILD_CHECK(dialog != NULL && dialog->dialogCookie == 0x1234);
        CHILD_CHECK(strcmp(dialog->plain.formattedText, "Disk sda is 93% full") == 0);
        CHILD_CHECK(strcmp(dialog->localizedText, "Datei sda ist voll") == 0);
        CHILD_CHECK(t.vm->ownRuntime.powerState & CASTREL_VM_PAUSED);
    });
}

}  // namespace
