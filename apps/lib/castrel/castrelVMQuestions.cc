#include "castrelVMQuestions.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelVMEvents.h"
#include "castrelVMMessages.h"
#include "castrelVMPowerOps.h"
#include "unicode.h"

namespace {

const char kHardwareUpgradeWarning[] =
    "WARNING: This operation will cause the virtual hardware your guest operating system runs "
    "on to change. It is an irreversible operation that will make your virtual machine "
    "incompatible with earlier versions of the Ombrix software products. It is strongly "
    "recommended that you make a backup copy of your disk(s) before proceeding.\nAre you sure "
    "you want to upgrade your configuration?\n";

// The client shares its DUDO context with the library (handle flag).
const uint32 kClientSharesDudoContext = 0x20;

// Progress of the long operations, in the order they are looked for.
const int32 kProgressOps[] = {39, 27, 24, 40, 3, 2, 25, 16, 0};
// The last percentage and the roll-over count of such an operation: opSpecific bytes 24-31,
// a slot none of them uses.
const size_t kLastPercentOffset = 24;
const size_t kRollOverOffset = 28;

struct BuiltInChoices {
    const char *type;
    const char *list;
};
const BuiltInChoices kChoices[] = {
    {"ok", "0\nOk\n"},
    {"yesNo", "0\nYes\n1\nNo\n"},
    {"okCancel", "0\nOk\n1\nCancel\n"},
    {"retryCancel", "0\nRetry\n1\nCancel\n"},
    {"retryAbort", "0\nRetry\n1\nAbort\n"},
};

// An element of an array, not its template ("#").
bool IsElement(const char *path)
{
    std::string p = path;
    while (!p.empty() && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    return Dudo_IsArrayElementPath(path) && leaf.size() > 1 && leaf[0] == '#';
}

CastrelVMRuntimeState *Runtime(CastrelVM *vm)
{
    return vm != NULL ? vm->ruxConnection : NULL;
}

DudoCtxH Context(CastrelVM *vm)
{
    return vm != NULL && vm->vmHandleState != NULL ? vm->vmHandleState->dudoContext : NULL;
}

char *ReadText(DudoCtxH ctx, const char *path)
{
    char *value = NULL;
    if (Dudo_AllocGet(ctx, NULL, path, &value) < 0) {
        return NULL;
    }
    return value != NULL ? value : strdup("");
}

char *ReadBounded(DudoCtxH ctx, const char *path, int limit)
{
    std::string buffer(limit + 1, '\0');
    if (Dudo_Get(ctx, path, &buffer[0], limit + 1) < 0) {
        return NULL;
    }
    return strdup(buffer.c_str());
}

// The choice list of a "custom" question: its choices, and a Cancel pair when no choice
// has the cancel id.
bool CustomChoices(DudoCtxH ctx, int32 cancelChoice, std::string *list)
{
    char array[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetAbsPath(ctx, "choiceType/custom/choice", array) < 0) {
        return false;
    }
    bool cancelSeen = false;
    char child[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetFirstChild(ctx, array, child);
    for (; ret == DUDO_S_OK; ret = Dudo_GetNextSibling(ctx, child, child)) {
        if (!IsElement(child)) {
            continue;
        }
        int32 id = 0;
        std::string element = child;
        if (element.back() != '/') {
            element += '/';
        }
        std::string idPath = element + "id";
        std::string textPath = element + "text";
        char *text = NULL;
        if (Dudo_GetInt(ctx, idPath.c_str(), &id) < 0 ||
            (text = ReadText(ctx, textPath.c_str())) == NULL) {
            return false;
        }
        *list += std::to_string(id) + "\n" + text + "\n";
        free(text);
        cancelSeen = cancelSeen || id == cancelChoice;
    }
    if (ret < 0) {
        return false;
    }
    if (cancelChoice != -1 && !cancelSeen) {
        *list += std::to_string(cancelChoice) + "\nCancel\n";
    }
    return true;
}

char *ChoiceList(DudoCtxH ctx, const char *choiceType, int32 cancelChoice)
{
    for (const BuiltInChoices &c : kChoices) {
        if (strcmp(choiceType, c.type) == 0) {
            return strdup(c.list);
        }
    }
    std::string list;
    if (strcmp(choiceType, "custom") == 0 && !CustomChoices(ctx, cancelChoice, &list)) {
        return NULL;
    }
    return strdup(list.c_str());
}

void FreeQuestion(CastrelVMQuestion *q)
{
    free(q->msgTextBuffer);
    free(q->msgTypeBuffer);
    free(q->choiceTypeBuffer);
    free(q->msgIdBuffer);
    free(q->choiceList);
    free(q->handle);
    free(q->dudoPath);
    free(q->commandPath);
    free(q);
}

// Reads the question at the context's current path; NULL when any of it cannot be read.
CastrelVMQuestion *ReadQuestion(DudoCtxH ctx)
{
    CastrelVMQuestion *q = (CastrelVMQuestion *)calloc(1, sizeof *q);
    if (q == NULL) {
        return NULL;
    }
    char path[DUDO_PATH_BUF_SIZE];
    int32 cancelChoice = -1;
    Bool prompt = FALSE;
    bool ok = Dudo_GetCurrentPath(ctx, path) >= 0 && (q->dudoPath = strdup(path)) != NULL &&
              (q->msgTextBuffer = ReadText(ctx, "text")) != NULL &&
              (q->msgIdBuffer = ReadBounded(ctx, "id", 1023)) != NULL &&
              (q->msgTypeBuffer = ReadBounded(ctx, "type", 31)) != NULL &&
              Dudo_GetInt(ctx, "defaultChoice", &q->defaultChoice) >= 0 &&
              Dudo_GetInt(ctx, "cancelChoice", &cancelChoice) >= 0 &&
              (q->choiceTypeBuffer = ReadBounded(ctx, "choiceType", 31)) != NULL &&
              Dudo_GetBool(ctx, "prompt", &prompt) >= 0;
    if (ok) {
        q->interactiveMsg = prompt;
        QUIB_LOG(
            "CastrelVMMsgProcessNewMessage. path = %s, id = %s, type = %s, "
            "defaultChoice = %d, cancelChoice = %d, choiceType = %s, prompt = %d\n",
            q->dudoPath, q->msgIdBuffer, q->msgTypeBuffer, q->defaultChoice, cancelChoice,
            q->choiceTypeBuffer, (int)prompt);
        if (strstr(q->msgTextBuffer, kHardwareUpgradeWarning) != NULL) {
            q->defaultChoice = 0;
        }
        ok = (q->choiceList = ChoiceList(ctx, q->choiceTypeBuffer, cancelChoice)) != NULL;
    }
    if (!ok) {
        FreeQuestion(q);
        return NULL;
    }
    return q;
}

QuibHandle QuestionProperties(const CastrelVMQuestion *q)
{
    QuibHandle list = 0;
    QuibPropertyList_AllocPropertyList(
        0, &list, 4000, q->msgTextBuffer, 4001, q->msgTypeBuffer, 4002, q->choiceTypeBuffer, 4007,
        q->msgIdBuffer, 4009, q->handle, 4008, q->choiceList, 4003, q->defaultChoice, 4004,
        (int)q->interactiveMsg, 4005, q->defaultChoice, 4006, (int)FALSE, 0);
    return list;
}

CastrelVMQuestion *FindQuestion(CastrelVM *vm, const char *handle, CastrelVMQuestion ***outLink)
{
    for (CastrelVMQuestion **link = &Runtime(vm)->questions; *link != NULL; link = &(*link)->next) {
        if (strcmp((*link)->handle, handle) == 0) {
            *outLink = link;
            return *link;
        }
    }
    return NULL;
}

void SetBlocked(CastrelVM *vm, bool blocked)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    uint32 before = runtime->powerState;
    if (blocked) {
        runtime->powerState |= CASTREL_VM_BLOCKED_ON_MSG;
    } else {
        runtime->powerState &= ~CASTREL_VM_BLOCKED_ON_MSG;
    }
    if (runtime->powerState != before) {
        RUXI_ReportEvent(vm->vmHandleState, QUIB_EVENTTYPE_VM_POWER_STATE, 0);
    }
}

// Sets the context's current path to the changed node's parent.
bool EnterParentOf(DudoCtxH ctx, const DudoUpdateInfo *change)
{
    char parent[DUDO_PATH_BUF_SIZE];
    return change->path != NULL && Dudo_SetCurrentPath(ctx, change->path) >= 0 &&
           Dudo_GetParentPath(change->path, parent) >= 0 && Dudo_SetCurrentPath(ctx, parent) >= 0;
}

void ExecuteAnswer(CastrelAsyncOp *op)
{
    int32 response = (int32)op->slots[1].word;
    CastrelHandleState *record = op->vm != NULL ? op->vm->vmHandleState : NULL;
    if (record == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_INVALID_ARG, op);
        return;
    }
    CastrelLockHandleState(record);
    QuibError err = QuibVMAnswerMessageImpl(op->vm, op->slots[0].text, response);
    CastrelUnlockHandleState(record);
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void ReportProgress(CastrelAsyncOp *op, int32 percent)
{
    QUIB_LOG("CastrelVMMsgProgressCallback. asyncOpType = %d\n", op->asyncOpType);
    int32 last = 0, rollOvers = 0;
    memcpy(&last, op->opSpecific + kLastPercentOffset, sizeof last);
    memcpy(&rollOvers, op->opSpecific + kRollOverOffset, sizeof rollOvers);
    if (percent < 15 && last > 85) {
        rollOvers++;
        QUIB_LOG("CastrelVMMsgProgressCallback. Suspected roll-over\n");
    }
    memcpy(op->opSpecific + kLastPercentOffset, &percent, sizeof percent);
    memcpy(op->opSpecific + kRollOverOffset, &rollOvers, sizeof rollOvers);
    QUIB_LOG("CastrelVMMsgProgressCallback. numExpectedProgressDialogs = %d\n", 1);
    QuibJob_SetProgress(op->jobHandle, 100);
    QuibJob_ReportProgress(op->jobHandle, (int64)percent + 100 * (int64)rollOvers);
}

}  // namespace

void CastrelVMMsgLookForNewMessages(CastrelVM *vm, Bool process)
{
    DudoCtxH ctx = Context(vm);
    if (ctx == NULL || Runtime(vm) == NULL) {
        return;
    }
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    int32 found = 0, unanswered = 0;
    // The elements of the arrays "msg/event/#" and "mks/msg/event/#".
    for (const char *arrayPath : {"msg/event", "mks/msg/event"}) {
        char array[DUDO_PATH_BUF_SIZE];
        if (Dudo_SetCurrentPath(ctx, record->dudoPath) < 0 ||
            Dudo_GetAbsPath(ctx, arrayPath, array) < 0) {
            break;
        }
        // Navigation answers relative to the current path, which each question moves.
        char element[DUDO_PATH_BUF_SIZE];
        char next[DUDO_PATH_BUF_SIZE];
        DudoRet ret = Dudo_GetFirstChild(ctx, array, next);
        while (ret == DUDO_S_OK && Dudo_GetAbsPath(ctx, next, element) >= 0) {
            if (IsElement(element) && Dudo_SetCurrentPath(ctx, element) >= 0) {
                found++;
                if (Dudo_IsUnset(ctx, "input/choice") != 0) {
                    unanswered++;
                }
                if (process) {
                    CastrelVMMsgProcessNewMessage(vm);
                }
            }
            ret = Dudo_GetNextSibling(ctx, element, next);
        }
    }
    QUIB_LOG("CastrelVMMsgLookForNewMessages. Found %d messages\n", found);
    SetBlocked(vm, unanswered > 0);
    CastrelUnlockHandleState(record);
}

void CastrelVMMsgEventCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    DudoCtxH ctx = Context(vm);
    for (DudoUpdateInfo *change = changes; ctx != NULL && change != NULL; change = change->next) {
        if (change->action == DUDO_ACTION_SET && EnterParentOf(ctx, change)) {
            CastrelVMMsgProcessNewMessage(vm);
        }
    }
}

void CastrelVMMsgChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    (void)changes;
    CastrelVMMsgLookForNewMessages(vm, FALSE);
}

void CastrelVMMsgProcessNewMessage(CastrelVM *vm)
{
    QUIB_LOG("CastrelVMMsgProcessNewMessage\n");
    CastrelVMRuntimeState *runtime = Runtime(vm);
    DudoCtxH ctx = Context(vm);
    if (runtime == NULL || ctx == NULL) {
        return;
    }
    CastrelVMQuestion *q = ReadQuestion(ctx);
    if (q == NULL) {
        return;
    }
    q->handle = strdup(std::to_string(runtime->nextQuestionNumber++).c_str());
    if (q->handle == NULL) {
        FreeQuestion(q);
        return;
    }
    // A failed power-on takes the questions that came while it ran, and only those.
    CastrelAsyncOp *powerOn = CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_VM_POWERON, NULL);
    if (powerOn != NULL && powerOn->commandPath != NULL &&
        (q->commandPath = strdup(powerOn->commandPath)) == NULL) {
        FreeQuestion(q);
        return;
    }
    q->next = runtime->questions;
    runtime->questions = q;
    QuibHandle list = QuestionProperties(q);
    CastrelHandleState *record = vm->vmHandleState;
    Bool requestedResponse = CastrelHandleHasFlags(record, kClientSharesDudoContext);
    if (requestedResponse) {
        QUIB_LOG("CastrelVMMsgProcessNewMessage. RUXI_CLIENT_SHARES_DUDO_CONTEXT is true.\n");
    }
    QUIB_LOG("CastrelVMMsgProcessNewMessage. requestedResponse = %d\n", (int)requestedResponse);
    bool answered = false;
    int32 answer = q->defaultChoice;
    int32 subscribers = CastrelCountEventSubscribers(record, QUIB_EVENTTYPE_VM_QUESTION);
    if (subscribers > 0 && list != 0) {
        QUIB_LOG("CastrelVMMsgProcessNewMessage. Call RUXI_ReportEvent. numSubscribers = %d\n",
                 subscribers);
        if (RUXI_ReportEvent(record, QUIB_EVENTTYPE_VM_QUESTION, list) == QUIB_OK) {
            requestedResponse = TRUE;
        }
        Bool send = FALSE;
        QuibPropertyList_GetProperties(list, 4006, &send, 0);
        if (send) {
            answered = true;
            QuibPropertyList_GetProperties(list, 4005, &answer, 0);
            QUIB_LOG(
                "CastrelVMMsgProcessNewMessage. Sending an answer from the event. "
                "resultChoice = %d\n",
                answer);
        }
    }
    if (!(vm->openOptions & QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER)) {
        if (!answered && !requestedResponse) {
            answered = true;
            QUIB_LOG("CastrelVMMsgProcessNewMessage. Try to auto-answer. resultChoice = %d\n",
                     answer);
        }
        if (answered) {
            // The record may be gone afterwards: answer by a copy of its handle.
            std::string handle = q->handle;
            QuibVMAnswerMessageImpl(vm, handle.c_str(), answer);
        }
    }
    if (list != 0) {
        Quib_ReleaseHandle(list);
    }
}

