// Message lists and user messages.
//
// Failures append localisable messages to the process's pending list and return; the code
// that tells the user posts the whole list at once, localised through the message catalogue
// of the current locale, to the installed UI callbacks (by default the terminal).
//
// A localisable text is "@&!*@*@(" + message id + ")" + English default text, for example
// "@&!*@*@(msg.msg.hint)Hint". Every idFmt below must have that form; its English text may
// hold printf conversions (positional ones too) and is followed by their arguments.
//
// The pending list, the callbacks and the catalogue are shared by all threads and guarded
// by one lock. Msg_GetMsgList and Msg_GetLocale hand out the state itself: use them only
// where no other thread changes it at the same time.
#pragma once

#include <stdarg.h>

#include "msgfmt.h"
#include "vm_basic_types.h"

#define MSG_MAGIC "@&!*@*@"
#define MSG_MAGIC_LEN 7
#define MSG_MAX_ID 128  // room for an id of up to 127 bytes and its NUL

typedef enum MsgSeverity {
    MSG_INFO = 0,
    MSG_INFO_TIMEOUT = 1,
    MSG_WARNING = 2,
    MSG_ERROR = 3,
    MSG_CONFIG_EDITOR = 4,
    MSG_WEB_LINK_HOME_PAGE_INFO = 8,
    MSG_NUM_SEVERITIES = 9,
} MsgSeverity;

typedef enum HintOptions {
    HINT_OK = 0,
    HINT_OKCANCEL = 1,
} HintOptions;

typedef enum HintResult {
    HINT_CONTINUE = 0,
    HINT_CANCEL = 1,
    HINT_NOT_SHOWN = 2,
} HintResult;

// One constant localisable text. Button sets are arrays of them ending in { NULL }.
typedef struct Msg_String {
    const char *idFmt;
} Msg_String;

// One message; lists are linked through next and owned by whoever holds the head.
typedef struct Msg_List {
    struct Msg_List *next;
    char *id;
    char *format;  // the English format
    MsgFmt_Arg *args;
    int numArgs;
} Msg_List;

// The UI hooks; any may be NULL. Text hooks get localised, formatted texts; list hooks get
// the messages themselves, valid during the call only.
typedef struct MsgCallback {
    void (*post)(MsgSeverity severity, const char *msgID, const char *message);
    int (*question)(char const **names, int defaultAnswer, const char *msgID, const char *message);
    int (*progress)(const char *msgID, const char *message, int percent, Bool cancelButton);
    HintResult (*hint)(HintOptions options, const char *msgID, const char *message);
    void *(*lazyProgressStart)(const char *msgID, const char *message, Bool allowCancel);
    Bool (*lazyProgress)(void *handle, const char *msgID, const char *message, Bool allowCancel,
                         int percent);
    void (*lazyProgressEnd)(void *handle);
    void (*postList)(MsgSeverity severity, Msg_List *messages);
    int (*questionList)(const Msg_String *buttons, int defaultAnswer, Msg_List *messages);
    int (*progressList)(Msg_List *messages, int percent, Bool cancelButton);
    HintResult (*hintList)(HintOptions options, Msg_List *messages);
    void *(*lazyProgressStartList)(Msg_List *messages);
} MsgCallback;

extern const char *const Msg_Severities[MSG_NUM_SEVERITIES];

extern const Msg_String Msg_YesNoButtons[];
extern const Msg_String Msg_OKButtons[];
extern const Msg_String Msg_RetryCancelButtons[];
extern const Msg_String Msg_OKCancelButtons[];
extern const Msg_String Msg_RetryAbortButtons[];

/*
 * Creating and collecting messages.
 */

void Msg_Append(const char *idFmt, ...) PRINTF_DECL(1, 2);
// A new message owned by the caller, not pending.
Msg_List *Msg_VCreateMsgList(const char *idFmt, va_list args);
// Appends a message with copies of id and format; the pending list takes over args.
void Msg_AppendMsgList(const char *id, const char *format, MsgFmt_Arg *args, int numArgs);
Bool Msg_Present(void);
// Empties the pending list, logging it first when log is TRUE.
void Msg_Reset(Bool log);
// The pending list itself, still owned by this module.
Msg_List *Msg_GetMsgList(void);
// The pending list, handed to the caller; the pending list is empty afterwards.
Msg_List *Msg_GetMsgListAndReset(void);
void Msg_FreeMsgList(Msg_List *messages);
Msg_List *Msg_CopyMsgList(const Msg_List *messages);
// The id of the last message, owned by the list; NULL for an empty list.
const char *Msg_GetMsgListId(const Msg_List *messages);
// The pending list localised and formatted. The text stays valid until the calling thread
// calls the same function again.
const char *Msg_GetMessages(void);
// The same, taking the pending list away.
const char *Msg_GetMessagesAndReset(void);
// The list localised and formatted; the caller frees the result.
char *Msg_LocalizeList(const Msg_List *messages);

