// Where the quarantine settings are read from: a DUDO policy subtree, or the user
// preferences. Keys are dotted names; in DUDO every "." becomes a "/".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "netdetect.h"
#include "preference.h"
#include "utilMem.h"

// Reads typed settings by dotted key from one of two sources, chosen by the configuration's ctx. A
// configuration from NetDetect_AllocConfig is zeroed, so its ctx is NULL and the getters ask the
// preferences; NetDetect_LoadUsingDudo sets ctx to a clone of the caller's context and they read
// the DUDO tree instead. Scalar getters fall back to the caller's default when a DUDO read fails.
// Array elements are returned as key prefixes, to which callers append the names of child
// settings.
#define LOGPFX "ND: "

namespace {

std::string PathOf(const char *key)
{
    std::string path = key;
    for (char &c : path) {
        if (c == '.') {
            c = '/';
        }
    }
    return path;
}

// Undoes PathOf for a node path: the closing slash is dropped first, as it would leave a dot at
// the end, so "a/#3/" becomes "a.#3".
std::string KeyOf(const char *path)
{
    std::string key = path;
    if (!key.empty() && key.back() == '/') {
        key.pop_back();
    }
    for (char &c : key) {
        if (c == '/') {
            c = '.';
        }
    }
    return key;
}

char *CopyOrNull(const char *text)
{
    return text != NULL ? Util_SafeStrdup(text) : NULL;
}

char *DupKey(const std::string &key)
{
    char *copy = strdup(key.c_str());
    if (copy == NULL) {
        NetDetect_Log(LOGPFX "Failed to dup array index path.\n");
    }
    return copy;
}

// The element of the array node whose "key" child holds index.
char *DudoArrayElement(DudoCtxH ctx, const char *arrayKey, int index)
{
    std::string wanted = std::to_string(index);
    char path[DUDO_PATH_BUF_SIZE];
    snprintf(path, sizeof path, "%s/#/", PathOf(arrayKey).c_str());
    char next[DUDO_PATH_BUF_SIZE];
    // The walk starts at the array's "#" level, and each node found becomes the start of the next
    // step. It ends with NULL when no sibling is left.
    while (Dudo_GetNextSibling(ctx, path, next) == DUDO_S_OK) {
        std::string keyPath = std::string(next) + "key";
        char *value = NULL;
        // The index is compared as text, so 3 matches a "key" value of "3" but not "03". The
        // node's own number in the path plays no part.
        if (Dudo_AllocGet(ctx, NULL, keyPath.c_str(), &value) >= 0 && value != NULL &&
            wanted == value) {
            free(value);
            return DupKey(KeyOf(next));
        }
        free(value);
        snprintf(path, sizeof path, "%s", next);
    }
    return NULL;
}

}  // namespace

NetDetectConfig *NetDetect_AllocConfig(void)
{
    NetDetectConfig *config = (NetDetectConfig *)calloc(1, sizeof *config);
    if (config == NULL) {
        NetDetect_Log(LOGPFX "Failed to allocate NetDetect configuration.\n");
    }
    return config;
}

NetDetectConfig *NetDetect_LoadUsingDudo(DudoCtxH ctx, const char *path)
{
    if (ctx == NULL || path == NULL) {
        NetDetect_Log(LOGPFX "NetDetect_LoadUsingDudo: invalid arguments.\n");
        return NULL;
    }
    DudoCtxH clone = NULL;
    if (Dudo_CloneCtx(ctx, 0, &clone) < 0) {
        NetDetect_Log(LOGPFX "NetDetect_LoadUsingDudo: failed to clone DUDO ctx.\n");
        return NULL;
    }
    char current[DUDO_PATH_BUF_SIZE];
    const char *failure = NULL;
    // The clone is first placed where ctx stands and then moved by path, so the caller's context
    // keeps its position.
    if (Dudo_GetCurrentPath(ctx, current) < 0) {
        failure = "NetDetect_LoadUsingDudo: failed to get current path of input context.\n";
    } else if (Dudo_SetCurrentPath(clone, current) < 0) {
        failure = "NetDetect_LoadUsingDudo: failed to set initial path of new context.\n";
    } else if (Dudo_SetCurrentPath(clone, path) < 0) {
        failure = "NetDetect_LoadUsingDudo: failed to set input DUDO path in new context.\n";
    }
    // failure stays NULL when only the allocation fails, because NetDetect_AllocConfig logs that
    // itself. The clone is released in both cases, since no configuration has taken it over yet.
    NetDetectConfig *config = failure == NULL ? NetDetect_AllocConfig() : NULL;
    if (config == NULL) {
        if (failure != NULL) {
            NetDetect_Log(LOGPFX "%s", failure);
        }
        Dudo_FreeCtx(clone);
        return NULL;
    }
    config->ctx = clone;
    return config;
}

// The configuration owns its cloned context, so both go together; NULL is accepted.
void NetDetect_FreeConfig(NetDetectConfig *config)
{
    if (config != NULL) {
        Dudo_FreeCtx(config->ctx);
        free(config);
    }
}

Bool NetDetect_GetBool(NetDetectConfig *config, Bool defaultValue, const char *key)
{
    if (config->ctx == NULL) {
        return Preference_GetBool(defaultValue, key);
    }
    Bool value;
    // value is set by a successful read alone, so the result is tested before value is used.
    return Dudo_GetBool(config->ctx, PathOf(key).c_str(), &value) >= 0 ? value : defaultValue;
}

int32 NetDetect_GetLong(NetDetectConfig *config, int32 defaultValue, const char *key)
{
    if (config->ctx == NULL) {
        return Preference_GetLong(defaultValue, key);
    }
    int32 value;
    return Dudo_GetInt(config->ctx, PathOf(key).c_str(), &value) >= 0 ? value : defaultValue;
}

// The caller frees the result. It may be NULL if the setting is absent and defaultValue is NULL; a
// given default is copied, so that it can be freed like a stored value.
char *NetDetect_GetString(NetDetectConfig *config, const char *defaultValue, const char *key)
{
    if (config->ctx == NULL) {
        return Preference_GetString(defaultValue, key);
    }
    char *value = NULL;
    if (Dudo_AllocGet(config->ctx, NULL, PathOf(key).c_str(), &value) < 0 || value == NULL) {
        free(value);
        return CopyOrNull(defaultValue);
    }
    return value;
}

char *NetDetect_GetArrayElement(NetDetectConfig *config, const char *arrayKey, int index)
{
    if (config->ctx != NULL) {
        return DudoArrayElement(config->ctx, arrayKey, index);
    }
    // In the preferences the index is part of the name: element 2 of "zone" has the prefix "zone2"
    // and exists if "zone2.present" is true.
    std::string element = std::string(arrayKey) + std::to_string(index);
    if (!Preference_GetBool(FALSE, (element + ".present").c_str())) {
        return NULL;
    }
    return DupKey(element);
}

// A failed DUDO read counts as an empty array.
int NetDetect_GetArrayCount(NetDetectConfig *config, const char *arrayKey)
{
    if (config->ctx != NULL) {
        int32 count = 0;
        std::string path = PathOf(arrayKey) + "/#/";
        return Dudo_GetArrayCount(config->ctx, path.c_str(), &count) >= 0 ? count : 0;
    }
    int n = 0;
    // Element n must hold its own number in ".key", so counting stops at the first gap: keys 0, 1
    // and 3 give 2. The default of -1 never equals n, which makes a missing key end the loop.
    while (Preference_GetLong(-1, (std::string(arrayKey) + std::to_string(n) + ".key").c_str()) ==
           n) {
        n++;
    }
    return n;
}
