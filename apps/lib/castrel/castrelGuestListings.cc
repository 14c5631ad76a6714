// Guest listings: the readers of the tagged replies and the paging of directory listings.
// Replies are copied before they are parsed; nothing of them is trusted as a size.
#include "castrelGuestListings.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelVMRequests.h"

namespace {

const int32 kGuestOsFamily = 4502;

// Op member data of a directory page (opSpecific slots; slot 0 is freed with the op).
enum { kSlotPath = 0, kSlotEntryCount = 1, kSlotEmptyPages = 2, kSlotRecordOpen = 3 };

const CastrelGuestOpSpec kListProcesses = {
    "QuibVM_ListProcessesInGuest", QUIB_COMMAND_LIST_PROCESSES, QuibVMFinishListProcesses,
    CASTREL_GUEST_TOOLS | CASTREL_GUEST_NO_REPLAY | CASTREL_GUEST_LOGIN_FLAG, 0x0C};
const CastrelGuestOpSpec kListDirectory = {
    "QuibVM_ListDirectoryInGuest", QUIB_COMMAND_LIST_DIRECTORY, QuibVMFinishListDirectory,
    CASTREL_GUEST_TOOLS | CASTREL_GUEST_NO_REPLAY | CASTREL_GUEST_LOGIN_FLAG, 0x0C};
const CastrelGuestOpSpec kGetFileInfo = {
    "QuibVM_GetFileInfoInGuest", QUIB_COMMAND_GET_FILE_INFO, QuibVMFinishGetFileInfo,
    CASTREL_GUEST_TOOLS | CASTREL_GUEST_NO_REPLAY | CASTREL_GUEST_LOGIN_FLAG, 0x0C};

// The reply text up to its first NUL. FALSE leaves *error alone when there is no reply;
// a reply whose body is empty or does not end in NUL gives QUIB_E_INVALID_MESSAGE_BODY.
enum class ReplyText { kNone, kBad, kText };

ReplyText ReadReplyText(CastrelAsyncOp *op, std::string *text)
{
    CastrelGuestReply reply;
    if (!CastrelGuestOp_Reply(op, &reply)) {
        return ReplyText::kNone;
    }
    const char *ended = NULL;
    if (!CastrelGuestReply_EndedText(&reply, &ended)) {
        return ReplyText::kBad;
    }
    text->assign(ended);
    return ReplyText::kText;
}

// The value of the first element named tag in [start, end); empty when there is none.
std::string ElementValue(const char *tag, const char *start, const char *end)
{
    const char *valueStart = NULL;
    const char *valueEnd = NULL;
    if (!QuibVMFindTaggedElement(tag, start, end, &valueStart, &valueEnd, NULL)) {
        return std::string();
    }
    return std::string(valueStart, valueEnd);
}

// Decimal reads: leading white space, an optional sign, the digits; 0 without digits.
int32 ReadInt32(const std::string &value)
{
    return (int32)strtoll(value.c_str(), NULL, 10);
}

uint64 ReadUint64(const std::string &value)
{
    return strtoull(value.c_str(), NULL, 10);
}

Bool WindowsStyleNames(QuibHandle vmHandle)
{
    int32 family = 0;
    return Quib_GetProperties(vmHandle, kGuestOsFamily, &family, 0) == QUIB_OK &&
           (family & QUIB_GUEST_OS_FAMILY_WINDOWS) != 0;
}

// Windows-style names: the command cut behind the ".EXE" that a space or the end follows
// (else behind the last one), then the part behind its last backslash. FALSE without ".EXE".
Bool WindowsProgramName(const std::string &command, std::string *name)
{
    static const char kExe[] = ".EXE";
    size_t cut = std::string::npos;
    for (size_t at = command.find(kExe); at != std::string::npos; at = command.find(kExe, at + 4)) {
        cut = at + 4;
        if (cut == command.size() || command[cut] == ' ') {
            break;
        }
    }
    if (cut == std::string::npos) {
        return FALSE;
    }
    std::string head = command.substr(0, cut);
    size_t slash = head.rfind('\\');
    *name = slash == std::string::npos ? head : head.substr(slash + 1);
    return TRUE;
}

void AddProcessResults(QuibHandle job, const char *start, const char *end, Bool windowsNames)
{
    std::string command = ElementValue("name", start, end);
    QuibJob_AppendStringResult(job, QUIB_PROPERTY_JOB_RESULT_PROCESS_COMMAND, command.c_str());
    std::string program = CastrelGuestProgramName(command, windowsNames);
    QuibJob_AppendStringResult(job, QUIB_PROPERTY_JOB_RESULT_ITEM_NAME, program.c_str());
    QuibJob_AppendInt64Result(job, QUIB_PROPERTY_JOB_RESULT_PROCESS_ID,
                              (int64)ReadInt32(ElementValue("pid", start, end)));
    QuibJob_AppendBoolResult(job, QUIB_PROPERTY_JOB_RESULT_PROCESS_BEING_DEBUGGED,
                             ReadInt32(ElementValue("debugged", start, end)) != 0);
    QuibJob_AppendStringResult(job, QUIB_PROPERTY_JOB_RESULT_PROCESS_OWNER,
                               ElementValue("user", start, end).c_str());
    QuibJob_AppendIntegerResult(job, QUIB_PROPERTY_JOB_RESULT_PROCESS_START_TIME,
                                ReadInt32(ElementValue("start", start, end)));
}

// The common error handling of the single-op readers: the record opened with the error; TRUE
// when the reply text is to be parsed (it is then in *text).
Bool OpenRecord(QuibError error, CastrelAsyncOp *op, QuibHandle job, std::string *text)
{
    ReplyText kind = error == QUIB_OK ? ReadReplyText(op, text) : ReplyText::kNone;
    if (kind == ReplyText::kBad) {
        error = QUIB_E_INVALID_MESSAGE_BODY;
    }
    QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, error);
    return error == QUIB_OK && kind == ReplyText::kText;
}

