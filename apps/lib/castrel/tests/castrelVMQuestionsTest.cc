// VM questions written in the VM's DUDO tree: recorded, answered by default, by a subscriber
// inside the event or never automatically, answered twice; choice lists; and the progress
// node forwarded to the long operation's job.
#include <gtest/gtest.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelTestEngine.h"
#include "castrelVMEvents.h"
#include "castrelVMQuestions.h"
#include "dudoSchemaDecl.h"

using namespace castrel_test;

namespace {

const char kUpgradeWarning[] =
    "WARNING: This operation will cause the virtual hardware your guest operating system runs "
    "on to change. It is an irreversible operation that will make your virtual machine "
    "incompatible with earlier versions of the Ombrix software products. It is strongly "
    "recommended that you make a backup copy of your disk(s) before proceeding.\nAre you sure "
    "you want to upgrade your configuration?\n";

void Declare(DudoDbH db, const std::string &parent, const char *name, DudoDataType type)
{
    const char *value = type == DUDO_TYPE_INT ? "0" : type == DUDO_TYPE_BOOL ? "0" : nullptr;
    int ret = DudoSchema_AddNode(db, parent.c_str(), name, 7, type, value);
    if (ret < 0) {
        fprintf(stderr, "schema %s%s: %d\n", parent.c_str(), name, ret);
    }
    CHILD_CHECK(ret >= 0);
}

// A VM handle whose DUDO tree lies at "/vm" of the library's database, with the question,
// progress and command nodes.
struct DudoVM : TestVM {
    explicit DudoVM(DudoDbH db)
    {
        Declare(db, "/", "vm", DUDO_TYPE_NONE);
        Declare(db, "/vm/", "msg", DUDO_TYPE_NONE);
        Declare(db, "/vm/msg/", "event", DUDO_TYPE_NONE);
        Declare(db, "/vm/msg/event/", "#", DUDO_TYPE_NONE);
        const std::string q = "/vm/msg/event/#/";
        for (const char *name : {"text", "id", "type", "choiceType"}) {
            Declare(db, q, name, DUDO_TYPE_STR);
        }
        for (const char *name : {"defaultChoice", "cancelChoice"}) {
            Declare(db, q, name, DUDO_TYPE_INT);
        }
        Declare(db, q, "prompt", DUDO_TYPE_BOOL);
        Declare(db, q, "input", DUDO_TYPE_NONE);
        Declare(db, q + "input/", "choice", DUDO_TYPE_INT);
        Declare(db, q + "choiceType/", "custom", DUDO_TYPE_NONE);
        Declare(db, q + "choiceType/custom/", "choice", DUDO_TYPE_NONE);
        Declare(db, q + "choiceType/custom/choice/", "#", DUDO_TYPE_NONE);
        Declare(db, q + "choiceType/custom/choice/#/", "id", DUDO_TYPE_INT);
        Declare(db, q + "choiceType/custom/choice/#/", "text", DUDO_TYPE_STR);
        Declare(db, "/vm/", "status", DUDO_TYPE_NONE);
        Declare(db, "/vm/status/", "busy", DUDO_TYPE_NONE);
        Declare(db, "/vm/status/busy/", "progress", DUDO_TYPE_INT);
        Declare(db, "/vm/", "cmd", DUDO_TYPE_NONE);
        Declare(db, "/vm/cmd/", "##", DUDO_TYPE_NONE);
        Declare(db, "/vm/cmd/##/", "status", DUDO_TYPE_STR);
        Declare(db, "/vm/cmd/##/", "op", DUDO_TYPE_STR);
        const std::string in = "/vm/cmd/##/op/changeVirtualHW/in/";
        Declare(db, "/vm/cmd/##/op/", "changeVirtualHW", DUDO_TYPE_NONE);
        Declare(db, "/vm/cmd/##/op/changeVirtualHW/", "in", DUDO_TYPE_NONE);
        Declare(db, in, "hwVersion", DUDO_TYPE_INT);
        Declare(db, in, "cfgVersion", DUDO_TYPE_INT);
        Declare(db, in, "product", DUDO_TYPE_STR);
        CHILD_CHECK(Dudo_AllocCtx(db, &record->dudoContext) >= 0);
        CHILD_CHECK(Dudo_AllocCtx(db, &peer) >= 0);
        record->dudoPath = strdup("/vm");
    }
    void Set(const std::string &path, const std::string &value)
    {
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        CHILD_CHECK(Dudo_Set(peer, path.c_str(), value.c_str()) >= 0);
    }
    std::string Get(const std::string &path)
    {
        char *value = NULL;
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        if (Dudo_IsUnset(peer, path.c_str()) != 0 ||
            Dudo_AllocGet(peer, NULL, path.c_str(), &value) < 0 || value == NULL) {
            return "(unset)";
        }
        std::string s = value;
        free(value);
        return s;
    }
    // A question the VM process writes at element n.
    void Ask(int n, const std::string &choiceType, int defaultChoice, int cancelChoice = -1,
             const std::string &text = "Continue?")
    {
        std::string e = "/vm/msg/event/#" + std::to_string(n) + "/";
        Set(e + "text", text);
        Set(e + "id", "msg.question" + std::to_string(n));
        Set(e + "type", "question");
        Set(e + "defaultChoice", std::to_string(defaultChoice));
        Set(e + "cancelChoice", std::to_string(cancelChoice));
        Set(e + "choiceType", choiceType);
        Set(e + "prompt", "1");
    }
    int32 Count()
    {
        int32 count = -1;
        CHILD_CHECK(QuibVM_GetMessages(handle, NULL, &count) == QUIB_OK);
        return count;
    }
    std::string Newest(int32 id)
    {
        QuibHandle *lists = NULL;
        int32 count = 0;
        CHILD_CHECK(QuibVM_GetMessages(handle, &lists, &count) == QUIB_OK && count > 0);
        std::string value;
        char *text = NULL;
        int32 number = 0;
        // 4003 is the one integer asked for; the others are texts.
        if (id != 4003 && QuibPropertyList_GetProperties(lists[0], id, &text, 0) == QUIB_OK &&
            text != NULL) {
            value = text;
        } else if (id == 4003 &&
                   QuibPropertyList_GetProperties(lists[0], id, &number, 0) == QUIB_OK) {
            value = std::to_string(number);
        }
        free(text);
        for (int32 i = 0; i < count; i++) {
            Quib_ReleaseHandle(lists[i]);
        }
        free(lists);
        return value;
    }
    DudoCtxH peer = NULL;
};

int32 subscriberAnswer = -1;  // -1: the subscriber does not answer
int questionsSeen = 0;
void Subscriber(QuibHandle, int32, QuibHandle list, void *)
{
    questionsSeen++;
    if (subscriberAnswer >= 0) {
        QuibPropertyList_Remove(list, 4006);
        QuibPropertyList_Remove(list, 4005);
        QuibPropertyList_AppendProperties(list, 4006, TRUE, 0);
        QuibPropertyList_AppendProperties(list, 4005, subscriberAnswer, 0);
    }
}

TEST(VMQuestionsTest, AnsweredByDefaultBySubscriberOrNotAtAll)
{
    struct Case {
        const char *name;
        bool subscribe;
        int32 answer;  // the subscriber's, -1 none
        uint32 openOptions;
        std::string choice;  // what lands in "input/choice"
        int32 recorded;      // questions left on the VM
    } cases[] = {
        {"default choice", false, -1, 0, "1", 0},
        {"subscriber's answer", true, 0, 0, "0", 0},
        {"subscriber that does not answer", true, -1, 0, "(unset)", 1},
        {"autoanswer disabled", false, -1, QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER, "(unset)", 1},
        {"autoanswer disabled, subscriber answers", true, 0, QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER,
         "(unset)", 1},
    };
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            DudoVM t(engine.app.db);
            t.vm->openOptions = c.openOptions;
            subscriberAnswer = c.answer;
            if (c.subscribe) {
                CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 4, Subscriber, NULL) == QUIB_OK);
            }
            t.Ask(1, "yesNo", 1);
            CastrelVMMsgLookForNewMessages(t.vm, TRUE);
            CHILD_CHECK(questionsSeen == (c.subscribe ? 1 : 0));
            CHILD_CHECK(t.Get("/vm/msg/event/#1/input/choice") == c.choice);
            CHILD_CHECK(t.Count() == c.recorded);
            CHILD_CHECK(t.vm->ownRuntime.powerState & CASTREL_VM_BLOCKED_ON_MSG);
            CastrelVMClearAllMessages(t.vm);
            CHILD_CHECK(t.Count() == 0 &&
                        !(t.vm->ownRuntime.powerState & CASTREL_VM_BLOCKED_ON_MSG));
        });
    }
}

