#include "castrelVMMessages.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "msgfmt.h"
#include "unicode.h"

namespace {

const uint32 kAnswerRequestLength = 79;
const uint32 kLocaleRequestLength = 61;
const uint32 kCloseCookieEnd = 63;

// A reader of the event body that never passes the message's end.
struct BodyReader {
    const uint8 *message;
    uint64 length;
    uint64 offset;

    bool Has(uint64 n) const { return offset <= length && n <= length - offset; }
    bool U32(uint32 *out)
    {
        if (!Has(4)) {
            return false;
        }
        memcpy(out, message + offset, 4);
        offset += 4;
        return true;
    }
    // n bytes ending in their NUL, copied.
    bool Text(uint64 n, char **out)
    {
        if (n == 0 || !Has(n) || message[offset + n - 1] != '\0') {
            return false;
        }
        *out = strdup((const char *)message + offset);
        offset += n;
        return *out != NULL;
    }
    // A NUL-terminated text, however long, inside the message.
    bool CText(char **out)
    {
        if (!Has(1)) {
            return false;
        }
        const void *nul = memchr(message + offset, '\0', length - offset);
        if (nul == NULL) {
            return false;
        }
        return Text((const uint8 *)nul - (message + offset) + 1, out);
    }
};

uint32 U32At(const uint8 *message, uint32 offset)
{
    uint32 value;
    memcpy(&value, message + offset, sizeof value);
    return value;
}

uint64 U64At(const uint8 *message, uint32 offset)
{
    uint64 value;
    memcpy(&value, message + offset, sizeof value);
    return value;
}

// A copy of n value bytes followed by eight NULs, so that text of any width ends: a 32-bit
// character read at the first whole unit past n is NULs too, whatever n modulo four is.
void *CopyValue(const uint8 *bytes, uint32 n)
{
    uint8 *copy = (uint8 *)calloc((size_t)n + 8, 1);
    if (copy != NULL) {
        memcpy(copy, bytes, n);
    }
    return copy;
}

// One argument record; a value shorter than its type needs is refused.
bool ReadArgument(BodyReader *r, MsgFmt_Arg *arg)
{
    uint32 type = 0, n = 0;
    if (!r->U32(&type) || !r->U32(&n) || !r->Has(n)) {
        return false;
    }
    const uint8 *value = r->message + r->offset;
    r->offset += n;
    memset(arg, 0, sizeof *arg);
    switch (type) {
        case MSGFMT_ARG_INT32:
        case MSGFMT_ARG_PTR32:
            if (n < 4) {
                return false;
            }
            memcpy(&arg->v.unsigned32, value, 4);
            break;
        case MSGFMT_ARG_INT64:
        case MSGFMT_ARG_PTR64:
        case MSGFMT_ARG_FLOAT64:
            if (n < 8) {
                return false;
            }
            memcpy(&arg->v.unsigned64, value, 8);
            break;
        case MSGFMT_ARG_STRING8:
        case MSGFMT_ARG_STRING16:
        case MSGFMT_ARG_STRING32:
            if ((arg->v.ptr = CopyValue(value, n)) == NULL) {
                return false;
            }
            break;
        case MSGFMT_ARG_ERRNO:
            if (n < 8) {
                return false;
            }
            memcpy(&arg->e.platform, value, 4);
            memcpy(&arg->e.number, value + 4, 4);
            if ((arg->v.ptr = CopyValue(value + 8, n - 8)) == NULL) {
                return false;
            }
            break;
        default:
            type = MSGFMT_ARG_INVALID;
            break;
    }
    arg->type = (int32)type;
    return true;
}

// One message: its id, format and arguments, appended to set. The argument array is only
// made once the message is known to hold that many records.
bool ReadMessage(BodyReader *r, CastrelVMUIMessageSet *set, Msg_List ***tail, std::string *text)
{
    uint32 idLength = 0, formatLength = 0, numArgs = 0;
    if (!r->U32(&idLength) || !r->U32(&formatLength) || !r->U32(&numArgs)) {
        return false;
    }
    Msg_List *m = (Msg_List *)calloc(1, sizeof *m);
    if (m == NULL) {
        return false;
    }
    **tail = m;
    *tail = &m->next;
    if (!r->Text(idLength, &m->id) || !r->Text(formatLength, &m->format)) {
        return false;
    }
    QUIB_LOG("QuibVMRecordMsgStrings. id = %s, format = %s\n", m->id, m->format);
    QUIB_LOG("QuibVMRecordMsgStrings. numArgs = %d\n", (int)numArgs);
    if ((uint64)numArgs * 8 > r->length - r->offset) {
        return false;
    }
    if (numArgs > 0) {
        m->args = (MsgFmt_Arg *)calloc(numArgs, sizeof *m->args);
        if (m->args == NULL) {
            return false;
        }
    }
    for (uint32 i = 0; i < numArgs; i++) {
        m->numArgs = (int)i;
        if (!ReadArgument(r, &m->args[i])) {
            return false;
        }
    }
    m->numArgs = (int)numArgs;
    // A format from the VM process is printed only when its arguments fit it.
    char *formatted = MsgFmt_Asprintf(NULL, m->format, m->args, m->numArgs);
    text->append(formatted != NULL ? formatted : m->format);
    free(formatted);
    set->numMessages++;
    return true;
}

bool ReadSet(BodyReader *r, uint32 numMessages, uint32 numButtons, CastrelVMUIMessageSet *set)
{
    QUIB_LOG("QuibVMRecordMsgStrings. numMessages = %d, numButtons = %d\n", (int)numMessages,
             (int)numButtons);
    Msg_List **tail = &set->messages;
    std::string text;
    for (uint32 i = 0; i < numMessages; i++) {
        if (!ReadMessage(r, set, &tail, &text)) {
            return false;
        }
    }
    set->formattedText = strdup(text.c_str());
    // Each button needs at least its NUL: a count beyond that is refused before allocating.
    if (set->formattedText == NULL || numButtons > r->length - r->offset) {
        return false;
    }
    if (numButtons > 0) {
        set->buttonTexts = (char **)calloc(numButtons, sizeof *set->buttonTexts);
        if (set->buttonTexts == NULL) {
            return false;
        }
    }
    for (uint32 i = 0; i < numButtons; i++) {
        if (!r->CText(&set->buttonTexts[i])) {
            return false;
        }
        set->numButtons++;
        QUIB_LOG("QuibVMRecordMsgStrings. currentString->idFmt = %s\n", set->buttonTexts[i]);
    }
    QUIB_LOG("QuibVMRecordMsgStrings. totalFormattedStr = %s\n", set->formattedText);
    return true;
}

CastrelVMRuntimeState *Runtime(CastrelVM *vm)
{
    return vm != NULL ? vm->ruxConnection : NULL;
}

CastrelVMUIMessage *FindByCookie(CastrelVM *vm, uint64 cookie, CastrelVMUIMessage ***outLink)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    if (runtime == NULL) {
        return NULL;
    }
    for (CastrelVMUIMessage **link = &runtime->uiMessages; *link != NULL; link = &(*link)->next) {
        if ((*link)->dialogCookie == cookie) {
            if (outLink != NULL) {
                *outLink = link;
            }
            return *link;
        }
    }
    return NULL;
}