CastrelGuestBody PageBody(const char *path, uint64 entryOffset)
{
    CastrelGuestBody body;
    body.U32(1).U32((uint32)strlen(path)).U64(entryOffset).Text(path);
    return body;
}

struct PageStart {
    const char *path;
};

void StorePath(CastrelAsyncOp *op, void *data)
{
    op->slots[kSlotPath].text = strdup(((PageStart *)data)->path);
}

// The page prefix: "1 " (more follow) or "0 " (complete) on a text longer than 2 characters.
size_t PagePrefix(const std::string &text, Bool *more)
{
    *more = FALSE;
    if (text.size() > 2 && (text[0] == '0' || text[0] == '1') && text[1] == ' ') {
        *more = text[0] == '1';
        return 2;
    }
    return 0;
}

// Builds and sends one page; the op's member data is set before it can run.
QuibError SendPage(CastrelVM *vm, QuibHandle job, const char *path, uint64 entryOffset,
                   uint32 emptyPages, uint32 recordOpen, CastrelAsyncOp **outOp)
{
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_LIST_DIRECTORY, CastrelAsyncOp_SendMsgToRUX,
                                    QuibVMFinishListDirectory, NULL, vm, job);
    *outOp = op;
    if (op == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    op->slots[kSlotPath].text = strdup(path);
    op->slots[kSlotEntryCount].count = (uint32)entryOffset;
    op->slots[kSlotEmptyPages].count = emptyPages;
    op->slots[kSlotRecordOpen].count = recordOpen;
    if (op->slots[kSlotPath].text == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    return CastrelGuestOp_Send(&kListDirectory, op, PageBody(path, entryOffset).Data());
}

// Asks for the next page with the op's path; the record stays open for it. A request that
// cannot be sent finishes the job with its error.
void AskNextPage(CastrelAsyncOp *op, QuibHandle job, uint32 entryCount, uint32 emptyPages)
{
    CastrelHandleState *record = op->vm->vmHandleState;
    CastrelLockHandleState(record);
    CastrelAsyncOp *next = NULL;
    QuibError err = SendPage(op->vm, job, op->slots[kSlotPath].text,
                             (uint64)(int64)(int32)entryCount, emptyPages, 1, &next);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        if (next != NULL) {
            CastrelAsyncOp_DeleteAsyncOp(next);
        }
        QuibJob_FinishWithError(job, op->vmHandle, err);
    }
}

}  // namespace

