// The generic copier: any dictionary file into any DUDO subtree and back, without a key table.
// The schema alone decides where a dotted key goes; the path of a node gives its key back.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dictionaryCrypt.h"
#include "dudovmcfgInt.h"
#include "fileLock.h"
#include "log.h"
#include "msg.h"
#include "sha1.h"

namespace {

// An empty path stays empty, so a missing path never turns into the root "/". Any other path ends
// in exactly the slash it had or one added: "a/b" and "a/b/" both give "a/b/". The prefix tests in
// this file rely on that, as "a/b/" is no prefix of "a/bc/" while "a/b" would be.
std::string WithSlash(const std::string &path)
{
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// Holds one schema lookup for the length of a scope. The info may be read only after ret was found
// not negative; copying is deleted because two holders would release the same info twice.
struct SchemaInfo {
    DudoDbH db;
    DudoSchemaInfo info = {};
    // Declared last on purpose: members are initialised in the order they are declared, so db and
    // the zeroed info are ready before the lookup that fills info runs.
    DudoRet ret;
    SchemaInfo(DudoCtxH ctx, const std::string &path)
        : db(Dudo_GetDb(ctx)), ret(Dudo_GetSchemaInfo(db, path.c_str(), &info))
    {
    }
    ~SchemaInfo()
    {
        if (ret >= 0) {
            Dudo_FreeSchemaInfo(db, &info);
        }
    }
    SchemaInfo(const SchemaInfo &) = delete;
    SchemaInfo &operator=(const SchemaInfo &) = delete;
};

struct ReadState {
    DudoCtxH ctx;
    std::string root;    // absolute, ending in "/"
    std::string within;  // every node written lies below it: the root, or its array's node
    // The first component of each key then names an array element and gets a "#" in front.
    bool rootIsElement;
    // The first component of each key then also selects the branch of the root's choice.
    bool rootIsOneOf;
    DudoRet ret = DUDO_S_OK;
};

// A node is an array node when its schema declares the element placeholder below it.
bool IsArrayNode(DudoCtxH ctx, const std::string &path)
{
    // The path must end in "/": "a/b/" is probed as "a/b/#/". Any failed lookup counts as "not an
    // array".
    SchemaInfo element(ctx, path + "#/");
    return element.ret >= 0;
}

// Components that would name another place than the one below the current node.
bool UnsafeComponent(const std::string &component)
{
    // A "/" inside a component would add path levels that get no schema check of their own, and a
    // "#" would name an array element although CopyEntry alone decides where the "#" goes.
    return component.find('/') != std::string::npos ||
           component.find('#') != std::string::npos ||
           component.find("..") != std::string::npos;
}

DudoRet NoSchema(const char *key)
{
    // Reports success, so a key the schema does not know costs only its own entry.
    Log("DudoVmCfgUtilReadFileCb: No schema for \"%s\". Skipped.\n", key);
    return DUDO_S_OK;
}

// Walks the key component by component, with the schema of each level deciding how the next one is
// taken. For root "/r/" and key "a.k.n", where a is an array, the path grows "/r/a/", "/r/a/#k/",
// "/r/a/#k/n/". Empty components are passed over, so "a..n" leads to the same node as "a.n".
DudoRet CopyEntry(ReadState *state, const char *key, const char *value)
{
    DudoCtxH ctx = state->ctx;
    std::string path = state->root;
    bool afterArray = state->rootIsElement;
    // Below an array's placeholder the first component names the element.
    if (afterArray && path.size() >= 3 && path.compare(path.size() - 3, 3, "/#/") == 0) {
        // Cuts the "#/" only: "/x/#/" becomes "/x/", and the first component "k" then gives
        // "/x/#k/".
        path.resize(path.size() - 2);
    }
    bool afterOneOf = state->rootIsOneOf;
    bool any = false;
    std::string component;
    const char *p = key;
    while (true) {
        const char *dot = strchr(p, '.');
        component.assign(p, dot == NULL ? strlen(p) : (size_t)(dot - p));
        p = dot == NULL ? NULL : dot + 1;
        if (!component.empty()) {
            if (UnsafeComponent(component)) {
                return NoSchema(key);
            }
            if (afterOneOf) {
                // The choice node must hold the branch's name before anything below that branch is
                // written. Its path is used without the trailing slash: at "/r/c/" with the
                // component "b", "/r/c" is set to "b" and the walk goes on to "/r/c/b/".
                std::string oneOf = path.substr(0, path.size() - 1);
                DudoRet ret = DudoVmCfgSetIfChanged(ctx, oneOf.c_str(), component.c_str());
                if (ret < 0) {
                    return ret == DUDO_E_NO_SCHEMA ? NoSchema(key) : ret;
                }
            }
            path += (afterArray ? "#" : "") + component + "/";
            SchemaInfo info(ctx, path);
            // Besides unknown and malformed paths this turns away a path that left the subtree the
            // caller named. All three skip the entry; other lookup errors are returned.
            if (info.ret == DUDO_E_NO_SCHEMA || info.ret == DUDO_E_INVALID_PATH ||
                path.compare(0, state->within.size(), state->within) != 0) {
                return NoSchema(key);
            }
            if (info.ret < 0) {
                return info.ret;
            }
            afterOneOf = info.info.dataType == DUDO_TYPE_ONEOF;
            afterArray = IsArrayNode(ctx, path);
            any = true;
        }
        if (p == NULL) {
            break;
        }
    }
    // A key that is empty or made of dots alone added no component; without this test its value
    // would go to the root node itself.
    if (!any) {
        return NoSchema(key);
    }
    SchemaInfo info(ctx, path);
    if (info.ret < 0) {
        return info.ret;
    }
    // A node of this type only groups others and holds no value, so the entry is dropped without a
    // log line.
    if (info.info.dataType == DUDO_TYPE_NONE) {
        return DUDO_S_OK;
    }
    // A value the file holds is stored even when it equals the schema's default: readers that
    // tell set nodes from unset ones must see it.
    std::string node = path.substr(0, path.size() - 1);
    DudoRet ret = DudoVmCfgSetUnlessHeld(ctx, node.c_str(), value);
    return ret == DUDO_E_NO_SCHEMA ? NoSchema(key) : ret;
}

void DudoVmCfgUtilReadFileCb(const char *name, const char *value, int, void *clientData)
{
    ReadState *state = (ReadState *)clientData;
    state->ret = CopyEntry(state, name, value);
}

struct WriteState {
    Dictionary *dict;
    std::string root;  // absolute, ending in "/"
    // Prefixes of schema paths relative to the root, ended by NULL; a NULL list filters nothing.
    const char **filter;
};

// Compares the node's schema path, not its own path, with each prefix. The comparison is plain
// text: "a/b" also covers "a/bc/", while "a/b/" covers only that node and what lies below it. A
// node whose schema path cannot be made is kept.
bool Filtered(const char **filter, const std::string &rel)
{
    if (filter == NULL) {
        return false;
    }
    char schema[DUDO_PATH_BUF_SIZE] = "";
    if (Dudo_GetSchemaPath(rel.c_str(), schema) < 0) {
        return false;
    }
    std::string path = WithSlash(schema);
    for (const char **prefix = filter; *prefix != NULL; prefix++) {
        if (path.compare(0, strlen(*prefix), *prefix) == 0) {
            return true;
        }
    }
    return false;
}

// The key of a node path: "#" dropped, "/" made ".", one trailing "." dropped.
std::string PathToKey(const std::string &rel)
{
    std::string key;
    // The reverse of the walk in CopyEntry: "list/#0/name/" gives "list.0.name", and reading puts
    // the "#" back because the schema says that list is an array.
    for (char c : rel) {
        if (c != '#') {
            key += c == '/' ? '.' : c;
        }
    }
    if (!key.empty() && key.back() == '.') {
        key.pop_back();
    }
    return key;
}

DudoRet DudoVmCfgUtilWriteDictCb(DudoCtxH ctx, const char *path, void *data)
{
    WriteState *state = (WriteState *)data;
    std::string abs = WithSlash(path);
    // The root itself has no key relative to the root, and a node outside it has none at all; both
    // are passed over with success so that the traversal goes on.
    if (abs.compare(0, state->root.size(), state->root) != 0 || abs == state->root) {
        return DUDO_S_OK;
    }
    std::string rel = abs.substr(state->root.size());
    if (Filtered(state->filter, rel)) {
        return DUDO_S_OK;
    }
    SchemaInfo info(ctx, abs);
    if (info.ret < 0) {
        return info.ret;
    }
    if (info.info.dataType == DUDO_TYPE_NONE) {
        return DUDO_S_OK;
    }
    char *value = NULL;
    Bool unset = FALSE;
    // The unset flag keeps defaults out of the dictionary: only nodes that were really set become
    // entries.
    DudoRet ret = Dudo_AllocGetState(ctx, NULL, path, &value, &unset);
    if (ret < 0 || unset) {
        free(value);
        return ret < 0 ? ret : DUDO_S_OK;
    }
    std::string key = PathToKey(rel);
    if (DudoVmCfgIsSafeKey(key.c_str())) {
        // The key goes through "%s" because this parameter is a format; a "%" in a key must not be
        // read as one.
        Dict_SetString(state->dict, value == NULL ? "" : value, "%s", key.c_str());
    } else {
        Log("DudoVmCfgUtilWriteDictCb: \"%s\" cannot be a key. Skipped.\n", key.c_str());
    }
    free(value);
    return DUDO_S_OK;
}

// Frees the dictionary on every return path. The creation can fail, so users test dict for NULL
// first.
struct ScopedDictionary {
    Dictionary *dict = Dictionary_Create();
    ~ScopedDictionary() { Dictionary_Free(dict); }
    ScopedDictionary() = default;
    ScopedDictionary(const ScopedDictionary &) = delete;
    ScopedDictionary &operator=(const ScopedDictionary &) = delete;
};

bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

}  // namespace

DudoRet DudoVmCfgUtil_ReadDict(DudoCtxH ctx, Dictionary *dict, const char *path, Bool clear)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, path);
    char abs[DUDO_PATH_BUF_SIZE] = "";
    ret = ret < 0 ? ret : Dudo_GetCurrentPath(ctx, abs);
    if (ret >= 0 && clear) {
        // The subtree is emptied before anything is read, so that afterwards it holds only what
        // the dictionary gave.
        ret = Dudo_Unset(ctx, abs);
    }
    if (ret < 0) {
        return ret;
    }
    std::string root = WithSlash(abs);
    std::string within = root;
    // Elements of an array are no text extension of its placeholder: "/x/#k/" does not start with
    // "/x/#/". The bound is therefore widened to "/x/", which also matches how CopyEntry shortens
    // its start path.
    if (within.size() >= 3 && within.compare(within.size() - 3, 3, "/#/") == 0) {
        within.resize(within.size() - 2);
    }
    ReadState state{ctx, root, within, Dudo_IsArrayElementPath(abs) != FALSE, false};
    {
        SchemaInfo info(ctx, state.root);
        if (info.ret < 0) {
            return info.ret;
        }
        state.rootIsOneOf = info.info.dataType == DUDO_TYPE_ONEOF;
    }
    Dictionary_Iterate(dict, DudoVmCfgUtilReadFileCb, &state, FALSE);
    return state.ret;
}

