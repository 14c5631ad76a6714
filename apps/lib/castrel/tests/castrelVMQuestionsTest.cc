// VM questions written in the VM's DUDO tree: recorded, answered by default, by a subscriber
// inside the event or never automatically, answered twice; choice lists; and the progress
// node forwarded to the long operation's job.
#include <gtest/gtest.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelDudoVM.h"
#include "castrelTestEngine.h"
#include "castrelVMEvents.h"
#include "castrelVMQuestions.h"

using namespace castrel_test;

namespace {

const char kUpgradeWarning[] =
    "WARNING: This operation will cause the virtual hardware your guest operating system runs "
    "on to change. It is an irreversible operation that will make your virtual machine "
    "incompatible with earlier versions of the Ombrix software products. It is strongly "
    "recommended that you make a backup copy of your disk(s) before proceeding.\nAre you sure "
    "you want to upgrade your configuration?\n";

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
