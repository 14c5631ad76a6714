// The pending list, posting, questions, hints and progress.
#include "msg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "config.h"
#include "log.h"
#include "msgInt.h"
#include "utilMem.h"
#include "vm_assert.h"

// Keeps one process-wide list of pending messages and turns it into posts, questions, hints and
// progress reports. Appending builds a message from an id, an English format and captured
// arguments, and links it at the tail. Posting and asking detach the whole list under the lock,
// write it to the log in English, consult the configuration for suppression or a ready answer, and
// only then hand localised text, the list itself or both to the installed hooks. Hints and
// progress use a private message that is freed after the hooks return. Hooks run from a copied
// table, outside the lock taken to read it.
#define MSG_QUESTION_MAX_BUTTONS 9

// Indexed by MsgSeverity, so the three NULLs for 5 to 7 must stay to keep value 8 on its text.
// MsgSeverityName refuses a severity whose entry is NULL.
const char *const Msg_Severities[MSG_NUM_SEVERITIES] = {
    MSG_MAGIC "(msg.msg.info)Information",
    MSG_MAGIC "(msg.msg.info)Information",
    MSG_MAGIC "(msg.msg.warning)Warning",
    MSG_MAGIC "(msg.msg.error)Error",
    MSG_MAGIC "(msg.msg.configEditor)Configuration editor",
    NULL,
    NULL,
    NULL,
    MSG_MAGIC "(msg.msg.homePageInfo)Home page info",
};

// Msg_Question returns an index into such a set, here 0 for Yes and 1 for No, so reordering the
// entries changes what callers see. The NULL entry ends the count in MsgCountButtons.
const Msg_String Msg_YesNoButtons[] = {
    {MSG_MAGIC "(button.yes)_Yes"},
    {MSG_MAGIC "(button.no)_No"},
    {NULL},
};
const Msg_String Msg_OKButtons[] = {
    {MSG_MAGIC "(button.ok)OK"},
    {NULL},
};
const Msg_String Msg_RetryCancelButtons[] = {
    {MSG_MAGIC "(button.retry)_Retry"},
    {MSG_MAGIC "(button.cancel)Cancel"},
    {NULL},
};
const Msg_String Msg_OKCancelButtons[] = {
    {MSG_MAGIC "(button.ok)OK"},
    {MSG_MAGIC "(button.cancel)Cancel"},
    {NULL},
};
const Msg_String Msg_RetryAbortButtons[] = {
    {MSG_MAGIC "(button.retry)_Retry"},
    {MSG_MAGIC "(button.abort)_Abort"},
    {NULL},
};

/*
 * State.
 */

static MsgState *msgState;

// A function-local static is built on the first call, and C++ makes that thread-safe, so the lock
// also works for code that runs before main.
static SyncRecLockable &MsgMutex(void)
{
    // Never destroyed: a panic at exit may still post.
    static SyncRecLockable *lock = new SyncRecLockable;
    return *lock;
}

// The returned object holds the lock until it is destroyed. Callers must keep it in a named
// variable, because a discarded result would unlock at once.
std::unique_lock<SyncRecLockable> MsgLock(void)
{
    return std::unique_lock<SyncRecLockable>(MsgMutex());
}

Bool MsgIsLockedByCaller(void)
{
    return MsgMutex().IsHeldByCaller();
}

// Builds the state on first use, with the terminal hooks in place, so a program that never calls
// Msg_SetCallback still shows its messages. The pointer is good only while the lock is held, since
// Msg_Exit frees the state.
MsgState *MsgGetState(void)
{
    ASSERT(MsgIsLockedByCaller());
    if (msgState == NULL) {
        MsgState *state = (MsgState *)Util_SafeCalloc(1, sizeof *state);
        state->callback.post = MsgTerminalPost;
        state->callback.question = MsgTerminalQuestion;
        state->callback.progress = MsgTerminalProgress;
        state->callback.hint = MsgTerminalHint;
        // An empty list has its tail pointer on head itself, which lets MsgLink append without a
        // special case for the first message.
        state->tailp = &state->head;
        msgState = state;
    }
    return msgState;
}