void FreeRecord(CastrelVMUIMessage *record)
{
    if (record->propertyList != 0) {
        // A client may still hold the list: it must not keep pointing at the freed record.
        QuibPropertyList_Remove(record->propertyList, 6701);
        Quib_ReleaseHandle(record->propertyList);
    }
    CastrelVMFreeUIMessageSet(&record->plain);
    CastrelVMFreeUIMessageSet(&record->localized);
    free(record->messageIdText);
    free(record->localizedText);
    free(record);
}

// The UI message properties of set on list; buttons as far as the set holds them.
void SetUIProperties(QuibHandle list, CastrelVMUIMessage *record, const CastrelVMUIMessageSet &set)
{
    QuibPropertyList_AppendProperties(list, 6700, record->dialogType, 6701, (void *)record, 6702,
                                      (int64)record->dialogCookie, 6703,
                                      set.formattedText != NULL ? set.formattedText : "", 6704,
                                      set.numButtons, 6706, record->defaultAnswer, 0);
    for (int32 i = 0; i < set.numButtons && set.buttonTexts != NULL; i++) {
        QuibPropertyList_AppendProperties(list, 6705, set.buttonTexts[i], 0);
    }
}

CastrelVMUIMessage *NewRecord(const CastrelVMUIMessageOpen &open)
{
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. Create a new dialog\n");
    CastrelVMUIMessage *record = (CastrelVMUIMessage *)calloc(1, sizeof *record);
    if (record == NULL) {
        return NULL;
    }
    record->dialogType = open.dialogType;
    record->dialogCookie = open.dialogCookie;
    record->dialogOptions = open.dialogOptions;
    record->severity = open.severity;
    record->defaultAnswer = open.defaultAnswer;
    record->cancelButton = open.cancelButton;
    record->hintOptions = open.hintOptions;
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. dialogType = %d, dialogOptions = %d\n",
             record->dialogType, record->dialogOptions);
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. numMessages = %d, numButtons = %d\n",
             open.set.numMessages, open.set.numButtons);
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. severity = %d, defaultAnswer = %d\n", record->severity,
             record->defaultAnswer);
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. percent = %d, cancelButton = %d\n", open.percent,
             record->cancelButton);
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. hintOptions = %d\n", record->hintOptions);
    return record;
}

