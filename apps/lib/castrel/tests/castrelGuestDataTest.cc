// VM and guest variables (requests and read replies as the test, playing the VM process,
// sees and sends them; kind 5 on the library's DUDO database), the guest's network settings
// (the checks of a set and the filter of a get) and the VM's performance data.
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>

#include <string>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelDudoVM.h"
#include "castrelGuestNetwork.h"
#include "castrelGuestOps.h"
#include "castrelGuestPerformance.h"
#include "castrelGuestVariables.h"
#include "castrelTestEngine.h"

using namespace castrel_test;

namespace {

const uint32 kRequestFlagsAt = 27;
const uint32 kCommonFlagsAt = 22;

struct GuestVM : ConnectedVM {
    GuestVM()
    {
        vm->ruxConnection->powerState = CASTREL_VM_POWERED_ON;
        record->propertyCacheMask = CASTREL_STORAGE_CACHE_GUEST;
        Tools(2);
    }
    void Tools(int32 state) { QuibPropertyList_SetInteger(record->propertyCache, 152, state); }
    bool NothingSent()
    {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        struct pollfd p = {peer, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
};

Bytes BodyOf(const Bytes &request)
{
    uint32 length = At32(request, 14);
    CHILD_CHECK(request.size() >= 51 + (size_t)length);
    return Bytes(request.begin() + 51, request.begin() + 51 + length);
}

Bytes Text(const std::string &text)
{
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string VariableOf(QuibHandle job)
{
    char *text = NULL;
    CHILD_CHECK(Quib_GetProperties(job, 3056, &text, 0) == QUIB_OK);
    std::string value = text != NULL ? text : "";
    free(text);
    return value;
}

TEST(GuestVariablesTest, BadArgumentsSendNothing)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        struct Case {
            const char *name;
            bool write;
            int32 kind;
            const char *variable;
            const char *value;
            QuibError error;
        } cases[] = {
            {"kind 0", false, 0, "x", NULL, QUIB_E_INVALID_ARG},
            {"kind 6", true, 6, "x", "v", QUIB_E_INVALID_ARG},
            {"empty name", false, 1, "", NULL, QUIB_E_INVALID_ARG},
            {"NULL name", true, 5, NULL, "v", QUIB_E_INVALID_ARG},
            {"NULL value", true, 3, "x", NULL, QUIB_E_INVALID_ARG},
            {"bad UTF-8 name", false, 2, "\xc3", NULL, QUIB_E_INVALID_UTF8_STRING},
            {"bad UTF-8 value", true, 5, "x", "\xff", QUIB_E_INVALID_UTF8_STRING},
            {"kind 3 without the tools", false, 3, "x", NULL, QUIB_E_TOOLS_NOT_RUNNING},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            t.Tools(c.error == QUIB_E_TOOLS_NOT_RUNNING ? 4 : 2);
            QuibHandle job =
                c.write ? QuibVM_WriteVariable(t.handle, c.kind, c.variable, c.value, 0, NULL, NULL)
                        : QuibVM_ReadVariable(t.handle, c.kind, c.variable, 0, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            CHILD_CHECK(t.NothingSent());
            Quib_ReleaseHandle(job);
        }
    });
}

TEST(GuestVariablesTest, RequestsOfEachKind)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        t.vm->ruxConnection->loginOptions = QUIB_REQUEST_FLAG_LOGIN_OPTION;
        struct Case {
            int32 kind;
            uint32 tools;
            bool loginFlag;
        } cases[] = {{1, 4, false}, {2, 1, false}, {3, 2, true}, {4, 2, true}};
        for (const Case &c : cases) {
            fprintf(stderr, "case kind %d\n", c.kind);
            // Kinds 1 and 2 go to the VM process whatever the tools do.
            t.Tools(c.tools);
            QuibHandle job = QuibVM_ReadVariable(t.handle, c.kind, "sched.group", 0, NULL, NULL);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_READ_VARIABLE);
            CHILD_CHECK(((At32(request, kRequestFlagsAt) & 0x08) != 0) == c.loginFlag);
            CHILD_CHECK(BodyOf(request) ==
                        Cat(Words({(uint32)c.kind, 0, 11}), Text("sched.group")));
            t.Reply(request, QUIB_OK, Cat(Words({2, 0, 3}), Text("ab")));
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK && VariableOf(job) == "ab");
            Quib_ReleaseHandle(job);

