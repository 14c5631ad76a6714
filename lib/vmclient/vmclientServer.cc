// Remote servers: connecting and reusing connections, the host and VM lists read with the
// server's command-query module, mounts of host trees and VM subtrees, and the look-ups the
// interface makes on them.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "dudoCnx.h"
#include "dudoMount.h"
#include "dudoPath.h"
#include "log.h"
#include "str.h"
#include "vmclientInt.h"
#include "vmhs.h"

namespace {

// A string node as a new string ("" when unset); NULL when the read fails.
char *ReadString(DudoCtxH ctx, const char *path)
{
    char *value = NULL;
    // Only a negative code is a read failure. A successful read that leaves value NULL becomes an
    // allocated empty string, so callers may pass the result to free. NULL is also returned when
    // that small allocation fails.
    if (Dudo_AllocGet(ctx, NULL, path, &value) < 0) {
        return NULL;
    }
    return value != NULL ? value : strdup("");
}

// A NULL result is ambiguous: the text was NULL or empty, or memory failed. NewHost therefore
// tests its input again to tell the two apart.
char *CopyOrNull(const char *text)
{
    return text == NULL || text[0] == '\0' ? NULL : strdup(text);
}

// Two NULL users match, but NULL and "" do not, so callers must reduce an empty name to NULL
// first, as VMClient_Connect and CopyOrNull do. Case is ignored: "Root" matches "root".
Bool SameUser(const char *a, const char *b)
{
    if (a == NULL || b == NULL) {
        return a == b;
    }
    return strcasecmp(a, b) == 0;
}

// Does not follow next, so a caller walking a list must read next beforehand. Entries come from
// calloc, so NewVMEntry can pass one with some strings still NULL.
void FreeVMEntry(VMClientVMEntry *entry)
{
    free(entry->hostPath);
    free(entry->hostName);
    free(entry->vmPath);
    free(entry->name);
    free(entry->cfgPath);
    free(entry->execState);
    free(entry);
}

// Removes the VM entries of one host from the list.
void DropVMEntriesOfHost(VMClientVMEntry **list, const char *hostPath)
{
    // list points at the link that leads to the current entry, so the head and inner entries are
    // unlinked the same way. After a removal the link already names the following entry and must
    // not be advanced. With hosts A, B, A, dropping A leaves the single B entry.
    while (*list != NULL) {
        VMClientVMEntry *entry = *list;
        if (entry->hostPath != NULL && strcmp(entry->hostPath, hostPath) == 0) {
            *list = entry->next;
            FreeVMEntry(entry);
        } else {
            list = &entry->next;
        }
    }
}

// The elements of the array below path (relative to the context's current path), as absolute
// paths.
DudoRet ListElements(DudoCtxH ctx, const char *path, std::vector<std::string> *elements)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    char leaf[DUDO_PATH_BUF_SIZE];
    DudoRet ret;
    // rel is both input and output of the sibling step. The inner calls may overwrite ret freely,
    // because the step sets it again before the loop condition reads it. The loop ends on any code
    // other than DUDO_S_OK: a negative one is a failure, a positive one the ordinary end of the
    // children.
    for (ret = Dudo_GetFirstChild(ctx, path, rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, rel, rel)) {
        ret = Dudo_GetAbsPath(ctx, rel, abs);
        if (ret == DUDO_S_OK) {
            ret = Dudo_GetLeafName(abs, leaf);
        }
        if (ret < 0) {
            return ret;
        }
        // The walk yields every child, so nodes that are not array elements are dropped, and so
        // are the "#" and "##" leaves, which stand for the pattern of a new element and carry no
        // entry of their own.
        if (Dudo_IsArrayElementPath(abs) && strcmp(leaf, "#") != 0 && strcmp(leaf, "##") != 0) {
            // Callers append a node name directly, as in match + "path", so they depend on these
            // paths ending in a slash.
            elements->push_back(abs);
        }
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

// Local data at path that no mount of ours brought there.
Bool HoldsLocalData(VMClient *client, const char *path)
{
    return Dudo_CountNodes(Dudo_GetDb(client->ctx), path, FALSE) > 0;
}

}  // namespace

// Accepts NULL, and also a single half-built entry, because calloc leaves next and the missing
// strings NULL. VMClientLoadHosts and VMClient_GetHosts use it that way after a failed copy.
void VMClient_FreeHostEntries(VMClientHostEntry *list)
{
    while (list != NULL) {
        VMClientHostEntry *next = list->next;
        free(list->path);
        free(list->hostname);
        free(list);
        list = next;
    }
}

// The caller's head pointer is left dangling, so a list that stays reachable must be reset
// afterwards, as VMClient_QueryVMs does.
void VMClient_FreeVMEntries(VMClientVMEntry *list)
{
    while (list != NULL) {
        VMClientVMEntry *next = list->next;
        FreeVMEntry(list);
        list = next;
    }
}

// Takes a uintptr_t because that is the form in which the tree keeps its values. It must also cope
// with a partly filled record from NewHost, which works because the password field is initialised
// before any copy can fail.
void VMClientFreeHost(uintptr_t value)
{
    VMClientHost *host = (VMClientHost *)value;
    free(host->cnxPath);
    free(host->url);
    free(host->hostArg);
    free(host->user);
    EncryptedPassword_Free(&host->password);
    VMClient_FreeHostEntries(host->hostEntries);
    VMClient_FreeVMEntries(host->vmEntries);
    free(host);
}

// The result is borrowed from the tree and is valid only until the connection's record is removed.
// A NULL path is answered with NULL, so callers need no check of their own.
VMClientHost *VMClientFindHost(VMClient *client, const char *cnxPath)
{
    OffRBTreeNode *node = cnxPath == NULL ? NULL : OffRBTree_Find(client->hosts, cnxPath);
    return node == NULL ? NULL : (VMClientHost *)node->value;
}

/*
 * Queries through the server's command list.
 */

typedef std::function<DudoRet(const char *path, const std::vector<std::string> &values)> MatchFn;

// Runs one query: 0 with each match handed to onMatch, DUDO_S_FALSE with the server's code in
// *errCode, or a failure.
static DudoRet RunQuery(VMClient *client, const char *cnxPath, const char *searchPath,
                        const std::vector<const char *> &tuplePaths, const MatchFn &onMatch,
                        int32 *errCode)
{
    VMClientScratch scratch(client);
    DudoCtxH ctx = scratch.get();
    if (ctx == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    // The command is made at the element the connection's "rmtDb" refers to, so that it is
    // removed where it was made.
    char cmd[DUDO_PATH_BUF_SIZE] = "";
    char rmtDb[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = Dudo_SetCurrentPath(ctx, cnxPath);
    if (ret == DUDO_S_OK) {
        ret = Dudo_Get(ctx, "rmtDb", rmtDb, sizeof rmtDb);
        // Three outcomes: an absolute path keeps DUDO_S_OK, a failed read keeps its own code, and
        // a read that succeeded with anything else becomes DUDO_E_NULL_XREF. A value of "" with
        // DUDO_S_OK takes the last branch, so the command is never made relative to a wrong place.
        ret = ret == DUDO_S_OK && rmtDb[0] == '/' ? ret : ret < 0 ? ret : DUDO_E_NULL_XREF;
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_SetCurrentPath(ctx, rmtDb);
    }
    if (ret == DUDO_S_OK) {
        // The new element becomes the current path, which is why "op", "status" and the tuple
        // paths below are written relative to it. Its own path is kept in cmd for the removal at
        // the end.
        ret = VMClientEnterNewElement(ctx, "info/cmd/##", cmd);
    }
    if (ret == DUDO_S_OK) {
        // The operation and all its inputs are set in one transaction, so a query with only some
        // of its tuple paths is never committed.
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_Set(ctx, "op", "query");
        if (ret >= 0) {
            ret = Dudo_Set(ctx, "op/query/in/searchPath", searchPath);
        }
        for (size_t i = 0; ret >= 0 && i < tuplePaths.size(); i++) {
            // Tuple numbers start at 1 while the vector starts at 0. In the VM query "cfgPath" has
            // index 1, so it is sent as "#2", its value comes back under "tupleValue/#2", and it
            // lands in values[1].
            std::string tuple = "op/query/in/tuplePath/#" + std::to_string(i + 1);
            ret = Dudo_Set(ctx, tuple.c_str(), tuplePaths[i]);
        }
        // The transaction is ended on the failure path too, with FALSE to discard it. The earlier
        // failure takes precedence over the result of ending it.
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    // Taken before the wait, so the command is still removed when the wait times out, the server
    // reports an error or a match cannot be stored.
    Bool created = ret >= 0;
    if (ret >= 0) {
        ret = Dudo_WaitForValue(ctx, "status", "", FALSE, VMCLIENT_NO_TIME_LIMIT);
        // DUDO_S_FALSE from the wait has to be turned into a failure, because from this function
        // that code means that the server answered with an error.
        ret = ret == DUDO_S_FALSE ? DUDO_E_TIMEOUT : ret;
    }
    char status[64] = "";
    if (ret >= 0) {
        ret = Dudo_Get(ctx, "status", status, sizeof status);
    }
    if (ret >= 0 && strcmp(status, "error") == 0) {
        ret = Dudo_GetInt(ctx, "status/error/errCode", errCode);
        // The server's code is handed over without judging it, since its meaning depends on the
        // query: VMClientLoadHosts treats one code specially, VMClient_QueryVMs reports them all.
        ret = ret < 0 ? ret : DUDO_S_FALSE;
    } else if (ret >= 0) {
        std::vector<std::string> matches;
        ret = ListElements(ctx, "op/query/out/match/", &matches);
        for (size_t m = 0; ret >= 0 && m < matches.size(); m++) {
            // A path that cannot be read skips the tuple loop and ends the query with DUDO_E_FAIL.
            // Matches already handed to onMatch stay with the caller.
            std::string match = matches[m];
            std::vector<std::string> values;
            char *path = ReadString(ctx, (match + "path").c_str());
            for (size_t i = 0; path != NULL && i < tuplePaths.size(); i++) {
                std::string tuple = match + "tupleValue/#" + std::to_string(i + 1);
                char *value = ReadString(ctx, tuple.c_str());
                // An unreadable or unset tuple still takes its place as "". values therefore has
                // exactly one string per tuple path, and the callbacks may index it without
                // checking its size.
                values.push_back(value != NULL ? value : "");
                free(value);
            }
            // path and values are lent for the duration of the call only, so onMatch must copy
            // what it keeps. A negative result from it stops the loop.
            ret = path == NULL ? DUDO_E_FAIL : onMatch(path, values);
            free(path);
        }
        // Positive codes are folded into DUDO_S_OK to keep DUDO_S_FALSE reserved for the server's
        // error.
        ret = ret < 0 ? ret : DUDO_S_OK;
    }
    // Forced: without force a "##" element made here would stay (only elements that came in
    // through a connection go), and every query would leave one behind.
    if (created) {
        Dudo_LocalArrayUnset(ctx, cmd, TRUE);
    }
    return ret;
}

// Adds to host->hostEntries without clearing it first, so it is meant for a new record, as in
// SetUpServer. Returns DUDO_S_FALSE when the server does not know the schema, and DUDO_E_MESSAGE
// when the reason is in the client's last error.
DudoRet VMClientLoadHosts(VMClient *client, VMClientHost *host)
{
    int32 errCode = 0;
    DudoRet ret = RunQuery(
        client, host->cnxPath, "/host2/#", {"info/hostname"},
        [host](const char *path, const std::vector<std::string> &values) -> DudoRet {
            VMClientHostEntry *entry = (VMClientHostEntry *)calloc(1, sizeof *entry);
            // The conditions run left to right and stop at the first failed allocation. The entry
            // is not linked to the list yet, so it can be freed alone.
            if (entry == NULL || (entry->path = strdup(path)) == NULL ||
                (entry->hostname = strdup(values[0].c_str())) == NULL) {
                VMClient_FreeHostEntries(entry);
                return DUDO_E_NO_MEMORY;
            }
            // Entries go in at the front, so matches A, B, C end up as C, B, A.
            entry->next = host->hostEntries;
            host->hostEntries = entry;
            return DUDO_S_OK;
        },
        &errCode);
    if (ret != DUDO_S_FALSE) {
        return ret;
    }
    // This one code is not reported as an error text: SetUpServer recognises the DUDO_S_FALSE as a
    // legacy server and gives up on it with DUDO_E_NO_PEER.
    if (errCode == DUDO_E_NO_SCHEMA) {
        return DUDO_S_FALSE;
    }
    VMClientSetLastError(client, "Failed to query for the list of hosts. errCode = %s",
                         Dudo_GetErrorText(errCode));
    return DUDO_E_MESSAGE;
}

// Copies every string, so the caller keeps its own. The first five must not be NULL, since strdup
// does not accept that; execState may be NULL, and the entry then keeps NULL.
static VMClientVMEntry *NewVMEntry(const char *hostPath, const char *hostName, const char *vmPath,
                                   const char *name, const char *cfgPath, const char *execState)
{
    VMClientVMEntry *entry = (VMClientVMEntry *)calloc(1, sizeof *entry);
    if (entry == NULL) {
        return NULL;
    }
    entry->hostPath = strdup(hostPath);
    entry->hostName = strdup(hostName);
    entry->vmPath = strdup(vmPath);
    entry->name = strdup(name);
    entry->cfgPath = strdup(cfgPath);
    entry->execState = execState != NULL ? strdup(execState) : NULL;
    // All copies are made first and tested together. The last condition separates an execState
    // that was never given from one whose copy failed.
    if (entry->hostPath == NULL || entry->hostName == NULL || entry->vmPath == NULL ||
        entry->name == NULL || entry->cfgPath == NULL ||
        (execState != NULL && entry->execState == NULL)) {
        FreeVMEntry(entry);
        return NULL;
    }
    return entry;
}

DudoRet VMClient_QueryVMs(VMClient *client, VMClientHost *host)
{
    // The old list goes before the query is sent, so after a failure the host holds no entries or
    // only those received so far, and pointers into the old list are invalid in either case. The
    // head must be reset because the callback links new entries in front of it.
    VMClient_FreeVMEntries(host->vmEntries);
    host->vmEntries = NULL;
    int32 errCode = 0;
    DudoRet ret = RunQuery(
        client, host->cnxPath, "/vm/#",
        {"rux/cfgState/val/name", "cfgPath", "host", "host/info/hostname"},
        [host](const char *path, const std::vector<std::string> &v) -> DudoRet {
            // The order of v follows the tuple paths above, not the parameters: v[2] is the host
            // path, v[3] the host name, v[0] the VM name and v[1] the configuration path. Changing
            // the tuple list means changing these indexes. The query does not ask for an execution
            // state, hence NULL.
            VMClientVMEntry *entry =
                NewVMEntry(v[2].c_str(), v[3].c_str(), path, v[0].c_str(), v[1].c_str(), NULL);
            if (entry == NULL) {
                return DUDO_E_NO_MEMORY;
            }
            entry->next = host->vmEntries;
            host->vmEntries = entry;
            return DUDO_S_OK;
        },
        &errCode);
    // DUDO_S_FALSE means an error from the server, and here each such error becomes a message,
    // unlike in VMClientLoadHosts.
    if (ret != DUDO_S_FALSE) {
        return ret;
    }
    VMClientSetLastError(client, "Failed to query for the list of VMs. errCode = %s",
                         Dudo_GetErrorText(errCode));
    return DUDO_E_MESSAGE;
}

// Reads the host tree in the local database, so hostPath must already be present there, usually
// through VMClientMountHost. The new entries are collected in a separate list and swapped in only
// when all were read; on failure host->vmEntries stays as it was.
DudoRet VMClientLoadRegisteredVMs(VMClient *client, VMClientHost *host, const char *hostPath)
{
    VMClientScratch scratch(client);
    DudoCtxH ctx = scratch.get();
    if (ctx == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = Dudo_SetCurrentPath(ctx, hostPath);
    char *hostName = ret < 0 ? NULL : ReadString(ctx, "info/hostname");
    std::vector<std::string> elements;
    if (hostName == NULL) {
        ret = ret < 0 ? ret : DUDO_E_FAIL;
    } else {
        // The path is relative to hostPath, the current path set above, while the elements come
        // back absolute.
        ret = ListElements(ctx, "vms/registeredvms/", &elements);
    }
    VMClientVMEntry *list = NULL;
    VMClientVMEntry *last = NULL;
    for (size_t i = 0; ret >= 0 && i < elements.size(); i++) {
        const std::string &e = elements[i];
        // All four strings are read before any is tested. They are freed below on every path,
        // because NewVMEntry makes its own copies and free accepts NULL.
        char *vm = ReadString(ctx, (e + "vm").c_str());
        char *name = ReadString(ctx, (e + "name").c_str());
        char *cfgPath = ReadString(ctx, (e + "canonicalCfgPath").c_str());
        char *execState = ReadString(ctx, (e + "execState").c_str());
        VMClientVMEntry *entry = NULL;
        if (vm != NULL && name != NULL && cfgPath != NULL && execState != NULL) {
            entry = NewVMEntry(hostPath, hostName, vm, name, cfgPath, execState);
            ret = entry == NULL ? DUDO_E_NO_MEMORY : DUDO_S_OK;
        } else {
            ret = DUDO_E_FAIL;
        }
        free(vm);
        free(name);
        free(cfgPath);
        free(execState);
        if (entry != NULL) {
            // Entries are put in front, so registered VMs 1, 2, 3 are listed as 3, 2, 1.
            entry->next = list;
            list = entry;
            last = last == NULL ? entry : last;
        }
    }
    free(hostName);
    if (ret < 0) {
        VMClient_FreeVMEntries(list);
        return ret;
    }
    // The host's old entries must go before the new ones are attached, or each reload would double
    // them. Entries of other hosts stay in place. With a of host 1 and b of host 2 in the list,
    // reloading host 1 with a and c gives b, c, a.
    DropVMEntriesOfHost(&host->vmEntries, hostPath);
    // Starts at the head's own link, so an empty list needs no special case.
    VMClientVMEntry **tail = &host->vmEntries;
    while (*tail != NULL) {
        tail = &(*tail)->next;
    }
    *tail = list;
    return DUDO_S_OK;
}

/*
 * Mount and unmount requests.
 */

DudoRet VMClientMountPaths(VMClient *client, const char *cnxPath, const char *remoteBase,
                           const char *localBase, const char *const *names)
{
    VMClientScratch scratch(client);
    DudoCtxH ctx = scratch.get();
    if (ctx == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char request[DUDO_PATH_BUF_SIZE];
    char local[DUDO_PATH_BUF_SIZE];
    char remote[DUDO_PATH_BUF_SIZE];
    // The request is built inside a transaction so that it takes effect whole. Once it has begun,
    // every path must reach Dudo_EndTransaction, which is why the failures below only set ret and
    // do not return.
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_SetCurrentPath(ctx, cnxPath);
    if (ret == DUDO_S_OK) {
        // The new request becomes the current path, and each pass of the loop starts from there.
        ret = VMClientEnterNewElement(ctx, "type/sub/mountState/req/#", request);
    }
    // names ends with a NULL pointer. Each name is joined to both bases, so with the name "rux"
    // the remote base's "rux" subtree is mounted at the local base's "rux".
    for (size_t i = 0; ret >= 0 && names[i] != NULL; i++) {
        ret = Dudo_NewArrayIndex(ctx, "val/path/#", rel);
        if (ret == DUDO_S_OK) {
            ret = Dudo_SetCurrentPath(ctx, rel);
        }
        if (ret == DUDO_S_OK) {
            ret = Dudo_JoinPath(localBase, names[i], local);
        }
        if (ret == DUDO_S_OK) {
            ret = Dudo_JoinPath(remoteBase, names[i], remote);
        }
        if (ret == DUDO_S_OK) {
            ret = Dudo_Set(ctx, "local", local);
        }
        if (ret >= 0) {
            ret = Dudo_Set(ctx, "remote", remote);
        }
        if (ret >= 0) {
            // Goes back up from "val/path/#n" to the request: one step each for the element,
            // "path" and "val". Otherwise the next entry would be created inside this one.
            ret = Dudo_SetCurrentPath(ctx, "../../..");
        }
    }
    if (ret >= 0) {
        // From "type/sub/mountState/req/#n" two steps up is "mountState", so this sets
        // "type/sub/mountState/new", the node that VMClientUnmountPaths sets by its longer path.
        // It names the request to be carried out.
        ret = Dudo_Set(ctx, "../../new", request);
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    ret = ret < 0 ? ret : end;
    if (ret < 0) {
        return ret;
    }
    // The wait has to follow the end of the transaction, since the request is not committed before
    // that.
    return VMClientWaitForRequest(ctx, request);
}

DudoRet VMClientWaitForRequest(DudoCtxH ctx, const char *request)
{
    return DudoMntWaitForStatus(ctx, request, -1);  // no time limit
}

// Adds to the open request (the current path) one entry per current mount of the connection
// whose local path begins with prefix; the count goes to *marked.
static DudoRet MarkMountsForRemoval(DudoCtxH ctx, const char *cnxPath, const char *request,
                                    const char *prefix, int *marked)
{
    char mountList[DUDO_PATH_BUF_SIZE];
    // The mount list and the request are both addressed by their full paths, so the function does
    // not depend on the context's current path and does not move it.
    DudoRet ret = Dudo_JoinPath(cnxPath, "type/sub/mountState/val/path/", mountList);
    std::vector<std::string> mounts;
    if (ret == DUDO_S_OK) {
        ret = ListElements(ctx, mountList, &mounts);
    }
    *marked = 0;
    for (size_t i = 0; ret >= 0 && i < mounts.size(); i++) {
        char *local = ReadString(ctx, (mounts[i] + "local").c_str());
        char key[DUDO_PATH_BUF_SIZE];
        // The mount's own index is reused in the request: a mount at "val/path/#3" is marked at
        // the request's "val/path/#3", which ties the entry to the mount it is about.
        ret = local == NULL ? DUDO_E_FAIL : Dudo_GetLeafName(mounts[i].c_str(), key);
        // Characters are compared, not path elements. The prefix "/vm/#1/" leaves "/vm/#12/"
        // alone, while "/vm/#1" without the final slash would take in both, so prefixes should end
        // in a slash.
        if (ret >= 0 && strncmp(local, prefix, strlen(prefix)) == 0) {
            std::string entry = std::string(request) + "val/path/" + key + "/";
            ret = Dudo_Set(ctx, (entry + "local").c_str(), local);
            if (ret >= 0) {
                ret = Dudo_SetBool(ctx, (entry + "present").c_str(), FALSE);
            }
            if (ret >= 0) {
                // The request itself does not ask for the data to be unset. VMClientUnmountPaths
                // does that afterwards when its caller wants it.
                ret = Dudo_SetBool(ctx, (entry + "doUnset").c_str(), FALSE);
            }
            (*marked)++;
        }
        free(local);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet VMClientUnmountPaths(VMClient *client, const char *cnxPath, const char *localPrefix,
                             Bool unset)
{
    VMClientScratch scratch(client);
    DudoCtxH ctx = scratch.get();
    if (ctx == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char request[DUDO_PATH_BUF_SIZE];
    // The path is set before the transaction begins, so the early return below leaves no
    // transaction open.
    DudoRet ret = Dudo_SetCurrentPath(ctx, cnxPath);
    if (ret == DUDO_S_OK) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret < 0) {
        return ret;
    }
    int marked = 0;
    // Unlike in VMClientMountPaths, the new request is not entered. The current path stays at the
    // connection, and "type/sub/mountState/new" below is relative to that.
    ret = Dudo_NewArrayIndex(ctx, "type/sub/mountState/req/#", rel);
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetAbsPath(ctx, rel, request);
    }
    if (ret == DUDO_S_OK) {
        ret = MarkMountsForRemoval(ctx, cnxPath, request, localPrefix, &marked);
    }
    if (ret >= 0 && marked > 0) {
        ret = Dudo_Set(ctx, "type/sub/mountState/new", request);
    }
    // With nothing marked the transaction is discarded, which also takes away the empty request
    // made above, and the caller gets DUDO_S_FALSE.
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0 && marked > 0);
    if (ret < 0 || marked == 0) {
        return ret < 0 ? ret : DUDO_S_FALSE;
    }
    ret = end < 0 ? end : VMClientWaitForRequest(ctx, request);
    // The local tree is removed only after the unmount has succeeded, so a failed request leaves
    // the data where it is.
    if (ret >= 0 && unset) {
        ret = Dudo_Unset(ctx, localPrefix);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

// When no mount lies under the prefix the result is DUDO_S_FALSE and nothing is unset.
DudoRet VMClientUnmountPathsAndUnset(VMClient *client, const char *cnxPath, const char *localPrefix)
{
    return VMClientUnmountPaths(client, cnxPath, localPrefix, TRUE);
}

/*
 * Host trees and remote VMs.
 */

// The paths a server names must be elements of its trees, and a mount must not replace local
// data (the local host tree, or a VM that is not a mount of ours).
static DudoRet CheckMountPoint(VMClient *client, const char *path, Bool isHost)
{
    // The form of the path is tested first, so the search for local data is made only on host or
    // VM paths. Callers must look in their own map before coming here: a tree that is already
    // mounted has nodes of its own and would be refused as local data.
    if (!(isHost ? VMClientIsHostPath(path) : VMClientIsVMPath(path))) {
        Warning("VMClient: refusing to mount the server path '%s'\n", path);
        return DUDO_E_INVALID_PATH;
    }
    if (HoldsLocalData(client, path)) {
        Warning("VMClient: refusing to mount the server path '%s' over local data\n", path);
        return DUDO_E_EXISTS;
    }
    return DUDO_S_OK;
}

namespace {

// Enters a new record {state 0, cnxField = a copy of cnxPath} under key; the node, or NULL
// when memory fails (nothing is left behind).
template <typename Record>
OffRBTreeNode *InsertRecordFor(OffRBTree *map, const char *key, char *Record::*cnxField,
                               const char *cnxPath, void (*freeRecord)(uintptr_t))
{
    Record *record = (Record *)calloc(1, sizeof(Record));
    OffRBTreeNode *node = NULL;
    // cnxField selects the member to fill, which lets VMClientMount and VMClientVM share this code
    // although their fields have different names.
    if (record != NULL && (record->*cnxField = strdup(cnxPath)) != NULL) {
        node = OffRBTree_Insert(map, key, (uintptr_t)record);
    }
    // A record that did not get into the tree still belongs to this function and is freed here.
    // After a successful insertion it belongs to the tree.
    if (node == NULL && record != NULL) {
        freeRecord((uintptr_t)record);
    }
    return node;
}

// What opening an entry already in map means: 0 when it is open, -50 while it changes.
template <typename Record>
DudoRet ExistingEntry(const OffRBTreeNode *node)
{
    // Every state other than open counts as changing, so an entry that is being closed also gives
    // DUDO_E_IN_PROGRESS.
    return ((const Record *)node->value)->state == VMCLIENT_STATE_OPEN ? DUDO_S_OK
                                                                       : DUDO_E_IN_PROGRESS;
}

}  // namespace

// Opens a host tree once per client: a second call for an open tree succeeds without a new
// request. The connection must have a record, because the VM entries read from the tree are stored
// there.
DudoRet VMClientMountHost(VMClient *client, const char *cnxPath, const char *hostPath)
{
    OffRBTreeNode *node = OffRBTree_Find(client->mounts, hostPath);
    if (node != NULL) {
        return ExistingEntry<VMClientMount>(node);
    }
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    if (host == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    DudoRet ret = CheckMountPoint(client, hostPath, TRUE);
    if (ret < 0) {
        return ret;
    }
    // The entry is made before the mount is requested, so a call for the same host while the
    // request is running finds it and gets DUDO_E_IN_PROGRESS instead of starting a second mount.
    node = InsertRecordFor(client->mounts, hostPath, &VMClientMount::cnxPath, cnxPath,
                           VMClientFreeMount);
    if (node == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    VMClientMount *mount = (VMClientMount *)node->value;
    VMClientScratch scratch(client);
    // hostPath is passed twice because the tree has the same path on the server and in the local
    // database.
    ret = scratch.get() == NULL ? DUDO_E_NO_MEMORY
                                : DudoMnt_Mount(scratch.get(), cnxPath, hostPath, hostPath, -1);
    // Remembered separately, since ret is overwritten by the reading of the VMs and the undo below
    // must know whether there is a mount to take back.
    Bool mounted = ret >= 0;
    if (ret >= 0) {
        mount->state = VMCLIENT_STATE_OPEN;
        ret = VMClientLoadRegisteredVMs(client, host, hostPath);
    }
    if (ret < 0) {
        // No mount is left without its entry.
        if (mounted) {
            DudoMnt_Unmount(scratch.get(), cnxPath, hostPath, TRUE);
        }
        OffRBTree_Remove(client->mounts, node);
    }
    return ret;
}

DudoRet VMClientUnmountHost(VMClient *client, const char *hostPath)
{
    char path[DUDO_PATH_BUF_SIZE];
    char localHost[DUDO_PATH_BUF_SIZE] = "";
    // The map is searched with the normalized spelling, so different ways of writing one path
    // reach the same entry.
    DudoRet ret = VMClientNormalizePath(hostPath, path);
    if (ret < 0) {
        return ret;
    }
    VMHS_GetHostPath(client->vmhs, localHost);
    OffRBTreeNode *node = OffRBTree_Find(client->mounts, path);
    VMClientMount *mount = node == NULL ? NULL : (VMClientMount *)node->value;
    // A host that is not mounted, or is still opening or closing, is not an error here but gives
    // DUDO_S_FALSE. VMClientDisconnect relies on this when it goes through hosts that were never
    // mounted.
    if (mount == NULL || mount->state != VMCLIENT_STATE_OPEN) {
        return DUDO_S_FALSE;
    }
    VMClientHost *host = VMClientFindHost(client, mount->cnxPath);
    if (host == NULL) {
        return DUDO_S_FALSE;
    }
    mount->state = VMCLIENT_STATE_CLOSING;
    // The last argument asks for the tree to be unset, except when it is the local host's own
    // tree, whose data must survive the unmount. If localHost stayed empty no path equals it, and
    // the tree is unset.
    ret = VMClientUnmountPaths(client, mount->cnxPath, path, strcmp(path, localHost) != 0);
    if (ret < 0) {
        return ret;
    }
    char vms[DUDO_PATH_BUF_SIZE];
    // "vms" is removed in every case. For the local host it is the only part that goes; for other
    // hosts it has usually gone with the tree already.
    ret = Dudo_JoinPath(path, "vms", vms);
    if (ret == DUDO_S_OK) {
        ret = Dudo_Unset(client->ctx, vms);
    }
    if (ret < 0) {
        return ret;
    }
    // Removing the node ends the life of mount, so its fields must not be used below. path is a
    // local copy and host belongs to another map, so both are still valid.
    OffRBTree_Remove(client->mounts, node);
    DropVMEntriesOfHost(&host->vmEntries, path);
    return DUDO_S_OK;
}

DudoRet VMClient_OpenRemoteVM(VMClient *client, const char *cnxPath, const char *vmPathAsGiven)
{
    // The VM is mounted by these subtrees and not as a whole. "host" and "present" are not among
    // them, so they can be set locally further down.
    static const char *const kVMSubtrees[] = {"cfgPath", "rux",  "msg", "led",      "guest",
                                              "status",  "user", "cmd", "snapshot", NULL};
    VMClientClearLastError(client);
    // One VM has one entry however its path is spelled.
    char joined[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(vmPathAsGiven, joined);
    if (ret < 0) {
        return ret;
    }
    const char *vmPath = joined;
    OffRBTreeNode *node = OffRBTree_Find(client->vms, vmPath);
    if (node != NULL) {
        return ExistingEntry<VMClientVM>(node);
    }
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    const VMClientVMEntry *entry = host == NULL ? NULL : host->vmEntries;
    // Only the entries already held for the connection are searched, with the normalized path, so
    // a VM list must have been loaded before. An unknown connection and an unlisted VM both give
    // DUDO_E_INVALID_ARG.
    while (entry != NULL && strcmp(entry->vmPath, vmPath) != 0) {
        entry = entry->next;
    }
    if (entry == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // A copy is needed because VMClientMountHost can reload the host's VM entries, which frees the
    // one entry points to.
    std::string hostPath = entry->hostPath;
    ret = CheckMountPoint(client, vmPath, FALSE);
    if (ret < 0) {
        return ret;
    }
    node = InsertRecordFor(client->vms, vmPath, &VMClientVM::hostCnxPath, cnxPath, VMClientFreeVM);
    if (node == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    VMClientVM *vm = (VMClientVM *)node->value;
    // The host tree comes first, as the VM refers to it through "host". If it is already open this
    // succeeds at once; if it is still changing, opening the VM fails with DUDO_E_IN_PROGRESS.
    ret = VMClientMountHost(client, cnxPath, hostPath.c_str());
    if (ret >= 0) {
        ret = VMClientMountPaths(client, cnxPath, vmPath, vmPath, kVMSubtrees);
    }
    if (ret < 0) {
        // Only the VM's entry is taken back. The host tree keeps its own entry in client->mounts
        // and stays mounted.
        OffRBTree_Remove(client->vms, node);
        return ret;
    }
    vm->state = VMCLIENT_STATE_OPEN;
    VMClientScratch scratch(client);
    DudoCtxH ctx = scratch.get();
    ret = ctx == NULL ? DUDO_E_NO_MEMORY : Dudo_SetCurrentPath(ctx, vmPath);
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "host", hostPath.c_str());
    }
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, "present", TRUE);
    }
    if (ret < 0) {
        // vm is invalid after this, but vmPath points to the local buffer joined and can still be
        // used for the unmount.
        OffRBTree_Remove(client->vms, node);
        VMClientUnmountPathsAndUnset(client, cnxPath, vmPath);
        return ret;
    }
    return DUDO_S_OK;
}

/*
 * Connecting and disconnecting.
 */

// Reuses a working connection to the same server as the same user: 0 with its path in
// cnxPath, DUDO_S_FALSE when there is none, or a failure of the checks.
static DudoRet ReuseConnection(VMClient *client, const char *url, const char *user, char *cnxPath)
{
    // Disconnecting removes a node from the tree being walked, so the walk starts again from the
    // first node. Each restart follows the removal of one record, so the loop comes to an end.
    for (Bool restart = TRUE; restart;) {
        restart = FALSE;
        for (OffRBTreeNode *node = OffRBTree_First(client->hosts); node != NULL;
             node = OffRBTree_Next(client->hosts, node)) {
            VMClientHost *host = (VMClientHost *)node->value;
            // Without a stored URL the record matches only a request without one, and the user is
            // not compared. With a URL both URL and user must agree, ignoring case.
            Bool match = host->url != NULL ? url != NULL && strcasecmp(host->url, url) == 0 &&
                                                 SameUser(host->user, user)
                                           : url == NULL;
            if (!match) {
                continue;
            }
            // Copied before any disconnect, since host->cnxPath is freed together with the record.
            Str_Strcpy(cnxPath, host->cnxPath, DUDO_PATH_BUF_SIZE);
            char lastErrorPath[DUDO_PATH_BUF_SIZE];
            int32 lastError = 0;
            DudoRet ret = Dudo_JoinPath(cnxPath, "lastError", lastErrorPath);
            if (ret == DUDO_S_OK) {
                ret = Dudo_GetInt(client->ctx, lastErrorPath, &lastError);
            }
            DudoRet unset = ret < 0 ? ret : Dudo_IsUnset(client->ctx, cnxPath);
            // A check that fails ends the search and its code is returned, after the connection
            // has been dropped. A connection that merely proves unusable is dropped too, but the
            // search goes on.
            if (ret < 0 || unset < 0) {
                VMClientDisconnect(client, cnxPath);
                cnxPath[0] = '\0';
                return ret < 0 ? ret : unset;
            }
            // Dudo_IsUnset gives 0 while the connection's node exists, so a reusable connection is
            // one that is still there and has no last error.
            if (unset == 0 && lastError == 0) {
                return DUDO_S_OK;
            }
            VMClientDisconnect(client, cnxPath);
            cnxPath[0] = '\0';
            restart = TRUE;
            break;
        }
    }
    return DUDO_S_FALSE;
}

// Mounts the server's "/db/info/" at a new element of "/rmtDb/#" (its path to rmtDb) and
// points the connection's "rmtDb" at it.
static DudoRet MountRemoteDbInfo(VMClient *client, const char *cnxPath, char *rmtDb)
{
    VMClientScratch scratch(client);
    DudoCtxH ctx = scratch.get();
    if (ctx == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char info[DUDO_PATH_BUF_SIZE];
    char link[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_NewArrayIndex(ctx, "/rmtDb/#", rel);
    if (ret == DUDO_S_OK) {
        // rmtDb is filled as soon as the element has a path, even if a later step fails.
        // SetUpServer uses a non-empty rmtDb as the sign that there is an element to remove.
        ret = Dudo_GetAbsPath(ctx, rel, rmtDb);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_JoinPath(rmtDb, "info", info);
    }
    if (ret == DUDO_S_OK) {
        ret = DudoMnt_Mount(ctx, cnxPath, "/db/info/", info, -1);
        // A server without this schema is not refused here. The link is still set, and the check
        // of "cmdEnabled" in SetUpServer decides about such a server.
        ret = ret == DUDO_E_NO_SCHEMA ? DUDO_S_OK : ret;
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_JoinPath(cnxPath, "rmtDb", link);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_Set(ctx, link, rmtDb);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

static VMClientHost *NewHost(const char *cnxPath, Bool usesSSL, const char *url,
                             const char *hostArg, const char *user, const char *password)
{
    VMClientHost *host = (VMClientHost *)calloc(1, sizeof *host);
    if (host == NULL) {
        return NULL;
    }
    // Must come before anything that can fail, because VMClientFreeHost releases the password on
    // every path.
    EncryptedPassword_Init(&host->password);
    host->usesSSL = usesSSL;
    host->cnxPath = strdup(cnxPath);
    host->url = url != NULL ? strdup(url) : NULL;
    host->hostArg = CopyOrNull(hostArg);
    host->user = CopyOrNull(user);
    // A missing copy is a failure only when there was something to copy. Without a user,
    // host->user is NULL and that is correct; with the user "root" the same NULL means that memory
    // ran out. The password is stored with its terminating zero, hence the added 1.
    Bool ok = host->cnxPath != NULL && (url == NULL || host->url != NULL) &&
              (hostArg == NULL || hostArg[0] == '\0' || host->hostArg != NULL) &&
              (user == NULL || user[0] == '\0' || host->user != NULL) &&
              (password == NULL || password[0] == '\0' ||
               EncryptedPassword_Set(password, strlen(password) + 1, &host->password));
    if (!ok) {
        VMClientFreeHost((uintptr_t)host);
        return NULL;
    }
    return host;
}

// Steps after the connection exists; on failure the caller removes what was made.
static DudoRet SetUpServer(VMClient *client, const char *cnxPath, Bool usesSSL, const char *url,
                           const char *hostArg, const char *user, const char *password,
                           Bool *recorded)
{
    char rmtDb[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = MountRemoteDbInfo(client, cnxPath, rmtDb);
    VMClientHost *host = NULL;
    if (ret >= 0) {
        host = NewHost(cnxPath, usesSSL, url, hostArg, user, password);
        // When the insertion fails the tree has not taken the record, so it is freed here.
        // Afterwards the tree owns it and host is only borrowed.
        if (host == NULL || OffRBTree_Insert(client->hosts, cnxPath, (uintptr_t)host) == NULL) {
            if (host != NULL) {
                VMClientFreeHost((uintptr_t)host);
            }
            ret = DUDO_E_NO_MEMORY;
        }
    }
    // Up to this point VMClientDisconnect would find no record, so the "/rmtDb/#" element is
    // removed here and the caller drops only the connection. Once *recorded is TRUE,
    // VMClientDisconnect does both.
    if (ret < 0) {
        if (rmtDb[0] != '\0') {
            Dudo_Unset(client->ctx, rmtDb);
        }
        return ret;
    }
    *recorded = TRUE;
    char cmdEnabledPath[DUDO_PATH_BUF_SIZE];
    Bool cmdEnabled = FALSE;
    // The path leads through the connection's "rmtDb" reference to the element made by
    // MountRemoteDbInfo, so that link must already be set.
    ret = Dudo_JoinPath(cnxPath, "rmtDb/info/cmdEnabled", cmdEnabledPath);
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetBool(client->ctx, cmdEnabledPath, &cmdEnabled);
    }
    if (ret < 0) {
        return ret;
    }
    // Tested before the first query, because RunQuery places its command under "info/cmd" of the
    // same element and waits for an answer.
    if (!cmdEnabled) {
        VMClientSetLastError(client,
                             "The remote server is not properly configured or is in a bad state");
        return DUDO_E_MESSAGE;
    }
    ret = VMClientLoadHosts(client, host);
    if (ret == DUDO_S_FALSE) {
        Log("VMClient: The remote host supports DUDO connections, but uses legacy schema."
            "Giving up.\n");
        return DUDO_E_NO_PEER;
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

// cnxPath must have room for DUDO_PATH_BUF_SIZE characters. It holds the connection's path on
// success and "" after any failure. A matching connection is reused before a new one is made.
DudoRet VMClient_Connect(VMClient *client, const char *url, const char *user, const char *password,
                         char *cnxPath)
{
    VMClientClearLastError(client);
    cnxPath[0] = '\0';
    // Empty strings become NULL so that "not given" has one form, which the comparisons in
    // ReuseConnection depend on.
    url = url != NULL && url[0] != '\0' ? url : NULL;
    user = user != NULL && user[0] != '\0' ? user : NULL;
    char *normalized = NULL;
    DudoRet ret = VMClientNormalizeURL(client, url, &normalized);
    if (ret < 0) {
        return ret;
    }
    ret = ReuseConnection(client, normalized, user, cnxPath);
    // Only DUDO_S_FALSE leads on to a new connection; success and failed checks both end here.
    if (ret != DUDO_S_FALSE) {
        free(normalized);
        return ret;
    }
    char *text = NULL;
    Bool usesSSL = FALSE;
    ret = VMClientConnectServerStep(client->ctx, client->poll, normalized, user, password, cnxPath,
                                    &usesSSL, &text);
    if (ret < 0) {
        if (text != NULL) {
            // The text goes through "%s", so a percent sign in it is not taken for a format.
            VMClientSetLastError(client, "%s", text);
        }
        free(text);
        free(normalized);
        cnxPath[0] = '\0';
        return ret;
    }
    free(text);
    Bool recorded = FALSE;
    // Both forms of the address are passed: the normalized one is compared on reuse, the one the
    // caller gave is kept for VMClient_GetHostURL. NewHost copies them, so normalized can be freed
    // right after.
    ret = SetUpServer(client, cnxPath, usesSSL, normalized, url, user, password, &recorded);
    free(normalized);
    if (ret < 0) {
        // What has to be undone depends on how far the set-up came. With a record,
        // VMClientDisconnect also takes away mounts and the "/rmtDb/#" element; without one, only
        // the connection is left to remove.
        if (recorded) {
            VMClientDisconnect(client, cnxPath);
        } else {
            DudoCnx_RemoveConnection(Dudo_GetDb(client->ctx), cnxPath);
        }
        cnxPath[0] = '\0';
        return ret;
    }
    return DUDO_S_OK;
}

DudoRet VMClientDisconnect(VMClient *client, const char *cnxPathArg)
{
    char cnxPath[DUDO_PATH_BUF_SIZE];
    Str_Strcpy(cnxPath, cnxPathArg, sizeof cnxPath);  // the record holding it goes away
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    if (host == NULL) {
        return DUDO_S_FALSE;
    }
    // The paths are copied before anything is closed, because closing a VM can remove nodes from
    // the tree being walked.
    std::vector<std::string> vms;
    for (OffRBTreeNode *node = OffRBTree_First(client->vms); node != NULL;
         node = OffRBTree_Next(client->vms, node)) {
        vms.push_back(OffRBTree_Key(client->vms, node));
    }
    for (const std::string &vm : vms) {
        VMClient_CloseVM(client, vm.c_str(), TRUE);
    }
    std::vector<std::string> hostPaths;
    for (const VMClientHostEntry *e = host->hostEntries; e != NULL; e = e->next) {
        hostPaths.push_back(e->path);
    }
    // A VM's host tree can lie outside the server's host list: its mount goes too, or its
    // record would answer "open" to the next connection without mounting anything.
    for (OffRBTreeNode *node = OffRBTree_First(client->mounts); node != NULL;
         node = OffRBTree_Next(client->mounts, node)) {
        const VMClientMount *mount = (const VMClientMount *)node->value;
        const char *path = OffRBTree_Key(client->mounts, node);
        // A path that is already in the host list is not added twice. Both sources are gathered
        // before the first unmount, which changes client->mounts and the host's entries.
        if (mount->cnxPath != NULL && strcmp(mount->cnxPath, cnxPath) == 0 &&
            std::find(hostPaths.begin(), hostPaths.end(), path) == hostPaths.end()) {
            hostPaths.push_back(path);
        }
    }
    for (const std::string &hostPath : hostPaths) {
        VMClientUnmountHost(client, hostPath.c_str());
    }
    char link[DUDO_PATH_BUF_SIZE];
    char rmtDb[DUDO_PATH_BUF_SIZE] = "";
    // The reference lies below the connection, so it has to be read before the connection is
    // removed. A failed read leaves rmtDb empty and the last step is skipped.
    if (Dudo_JoinPath(cnxPath, "rmtDb", link) == DUDO_S_OK &&
        Dudo_Get(client->ctx, link, rmtDb, sizeof rmtDb) < 0) {
        rmtDb[0] = '\0';
    }
    // host is invalid from here on.
    OffRBTree_Remove(client->hosts, OffRBTree_Find(client->hosts, cnxPath));
    DudoRet ret = DudoCnx_RemoveConnection(Dudo_GetDb(client->ctx), cnxPath);
    if (rmtDb[0] == '/') {
        Dudo_Unset(client->ctx, rmtDb);  // the element that held the server's information
    }
    return ret;
}

DudoRet VMClient_Disconnect(VMClient *client, const char *cnxPath)
{
    // The last error is cleared only in this outer function. VMClient_Connect calls the inner one
    // to undo a failed set-up, whose message must still reach the caller.
    VMClientClearLastError(client);
    return VMClientDisconnect(client, cnxPath);
}

/*
 * Look-ups.
 */

DudoRet VMClient_IsHostUnencrypted(VMClient *client, const char *cnxPath)
{
    VMClientClearLastError(client);
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    if (host == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // The answer is 1 without SSL and 0 with it, while an unknown connection gives a negative
    // code, so the result must not be tested as a plain Boolean.
    return host->usesSSL ? 0 : 1;
}

DudoRet VMClient_GetHostURL(VMClient *client, const char *cnxPath, Bool which, char *buf,
                            size_t size)
{
    VMClientClearLastError(client);
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    if (host == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (size == 0) {
        return DUDO_S_OK;
    }
    // which selects the normalized URL when TRUE and the address as the caller gave it when FALSE.
    // Either may be NULL, which is returned as "".
    const char *url = which ? host->url : host->hostArg;
    strncpy(buf, url != NULL ? url : "", size);
    // strncpy writes no terminator when the text fills the buffer. With size 4 "abcdef" is copied
    // as "abcd" and this line makes it "abc"; the shortening is not reported.
    buf[size - 1] = '\0';
    return DUDO_S_OK;
}

// Gives copies of the entries read when the connection was made, without asking the server again.
// The caller frees them with VMClient_FreeHostEntries. An unknown connection gives DUDO_S_FALSE
// and a NULL list.
DudoRet VMClient_GetHosts(VMClient *client, const char *cnxPath, VMClientHostEntry **list)
{
    VMClientClearLastError(client);
    *list = NULL;
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    if (host == NULL) {
        return DUDO_S_FALSE;
    }
    VMClientHostEntry **tail = list;
    for (const VMClientHostEntry *e = host->hostEntries; e != NULL; e = e->next) {
        VMClientHostEntry *copy = (VMClientHostEntry *)calloc(1, sizeof *copy);
        if (copy == NULL || (copy->path = strdup(e->path)) == NULL ||
            (copy->hostname = strdup(e->hostname)) == NULL) {
            // The failed copy is not linked yet, so it and the list built so far are freed
            // separately.
            VMClient_FreeHostEntries(copy);
            VMClient_FreeHostEntries(*list);
            *list = NULL;
            return DUDO_E_NO_MEMORY;
        }
        *tail = copy;
        // Appending through the tail link keeps the order of the original list.
        tail = &copy->next;
    }
    return DUDO_S_OK;
}

DudoRet VMClient_GetVMs(VMClient *client, const char *cnxPath, VMClientVMEntry **list)
{
    VMClientClearLastError(client);
    *list = NULL;
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    if (host == NULL) {
        return DUDO_S_FALSE;
    }
    // The registered VMs of each listed host are read again first, so the copies reflect the
    // current host trees. A host whose tree cannot be read keeps its earlier entries.
    for (const VMClientHostEntry *e = host->hostEntries; e != NULL; e = e->next) {
        VMClientLoadRegisteredVMs(client, host, e->path);
    }
    VMClientVMEntry **tail = list;
    for (const VMClientVMEntry *e = host->vmEntries; e != NULL; e = e->next) {
        // Copies are handed out because the host's own entries are freed at the next reload. The
        // caller releases them with VMClient_FreeVMEntries.
        VMClientVMEntry *copy =
            NewVMEntry(e->hostPath, e->hostName, e->vmPath, e->name, e->cfgPath, e->execState);
        if (copy == NULL) {
            VMClient_FreeVMEntries(*list);
            *list = NULL;
            return DUDO_E_NO_MEMORY;
        }
        *tail = copy;
        tail = &copy->next;
    }
    return DUDO_S_OK;
}

DudoRet VMCCbIsVMCOnnected(VMClient *client, const char *cnxPath, const char *vmPath)
{
    VMClientVMEntry *list = NULL;
    DudoRet ret = VMClient_GetVMs(client, cnxPath, &list);
    if (ret < 0) {
        Warning("VMCCbIsVMCOnnected failed: ret = %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    const VMClientVMEntry *e = list;
    while (e != NULL && strcmp(e->vmPath, vmPath) != 0) {
        e = e->next;
    }
    // 0 means that the VM is listed and 1 that it is not, the reverse of a Boolean. An unknown
    // connection gives an empty list and so also 1.
    ret = e != NULL ? 0 : 1;
    VMClient_FreeVMEntries(list);
    return ret;
}

// The entry of the fresh VM list that pick chooses; 0 with a copy of what field gives,
// DUDO_S_FALSE when none matches, or a failure.
static DudoRet FindVMEntry(VMClient *client, const char *cnxPath,
                           const std::function<const char *(const VMClientVMEntry *)> &pick,
                           char **found)
{
    VMClientVMEntry *list = NULL;
    DudoRet ret = VMClient_GetVMs(client, cnxPath, &list);
    *found = NULL;
    if (ret < 0) {
        return ret;
    }
    // An unknown connection passes the check above with an empty list, so it ends here like a VM
    // that is not found.
    ret = DUDO_S_FALSE;
    for (const VMClientVMEntry *e = list; e != NULL; e = e->next) {
        // pick returns a pointer into the list, or NULL to pass on to the next entry. The value
        // has to be copied before the list is freed, and the caller owns that copy.
        const char *value = pick(e);
        if (value != NULL) {
            *found = strdup(value);
            ret = *found == NULL ? DUDO_E_NO_MEMORY : DUDO_S_OK;
            break;
        }
    }
    VMClient_FreeVMEntries(list);
    return ret;
}

// Both paths must be equal, since one connection can list VMs of several hosts.
static Bool SameVM(const VMClientVMEntry *e, const char *hostPath, const char *vmPath)
{
    return strcmp(e->hostPath, hostPath) == 0 && strcmp(e->vmPath, vmPath) == 0;
}

DudoRet VMClient_GetVMName(VMClient *client, const char *cnxPath, const char *hostPath,
                           const char *vmPath, char **name)
{
    DudoRet ret = FindVMEntry(
        client, cnxPath,
        [&](const VMClientVMEntry *e) { return SameVM(e, hostPath, vmPath) ? e->name : NULL; },
        name);
    // "Not found" becomes a message for the user, while other failures keep their own code. *name
    // is NULL in both cases.
    if (ret == DUDO_S_FALSE) {
        VMClientSetLastError(client, "unable to find name for %s on host %s", vmPath, hostPath);
        return DUDO_E_MESSAGE;
    }
    return ret;
}

DudoRet VMClient_GetVMConfigPath(VMClient *client, const char *cnxPath, const char *hostPath,
                                 const char *vmPath, char **cfgPath)
{
    DudoRet ret = FindVMEntry(
        client, cnxPath,
        [&](const VMClientVMEntry *e) { return SameVM(e, hostPath, vmPath) ? e->cfgPath : NULL; },
        cfgPath);
    if (ret == DUDO_S_FALSE) {
        VMClientSetLastError(client, "unable to find config file for %s on host %s", vmPath,
                             hostPath);
        return DUDO_E_MESSAGE;
    }
    return ret;
}

DudoRet VMClient_FindVMByConfigPath(VMClient *client, const char *cnxPath, const char *hostPath,
                                    const char *cfgPath, char *vmPath)
{
    char *found = NULL;
    DudoRet ret = FindVMEntry(
        client, cnxPath,
        [&](const VMClientVMEntry *e) {
            // The configuration path is compared without regard to case, the host path exactly.
            return strcmp(e->hostPath, hostPath) == 0 && strcasecmp(e->cfgPath, cfgPath) == 0
                       ? e->vmPath
                       : NULL;
        },
        &found);
    if (ret == DUDO_S_FALSE) {
        VMClientSetLastError(client, "unable to find config file %s on host %s", cfgPath, hostPath);
        return DUDO_E_MESSAGE;
    }
    // vmPath is written only on success and must have room for DUDO_PATH_BUF_SIZE characters.
    if (ret == DUDO_S_OK) {
        Str_Strcpy(vmPath, found, DUDO_PATH_BUF_SIZE);
    }
    free(found);
    return ret;
}

// The connection path the record of a map keeps for path into buf; 1 when there is none.
template <typename Record>
static DudoRet CopyConnection(VMClient *client, OffRBTree *map, const char *path,
                              char *Record::*cnxPath, char *buf)
{
    VMClientClearLastError(client);
    buf[0] = '\0';
    char key[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(path, key);
    if (ret < 0) {
        return ret;
    }
    OffRBTreeNode *node = OffRBTree_Find(map, key);
    // The state of the record is not looked at, so a host or VM that is still opening or closing
    // also yields its connection. buf stays "" when nothing is found or the path cannot be
    // normalized.
    const char *found = node == NULL ? NULL : ((Record *)node->value)->*cnxPath;
    if (found == NULL) {
        return DUDO_S_FALSE;
    }
    Str_Strcpy(buf, found, DUDO_PATH_BUF_SIZE);
    return DUDO_S_OK;
}

DudoRet VMClient_GetHostConnection(VMClient *client, const char *hostPath, char *buf)
{
    return CopyConnection(client, client->mounts, hostPath, &VMClientMount::cnxPath, buf);
}

DudoRet VMClient_GetVMConnection(VMClient *client, const char *vmPath, char *buf)
{
    return CopyConnection(client, client->vms, vmPath, &VMClientVM::hostCnxPath, buf);
}