// Returns the table by value so that the caller can run a hook after the lock is released. A hook
// may then take its time or append messages without blocking other threads here.
static MsgCallback MsgGetHooks(void)
{
    auto lock = MsgLock();
    return MsgGetState()->callback;
}

// Replaces the whole table, so a hook left NULL in the argument switches off the terminal default
// too. To change one hook, read the table with Msg_GetCallback first.
void Msg_SetCallback(const MsgCallback *callback)
{
    auto lock = MsgLock();
    MsgGetState()->callback = *callback;
}

void Msg_GetCallback(MsgCallback *callback)
{
    *callback = MsgGetHooks();
}

// Later calls into the module are still possible: MsgGetState then builds a fresh state, with
// terminal hooks and English texts.
void Msg_Exit(void)
{
    Msg_Reset(FALSE);
    auto lock = MsgLock();
    // Msg_Reset has just created the state if there was none, so NULL here means that another
    // thread finished Msg_Exit in between.
    if (msgState == NULL) {
        return;
    }
    MsgCatalogFree(msgState->catalogue);
    free(msgState->locale);
    free(msgState);
    msgState = NULL;
}

/*
 * Messages and lists.
 */

// A new message; a format that does not match its arguments is a programming error.
static Msg_List *MsgCreate(const char *who, const char *idFmt, va_list args)
{
    // english will point into idFmt behind the id, so both parts are duplicated below and the
    // message does not depend on the caller's string.
    char id[MSG_MAX_ID];
    const char *english;
    if (!MsgSplitId(idFmt, FALSE, id, &english)) {
        NOT_IMPLEMENTED();
    }
    Msg_List *m = (Msg_List *)Util_SafeCalloc(1, sizeof *m);
    char *error;
    // Captures the variadic arguments as records now, because the message may be formatted long
    // after the caller has returned, and more than once: in English for the log and localised for
    // the user.
    if (!MsgFmt_GetArgs(english, args, &m->args, &m->numArgs, &error)) {
        Log("%s error: %s\nformat <%s>\n", who, error, english);
        PANIC();
    }
    m->id = Util_SafeStrdup(id);
    m->format = Util_SafeStrdup(english);
    return m;
}

// Takes over the message. Its next must be NULL, as MsgCreate and MsgCopyOne leave it, because the
// reader stops there and the next append writes there.
static void MsgLink(Msg_List *m)
{
    auto lock = MsgLock();
    MsgState *state = MsgGetState();
    *state->tailp = m;
    state->tailp = &m->next;
}

// Appends a new message and returns a copy of its id for the caller to free.
static char *MsgAppendV(const char *idFmt, va_list args)
{
    Msg_List *m = MsgCreate("Msg_VCreateMsgList", idFmt, args);
    // The id is copied before linking: once the message is on the shared list, another thread may
    // take the list and free it.
    char *id = Util_SafeStrdup(m->id);
    MsgLink(m);
    return id;
}

Msg_List *Msg_VCreateMsgList(const char *idFmt, va_list args)
{
    return MsgCreate("Msg_VCreateMsgList", idFmt, args);
}

void Msg_Append(const char *idFmt, ...)
{
    va_list args;
    va_start(args, idFmt);
    free(MsgAppendV(idFmt, args));
    va_end(args);
}

// Format is the bare English text, without the magic prefix and id. Nothing checks here that args
// fit it; MsgPrint copes with a mismatch by showing the raw format.
void Msg_AppendMsgList(const char *id, const char *format, MsgFmt_Arg *args, int numArgs)
{
    Msg_List *m = (Msg_List *)Util_SafeCalloc(1, sizeof *m);
    m->id = Util_SafeStrdup(id);
    m->format = Util_SafeStrdup(format);
    m->args = args;
    m->numArgs = numArgs;
    MsgLink(m);
}