            job = QuibVM_WriteVariable(t.handle, c.kind, "n", "value", 7, NULL, NULL);
            request = t.ReadRequest();
            CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_WRITE_VARIABLE);
            CHILD_CHECK((request[kCommonFlagsAt] & ~0x01) == 0);
            CHILD_CHECK(BodyOf(request) ==
                        Cat(Cat(Words({(uint32)c.kind, 7, 1, 5}), Text("n")), Text("value")));
            t.Reply(request, 3001, Bytes());
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == 3001);
            Quib_ReleaseHandle(job);
        }
        // A replaying VM refuses writes and still sends reads.
        t.Tools(2);
        t.vm->ruxConnection->recordReplayState = 0x2;
        QuibHandle job = QuibVM_WriteVariable(t.handle, 1, "n", "v", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY);
        CHILD_CHECK(t.NothingSent());
        Quib_ReleaseHandle(job);
        job = QuibVM_ReadVariable(t.handle, 1, "n", 0, NULL, NULL);
        Bytes request = t.ReadRequest();
        CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_READ_VARIABLE);
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK && VariableOf(job).empty());
        Quib_ReleaseHandle(job);
    });
}

TEST(GuestVariablesTest, ReadReplies)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        Bytes ab = Text("ab");
        struct Case {
            const char *name;
            QuibError replyError;
            Bytes body;
            QuibError error;
            const char *text;
        } cases[] = {
            {"text", QUIB_OK, Cat(Words({2, 9, 3}), ab), QUIB_OK, "ab"},
            {"length past the body", QUIB_OK, Cat(Words({2, 0, 4}), ab),
             QUIB_E_INVALID_MESSAGE_BODY, ""},
            {"not a text", QUIB_OK, Cat(Words({1, 0, 3}), ab), QUIB_E_INVALID_MESSAGE_BODY, ""},
            {"length 0", QUIB_OK, Cat(Words({2, 0, 0}), ab), QUIB_E_INVALID_MESSAGE_BODY, ""},
            {"negative length", QUIB_OK, Cat(Words({2, 0, 0xFFFFFFFF}), ab),
             QUIB_E_INVALID_MESSAGE_BODY, ""},
            {"huge length", QUIB_OK, Cat(Words({2, 0, 0x7FFFFFFF}), ab),
             QUIB_E_INVALID_MESSAGE_BODY, ""},
            {"no NUL at the end", QUIB_OK, Cat(Words({2, 0, 2}), Bytes{'a', 'b'}),
             QUIB_E_INVALID_MESSAGE_BODY, ""},
            {"shorter than its words", QUIB_OK, Words({2, 0}), QUIB_E_INVALID_MESSAGE_BODY, ""},
            {"no body", QUIB_OK, Bytes(), QUIB_OK, ""},
            {"refused", 3001, Bytes(), 3001, ""},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = QuibVM_ReadVariable(t.handle, 1, "x", 0, NULL, NULL);
            Bytes request = t.ReadRequest();
            t.Reply(request, c.replyError, c.body);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            CHILD_CHECK(VariableOf(job) == c.text);
            Quib_ReleaseHandle(job);
        }
    });
}

