// Message lists: failures append localisable messages to the pending list, and the code that
// tells the user posts the whole list at once.
//
// A localisable text is "@&!*@*@(" + message id + ")" + English default text, for example
// "@&!*@*@(msg.msg.hint)Hint". Every idFmt below must have that form.
#pragma once

#include "vm_basic_types.h"

#define MSG_MAGIC "@&!*@*@"
#define MSG_MAX_ID 128

enum MsgSeverity {
    MSG_INFO = 0,
    MSG_INFO_TIMEOUT = 1,
    MSG_WARNING = 2,
    MSG_ERROR = 3,
    MSG_CONFIG_EDITOR = 4,
    MSG_WEB_LINK_HOME_PAGE_INFO = 8,
    MSG_NUM_SEVERITIES = 9,
};

// One message; lists are linked through next.
struct Msg_List {
    Msg_List *next;
    char *id;
    char *format;  // the English format
    char *text;    // the English format with its arguments applied
};

extern const char *const Msg_Severities[MSG_NUM_SEVERITIES];

// Appends one message to the pending list.
void Msg_Append(const char *idFmt, ...) PRINTF_DECL(1, 2);

// Whether the pending list holds messages.
Bool Msg_Present(void);

// Appends the message, then shows the whole pending list with the severity and empties it.
// Without a user interface the messages go to the standard error stream.
void Msg_Post(MsgSeverity severity, const char *idFmt, ...) PRINTF_DECL(2, 3);

// Empties the pending list, logging it first when log is TRUE.
void Msg_Reset(Bool log);

// Appends the question and asks it; returns the index of the chosen button of the
// NULL-terminated button set. The answer comes from the setting "answer.<id>" when that names
// a button, else (with "msg.autoAnswer", or without a user interface) it is defaultAnswer.
int Msg_Question(const char *const *buttons, int defaultAnswer, const char *idFmt, ...)
    PRINTF_DECL(3, 4);