Bool Msg_Present(void)
{
    auto lock = MsgLock();
    return MsgGetState()->head != NULL;
}

Msg_List *Msg_GetMsgList(void)
{
    auto lock = MsgLock();
    return MsgGetState()->head;
}

Msg_List *Msg_GetMsgListAndReset(void)
{
    auto lock = MsgLock();
    MsgState *state = MsgGetState();
    Msg_List *list = state->head;
    state->head = NULL;
    // Without this the next append would write through the next field of a message that now
    // belongs to the caller.
    state->tailp = &state->head;
    return list;
}

// Accepts NULL as the empty list. The successor is read before the node is freed.
void Msg_FreeMsgList(Msg_List *messages)
{
    while (messages != NULL) {
        Msg_List *next = messages->next;
        free(messages->id);
        free(messages->format);
        MsgFmt_FreeArgs(messages->args, messages->numArgs);
        free(messages);
        messages = next;
    }
}

// Copies a single message and leaves next NULL, so the copy can be linked anywhere whatever list
// the original is in.
static Msg_List *MsgCopyOne(const Msg_List *m)
{
    Msg_List *copy = (Msg_List *)Util_SafeCalloc(1, sizeof *copy);
    copy->id = Util_SafeStrdup(m->id);
    copy->format = Util_SafeStrdup(m->format);
    // A message without arguments has a NULL array, which is kept as NULL so that the assertion
    // below fires only for a failed copy.
    if (m->args != NULL) {
        copy->args = MsgFmt_CopyArgs(m->args, m->numArgs);
        ASSERT_MEM_ALLOC(copy->args);
    }
    copy->numArgs = m->numArgs;
    return copy;
}

Msg_List *Msg_CopyMsgList(const Msg_List *messages)
{
    Msg_List *head = NULL;
    Msg_List **tailp = &head;
    for (const Msg_List *m = messages; m != NULL; m = m->next) {
        *tailp = MsgCopyOne(m);
        tailp = &(*tailp)->next;
    }
    return head;
}

// The last message is the most recently appended one. Msg_Post uses the same choice, as it names
// the post after the message it has just added.
const char *Msg_GetMsgListId(const Msg_List *messages)
{
    if (messages == NULL) {
        return NULL;
    }
    while (messages->next != NULL) {
        messages = messages->next;
    }
    return messages->id;
}

// Formats in English whatever the locale is, so logs read the same for all users. With a label the
// heading becomes "Msg_Post: Error:"-like text in one line, and with an empty one the extra space
// is left out.
static void MsgLogList(const char *who, const char *label, const Msg_List *messages)
{
    Log("%s:%s%s\n", who, *label != '\0' ? " " : "", label);
    for (const Msg_List *m = messages; m != NULL; m = m->next) {
        char *text = MsgFormatEnglish(m);
        Log("[%s] %s", m->id, text);
        free(text);
    }
    Log("----------------------------------------\n");
}

// Detaches the list first, then logs and frees it as private data, so the lock taken for detaching
// is not held while the log is written.
void Msg_Reset(Bool log)
{
    Msg_List *list = Msg_GetMsgListAndReset();
    if (log) {
        MsgLogList("Msg_Reset", "", list);
    }
    Msg_FreeMsgList(list);
}

// Joins the texts with nothing in between, so line breaks must come from the messages themselves.
// An empty list gives an empty string, not NULL.
char *Msg_LocalizeList(const Msg_List *messages)
{
    std::string all;
    for (const Msg_List *m = messages; m != NULL; m = m->next) {
        char *text = MsgLocalizeOne(m);
        all += text;
        free(text);
    }
    return Util_SafeStrdup(all.c_str());
}

// Texts of Msg_GetMessages stay valid until the same thread asks again.
static const char *MsgKeep(std::unique_ptr<char, decltype(&free)> *slot, char *text)
{
    slot->reset(text);
    return text;
}