// The answer request (op 126, or 150 with response -1 and no list).
char *BuildAnswerRequest(CastrelAsyncOp *op, CastrelVMRuntimeState *runtime,
                         const CastrelVMUIMessage *record, int32 options, int32 responseId,
                         const char *listBytes, uint32 listLength)
{
    uint32 idLength = record->messageIdText != NULL ? strlen(record->messageIdText) + 1 : 0;
    uint64 total = (uint64)kAnswerRequestLength + idLength + listLength;
    if (total > UINT32_MAX) {
        return NULL;
    }
    char *request = QuibMsg_CreateRequest((uint32)total, op->asyncOpType, op->cookie,
                                          runtime != NULL ? runtime->credentialType : 0,
                                          runtime != NULL ? runtime->credential : NULL);
    if (request == NULL) {
        return NULL;
    }
    uint32 fields[7] = {(uint32)record->dialogCookie,
                        (uint32)(record->dialogCookie >> 32),
                        (uint32)options,
                        (uint32)responseId,
                        0,
                        idLength,
                        listLength};
    memcpy(request + sizeof(QuibCommandRequestHeader), fields, sizeof fields);
    if (idLength > 0) {
        memcpy(request + kAnswerRequestLength, record->messageIdText, idLength);
    }
    if (listLength > 0) {
        memcpy(request + kAnswerRequestLength + idLength, listBytes, listLength);
    }
    return request;
}

// The serial form of a property-list handle (0: none); FALSE for a handle of another kind.
bool SerializeListHandle(QuibHandle list, char **outBytes, uint32 *outLength)
{
    *outBytes = NULL;
    *outLength = 0;
    if (list == 0) {
        return true;
    }
    void *state = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(list, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state);
    if (record == NULL || state == NULL) {
        return false;
    }
    CastrelLockHandleState(record);
    size_t size = 0;
    QuibError err = QuibPropertyList_Serialize((QuibPropertyList *)state, FALSE, &size, outBytes);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK || size > UINT32_MAX) {
        free(*outBytes);
        *outBytes = NULL;
        return false;
    }
    *outLength = (uint32)size;
    return true;
}