DudoRet DudoVmCfgUtil_ReadFile(DudoCtxH ctx, const char *path, const char *fileName,
                               KeyLocatorState *klState, KeySafeUserRing *ring, Bool clear)
{
    if (Empty(path) || Empty(fileName)) {
        return DUDO_E_INVALID_ARG;
    }
    ScopedDictionary scoped;
    if (scoped.dict == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    if (!Dictionary_Load(scoped.dict, fileName, 0)) {
        Msg_Reset(FALSE);
        return DUDO_E_FILE_NOT_FOUND;
    }
    // A failed unlock does not stop the reading: the entries are still copied, so the tree may
    // have changed when DUDO_E_KEY_MISSING comes back.
    Bool unlocked = Dictionary_Unlock(scoped.dict, klState, ring, 0);
    DudoVmCfgUtil_ReadDict(ctx, scoped.dict, path, clear);
    return unlocked ? DUDO_S_OK : DUDO_E_KEY_MISSING;
}

DudoRet DudoVmCfgUtil_WriteDict(DudoCtxH ctx, Dictionary *dict, const char *path,
                                const char **filter)
{
    if (Empty(path)) {
        return DUDO_E_INVALID_ARG;
    }
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, path);
    char abs[DUDO_PATH_BUF_SIZE] = "";
    ret = ret < 0 ? ret : Dudo_GetCurrentPath(ctx, abs);
    if (ret < 0) {
        return ret;
    }
    WriteState state{dict, WithSlash(abs), filter};
    return Dudo_Traverse(ctx, abs, DudoVmCfgUtilWriteDictCb, &state, DUDO_TRAVERSE_PREORDER);
}