Bool QuibVMFindTaggedElement(const char *tag, const char *start, const char *end,
                             const char **outValueStart, const char **outValueEnd,
                             const char **outAfter)
{
    const ptrdiff_t length = (ptrdiff_t)strlen(tag);
    if (start == NULL || end == NULL || end < start) {
        return FALSE;
    }
    // Lengths stay signed: a text shorter than the tag never matches.
    const char *p = start;
    while (end - p > length + 2 &&
           !(p[0] == '<' && strncasecmp(p + 1, tag, length) == 0 && p[length + 1] == '>')) {
        p++;
    }
    if (end - p <= length + 2) {
        return FALSE;
    }
    const char *value = p + length + 2;
    if (outValueStart != NULL) {
        *outValueStart = value;
    }
    const char *q = value;
    while (end - q > length + 2 &&
           !(q[0] == '<' && q[1] == '/' && strncasecmp(q + 2, tag, length) == 0 &&
             q[length + 2] == '>')) {
        q++;
    }
    if (end - q <= length + 2) {
        return FALSE;
    }
    if (outValueEnd != NULL) {
        *outValueEnd = q;
    }
    if (outAfter != NULL) {
        *outAfter = q + length + 3;
    }
    return TRUE;
}

std::string CastrelGuestProgramName(const std::string &command, Bool windowsNames)
{
    std::string name;
    if (windowsNames && (command.empty() || command[0] != '"') &&
        WindowsProgramName(command, &name)) {
        return name;
    }
    const bool quoted = !command.empty() && command[0] == '"';
    size_t mark = 0;
    for (size_t i = 0; i < command.size(); i++) {
        char c = command[i];
        if (c == '/' || c == '\\') {
            mark = i + 1;
        } else if (c == '"' && i == 0) {
            mark = 1;
        } else if (c == '"' || (c == ' ' && !quoted)) {
            return command.substr(mark, i - mark);
        }
    }
    return command.substr(std::min(mark, command.size()));
}

void QuibVMAddFileInfoResults(QuibHandle job, const char *start, const char *end)
{
    QuibJob_AppendStringResult(job, QUIB_PROPERTY_JOB_RESULT_ITEM_NAME,
                               ElementValue("Name", start, end).c_str());
    QuibJob_AppendInt64Result(job, QUIB_PROPERTY_JOB_RESULT_FILE_SIZE,
                              (int64)ReadUint64(ElementValue("FileSize", start, end)));
    QuibJob_AppendInt64Result(job, QUIB_PROPERTY_JOB_RESULT_FILE_MOD_TIME,
                              (int64)ReadUint64(ElementValue("ModTime", start, end)));
    QuibJob_AppendIntegerResult(job, QUIB_PROPERTY_JOB_RESULT_FILE_FLAGS,
                                ReadInt32(ElementValue("FileFlags", start, end)));
}

QuibHandle QuibVM_ListProcessesInGuest(QuibHandle vmHandle, QuibHandle reserved,
                                       QuibEventProc callback, void *clientData)
{
    (void)reserved;
    return CastrelGuestOp_Start(&kListProcesses, vmHandle, QUIB_OK, CastrelGuestBody(), NULL, NULL,
                                callback, clientData);
}