// Sends a request for the dialog with cookie; job 0 sends it without one.
QuibError SendDialogRequest(CastrelVM *vm, int32 opCode, uint64 cookie, int32 options,
                            int32 responseId, QuibHandle list, QuibHandle job)
{
    CastrelVMUIMessage *record = FindByCookie(vm, cookie, NULL);
    if (record == NULL) {
        QUIB_LOG(opCode == QUIB_COMMAND_ANSWER_USER_MESSAGE
                     ? "QuibVM_AnswerUserMessage. Cannot find a dialog\n"
                     : "QuibVM_CancelUserProgress. Cannot find a dialog\n");
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (record->messageIdText != NULL) {
        QUIB_LOG("QuibVM_AnswerUserMessage. msgIdStr = %s\n", record->messageIdText);
    }
    char *listBytes = NULL;
    uint32 listLength = 0;
    if (!SerializeListHandle(list, &listBytes, &listLength)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        opCode, CastrelAsyncOp_SendMsgToRUX, CastrelAsyncOp_GenericCompletion, NULL, vm, job);
    if (op == NULL) {
        free(listBytes);
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    op->ruxMessage =
        BuildAnswerRequest(op, Runtime(vm), record, options, responseId, listBytes, listLength);
    free(listBytes);
    if (op->ruxMessage == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        return QUIB_OK;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

// Runs body on the VM of vmHandle under its lock and finishes job with its error, if any.
template <typename Body>
QuibHandle WithVMJob(QuibHandle vmHandle, QuibEventProc callback, void *clientData, Body body)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = body(vm, job);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

}  // namespace

void CastrelVMFreeUIMessageSet(CastrelVMUIMessageSet *set)
{
    Msg_FreeMsgList(set->messages);
    free(set->formattedText);
    for (int32 i = 0; i < set->numButtons; i++) {
        free(set->buttonTexts[i]);
    }
    free(set->buttonTexts);
    memset(set, 0, sizeof *set);
}

QuibError CastrelVMParseUIMessageOpen(const uint8 *message, uint32 length,
                                      CastrelVMUIMessageOpen *out)
{
    memset(out, 0, sizeof *out);
    if (message == NULL || length < CASTREL_UI_MSG_FIXED_LENGTH) {
        return QUIB_E_INVALID_MESSAGE_BODY;
    }
    out->dialogType = (int32)U32At(message, 55);
    out->dialogCookie = U64At(message, 59);
    out->dialogOptions = (int32)U32At(message, 67);
    out->severity = (int32)U32At(message, 71);
    out->defaultAnswer = (int32)U32At(message, 75);
    out->percent = (int32)U32At(message, 79);
    out->cancelButton = U32At(message, 83) != 0;
    out->hintOptions = (int32)U32At(message, 87);
    BodyReader r = {message, length, CASTREL_UI_MSG_FIXED_LENGTH};
    uint32 textLength = U32At(message, 91);
    bool ok = textLength == 0 ? (out->text = strdup("")) != NULL : r.Text(textLength, &out->text);
    ok = ok && ReadSet(&r, U32At(message, 95), U32At(message, 99), &out->set);
    if (!ok) {
        free(out->text);
        out->text = NULL;
        CastrelVMFreeUIMessageSet(&out->set);
        return QUIB_E_INVALID_MESSAGE_BODY;
    }
    return QUIB_OK;
}

void QuibVM_ProcessUIMsgOpenEvent(CastrelVM *vm, const uint8 *message, uint32 length,
                                  Bool localized, QuibHandle list)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    if (runtime == NULL) {
        return;
    }
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    CastrelVMUIMessageOpen open;
    if (CastrelVMParseUIMessageOpen(message, length, &open) != QUIB_OK) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "QuibVM_ProcessUIMsgOpenEvent");
        return;
    }
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. eventReport->dialogCookie = %lld, localized = %d\n",
             (long long)open.dialogCookie, (int)localized);
    CastrelVMUIMessage *record = FindByCookie(vm, open.dialogCookie, NULL);
    if (record != NULL) {
        QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. Update an existing msgPost\n");
    } else if ((record = NewRecord(open)) == NULL) {
        free(open.text);
        CastrelVMFreeUIMessageSet(&open.set);
        return;
    } else {
        record->next = runtime->uiMessages;
        runtime->uiMessages = record;
    }
    QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. eventReport->percent = %d\n", open.percent);
    record->percent = open.percent;
    // A later open of the cookie replaces the language's messages instead of adding to them.
    CastrelVMUIMessageSet &set = localized ? record->localized : record->plain;
    CastrelVMFreeUIMessageSet(&set);
    set = open.set;
    if (localized) {
        free(record->localizedText);
        record->localizedText = open.text;
    } else {
        free(open.text);
    }
    if (record->propertyList != 0) {
        Quib_ReleaseHandle(record->propertyList);
    }
    record->propertyList = list;
    if (list != 0) {
        Quib_AddRefHandle(list);
        SetUIProperties(list, record, set);
    }
    if ((vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER) && !localized) {
        QUIB_LOG("QuibVM_ProcessUIMsgOpenEvent. Autoreply to the message. responseId = %d\n",
                 record->defaultAnswer);
        SendDialogRequest(vm, QUIB_COMMAND_ANSWER_USER_MESSAGE, record->dialogCookie, 0,
                          record->defaultAnswer, 0, 0);
    }
}

