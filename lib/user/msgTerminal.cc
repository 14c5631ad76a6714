// The hooks of programs without a user interface: posts to the standard error stream,
// questions, hints and progress on the standard output and input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "msg.h"
#include "msgInt.h"
#include "productState.h"
#include "str.h"

#define MSG_TERMINAL_LINE_SIZE 1024
#define MSG_PROGRESS_WIDTH 79
#define MSG_PROGRESS_TEXT_SHOWN 64

static const char kChooseNumber[] =
    MSG_MAGIC "(msg.msg.chooseNumber)Please choose a number [0-%d]: ";

void MsgTerminalPost(MsgSeverity severity, const char *msgID, const char *message)
{
    (void)msgID;
    char *severityName = Msg_GetString(Msg_Severities[severity]);
    fprintf(stderr, "\n%s %s:\n%s\n", ProductState_GetName(), severityName, message);
    free(severityName);
}

// The heading and text of a question or hint.
static void MsgTerminalShow(const char *kindIdString, const char *message)
{
    char *kind = Msg_GetString(kindIdString);
    printf("\n\n%s %s:\n%s\n", ProductState_GetName(), kind, message);
    free(kind);
}

static void MsgTerminalPrompt(int highest)
{
    char *prompt = Msg_Format(kChooseNumber, highest);
    fputs(prompt, stdout);
    fflush(stdout);
    free(prompt);
}

// A line holding one decimal number below count, blanks around it allowed.
static Bool MsgParseChoice(const char *line, int count, int *choice)
{
    const char *blanks = " \t\r";
    const char *p = line + strspn(line, blanks);
    size_t digits = strspn(p, "0123456789");
    if (digits == 0 || digits > 9) {
        return FALSE;
    }
    int number = atoi(p);
    p += digits;
    p += strspn(p, blanks);
    if (strcmp(p, "\n") != 0 || number >= count) {
        return FALSE;
    }
    *choice = number;
    return TRUE;
}

// At the end of the input nobody is there to answer: the default answer stands.
int MsgTerminalQuestion(char const **names, int defaultAnswer, const char *msgID,
                        const char *message)
{
    (void)msgID;
    MsgTerminalShow(MSG_MAGIC "(msg.msg.question)Question", message);
    int count = 0;
    for (; names[count] != NULL; count++) {
        printf("%d) %s\n", count, names[count]);
    }
    printf("\n");
    for (;;) {
        MsgTerminalPrompt(count - 1);
        char line[MSG_TERMINAL_LINE_SIZE];
        if (fgets(line, sizeof line, stdin) == NULL) {
            return defaultAnswer;
        }
        int choice;
        if (MsgParseChoice(line, count, &choice)) {
            return choice;
        }
    }
}

// Reads a number with scanf and drops the rest of the line; FALSE at the end of the input.
static Bool MsgScanNumber(int *number, Bool *valid)
{
    int scanned = scanf("%d", number);
    if (scanned == EOF) {
        return FALSE;
    }
    int c;
    while ((c = getchar()) != '\n' && c != EOF) {
    }
    *valid = scanned == 1;
    return scanned == 1 || c != EOF;
}

// At the end of the input the hint counts as acknowledged.
HintResult MsgTerminalHint(HintOptions options, const char *msgID, const char *message)
{
    (void)msgID;
    MsgTerminalShow(MSG_MAGIC "(msg.msg.hint)Hint", message);
    char *ok = Msg_GetPlainButtonText(MSG_MAGIC "(button.ok)OK");
    printf("%d) %s\n", 0, ok);
    free(ok);
    int highest = 0;
    if (options == HINT_OKCANCEL) {
        char *cancel = Msg_GetPlainButtonText(MSG_MAGIC "(button.cancel)Cancel");
        printf("%d) %s\n", 1, cancel);
        free(cancel);
        highest = 1;
    }
    printf("\n");
    for (;;) {
        MsgTerminalPrompt(highest);
        int number;
        Bool valid;
        if (!MsgScanNumber(&number, &valid)) {
            return HINT_CONTINUE;
        }
        if (valid && number >= 0 && number <= highest) {
            return number == 0 ? HINT_CONTINUE : HINT_CANCEL;
        }
    }
}

// One line rewritten in place; a call with a negative percent sets its text.
int MsgTerminalProgress(const char *msgID, const char *message, int percent, Bool cancelButton)
{
    (void)msgID;
    (void)cancelButton;
    static thread_local char text[MSG_PROGRESS_WIDTH + 1];
    if (percent < 0) {
        Str_Strcpy(text, "", sizeof text);
        Str_Strncat(text, sizeof text, message, MSG_PROGRESS_WIDTH);
    }
    char line[MSG_PROGRESS_WIDTH + 1];
    Str_Snprintf(line, sizeof line, "%.*s (%d%%)", MSG_PROGRESS_TEXT_SHOWN, text, percent);
    printf("\r%-*.*s", MSG_PROGRESS_WIDTH, MSG_PROGRESS_WIDTH, line);
    fflush(stdout);
    if (percent > 100) {
        printf("\n");
    }
    return 0;
}