QuibError QuibVMAnswerMessageImpl(CastrelVM *vm, const char *handle, int32 response)
{
    QUIB_LOG("QuibVMAnswerMessageImpl. messageId = %s, responseId = %d\n",
             handle != NULL ? handle : "", response);
    CastrelVMQuestion **link = NULL;
    CastrelVMQuestion *q =
        handle != NULL && Runtime(vm) != NULL ? FindQuestion(vm, handle, &link) : NULL;
    if (q == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    DudoCtxH ctx = Context(vm);
    if (ctx == NULL || Dudo_SetCurrentPath(ctx, q->dudoPath) < 0) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, NULL);
    }
    if (Dudo_IsUnset(ctx, "input/choice") == 0) {
        QUIB_LOG("QuibVMAnswerMessageImpl. The message is already answered\n");
        return CASTREL_E_ALREADY_ANSWERED;
    }
    QUIB_LOG("QuibVMAnswerMessageImpl. The message is not yet answered\n");
    if (Dudo_SetInt(ctx, "input/choice", response) < 0) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, NULL);
    }
    QUIB_LOG("CastrelVMDeleteMessage. handle = %s\n", q->handle);
    *link = q->next;
    FreeQuestion(q);
    return QUIB_OK;
}

QuibHandle QuibVM_AnswerMessage(QuibHandle vmHandle, const char *handle, int32 response,
                                QuibEventProc callback, void *clientData)
{
    QUIB_LOG("QuibVM_AnswerMessage. messageId = %s, responseId = %d\n",
             handle != NULL ? handle : "", response);
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    if (handle == NULL || !Unicode_IsBufferValid(handle, -1, STRING_ENCODING_UTF8)) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, NULL);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_ANSWER_MESSAGE, ExecuteAnswer,
                                    CastrelAsyncOp_GenericCompletion, NULL, vm, job);
    if (op == NULL || (op->slots[0].text = strdup(handle)) == NULL) {
        if (op != NULL) {
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        } else {
            QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        }
        return job;
    }
    op->slots[1].word = (uint32)response;
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