void QuibVM_ProcessUIMsgCloseEvent(CastrelVM *vm, const uint8 *message, uint32 length,
                                   QuibHandle list)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    if (message == NULL || length < kCloseCookieEnd) {
        return;
    }
    uint64 cookie = U64At(message, 55);
    QUIB_LOG("QuibVM_ProcessUIMsgCloseEvent. eventReport->dialogCookie = %llu\n",
             (unsigned long long)cookie);
    CastrelVMUIMessage **link = NULL;
    CastrelVMUIMessage *record = FindByCookie(vm, cookie, &link);
    if (record == NULL) {
        QUIB_LOG("QuibVM_ProcessUIMsgCloseEvent. Cannot find a dialog for this event\n");
        return;
    }
    QUIB_LOG("QuibVM_ProcessUIMsgCloseEvent. Closing a valid dialog\n");
    *link = record->next;
    if (list != 0) {
        SetUIProperties(list, record, record->plain);
        // The record goes now: the list must not point at it.
        QuibPropertyList_Remove(list, 6701);
    }
    FreeRecord(record);
}

void CastrelVMFreeAllUIMessages(CastrelVMRuntimeState *runtime)
{
    while (runtime != NULL && runtime->uiMessages != NULL) {
        CastrelVMUIMessage *record = runtime->uiMessages;
        runtime->uiMessages = record->next;
        FreeRecord(record);
    }
}

QuibError QuibVM_GetNumUserMessages(QuibHandle vmHandle, int32 *outCount)
{
    CastrelHandleState *state = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &state);
    if (outCount == NULL || vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(state);
    int32 count = 0;
    for (CastrelVMUIMessage *m = Runtime(vm)->uiMessages; m != NULL; m = m->next) {
        count++;
    }
    CastrelUnlockHandleState(state);
    QUIB_LOG("QuibVM_GetNumUserMessages. result = %d\n", count);
    *outCount = count;
    return QUIB_OK;
}

CastrelVMUIMessage *QuibVM_GetUserMessageInternal(QuibHandle vmHandle, int32 index)
{
    CastrelHandleState *state = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &state);
    CastrelVMUIMessage *m = vm != NULL && index >= 0 ? Runtime(vm)->uiMessages : NULL;
    for (int32 i = 0; m != NULL && i < index; i++) {
        m = m->next;
    }
    if (m == NULL) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    return m;
}