TEST(VMQuestionsTest, AnswerOnceThenAlreadyAnswered)
{
    InChild([] {
        InlineEngine engine;
        DudoVM t(engine.app.db);
        t.vm->openOptions = QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER;
        t.Ask(1, "okCancel", 0);
        t.Ask(2, "ok", 0);
        CastrelVMMsgLookForNewMessages(t.vm, TRUE);
        CHILD_CHECK(t.Count() == 2);
        std::string newest = t.Newest(4009);
        // Answered by somebody else in the tree first: 4005, and the record stays.
        t.Set("/vm/msg/event/#2/input/choice", "0");
        CHILD_CHECK(QuibVMAnswerMessageImpl(t.vm, newest.c_str(), 0) == CASTREL_E_ALREADY_ANSWERED);
        CHILD_CHECK(t.Count() == 2);
        CHILD_CHECK(QuibVMAnswerMessageImpl(t.vm, "no such question", 0) == QUIB_E_INVALID_ARG);
        // The client's answer through a job.
        std::string older = newest == "0" ? "1" : "0";
        QuibHandle job = QuibVM_AnswerMessage(t.handle, older.c_str(), 1, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(t.Get("/vm/msg/event/#1/input/choice") == "1");
        CHILD_CHECK(t.Count() == 1);
        job = QuibVM_AnswerMessage(t.handle, "\xc3", 1, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_UTF8_STRING);
        Quib_ReleaseHandle(job);
    });
}

// The DUDO callbacks: a new question's "type" records it, a change under "msg" recounts the
// unanswered ones.
TEST(VMQuestionsTest, TreeChangesRecordAndRecount)
{
    InChild([] {
        InlineEngine engine;
        DudoVM t(engine.app.db);
        t.vm->openOptions = QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER;
        t.Ask(3, "ok", 0);
        const char *type = "/vm/msg/event/#3/type";
        DudoUpdateInfo unset = {nullptr, DUDO_ACTION_UNSET, 0, 0, type, nullptr};
        DudoUpdateInfo set = {&unset, DUDO_ACTION_SET, 0, 0, type, "question"};
        CastrelVMMsgEventCallback(t.vm, &set);
        CHILD_CHECK(t.Count() == 1 && t.Newest(4007) == "msg.question3");
        CastrelVMMsgChangeCallback(t.vm, &set);
        CHILD_CHECK(t.vm->ownRuntime.powerState & CASTREL_VM_BLOCKED_ON_MSG);
        t.Set("/vm/msg/event/#3/input/choice", "0");
        CastrelVMMsgChangeCallback(t.vm, &set);
        CHILD_CHECK(!(t.vm->ownRuntime.powerState & CASTREL_VM_BLOCKED_ON_MSG));
    });
}

TEST(VMQuestionsTest, ChoiceListsAndTheUpgradeWarning)
{
    struct Case {
        const char *name;
        std::string choiceType;
        int32 cancelChoice;
        std::string text;
        std::string choiceList;
        std::string defaultChoice;
    } cases[] = {
        {"yes or no", "yesNo", -1, "Go?", "0\nYes\n1\nNo\n", "2"},
        {"unknown type", "sliders", -1, "Go?", "", "2"},
        {"custom with a cancel of its own", "custom", 7, "Go?", "3\nKeep\n5\nDrop\n7\nCancel\n",
         "2"},
        {"custom without cancel", "custom", -1, "Go?", "3\nKeep\n5\nDrop\n", "2"},
        {"custom whose choice is the cancel", "custom", 5, "Go?", "3\nKeep\n5\nDrop\n", "2"},
        {"hardware upgrade warning", "yesNo", -1, std::string("Note: ") + kUpgradeWarning,
         "0\nYes\n1\nNo\n", "0"},
    };
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            DudoVM t(engine.app.db);
            t.vm->openOptions = QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER;
            t.Ask(1, c.choiceType, 2, c.cancelChoice, c.text);
            t.Set("/vm/msg/event/#1/choiceType/custom/choice/#1/id", "3");
            t.Set("/vm/msg/event/#1/choiceType/custom/choice/#1/text", "Keep");
            t.Set("/vm/msg/event/#1/choiceType/custom/choice/#2/id", "5");
            t.Set("/vm/msg/event/#1/choiceType/custom/choice/#2/text", "Drop");
            CastrelVMMsgLookForNewMessages(t.vm, TRUE);
            CHILD_CHECK(t.Newest(4008) == c.choiceList);
            CHILD_CHECK(t.Newest(4003) == c.defaultChoice);
        });
    }
}