QuibError QuibVM_GetMessages(QuibHandle vmHandle, QuibHandle **outLists, int32 *outCount)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (outCount == NULL || vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    int32 count = 0;
    for (CastrelVMQuestion *q = Runtime(vm)->questions; q != NULL; q = q->next) {
        count++;
    }
    QUIB_LOG("QuibVM_GetMessages. count = %d\n", count);
    QuibError err = QUIB_OK;
    if (outLists != NULL) {
        *outLists = (QuibHandle *)calloc(count > 0 ? count : 1, sizeof **outLists);
        if (*outLists == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        }
        int32 i = 0;
        for (CastrelVMQuestion *q = Runtime(vm)->questions; err == QUIB_OK && q != NULL;
             q = q->next) {
            (*outLists)[i++] = QuestionProperties(q);
        }
    }
    CastrelUnlockHandleState(record);
    *outCount = err == QUIB_OK ? count : 0;
    return err;
}

void CastrelVMClearAllMessages(CastrelVM *vm)
{
    QUIB_LOG("CastrelVMClearAllMessages.\n");
    CastrelVMRuntimeState *runtime = Runtime(vm);
    if (runtime == NULL) {
        return;
    }
    while (runtime->questions != NULL) {
        QUIB_LOG("CastrelVMClearAllMessages. Clearing one message\n");
        CastrelVMQuestion *q = runtime->questions;
        runtime->questions = q->next;
        FreeQuestion(q);
    }
    if (vm->vmHandleState != NULL) {
        SetBlocked(vm, false);
    }
}