// Holds the lock during the whole localisation, since another thread could otherwise take and free
// the messages being read. The lock is recursive, so the catalogue look-ups inside can take it
// again.
const char *Msg_GetMessages(void)
{
    static thread_local std::unique_ptr<char, decltype(&free)> buffer(nullptr, free);
    auto lock = MsgLock();
    return MsgKeep(&buffer, Msg_LocalizeList(MsgGetState()->head));
}

const char *Msg_GetMessagesAndReset(void)
{
    // This buffer is separate from the one in Msg_GetMessages, so a call to one function leaves
    // the text of the other valid. The detached list is private and needs no lock while it is
    // localised.
    static thread_local std::unique_ptr<char, decltype(&free)> buffer(nullptr, free);
    Msg_List *list = Msg_GetMsgListAndReset();
    const char *text = MsgKeep(&buffer, Msg_LocalizeList(list));
    Msg_FreeMsgList(list);
    return text;
}

/*
 * Posting.
 */

// The English name of a severity, for the log.
static const char *MsgSeverityName(MsgSeverity severity)
{
    // Stops on a value outside the table and also on the gaps 5 to 7, before their NULL could
    // reach MsgSplitId.
    VERIFY(severity >= 0 && severity < MSG_NUM_SEVERITIES && Msg_Severities[severity] != NULL);
    char id[MSG_MAX_ID];
    const char *english;
    MsgSplitId(Msg_Severities[severity], FALSE, id, &english);
    return english;
}

// Shows the whole pending list under the id of its last message.
static void MsgPostPending(MsgSeverity severity, const char *id)
{
    const char *severityName = MsgSeverityName(severity);
    Msg_List *list = Msg_GetMsgListAndReset();
    // Logged before any suppression is considered, so the log holds messages that the user never
    // sees.
    MsgLogList("Msg_Post", severityName, list);

    // With this setting nothing is shown, errors included. The list is still consumed, so its
    // messages cannot turn up in a later post.
    if (Config_GetBool(FALSE, "msg.autoAnswer")) {
        Msg_FreeMsgList(list);
        return;
    }
    // This setting silences every severity but MSG_ERROR. The text then goes out as a warning
    // unless the second setting turns that off as well.
    if (severity != MSG_ERROR && Config_GetBool(FALSE, "msg.noOK")) {
        if (!Config_GetBool(FALSE, "msg.noOKnoWarning")) {
            char *text = Msg_LocalizeList(list);
            Warning("MSG: %s\n", text);
            free(text);
        }
        Msg_FreeMsgList(list);
        return;
    }
    MsgCallback hooks = MsgGetHooks();
    // Both hooks run when both are set. The list hook comes first and must leave the messages
    // intact, because the text for the other hook is made from them afterwards.
    if (hooks.postList != NULL) {
        hooks.postList(severity, list);
    }
    if (hooks.post != NULL) {
        char *text = Msg_LocalizeList(list);
        hooks.post(severity, id, text);
        free(text);
    }
    Msg_FreeMsgList(list);
}

void Msg_Post(MsgSeverity severity, const char *idFmt, ...)
{
    // Called only for its check: a bad severity stops the program before the message has been
    // added.
    MsgSeverityName(severity);
    va_list args;
    va_start(args, idFmt);
    // MsgPostPending frees the whole list, so the id it passes to the hook has to be this separate
    // copy.
    char *id = MsgAppendV(idFmt, args);
    va_end(args);
    MsgPostPending(severity, id);
    free(id);
}

// Needs at least one message, as the first is read without a NULL test. The argument stays with
// the caller; only the copy is consumed by the post.
void Msg_PostMsgList(MsgSeverity severity, const Msg_List *messages)
{
    MsgSeverityName(severity);
    Msg_List *copy = MsgCopyOne(messages);
    char *id = Util_SafeStrdup(copy->id);
    MsgLink(copy);
    MsgPostPending(severity, id);
    free(id);
}