DudoRet DudoVmCfgUtil_WriteFile(DudoCtxH ctx, const char *path, const char *fileName,
                                Bool mustLoad, KeyLocatorState *klState, KeySafeUserRing *ring,
                                Bool lock, const char **filter)
{
    if (Empty(path) || fileName == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    ScopedDictionary scoped;
    if (scoped.dict == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    // The old file is loaded only for its encryption. Unless the caller insists on it, a file that
    // cannot be loaded is treated as a new, empty one.
    if (!Dictionary_Load(scoped.dict, fileName, 0)) {
        if (mustLoad) {
            const char *messages = Msg_GetMessagesAndReset();
            Log("DudoVmCfgUtil_WriteFile: Could not load dictionary file %s: %s\n", fileName,
                messages == NULL ? "" : messages);
            return DUDO_E_FILE_NOT_FOUND;
        }
        Msg_Reset(FALSE);
        Dictionary_Clear(scoped.dict);
    }
    // Must come before the clearing below; a file whose keys cannot be opened is left as it is.
    if (!Dictionary_Unlock(scoped.dict, klState, ring, 0)) {
        return DUDO_E_KEY_MISSING;
    }
    // Nothing of the old content survives but its encryption.
    Dictionary_ClearPreserveKeys(scoped.dict);
    DudoRet ret = DudoVmCfgUtil_WriteDict(ctx, scoped.dict, path, filter);
    if (ret < 0) {
        return ret;
    }
    void *token = NULL;
    // Without lock the token stays NULL and the unlock further down is skipped. The lock is taken
    // only once the whole new content is ready.
    if (lock && (token = DudoVmCfgLockForWrite(fileName)) == NULL) {
        return DUDO_E_MESSAGE;
    }
    if (!Dictionary_Write(scoped.dict, fileName)) {
        const char *messages = Msg_GetMessagesAndReset();
        Log("DudoCfgUtil_WriteFile: Could not write to dictionary file %s: %s\n", fileName,
            messages == NULL ? "" : messages);
        // Does not return here, because the lock still has to be released.
        ret = DUDO_E_FAIL;
    }
    if (token != NULL) {
        FileLock_Unlock(fileName, token);
    }
    return ret;
}

// Hashes the dictionary text of the subtree, so filtered and unset nodes have no influence on the
// result. *hash is set only on success and is then the caller's to free.
DudoRet DudoVmCfgUtil_HashTree(DudoCtxH ctx, const char *path, const char **filter, uint8 **hash)
{
    if (hash == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    ScopedDictionary scoped;
    if (scoped.dict == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = DudoVmCfgUtil_WriteDict(ctx, scoped.dict, path, filter);
    if (ret < 0) {
        return ret;
    }
    char *text = NULL;
    size_t size = 0;
    if (!Dictionary_WriteToBuffer(scoped.dict, FALSE, &text, &size)) {
        return DUDO_E_FAIL;
    }
    // The text's final NUL byte is hashed too.
    SHA1_CTX sha;
    // One byte more than the digest needs; calloc leaves it zero after the hash.
    uint8 *digest = (uint8 *)calloc(1, SHA1_HASH_LEN + 1);
    if (digest == NULL) {
        free(text);
        return DUDO_E_NO_MEMORY;
    }
    SHA1Init(&sha);
    SHA1Update(&sha, (const unsigned char *)text, size);
    SHA1Final(digest, &sha);
    free(text);
    *hash = digest;
    return DUDO_S_OK;
}