void CastrelVMClearCommandMessages(CastrelVM *vm, const char *commandPath)
{
    QUIB_LOG("CastrelVMClearCommandMessages. commandPath = %s\n", commandPath);
    CastrelVMRuntimeState *runtime = Runtime(vm);
    if (runtime == NULL) {
        return;
    }
    for (CastrelVMQuestion **link = &runtime->questions; *link != NULL;) {
        CastrelVMQuestion *q = *link;
        if (q->commandPath != NULL && strcmp(q->commandPath, commandPath) == 0) {
            QUIB_LOG("CastrelVMClearCommandMessages. Clearing one message\n");
            *link = q->next;
            FreeQuestion(q);
        } else {
            link = &q->next;
        }
    }
    if (vm->vmHandleState != NULL) {
        SetBlocked(vm, runtime->questions != NULL);
    }
}

void CastrelVMFreeMessageRecords(CastrelVMRuntimeState *runtime)
{
    while (runtime->questions != NULL) {
        CastrelVMQuestion *q = runtime->questions;
        runtime->questions = q->next;
        FreeQuestion(q);
    }
    CastrelVMFreeAllUIMessages(runtime);
}

QuibError CastrelVMGetMsgPostError(CastrelVM *vm)
{
    (void)vm;
    QUIB_LOG("CastrelVMGetMsgPostError.\n");
    return QUIB_E_FAIL;
}

void CastrelVMMsgProgressCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    QUIB_LOG("CastrelVMMsgProgressCallback.\n");
    DudoCtxH ctx = Context(vm);
    for (DudoUpdateInfo *change = changes; ctx != NULL && change != NULL; change = change->next) {
        int32 percent = 0;
        if (change->action != DUDO_ACTION_SET || !EnterParentOf(ctx, change) ||
            Dudo_GetInt(ctx, "progress", &percent) < 0) {
            continue;
        }
        QUIB_LOG("CastrelVMMsgProgressCallback. percentDone = %d\n", percent);
        for (int32 code : kProgressOps) {
            CastrelAsyncOp *op = CastrelAsyncOp_FindActiveOpForVM(vm, code, NULL);
            if (op != NULL) {
                if (op->jobHandle != 0) {
                    ReportProgress(op, percent);
                }
                break;
            }
        }
    }
}