/*
 * Questions.
 */

// "_Yes" -> "Yes", "a__b" -> "a_b"; the caller frees the result.
static char *MsgStripMnemonics(const char *label)
{
    // The result is never longer than the label, so a duplicate of it is a large enough buffer to
    // write into.
    char *plain = Util_SafeStrdup(label);
    char *out = plain;
    for (const char *p = label; *p != '\0'; p++) {
        if (*p == '_') {
            // A single mark is dropped, also at the end of the label, where p[1] is the NUL. For a
            // doubled mark p moves to the second one, which is then copied: "___x" becomes "_x".
            if (p[1] != '_') {
                continue;
            }
            p++;
        }
        *out++ = *p;
    }
    *out = '\0';
    return plain;
}

char *Msg_GetPlainButtonText(const char *idString)
{
    char *label = Msg_GetString(idString);
    char *plain = MsgStripMnemonics(label);
    free(label);
    return plain;
}

// Compares with the English label, not the translated one, so an answer written in a configuration
// file works in every locale: "yes" matches "_Yes". The caller must keep index below the number of
// buttons.
int Msg_CompareAnswer(const Msg_String *buttons, unsigned int index, const char *answer)
{
    char id[MSG_MAX_ID];
    const char *english;
    MsgSplitId(buttons[index].idFmt, FALSE, id, &english);
    char *plainButton = MsgStripMnemonics(english);
    char *plainAnswer = MsgStripMnemonics(answer);
    int result = strcasecmp(plainButton, plainAnswer);
    free(plainButton);
    free(plainAnswer);
    return result;
}

static int MsgCountButtons(const Msg_String *buttons)
{
    int count = 0;
    while (buttons[count].idFmt != NULL) {
        count++;
    }
    return count;
}

// An answer that the configuration gives without asking: "answer.<id>" naming a button,
// or the default answer under "msg.autoAnswer".
static Bool MsgIsQuestionAnswered(const Msg_String *buttons, int defaultAnswer, const char *id,
                                  int *reply)
{
    int count = MsgCountButtons(buttons);
    // A value that names none of the buttons is ignored, and the question goes on to the automatic
    // answer or to the user.
    char *value = Config_GetString(NULL, "answer.%s", id);
    if (value != NULL) {
        for (int i = 0; i < count; i++) {
            if (Msg_CompareAnswer(buttons, i, value) == 0) {
                Log("MsgIsQuestionAnswered: Using config default '%s' as the answer for '%s'\n",
                    value, id);
                free(value);
                // Msg_Question has already taken the list with the question in it, so this drops
                // only what was appended since then.
                Msg_Reset(FALSE);
                *reply = i;
                return TRUE;
            }
        }
        free(value);
    }
    if (!Config_GetBool(FALSE, "msg.autoAnswer")) {
        return FALSE;
    }
    // The range test protects just the label look-up for the log. A default outside the button set
    // is logged as an empty name and returned unchanged.
    char *label = defaultAnswer >= 0 && defaultAnswer < count
                      ? Msg_GetPlainButtonText(buttons[defaultAnswer].idFmt)
                      : Util_SafeStrdup("");
    Log("MsgIsQuestionAnswered: Using builtin default '%s' as the answer for '%s'\n", label, id);
    free(label);
    Msg_Reset(FALSE);
    *reply = defaultAnswer;
    return TRUE;
}

