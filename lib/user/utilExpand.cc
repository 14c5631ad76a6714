// Expansion of "~" and "$" variables in paths.
#include <ctype.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log.h"
#include "msg.h"
#include "util.h"
#include "utilMem.h"

#define UTIL_EXPAND_MAX_CHUNKS 100

// The home folder of the user (NULL: the real user), or "" when unknown.
static std::string UtilHomeOf(const char *user)
{
    struct passwd pw;
    struct passwd *result = NULL;
    std::vector<char> buf(16384);
    if (user != NULL) {
        getpwnam_r(user, &pw, buf.data(), buf.size(), &result);
    } else {
        getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
    }
    return result != NULL && result->pw_dir != NULL ? result->pw_dir : "";
}

static std::string UtilLoginName(void)
{
    struct passwd pw;
    struct passwd *result = NULL;
    std::vector<char> buf(16384);
    getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
    return result != NULL && result->pw_name != NULL ? result->pw_name : "unknown";
}

static Bool UtilIsNameChar(char c)
{
    return isascii((unsigned char)c) && (isalnum((unsigned char)c) || c == '_');
}

// Splits the path into chunks: a leading "~..." up to the first "/", "$NAME" runs and the
// text between them.
static Bool UtilSplitChunks(const char *path, std::vector<std::string> *chunks)
{
    const char *p = path;
    if (*p == '~') {
        const char *end = strchr(p, '/');
        size_t len = end == NULL ? strlen(p) : (size_t)(end - p);
        chunks->emplace_back(p, len);
        p += len;
    }
    while (*p != '\0') {
        const char *end = p + 1;
        if (*p == '$') {
            while (UtilIsNameChar(*end)) {
                end++;
            }
        } else {
            while (*end != '\0' && *end != '$') {
                end++;
            }
        }
        chunks->emplace_back(p, end - p);
        p = end;
        if (chunks->size() > UTIL_EXPAND_MAX_CHUNKS) {
            return FALSE;
        }
    }
    return chunks->size() <= UTIL_EXPAND_MAX_CHUNKS;
}

static std::string UtilExpandTilde(const std::string &chunk)
{
    if (chunk == "~") {
        const char *home = getenv("HOME");
        if (home == NULL) {
            Log("Could not expand environment variable HOME.\n");
            return chunk;
        }
        return home;
    }
    std::string home = UtilHomeOf(chunk.c_str() + 1);
    if (home.empty()) {
        Log("Could not get information for user '%s'.\n", chunk.c_str() + 1);
        return chunk;
    }
    return home;
}

static std::string UtilExpandVariable(const std::string &chunk, const char *path)
{
    const char *name = chunk.c_str() + 1;
    const char *value = getenv(name);
    if (value != NULL) {
        return value;
    }
    if (strcasecmp(name, "PID") == 0) {
        return std::to_string(getpid());
    }
    if (strcasecmp(name, "USER") == 0) {
        return UtilLoginName();
    }
    Warning("Environment variable '%s' not defined in '%s'.\n", name, path);
    return "";
}

char *Util_ExpandString(const char *fileName)
{
    if (fileName[0] != '~' && strchr(fileName, '$') == NULL) {
        return Util_SafeStrdup(fileName);
    }
    std::vector<std::string> chunks;
    if (!UtilSplitChunks(fileName, &chunks)) {
        Msg_Append(MSG_MAGIC
                   "(msg.util.expandStringTooManyChunks)Filename \"%s\" has too many chunks.\n",
                   fileName);
        return NULL;
    }
    std::string result;
    for (size_t i = 0; i < chunks.size(); i++) {
        const std::string &chunk = chunks[i];
        if (i == 0 && chunk[0] == '~') {
            result += UtilExpandTilde(chunk);
        } else if (chunk[0] == '$' && chunk.size() > 1) {
            result += UtilExpandVariable(chunk, fileName);
        } else {
            result += chunk;
        }
    }
    return Util_SafeStrdup(result.c_str());
}