// Kind 5: a node of the DUDO tree, relative to the VM's DUDO path or absolute.
TEST(GuestVariablesTest, DudoVariables)
{
    InChild([] {
        InlineEngine engine;
        DudoVM t(engine.app.db);
        Declare(engine.app.db, "/vm/", "guest", DUDO_TYPE_NONE);
        Declare(engine.app.db, "/vm/guest/", "x", DUDO_TYPE_STR);
        Declare(engine.app.db, "/", "a", DUDO_TYPE_NONE);
        Declare(engine.app.db, "/a/", "b", DUDO_TYPE_STR);
        t.Set("/vm/guest/x", "relative");
        t.Set("/a/b", "absolute");
        auto read = [&](const char *name, QuibError error, const char *value) {
            QuibHandle job = QuibVM_ReadVariable(t.handle, 5, name, 0, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == error);
            if (value != nullptr) {
                CHILD_CHECK(VariableOf(job) == value);
            }
            Quib_ReleaseHandle(job);
        };
        read("guest/x", QUIB_OK, "relative");
        read("/a/b", QUIB_OK, "absolute");
        read("guest/missing", QUIB_E_DUDO, nullptr);

        QuibHandle job = QuibVM_WriteVariable(t.handle, 5, "guest/x", "written", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(t.Get("/vm/guest/x") == "written");
        job = QuibVM_WriteVariable(t.handle, 5, "/a/b", "too", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(t.Get("/a/b") == "too");
        job = QuibVM_WriteVariable(t.handle, 5, "guest/nowhere", "v", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_DUDO);
        Quib_ReleaseHandle(job);

        // A replaying VM refuses a kind-5 write but reads.
        t.vm->ruxConnection->recordReplayState = 0x2;
        job = QuibVM_WriteVariable(t.handle, 5, "guest/x", "no", 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY);
        Quib_ReleaseHandle(job);
        read("guest/x", QUIB_OK, "written");

        // Without a DUDO context.
        Dudo_FreeCtx(t.record->dudoContext);
        t.record->dudoContext = NULL;
        read("guest/x", QUIB_E_DUDO_NOT_MOUNTED, nullptr);
    });
}

QuibHandle ListOf(std::function<void(QuibPropertyList *)> fill)
{
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
    CastrelHandleState *record = CastrelSDKGetHandleState(list, 9, NULL);
    CHILD_CHECK(record != NULL);
    fill((QuibPropertyList *)record->typeState);
    return list;
}

Bytes Serialized(QuibHandle list)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(list, 9, NULL);
    size_t size = 0;
    char *bytes = NULL;
    CHILD_CHECK(QuibPropertyList_Serialize((QuibPropertyList *)record->typeState, FALSE, &size,
                                           &bytes) == QUIB_OK);
    Bytes b(bytes, bytes + size);
    free(bytes);
    return b;
}

TEST(GuestNetworkTest, SetChecksTheSettings)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        t.Tools(4);  // sent whatever the tools do
        t.vm->ruxConnection->loginOptions = QUIB_REQUEST_FLAG_LOGIN_OPTION;
        struct Case {
            const char *name;
            std::function<void(QuibPropertyList *)> fill;
            QuibError error;  // 0: sent
        } cases[] = {
            {"DHCP alone", [](QuibPropertyList *l) { QuibPropertyList_SetBool(l, 4513, TRUE); },
             QUIB_OK},
            {"DHCP with an address",
             [](QuibPropertyList *l) {
                 QuibPropertyList_SetBool(l, 4513, TRUE);
                 QuibPropertyList_SetString(l, 4514, "192.0.2.7");
             },
             QUIB_E_INVALID_ARG},
            {"DHCP with a mask",
             [](QuibPropertyList *l) {
                 QuibPropertyList_SetBool(l, 4513, TRUE);
                 QuibPropertyList_SetString(l, 4515, "255.255.255.0");
             },
             QUIB_E_INVALID_ARG},
            {"no DHCP with a mask",
             [](QuibPropertyList *l) {
                 QuibPropertyList_SetBool(l, 4513, FALSE);
                 QuibPropertyList_SetString(l, 4515, "255.255.255.0");
             },
             QUIB_OK},
            {"no DHCP and nothing else",
             [](QuibPropertyList *l) { QuibPropertyList_SetBool(l, 4513, FALSE); },
             QUIB_E_MISSING_REQUIRED_PROPERTY},
            {"empty list", [](QuibPropertyList *) {}, QUIB_E_MISSING_REQUIRED_PROPERTY},
            {"only an address",
             [](QuibPropertyList *l) { QuibPropertyList_SetString(l, 4514, "192.0.2.7"); },
             QUIB_OK},
            {"DHCP as a string",
             [](QuibPropertyList *l) { QuibPropertyList_SetString(l, 4513, "yes"); }, QUIB_OK},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle list = ListOf(c.fill);
            Bytes settings = Serialized(list);
            QuibHandle job = QuibVM_SetGuestNetworkingConfig(t.handle, 0, 3, list, NULL, NULL);
            if (c.error != QUIB_OK) {
                PumpUntilDone(job);
                CHILD_CHECK(QuibJob_GetError(job) == c.error);
                CHILD_CHECK(t.NothingSent());
            } else {
                Bytes request = t.ReadRequest();
                CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_SET_GUEST_NETWORKING_CONFIG);
                CHILD_CHECK(request[kCommonFlagsAt] == (0x01 | 0x04));
                CHILD_CHECK((At32(request, kRequestFlagsAt) & 0x08) != 0);
                CHILD_CHECK(BodyOf(request) == Cat(Words({3, (uint32)settings.size()}), settings));
                t.Reply(request, QUIB_OK, Bytes());
                PumpUntilDone(job);
                CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            }
            // The caller's list is not changed.
            CHILD_CHECK(Serialized(list) == settings);
            Quib_ReleaseHandle(job);
            Quib_ReleaseHandle(list);
        }
        QuibHandle job = QuibVM_SetGuestNetworkingConfig(t.handle, 0, 0, t.handle, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_ARG);
        Quib_ReleaseHandle(job);
    });
}

