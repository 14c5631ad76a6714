#include "msg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config.h"
#include "preference.h"
#include "log.h"
#include "productState.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

#define MSG_PREFIX MSG_MAGIC "("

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

struct MsgState {
    Msg_List *head;
    Msg_List **tailp;
};

static MsgState *MsgGetState(void)
{
    static MsgState state;
    if (state.tailp == NULL) {
        state.tailp = &state.head;
    }
    return &state;
}

// The English text of a localisable text: everything after the id's ')'.
static const char *MsgEnglish(const char *idFmt, size_t *idLen)
{
    size_t prefixLen = strlen(MSG_PREFIX);
    VERIFY(strncmp(idFmt, MSG_PREFIX, prefixLen) == 0);
    const char *close = strchr(idFmt + prefixLen, ')');
    VERIFY(close != NULL);
    *idLen = close - (idFmt + prefixLen);
    if (*idLen >= MSG_MAX_ID) {
        NOT_IMPLEMENTED();
    }
    return close + 1;
}

static Msg_List *MsgCreate(const char *idFmt, va_list args)
{
    size_t idLen;
    const char *english = MsgEnglish(idFmt, &idLen);
    Msg_List *m = (Msg_List *)Util_SafeCalloc(1, sizeof *m);
    m->id = Util_SafeStrndup(idFmt + strlen(MSG_PREFIX), idLen);
    m->format = Util_SafeStrdup(english);
    m->text = Str_SafeVasprintf(NULL, english, args);
    return m;
}

static void MsgAppendV(const char *idFmt, va_list args)
{
    MsgState *state = MsgGetState();
    Msg_List *m = MsgCreate(idFmt, args);
    *state->tailp = m;
    state->tailp = &m->next;
}

static void MsgFreeMsgList(Msg_List *list)
{
    while (list != NULL) {
        Msg_List *next = list->next;
        free(list->id);
        free(list->format);
        free(list->text);
        free(list);
        list = next;
    }
}

// Hands the pending list to the caller; the pending list is empty afterwards.
static Msg_List *MsgTakeList(void)
{
    MsgState *state = MsgGetState();
    Msg_List *list = state->head;
    state->head = NULL;
    state->tailp = &state->head;
    return list;
}

static void MsgLogList(const char *who, const char *label, const Msg_List *list)
{
    Log("%s:%s%s\n", who, *label != '\0' ? " " : "", label);
    for (const Msg_List *m = list; m != NULL; m = m->next) {
        Log("[%s] %s", m->id, m->text);
    }
    Log("----------------------------------------\n");
}

// The messages in list order, concatenated; the caller frees the result.
static char *MsgLocalizeList(const Msg_List *list)
{
    size_t len = 0;
    for (const Msg_List *m = list; m != NULL; m = m->next) {
        len += strlen(m->text);
    }
    char *result = (char *)Util_SafeMalloc(len + 1);
    char *p = result;
    for (const Msg_List *m = list; m != NULL; m = m->next) {
        size_t n = strlen(m->text);
        memcpy(p, m->text, n);
        p += n;
    }
    *p = '\0';
    return result;
}

static const char *MsgSeverityName(MsgSeverity severity)
{
    VERIFY(severity >= 0 && severity < MSG_NUM_SEVERITIES && Msg_Severities[severity] != NULL);
    size_t idLen;
    return MsgEnglish(Msg_Severities[severity], &idLen);
}

// The post handler of programs without a user interface.
static void MsgPostOnTerminal(const char *severityName, const char *text)
{
    fprintf(stderr, "\n%s %s:\n%s\n", ProductState_GetName(), severityName, text);
}

void Msg_Append(const char *idFmt, ...)
{
    va_list args;
    va_start(args, idFmt);
    MsgAppendV(idFmt, args);
    va_end(args);
}

Bool Msg_Present(void)
{
    return MsgGetState()->head != NULL;
}

void Msg_Post(MsgSeverity severity, const char *idFmt, ...)
{
    const char *severityName = MsgSeverityName(severity);
    va_list args;
    va_start(args, idFmt);
    MsgAppendV(idFmt, args);
    va_end(args);

    Msg_List *list = MsgTakeList();
    MsgLogList("Msg_Post", severityName, list);
    if (Config_GetBool(FALSE, "msg.autoAnswer")) {
        MsgFreeMsgList(list);
        return;
    }
    if (severity != MSG_ERROR && Config_GetBool(FALSE, "msg.noOK")) {
        if (!Config_GetBool(FALSE, "msg.noOKnoWarning")) {
            char *text = MsgLocalizeList(list);
            Warning("MSG: %s\n", text);
            free(text);
        }
        MsgFreeMsgList(list);
        return;
    }
    char *text = MsgLocalizeList(list);
    MsgPostOnTerminal(severityName, text);
    free(text);
    MsgFreeMsgList(list);
}

void Msg_Reset(Bool log)
{
    Msg_List *list = MsgTakeList();
    if (log) {
        MsgLogList("Msg_Reset", "", list);
    }
    MsgFreeMsgList(list);
}

// The button's English text without its mnemonic marks; the caller frees it.
static char *MsgPlainButtonText(const char *button)
{
    size_t idLen;
    const char *english = MsgEnglish(button, &idLen);
    char *plain = Util_SafeStrdup(english);
    char *out = plain;
    for (const char *p = english; *p != '\0'; p++) {
        if (*p != '_') {
            *out++ = *p;
        }
    }
    *out = '\0';
    return plain;
}

// The index of the button named by the setting "answer.<id>", or -1.
static int MsgConfiguredAnswer(const char *const *buttons, const char *id)
{
    char *name = Str_SafeAsprintf(NULL, "answer.%s", id);
    char *answer = Preference_GetString(NULL, name);
    free(name);
    int reply = -1;
    if (answer != NULL) {
        for (int i = 0; buttons[i] != NULL && reply == -1; i++) {
            char *plain = MsgPlainButtonText(buttons[i]);
            if (strcasecmp(plain, answer) == 0) {
                reply = i;
                Log("MsgIsQuestionAnswered: Using config default '%s' as the answer for '%s'\n",
                    answer, id);
            }
            free(plain);
        }
    }
    free(answer);
    return reply;
}

int Msg_Question(const char *const *buttons, int defaultAnswer, const char *idFmt, ...)
{
    VERIFY(buttons != NULL && buttons[defaultAnswer] != NULL);
    va_list args;
    va_start(args, idFmt);
    MsgAppendV(idFmt, args);
    va_end(args);

    Msg_List *list = MsgTakeList();
    MsgLogList("Msg_Question", "", list);
    Msg_List *question = list;
    while (question->next != NULL) {
        question = question->next;
    }
    int reply = MsgConfiguredAnswer(buttons, question->id);
    if (reply == -1) {
        // No user interface can be asked here: the builtin default answers.
        reply = defaultAnswer;
        char *label = MsgPlainButtonText(buttons[defaultAnswer]);
        Log("MsgIsQuestionAnswered: Using builtin default '%s' as the answer for '%s'\n", label,
            question->id);
        free(label);
    }
    Log("Msg_Question: %s reply=%d\n", question->id, reply);
    MsgFreeMsgList(list);
    return reply;
}
