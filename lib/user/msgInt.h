// Pieces shared by the message-list sources.
#pragma once

#include <mutex>

#include "msg.h"
#include "syncRecMutex.h"

struct Dictionary;

// The one process-wide state, made on first use and discarded by Msg_Exit.
struct MsgState {
    MsgCallback callback;
    Msg_List *head;
    Msg_List **tailp;
    char *locale;           // NULL for English
    Dictionary *catalogue;  // NULL for English
};

// Guards the state. Recursive, because localising under it may format messages and a
// catalogue load under it appends its errors.
std::unique_lock<SyncRecLockable> MsgLock(void);
Bool MsgIsLockedByCaller(void);
// The state; the caller holds the lock.
MsgState *MsgGetState(void);

// Splits a localisable text into its id (copied into id) and English text. A text without
// an id gives FALSE with *english the whole text. An id longer than 127 bytes is a
// programming error, unless the text comes from outside: then it is not localisable.
Bool MsgSplitId(const char *text, Bool fromOutside, char id[MSG_MAX_ID], const char **english);
// A copy of the catalogue text of id, or NULL when it has none.
char *MsgCatalogText(const char *id);
// Whether a translation may be used as the format of the English text's arguments: the
// same conversion type at every position, and no "%n".
Bool MsgFormatsMatch(const char *english, const char *translation);

// The message localised and formatted; the caller frees it.
char *MsgLocalizeOne(const Msg_List *message);
// The message formatted in English, for the log; the caller frees it.
char *MsgFormatEnglish(const Msg_List *message);

// The catalogue as a dictionary file. Load errors are appended to the pending list.
Dictionary *MsgCatalogOpen(const char *path);
Bool MsgCatalogAppend(Dictionary *catalogue, const char *path);
char *MsgCatalogLookUp(Dictionary *catalogue, const char *id);
void MsgCatalogFree(Dictionary *catalogue);

// The hooks of programs without a user interface.
void MsgTerminalPost(MsgSeverity severity, const char *msgID, const char *message);
int MsgTerminalQuestion(char const **names, int defaultAnswer, const char *msgID,
                        const char *message);
int MsgTerminalProgress(const char *msgID, const char *message, int percent, Bool cancelButton);
HintResult MsgTerminalHint(HintOptions options, const char *msgID, const char *message);