QuibError QuibVM_GetUserMessage(QuibHandle vmHandle, int32 index, uint64 *outCookie,
                                QuibHandle *outList)
{
    QUIB_LOG("QuibVM_GetUserMessage. index = %d\n", index);
    if (index < 0 || outList == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outList = 0;
    if (outCookie != NULL) {
        *outCookie = 0;
    }
    CastrelHandleState *state = NULL;
    if (CastrelVMOfHandle(vmHandle, &state) == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(state);
    CastrelVMUIMessage *m = QuibVM_GetUserMessageInternal(vmHandle, index);
    QuibError err = QUIB_OK;
    if (m == NULL || m->propertyList == 0) {
        err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    } else {
        Quib_AddRefHandle(m->propertyList);
        *outList = m->propertyList;
        if (outCookie != NULL) {
            *outCookie = m->dialogCookie;
            QUIB_LOG("QuibVM_GetUserMessage. dialogCookie = %lld\n", (long long)m->dialogCookie);
        }
    }
    CastrelUnlockHandleState(state);
    return err;
}

QuibHandle QuibVM_AnswerUserMessage(QuibHandle vmHandle, uint64 cookie, int32 responseId,
                                    int32 options, QuibHandle list, QuibEventProc callback,
                                    void *clientData)
{
    QUIB_LOG("QuibVM_AnswerUserMessage. messageID = %lld, responseId = %d\n", (long long)cookie,
             responseId);
    QUIB_LOG("QuibVM_AnswerUserMessage. options = %d\n", options);
    return WithVMJob(vmHandle, callback, clientData, [&](CastrelVM *vm, QuibHandle job) {
        return SendDialogRequest(vm, QUIB_COMMAND_ANSWER_USER_MESSAGE, cookie, options, responseId,
                                 list, job);
    });
}

QuibHandle QuibVM_CancelUserProgress(QuibHandle vmHandle, uint64 cookie, int32 options,
                                     QuibEventProc callback, void *clientData)
{
    QUIB_LOG("QuibVM_CancelUserProgress. messageID = %lld, options = %d\n", (long long)cookie,
             options);
    return WithVMJob(vmHandle, callback, clientData, [&](CastrelVM *vm, QuibHandle job) {
        return SendDialogRequest(vm, QUIB_COMMAND_CANCEL_USER_PROGRESS_MESSAGE, cookie, options, -1,
                                 0, job);
    });
}

QuibHandle QuibVM_SetUserLocale(QuibHandle vmHandle, int32 options, const char *locale,
                                QuibEventProc callback, void *clientData)
{
    const char *text = locale != NULL ? locale : "";
    QUIB_LOG("QuibVM_SetUserLocale. localeStr = %s, options = %d\n", text, options);
    if (!Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8)) {
        QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
        if (job != 0) {
            QuibJob_FinishWithError(job, vmHandle, QUIB_E_INVALID_UTF8_STRING);
        }
        return job;
    }
    return WithVMJob(
        vmHandle, callback, clientData, [&](CastrelVM *vm, QuibHandle job) -> QuibError {
            CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
                QUIB_COMMAND_SET_CLIENT_LOCALE, CastrelAsyncOp_SendMsgToRUX,
                CastrelAsyncOp_GenericCompletion, NULL, vm, job);
            if (op == NULL) {
                return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
            }
            uint32 n = (uint32)strlen(text);
            CastrelVMRuntimeState *runtime = Runtime(vm);
            op->ruxMessage =
                QuibMsg_CreateRequest(kLocaleRequestLength + n, op->asyncOpType, op->cookie,
                                      runtime->credentialType, runtime->credential);
            if (op->ruxMessage == NULL) {
                CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
                return (QuibError)QUIB_OK;
            }
            uint32 fields[2] = {(uint32)options, n + 1};
            memcpy(op->ruxMessage + sizeof(QuibCommandRequestHeader), fields, sizeof fields);
            memcpy(op->ruxMessage + 59, text, n + 1);
            CastrelAsyncOp_StartAsyncOp(op);
            return QUIB_OK;
        });
}

void QuibVM_ReportPreviouslyQueuedEvents(CastrelHandleState *record, int32 eventType)
{
    if (record == NULL || record->handleType != CASTREL_HANDLE_TYPE_VM ||
        (eventType != QUIB_EVENTTYPE_UI_MSG_OPEN && eventType != QUIB_EVENTTYPE_UI_MSG_CLOSE &&
         eventType != QUIB_EVENTTYPE_UI_MSG_OPEN_LOCALIZED)) {
        return;
    }
    CastrelVM *vm = (CastrelVM *)record->typeState;
    CastrelLockHandleState(record);
    for (CastrelVMUIMessage *m = Runtime(vm) != NULL ? Runtime(vm)->uiMessages : NULL; m != NULL;
         m = m->next) {
        QUIB_LOG("QuibVM_ReportPreviouslyQueuedEvents. eventType = %d\n", eventType);
        RUXI_ReportEvent(record, eventType, m->propertyList);
    }
    CastrelUnlockHandleState(record);
}
