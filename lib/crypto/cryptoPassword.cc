// Password entry on the console with echo turned off.
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "cryptoPass2Key.h"
#include "log.h"
#include "utilMisc.h"

// Prompts for a password on the terminal with echo switched off, puts the saved terminal settings
// back afterwards, and can ask twice until both entries agree. Crypto_ReadPassword builds on
// Crypto_GetPassword, and a returned line belongs to the caller. Prompts go to stderr, which keeps
// them out of redirected standard output.
char *Crypto_GetPassword(const char *prompt)
{
    struct termios saved;
    // Fails when standard input is not a terminal, so a piped password is refused.
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        Warning("Crypto_GetPassword: couldn't get console attributes");
        return NULL;
    }
    struct termios quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    // TCSAFLUSH also drops anything typed before echo went off.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        Warning("Crypto_GetPassword: couldn't set console attributes");
        return NULL;
    }
    if (prompt != NULL) {
        fputs(prompt, stderr);
        fflush(stderr);
    }
    char *line = NULL;
    size_t count = 0;
    if (StdIO_ReadNextLine(stdin, &line, 0, &count) != StdIO_Success) {
        if (line != NULL) {
            Crypto_FreeString(line);
        }
        line = NULL;
    }
    // Reached after a failed read too, so echo is restored on both paths.
    fputs("\n", stderr);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved) != 0) {
        Warning("Crypto_GetPassword: couldn't reset console attributes");
    }
    return line;
}

char *Crypto_ReadPassword(const char *prompt, Bool confirm)
{
    if (!confirm) {
        return Crypto_GetPassword(prompt);
    }
    for (;;) {
        char *first = Crypto_GetPassword(prompt);
        // An empty entry is returned at once, without confirmation.
        if (first == NULL || *first == '\0') {
            return first;
        }
        char *second = Crypto_GetPassword("again: ");
        if (second == NULL) {
            Crypto_FreeString(first);
            return NULL;
        }
        if (strcmp(first, second) == 0) {
            Crypto_FreeString(second);
            return first;
        }
        fputs("no match\n", stderr);
        Crypto_FreeString(first);
        Crypto_FreeString(second);
    }
}