TEST(GuestNetworkTest, GetKeepsTheSettingsOnly)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibHandle reply = ListOf([](QuibPropertyList *l) {
            QuibPropertyList_SetBool(l, 4513, TRUE);
            QuibPropertyList_SetString(l, 4514, "192.0.2.1");
            QuibPropertyList_SetString(l, 4519, "other");
            QuibPropertyList_SetInteger(l, 4516, 5);  // a gateway of the wrong type
            QuibProperty *node = NULL;
            QuibPropertyListAppendProperty(l, 4514, QUIB_PROPERTYTYPE_STRING, &node);
            node->value.strValue = strdup("192.0.2.2");
        });
        struct Case {
            const char *name;
            QuibError replyError;
            Bytes body;
            QuibError error;
            int properties;  // of 4513 and 4514 each
        } cases[] = {
            {"filtered", QUIB_OK, Serialized(reply), QUIB_OK, 1},
            {"empty", QUIB_OK, Bytes(), QUIB_OK, 0},
            {"record past the body", QUIB_OK, Words({4513, 3, 100, 1}), QUIB_E_INVALID_MESSAGE_BODY,
             0},
            {"refused", 3001, Bytes(), 3001, 0},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = QuibVM_GetGuestNetworkingConfig(t.handle, 0, 9, 0, NULL, NULL);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_GET_GUEST_NETWORKING_CONFIG);
            CHILD_CHECK(request[kCommonFlagsAt] == (0x01 | 0x84));
            CHILD_CHECK(BodyOf(request) == Words({9}));
            t.Reply(request, c.replyError, c.body);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            CHILD_CHECK(QuibJob_GetNumProperties(job, 4513) == c.properties);
            CHILD_CHECK(QuibJob_GetNumProperties(job, 4514) == c.properties);
            CHILD_CHECK(QuibJob_GetNumProperties(job, 4519) == 0);
            CHILD_CHECK(QuibJob_GetNumProperties(job, 4516) == 0);
            if (c.properties > 0) {
                char *address = NULL;
                Bool dhcp = FALSE;
                CHILD_CHECK(Quib_GetProperties(job, 4513, &dhcp, 0) == QUIB_OK && dhcp);
                CHILD_CHECK(QuibJob_GetNthProperties(job, 0, 4514, &address, 0) == QUIB_OK);
                CHILD_CHECK(strcmp(address, "192.0.2.2") == 0);
                free(address);
            }
            Quib_ReleaseHandle(job);
        }
        Quib_ReleaseHandle(reply);
    });
}

TEST(GuestPerformanceTest, ReplyTable)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibHandle data = ListOf([](QuibPropertyList *l) {
            QuibPropertyList_SetInt64(l, 6600, 4096);
            QuibPropertyList_SetBool(l, 4513, TRUE);
        });
        Bytes list = Serialized(data);
        Quib_ReleaseHandle(data);
        Bytes pastTheEnd = Cat(Words({(uint32)list.size() + 1}), list);
        Bytes malformed = Cat(Words({16}), Words({6600, 5, 100, 0}));
        struct Case {
            const char *name;
            QuibError replyError;
            Bytes body;
            QuibError error;
            int results;
        } cases[] = {
            {"a list", QUIB_OK, Cat(Words({(uint32)list.size()}), list), QUIB_OK, 1},
            {"length past the body", QUIB_OK, pastTheEnd, QUIB_E_INVALID_MESSAGE_BODY, 1},
            {"malformed list", QUIB_OK, malformed, QUIB_E_INVALID_MESSAGE_BODY, 1},
            {"body under 4 bytes", QUIB_OK, Bytes{1, 0, 0}, QUIB_E_INVALID_MESSAGE_BODY, 1},
            {"empty list", QUIB_OK, Words({0}), QUIB_OK, 1},
            {"refused", 3001, Bytes(), 3001, 1},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = QuibVM_GetPerformanceData(t.handle, 0, 0, NULL, NULL);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(request.size() == 59 && At32(request, 23) == 128);
            CHILD_CHECK(BodyOf(request) == Words({0, 0}));
            t.Reply(request, c.replyError, c.body);
            PumpUntilDone(job);
            // The error is the job's only record: a malformed list never passes as success.
            int results = 0;
            CHILD_CHECK(QuibJob_GetNumResults(job, &results) == QUIB_OK && results == c.results);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            int64 locked = 0;
            bool filled = c.error == QUIB_OK && c.body.size() > 4;
            CHILD_CHECK((Quib_GetProperties(job, 6600, &locked, 0) == QUIB_OK) == filled);
            CHILD_CHECK(!filled || locked == 4096);
            Quib_ReleaseHandle(job);
        }
        // Without an automation socket nothing is sent.
        t.vm->ruxConnection->automationAsyncSocket = NULL;
        QuibHandle job = QuibVM_GetPerformanceData(t.handle, 0, 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_VM_NOT_RUNNING);
        Quib_ReleaseHandle(job);
    });
}

}  // namespace