// With neither hook installed the reply is 0, the first button. With both, each is asked and the
// reply of questionList counts.
static int MsgAsk(const Msg_String *buttons, int defaultAnswer, const char *id, Msg_List *list)
{
    int reply = 0;
    MsgCallback hooks = MsgGetHooks();
    if (hooks.question != NULL) {
        // One slot more than the button limit, all starting as NULL, so the array that the hook
        // receives is always NULL-terminated. Buttons past the ninth are not passed to this hook.
        const char *names[MSG_QUESTION_MAX_BUTTONS + 1] = {};
        for (int i = 0; i < MSG_QUESTION_MAX_BUTTONS && buttons[i].idFmt != NULL; i++) {
            names[i] = Msg_GetPlainButtonText(buttons[i].idFmt);
        }
        char *text = Msg_LocalizeList(list);
        reply = hooks.question(names, defaultAnswer, id, text);
        free(text);
        // Walks all ten slots; the unused ones are NULL, which free ignores.
        for (const char *name : names) {
            free((char *)name);
        }
    }
    if (hooks.questionList != NULL) {
        reply = hooks.questionList(buttons, defaultAnswer, list);
    }
    return reply;
}

int Msg_Question(const Msg_String *buttons, int defaultAnswer, const char *idFmt, ...)
{
    va_list args;
    va_start(args, idFmt);
    char *id = MsgAppendV(idFmt, args);
    va_end(args);
    // Takes the earlier pending messages along with the question, so the user reads the reasons
    // and the question as one text.
    Msg_List *list = Msg_GetMsgListAndReset();
    MsgLogList("Msg_Question", "", list);

    int reply;
    if (!MsgIsQuestionAnswered(buttons, defaultAnswer, id, &reply)) {
        reply = MsgAsk(buttons, defaultAnswer, id, list);
    }
    Log("Msg_Question: %s reply=%d\n", id, reply);
    Msg_FreeMsgList(list);
    free(id);
    return reply;
}

/*
 * Hints.
 */

static HintResult MsgHint(HintOptions options, Msg_List *message)
{
    // Either setting suppresses hints. The log line below is written in both cases and says which
    // one happened.
    Bool sent = !Config_GetBool(FALSE, "msg.autoAnswer") && !Config_GetBool(FALSE, "msg.noOK");
    char *english = MsgFormatEnglish(message);
    Log("Msg_Hint: %s (%ssent)\n%s---------------------------------------\n", message->id,
        sent ? "" : "not ", english);
    free(english);
    if (!sent) {
        return HINT_NOT_SHOWN;
    }
    // Stays the result when no hint hook is installed, so callers cannot tell that case from
    // suppression. If both hooks exist, the result of hintList replaces the other.
    HintResult result = HINT_NOT_SHOWN;
    MsgCallback hooks = MsgGetHooks();
    if (hooks.hint != NULL) {
        char *text = MsgLocalizeOne(message);
        result = hooks.hint(options, message->id, text);
        free(text);
    }
    if (hooks.hintList != NULL) {
        result = hooks.hintList(options, message);
    }
    return result;
}

HintResult Msg_Hint(Bool defaultShow, HintOptions options, const char *idFmt, ...)
{
    (void)defaultShow;
    va_list args;
    va_start(args, idFmt);
    Msg_List *message = MsgCreate("Msg_VCreateMsgList", idFmt, args);
    va_end(args);
    HintResult result = MsgHint(options, message);
    Msg_FreeMsgList(message);
    return result;
}

// The message stays with the caller and is not freed here. Only this one message is logged and
// passed as text; the list hook can follow its next pointer.
HintResult Msg_HintMsgList(Bool defaultShow, HintOptions options, Msg_List *message)
{
    (void)defaultShow;
    return MsgHint(options, message);
}

/*
 * Progress.
 */

static int MsgProgressV(int percentDone, Bool cancelButton, const char *idFmt, va_list args)
{
    MsgCallback hooks = MsgGetHooks();
    int result = 0;
    // Without a message the text hook gets a NULL id and an empty text, and the list hook gets
    // NULL, so hooks must expect both. The variadic arguments are left unread.
    if (idFmt == NULL) {
        if (hooks.progress != NULL) {
            result = hooks.progress(NULL, "", percentDone, cancelButton);
        }
        if (hooks.progressList != NULL) {
            result = hooks.progressList(NULL, percentDone, cancelButton);
        }
        return result;
    }
    Msg_List *message = MsgCreate("Msg_Progress", idFmt, args);
    if (hooks.progress != NULL) {
        char *text = MsgLocalizeOne(message);
        result = hooks.progress(message->id, text, percentDone, cancelButton);
        free(text);
    }
    if (hooks.progressList != NULL) {
        result = hooks.progressList(message, percentDone, cancelButton);
    }
    Msg_FreeMsgList(message);
    return result;
}