TEST(VMQuestionsTest, ProgressRollsOverPastAHundred)
{
    InChild([] {
        InlineEngine engine;
        DudoVM t(engine.app.db);
        QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
            3, [](CastrelAsyncOp *) {}, CastrelAsyncOp_GenericCompletion, NULL, t.vm, job);
        CastrelAsyncOp_StartAsyncOp(op);
        QuibJobState *state = NULL;
        CHILD_CHECK(CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, (void **)&state));
        const char *path = "/vm/status/busy/progress";
        for (auto step : {std::pair{10, 10}, {50, 50}, {90, 90}, {5, 105}, {60, 160}}) {
            t.Set(path, std::to_string(step.first));
            DudoUpdateInfo change = {nullptr, DUDO_ACTION_SET, 0, 0, path, nullptr};
            CastrelVMMsgProgressCallback(t.vm, &change);
            CHILD_CHECK(state->progressDone == step.second && state->progressTotal == 100);
        }
        CastrelAsyncOp_AbortAllAsyncOpsForVM(t.vm, QUIB_E_CANCELLED, 0);
        Quib_ReleaseHandle(job);
    });
}

TEST(VMCommandsTest, ChangeVirtualHardwareWritesTheCommand)
{
    struct Case {
        const char *name;
        uint32 features;
        int32 hwVersion;
        int32 product;
        QuibError error;  // of the job; QUIB_OK: the command is written and answered
        const char *cfgVersion;
        const char *productText;
    } cases[] = {
        {"version 3", 0x8, 3, 0, QUIB_OK, "7", "hosted"},
        {"version 7 for tarn", 0x8, 7, 1, QUIB_OK, "8", "tarn"},
        {"version 8", 0x8, 8, 0, QUIB_E_INVALID_ARG, nullptr, nullptr},
        {"not supported", 0, 7, 0, QUIB_E_NOT_SUPPORTED, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            DudoVM t(engine.app.db);
            t.vm->supportedFeatures = c.features;
            QuibHandle job =
                QuibVM_ChangeVirtualHardware(t.handle, c.hwVersion, c.product, NULL, NULL);
            if (c.error == QUIB_OK) {
                for (int i = 0; i < 200 && t.Get("/vm/cmd/##1/op") == "(unset)"; i++) {
                    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
                }
                CHILD_CHECK(t.Get("/vm/cmd/##1/op") == "changeVirtualHW");
                CHILD_CHECK(t.Get("/vm/cmd/##1/op/changeVirtualHW/in/hwVersion") ==
                            std::to_string(c.hwVersion));
                CHILD_CHECK(t.Get("/vm/cmd/##1/op/changeVirtualHW/in/cfgVersion") == c.cfgVersion);
                CHILD_CHECK(t.Get("/vm/cmd/##1/op/changeVirtualHW/in/product") == c.productText);
                t.Set("/vm/cmd/##1/status", "DONE");
            }
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            Quib_ReleaseHandle(job);
        });
    }
}

}  // namespace
