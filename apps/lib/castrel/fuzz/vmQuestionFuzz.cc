// Reads the questions a VM process posts under "msg/event" and "mks/msg/event" and answers
// them as a VM without subscribers does (the default choice at once), from a look over both
// arrays and from the change of one question.
//
// Input: records of 4 bytes {element, node, kind, value}. element bits 0-1 pick one of four
// events, bit 2 the "mks" array; node picks a field from the table below; kind even writes a
// text of the table by value, kind odd writes value as a signed number.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "castrelVMQuestions.h"
#include "castrelVMTreeFeed.h"

namespace {

const char *const kFields[] = {
    "id",
    "type",
    "text",
    "prompt",
    "choiceType",
    "defaultChoice",
    "cancelChoice",
    "input/choice",
    "choiceType/custom/choice/#0/id",
    "choiceType/custom/choice/#0/text",
    "choiceType/custom/choice/#1/id",
    "choiceType/custom/choice/#1/text",
    "choiceType/custom/choice/#7/id",
    "revoked",
};
const char *const kTexts[] = {
    "ok",
    "yesNo",
    "okCancel",
    "retryCancel",
    "retryAbort",
    "custom",
    "question",
    "info",
    "msg.upgrade.okToUpgrade",
    "msg.hbacommon.corruptredo",
    "",
    "1",
    "0",
    "-1",
    "Cancel",
    "WARNING: This operation will cause the virtual hardware your guest operating system runs "
    "on to change. It is an irreversible operation that will make your virtual machine "
    "incompatible with earlier versions of the Ombrix software products. It is strongly "
    "recommended that you make a backup copy of your disk(s) before proceeding.\nAre you sure "
    "you want to upgrade your configuration?\n",
    "%s%n%s\n\n",
};

using castrelfuzz::Count;
DudoDbH &db = castrelfuzz::treeDb;
DudoCtxH &writer = castrelfuzz::vmWriter;

void Start()
{
    static const bool started = [] {
        CastrelInitHandleTypes();
        return true;
    }();
    (void)started;
    castrelfuzz::DeclareVMTree();
}

std::string EventPath(uint8 element)
{
    return std::string((element & 4) ? "/vm/#1/mks/msg/event/#" : "/vm/#1/msg/event/#") +
           std::to_string(element & 3);
}

int32 CountQuestions(CastrelVM *vm)
{
    int32 count = 0;
    for (CastrelVMQuestion *q = vm->ownRuntime.questions; q != NULL; q = q->next) {
        count++;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Start();
    uint8 touched = 0;  // one bit per event element the input wrote
    (void)Dudo_SetCurrentPath(writer, "/");
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const uint8_t *r = data + at;
        touched |= (uint8)(1u << (r[0] & 7));
        std::string path = EventPath(r[0]) + "/" + kFields[r[1] % Count(kFields)];
        int32 value = (int8)r[3];
        std::string text = r[2] % 2 == 0 ? kTexts[r[3] % Count(kTexts)] : std::to_string(value);
        (void)Dudo_Set(writer, path.c_str(), text.c_str());
    }

    QuibHandle vmHandle = 0;
    CastrelHandleState *record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &vmHandle);
    if (record == NULL) {
        abort();
    }
    CastrelVM *vm = (CastrelVM *)calloc(1, sizeof *vm);
    vm->vmHandleState = record;
    vm->ruxConnection = &vm->ownRuntime;
    record->typeState = vm;
    record->dudoPath = strdup("/vm/#1");
    if (Dudo_AllocCtx(db, &record->dudoContext) < 0) {
        abort();
    }

    // First without answers, so that every readable question stays listed.
    vm->openOptions = QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER;
    CastrelVMMsgLookForNewMessages(vm, TRUE);
    int32 listed = 0;
    QuibHandle *lists = NULL;
    if (QuibVM_GetMessages(vmHandle, &lists, &listed) != QUIB_OK || listed != CountQuestions(vm)) {
        abort();
    }
    for (int32 i = 0; i < listed; i++) {
        char *choices = NULL;
        if (lists[i] == 0 || Quib_GetProperties(lists[i], 4008, &choices, 0) != QUIB_OK ||
            choices == NULL) {
            abort();  // a listed question always has its choice list
        }
        free(choices);
        Quib_ReleaseHandle(lists[i]);
    }
    free(lists);
    // Answered by handle: an unknown handle is refused, a listed one leaves the list.
    if (QuibVMAnswerMessageImpl(vm, "no such question", 0) == QUIB_OK) {
        abort();
    }
    while (vm->ownRuntime.questions != NULL) {
        int32 before = CountQuestions(vm);
        std::string handle = vm->ownRuntime.questions->handle;
        QuibError err = QuibVMAnswerMessageImpl(vm, handle.c_str(), 0);
        if (err != QUIB_OK) {
            break;
        }
        if (CountQuestions(vm) != before - 1) {
            abort();
        }
    }
    CastrelVMClearAllMessages(vm);
    if ((vm->ownRuntime.powerState & CASTREL_VM_BLOCKED_ON_MSG) != 0) {
        abort();
    }

    // Each question as its own change reports it: one change lists at most one question.
    for (uint8 element = 0; element < 8; element++) {
        if (!(touched & (1u << element))) {
            continue;
        }
        std::string type = EventPath(element) + "/type";
        DudoUpdateInfo change = {};
        change.action = DUDO_ACTION_SET;
        change.path = type.c_str();
        int32 before = CountQuestions(vm);
        CastrelVMMsgEventCallback(vm, &change);
        if (CountQuestions(vm) > before + 1) {
            abort();
        }
    }
    CastrelVMClearAllMessages(vm);

    // Then as a VM that answers by default.
    vm->openOptions = 0;
    CastrelVMMsgLookForNewMessages(vm, TRUE);
    CastrelVMFreeMessageRecords(&vm->ownRuntime);

    for (uint8 element = 0; element < 8; element++) {
        if (touched & (1u << element)) {
            (void)Dudo_Unset(writer, EventPath(element).c_str());
        }
    }
    record->typeState = NULL;
    free(vm);
    Quib_ReleaseHandle(vmHandle);
    CastrelReapHandles();
    return 0;
}