int Msg_Progress(int percentDone, Bool cancelButton, const char *idFmt, ...)
{
    va_list args;
    va_start(args, idFmt);
    int result = MsgProgressV(percentDone, cancelButton, idFmt, args);
    va_end(args);
    return result;
}

// Maps progress within one step onto the whole job. Step 1 of 4 at 50 percent covers the range
// from 25 to 50 and reports 25 + 25 * 50 / 100 = 37.
int Msg_ProgressScaled(int percentDone, int opsDone, int opsTotal, Bool cancelButton)
{
    // No steps to scale by: the percentage is passed on as it is, which also avoids dividing by
    // zero.
    if (opsTotal == 0) {
        return Msg_Progress(percentDone, cancelButton, NULL);
    }
    // These two values lie outside the 0 to 100 scale and are not forwarded when scaling; the
    // caller is told that nothing was cancelled.
    if (percentDone == -1 || percentDone == 101) {
        return 0;
    }
    // Widened to 64 bits before multiplying, as opsDone * 100 could overflow an int.
    int64 lo = (int64)opsDone * 100 / opsTotal;
    int64 hi = ((int64)opsDone * 100 + 100) / opsTotal;
    return Msg_Progress((int)(lo + (hi - lo) * percentDone / 100), cancelButton, NULL);
}

void *Msg_LazyProgressStart(Bool allowCancel, const char *idFmt, ...)
{
    MsgCallback hooks = MsgGetHooks();
    // Returns before the message is built, so callers pay nothing for formatting when the UI has
    // no such display.
    if (hooks.lazyProgressStart == NULL && hooks.lazyProgressStartList == NULL) {
        return NULL;
    }
    va_list args;
    va_start(args, idFmt);
    Msg_List *message = MsgCreate("Msg_LazyProgressStart", idFmt, args);
    va_end(args);
    void *handle = NULL;
    if (hooks.lazyProgressStart != NULL) {
        char *text = MsgLocalizeOne(message);
        handle = hooks.lazyProgressStart(message->id, text, allowCancel);
        free(text);
    }
    if (hooks.lazyProgressStartList != NULL) {
        handle = hooks.lazyProgressStartList(message);
    }
    Msg_FreeMsgList(message);
    return handle;
}

Bool Msg_LazyProgress(void *handle, Bool allowCancel, int percent, const char *idFmt, ...)
{
    MsgCallback hooks = MsgGetHooks();
    // There is no list form of this hook. A UI with only lazyProgressStartList gets no updates
    // through here, and the operation never appears cancelled.
    if (hooks.lazyProgress == NULL) {
        return FALSE;
    }
    if (idFmt == NULL) {
        return hooks.lazyProgress(handle, NULL, "", allowCancel, percent);
    }
    va_list args;
    va_start(args, idFmt);
    Msg_List *message = MsgCreate("Msg_LazyProgress", idFmt, args);
    va_end(args);
    char *text = MsgLocalizeOne(message);
    Bool cancelled = hooks.lazyProgress(handle, message->id, text, allowCancel, percent);
    free(text);
    Msg_FreeMsgList(message);
    return cancelled;
}

// The handle goes to the hook unchecked, so a hook has to accept the NULL that
// Msg_LazyProgressStart can return.
void Msg_LazyProgressEnd(void *handle)
{
    MsgCallback hooks = MsgGetHooks();
    if (hooks.lazyProgressEnd != NULL) {
        hooks.lazyProgressEnd(handle);
    }
}
