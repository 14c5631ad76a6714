// Expansion of "~" and "$" variables in paths, and making sure a directory is usable.
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"

#define UTIL_EXPAND_MAX_CHUNKS 100
#define UTIL_PASSWD_BUFFER 16384

struct UtilChunk {
    const char *start;
    size_t len;
};

static Bool UtilIsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Splits the path into a leading "~..." up to the first "/", "$NAME" runs and the text
// between them; -1 when it needs more than UTIL_EXPAND_MAX_CHUNKS chunks.
static int UtilSplitChunks(const char *path, UtilChunk chunks[UTIL_EXPAND_MAX_CHUNKS])
{
    int count = 0;
    for (const char *p = path; *p != '\0';) {
        if (count == UTIL_EXPAND_MAX_CHUNKS) {
            return -1;
        }
        const char *end;
        if (p == path && *p == '~') {
            end = strchrnul(p, '/');
        } else if (*p == '$') {
            for (end = p + 1; UtilIsNameChar(*end); end++) {
            }
        } else {
            end = strchrnul(p, '$');
        }
        chunks[count++] = {p, (size_t)(end - p)};
        p = end;
    }
    return count;
}

// The home folder of user from the password database (new text), or NULL when unknown.
static char *UtilUserHome(const char *user)
{
    struct passwd pw;
    struct passwd *found = NULL;
    char *buf = (char *)Util_SafeMalloc(UTIL_PASSWD_BUFFER);
    Posix_Getpwnam_r(user, &pw, buf, UTIL_PASSWD_BUFFER, &found);
    char *home = found != NULL && found->pw_dir != NULL ? strdup(found->pw_dir) : NULL;
    free(buf);
    return home;
}

// The login name of the real user (new text), or "unknown".
static char *UtilLoginName(void)
{
    struct passwd pw;
    struct passwd *found = NULL;
    char *buf = (char *)Util_SafeMalloc(UTIL_PASSWD_BUFFER);
    Posix_Getpwuid_r(getuid(), &pw, buf, UTIL_PASSWD_BUFFER, &found);
    char *name = strdup(found != NULL && found->pw_name != NULL ? found->pw_name : "unknown");
    free(buf);
    return name;
}

// The expansion of a leading "~" or "~user" chunk; the chunk itself when it cannot be
// expanded. NULL only when memory runs out.
static char *UtilExpandTilde(const UtilChunk *chunk)
{
    if (chunk->len == 1) {
        const char *home = Posix_Getenv("HOME");
        if (home == NULL) {
            Log("Could not expand environment variable HOME.\n");
            return strndup(chunk->start, chunk->len);
        }
        return strdup(home);
    }
    char *user = Util_SafeStrndup(chunk->start + 1, chunk->len - 1);
    char *home = UtilUserHome(user);
    if (home == NULL) {
        Log("Could not get information for user '%s'.\n", user);
        home = strndup(chunk->start, chunk->len);
    }
    free(user);
    return home;
}

// The value of variable name, with fallbacks for PID and USER; unknown ones give "".
static char *UtilExpandVariable(const char *name, const char *path)
{
    const char *value = Posix_Getenv(name);
    if (value != NULL) {
        return strdup(value);
    }
    if (strcasecmp(name, "PID") == 0) {
        return Str_Asprintf(NULL, "%d", (int)getpid());
    }
    if (strcasecmp(name, "USER") == 0) {
        return UtilLoginName();
    }
    Warning("Environment variable '%s' not defined in '%s'.\n", name, path);
    return strdup("");
}

static char *UtilExpandChunk(const UtilChunk *chunk, Bool first, const char *path)
{
    if (first && chunk->start[0] == '~') {
        return UtilExpandTilde(chunk);
    }
    if (chunk->start[0] == '$' && chunk->len > 1) {
        char *name = Util_SafeStrndup(chunk->start + 1, chunk->len - 1);
        char *value = UtilExpandVariable(name, path);
        if (value == NULL) {
            Msg_Append(MSG_MAGIC
                       "(msg.util.ExpandStringNoMemForChunk)Cannot allocate memory to "
                       "expand \"%s\" in \"%s\".\n",
                       name, path);
        }
        free(name);
        return value;
    }
    return strndup(chunk->start, chunk->len);
}

// Concatenates the expanded chunks into a new text; NULL when memory runs out.
static char *UtilJoinChunks(char **expanded, int count, const char *path)
{
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        total += strlen(expanded[i]);
    }
    char *result = (char *)malloc(total + 1);
    if (result == NULL) {
        Msg_Append(MSG_MAGIC
                   "(msg.util.expandStringNoMemForResult)Cannot allocate memory for the "
                   "expansion of \"%s\".\n",
                   path);
        return NULL;
    }
    char *p = result;
    for (int i = 0; i < count; i++) {
        size_t len = strlen(expanded[i]);
        memcpy(p, expanded[i], len);
        p += len;
    }
    *p = '\0';
    return result;
}

char *Util_ExpandString(const char *fileName)
{
    if (fileName[0] != '~' && strchr(fileName, '$') == NULL) {
        return Util_SafeStrdup(fileName);
    }
    UtilChunk chunks[UTIL_EXPAND_MAX_CHUNKS];
    int count = UtilSplitChunks(fileName, chunks);
    if (count < 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.util.expandStringTooManyChunks)Filename \"%s\" has too many "
                   "chunks.\n",
                   fileName);
        return NULL;
    }
    char *expanded[UTIL_EXPAND_MAX_CHUNKS];
    int done = 0;
    char *result = NULL;
    for (; done < count; done++) {
        expanded[done] = UtilExpandChunk(&chunks[done], done == 0, fileName);
        if (expanded[done] == NULL) {
            break;
        }
    }
    if (done == count) {
        result = UtilJoinChunks(expanded, count, fileName);
    }
    for (int i = 0; i < done; i++) {
        free(expanded[i]);
    }
    return result;
}

static Bool UtilMakeSureDirUsable(const char *path, unsigned int mode)
{
    struct stat st;
    if (Posix_Stat(path, &st) != 0) {
        if (Posix_Mkdir(path, mode) != 0) {
            Msg_Append(MSG_MAGIC "(msg.util.msde.mkdir)Cannot create directory \"%s\": %s.\n", path,
                       Err_ErrString());
            return FALSE;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        Msg_Append(MSG_MAGIC
                   "(msg.util.msde.notDir)The path \"%s\" exists, but it is not a "
                   "directory.\n",
                   path);
        return FALSE;
    }
    // Made now or found, it must be the user's own: no link, nobody else's, no wider than mode.
    if (!File_EnsurePrivateDirectory(path, (int)mode)) {
        Msg_Append(MSG_MAGIC "(msg.util.msde.noAccess)Directory \"%s\" is not accessible: %s.\n",
                   path, Err_ErrString());
        return FALSE;
    }
    if (FileIO_Access(path, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE | FILEIO_ACCESS_EXEC) ==
        FILEIO_ERROR) {
        Msg_Append(MSG_MAGIC "(msg.util.msde.noAccess)Directory \"%s\" is not accessible: %s.\n",
                   path, Err_ErrString());
        return FALSE;
    }
    return TRUE;
}

Bool Util_MakeSureDirExistsAndAccessible(const char *path, unsigned int mode)
{
    char *expanded = Util_ExpandString(path);
    if (expanded == NULL) {
        return FALSE;
    }
    Bool usable = UtilMakeSureDirUsable(expanded, mode);
    free(expanded);
    return usable;
}