void QuibVMFinishListProcesses(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    Bool windowsNames = WindowsStyleNames(op->vmHandle);
    std::string text;
    if (OpenRecord(error, op, job, &text)) {
        const char *position = text.c_str();
        const char *end = position + text.size();
        const char *valueStart = NULL;
        const char *valueEnd = NULL;
        while (position < end &&
               QuibVMFindTaggedElement("proc", position, end, &valueStart, &valueEnd, &position)) {
            AddProcessResults(job, valueStart, valueEnd, windowsNames);
        }
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
}

QuibHandle QuibVM_GetFileInfoInGuest(QuibHandle vmHandle, const char *filePath,
                                     QuibEventProc callback, void *clientData)
{
    QuibError argError = QUIB_OK;
    if (filePath == NULL) {
        argError = QUIB_E_INVALID_ARG;
    } else if (!Quib_IsValidString(filePath)) {
        argError = QUIB_E_INVALID_UTF8_STRING;
    }
    CastrelGuestBody body;
    if (argError == QUIB_OK) {
        body.U32(0).U32((uint32)strlen(filePath)).Text(filePath);
    }
    return CastrelGuestOp_Start(&kGetFileInfo, vmHandle, argError, body, NULL, NULL, callback,
                                clientData);
}

void QuibVMFinishGetFileInfo(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    std::string text;
    if (OpenRecord(error, op, job, &text)) {
        const char *valueStart = NULL;
        const char *valueEnd = NULL;
        if (QuibVMFindTaggedElement("FileInfo", text.c_str(), text.c_str() + text.size(),
                                    &valueStart, &valueEnd, NULL)) {
            QuibVMAddFileInfoResults(job, valueStart, valueEnd);
        }
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
}

QuibHandle QuibVM_ListDirectoryInGuest(QuibHandle vmHandle, const char *directoryPath,
                                       QuibHandle reserved, QuibEventProc callback,
                                       void *clientData)
{
    (void)reserved;
    QuibError argError = QUIB_OK;
    if (directoryPath == NULL) {
        argError = QUIB_E_INVALID_ARG;
    } else if (!Quib_IsValidString(directoryPath)) {
        argError = QUIB_E_INVALID_UTF8_STRING;
    }
    PageStart start = {directoryPath};
    return CastrelGuestOp_Start(
        &kListDirectory, vmHandle, argError,
        argError == QUIB_OK ? PageBody(directoryPath, 0) : CastrelGuestBody(), StorePath, &start,
        callback, clientData);
}

QuibError QuibVMListDirectoryImpl(CastrelVM *vm, QuibHandle job, const char *path,
                                  uint64 entryOffset, CastrelAsyncOp **outOp)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    CastrelAsyncOp *op = NULL;
    QuibError err = SendPage(vm, job, path, entryOffset, 0, 0, &op);
    if (outOp != NULL) {
        *outOp = op;
    } else if (err != QUIB_OK && op != NULL) {
        CastrelAsyncOp_DeleteAsyncOp(op);
    }
    return err;
}

void QuibVMFinishListDirectory(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    std::string text;
    ReplyText kind = error == QUIB_OK ? ReadReplyText(op, &text) : ReplyText::kNone;
    if (kind == ReplyText::kBad) {
        error = QUIB_E_INVALID_MESSAGE_BODY;
    }
    // The first page opens the record; follow-up pages add to it.
    if (op->slots[kSlotRecordOpen].count == 0) {
        QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, error);
    }
    if (error != QUIB_OK || kind != ReplyText::kText) {
        QuibJob_FinishAsynchOpResultsFromOneVM(job);
        return;
    }
    Bool more = FALSE;
    const char *position = text.c_str() + PagePrefix(text, &more);
    const char *end = text.c_str() + text.size();
    uint32 entryCount = op->slots[kSlotEntryCount].count;
    uint32 added = 0;
    const char *valueStart = NULL;
    const char *valueEnd = NULL;
    while (position < end &&
           QuibVMFindTaggedElement("FileInfo", position, end, &valueStart, &valueEnd, &position)) {
        QuibVMAddFileInfoResults(job, valueStart, valueEnd);
        added++;
    }
    entryCount += added;
    if (!more) {
        QuibJob_FinishAsynchOpResultsFromOneVM(job);
        return;
    }
    uint32 emptyPages = added == 0 ? op->slots[kSlotEmptyPages].count + 1 : 0;
    if (emptyPages >= CASTREL_LISTING_MAX_EMPTY_PAGES) {
        // A guest that announces more for ever: end with what came so far.
        QuibJob_SaveInt64Result(job, JOB_RESULT_ERROR_CODE, QUIB_E_INVALID_MESSAGE_BODY);
        QuibJob_FinishAsynchOpResultsFromOneVM(job);
        return;
    }
    AskNextPage(op, job, entryCount, emptyPages);
}