/*
 * Showing.
 */

// Appends the message, then posts the whole pending list under its id.
void Msg_Post(MsgSeverity severity, const char *idFmt, ...) PRINTF_DECL(2, 3);
// Appends a copy of the first message of the list, then posts the pending list.
void Msg_PostMsgList(MsgSeverity severity, const Msg_List *messages);
// Asks the question with the buttons; returns the index of the chosen one.
int Msg_Question(const Msg_String *buttons, int defaultAnswer, const char *idFmt, ...)
    PRINTF_DECL(3, 4);
// Shows a hint; it does not enter the pending list. defaultShow is not used.
HintResult Msg_Hint(Bool defaultShow, HintOptions options, const char *idFmt, ...)
    PRINTF_DECL(3, 4);
HintResult Msg_HintMsgList(Bool defaultShow, HintOptions options, Msg_List *message);
// Reports progress (idFmt may be NULL); non-zero means the user asked to cancel.
int Msg_Progress(int percentDone, Bool cancelButton, const char *idFmt, ...) PRINTF_DECL(3, 4);
// Progress of step opsDone of opsTotal, percentDone of the way through that step.
int Msg_ProgressScaled(int percentDone, int opsDone, int opsTotal, Bool cancelButton);
// A progress display the UI may show later; NULL without lazy-progress hooks.
void *Msg_LazyProgressStart(Bool allowCancel, const char *idFmt, ...) PRINTF_DECL(2, 3);
// TRUE when the user cancelled. idFmt may be NULL.
Bool Msg_LazyProgress(void *handle, Bool allowCancel, int percent, const char *idFmt, ...)
    PRINTF_DECL(4, 5);
void Msg_LazyProgressEnd(void *handle);

/*
 * Localisation and formatting; results are freed by the caller.
 */

// The catalogue text of a localisable text's id, or its English text.
char *Msg_GetString(const char *idString);
// Msg_GetString for a localisable text, the localised form of an error-number text, or a
// copy of any other text. Texts from outside are welcome: one whose id is too long is
// treated as plain text.
char *Msg_GetStringSafe(const char *text);
// Msg_GetString with the mnemonic marks ('_', "__" for a literal '_') removed.
char *Msg_GetPlainButtonText(const char *idString);
// 0 when the English text of buttons[index] and answer match, mnemonic marks removed from
// both and case ignored.
int Msg_CompareAnswer(const Msg_String *buttons, unsigned int index, const char *answer);
// The catalogue text (or English) used as the format of the arguments. A translation whose
// conversions differ from the English text's is not used; "%n" is never honoured.
char *Msg_Format(const char *idFmt, ...) PRINTF_DECL(1, 2);
char *Msg_VFormat(const char *idFmt, va_list args);
// The value with that many decimals and the locale's thousands grouping.
char *Msg_FormatFloat(double value, unsigned int precision);
// "1.5 KB", "1 byte", ... localised.
char *Msg_FormatSizeInBytes(uint64 size);

/*
 * Locale and life cycle.
 */

// Loads the catalogue of the locale for the program, or returns to English for NULL.
void Msg_SetLocale(const char *locale, const char *binaryName);
// The current locale (owned by this module) or NULL.
const char *Msg_GetLocale(void);
// Adds one catalogue file.
Bool Msg_LoadMessageFile(const char *locale, const char *fileName);
// LIBDIR/messages/LOCALE/PROGRAM.EXTENSION; the caller frees it.
char *Msg_GetMessageFilePath(const char *locale, const char *binaryName, const char *extension);
// Copies all twelve hooks in or out (NULL hooks included).
void Msg_SetCallback(const MsgCallback *callback);
void Msg_GetCallback(MsgCallback *callback);
// Discards the pending list, the catalogue, the locale and the hooks.
void Msg_Exit(void);
