// Snapshot queries for callers outside the library, and the settings they may change.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "log.h"
#include "snapshotQuery.h"
#include "str.h"
#include "utilMem.h"

namespace {

// Success value for the wrappers below. The structs nested inside functions call SnapshotMakeError
// directly instead.
SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

// Builds an error of the given type; the second argument stays 0 when the type alone tells the
// caller enough.
SnapshotError Err(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

// Copies a string so that NULL stays NULL. Callers can thus tell an absent name from an empty one,
// and the copy must be freed separately from its source.
char *Dup(const char *s)
{
    return s != NULL ? Util_SafeStrdup(s) : NULL;
}

// Pushes at the head, so that the list ends in reverse order; NULL strings are kept.
void Push(SnapshotStringList **list, const char *str)
{
    SnapshotStringList *n = (SnapshotStringList *)Util_SafeCalloc(1, sizeof *n);
    n->str = Dup(str);
    // The new node points at the old head, so *list must hold a valid list or NULL before the
    // first push. An uninitialised head would become the tail of the list.
    n->next = *list;
    *list = n;
}

// Deep copy that keeps the order of the source, unlike Push. This matters for lists that Push has
// already reversed: copying must not turn them round again.
SnapshotStringList *CopyList(const SnapshotStringList *list)
{
    SnapshotStringList *head = NULL;
    // tail is the address of the link to fill next: first head itself, then the next field of the
    // newest node. An empty source therefore needs no special case and yields NULL.
    SnapshotStringList **tail = &head;
    for (; list != NULL; list = list->next) {
        *tail = (SnapshotStringList *)Util_SafeCalloc(1, sizeof **tail);
        (*tail)->str = Dup(list->str);
        tail = &(*tail)->next;
    }
    return head;
}

// Copies a tier list that ends at the first 0. For {1, 3, 0} the scan stops with n = 2, three ints
// are allocated and two are copied. NULL means no list and stays distinct from an empty list,
// which becomes a single 0.
int *CopyTiers(const int *tiers)
{
    if (tiers == NULL) {
        return NULL;
    }
    int n = 0;
    while (tiers[n] != 0) {
        n++;
    }
    // The extra element stays zero from the calloc and is the terminator, which the memcpy
    // deliberately leaves alone.
    int *out = (int *)Util_SafeCalloc(n + 1, sizeof *out);
    memcpy(out, tiers, n * sizeof *out);
    return out;
}

// Reports whether some disk has a nonzero mode. Snapshot_PrintInfo labels mode 0 persistent and
// modes 1 and 2 as the two independent kinds.
bool HasIndependentDisk(const SnapshotTreeInt *node)
{
    for (int i = 0; i < node->numDisks; i++) {
        if (node->disks[i].mode != 0) {
            return true;
        }
    }
    return false;
}

// Turns the node's array into the linked list that callers receive. The strings are duplicated, so
// the result does not depend on the config after the call.
SnapshotInfoVPlay *CopyVPlays(const SnapshotVPlayInfo *v, int count)
{
    SnapshotInfoVPlay *head = NULL;
    // Walking backwards while inserting at the head leaves the list in array order: with three
    // elements, 2 goes in first, then 1, then 0, and 0 ends up in front.
    for (int i = count - 1; i >= 0; i--) {
        SnapshotInfoVPlay *n = (SnapshotInfoVPlay *)Util_SafeCalloc(1, sizeof *n);
        n->sessionName = Dup(v[i].sessionName);
        n->fileName = Dup(v[i].fileName);
        n->elapsedTime = v[i].elapsedTime;
        n->brCnt = v[i].brCnt;
        n->eip = v[i].eip;
        n->ecx = v[i].ecx;
        n->next = head;
        head = n;
    }
    return head;
}

// Same job as CopyVPlays, but from a list that is already in the public form; used when a whole
// SnapshotInfo is copied. The struct assignment carries over the plain values, after which the two
// strings and the link must be replaced, or both lists would share them.
SnapshotInfoVPlay *CopyVPlayList(const SnapshotInfoVPlay *v)
{
    SnapshotInfoVPlay *head = NULL;
    SnapshotInfoVPlay **tail = &head;
    for (; v != NULL; v = v->next) {
        *tail = (SnapshotInfoVPlay *)Util_SafeMalloc(sizeof **tail);
        **tail = *v;
        (*tail)->sessionName = Dup(v->sessionName);
        (*tail)->fileName = Dup(v->fileName);
        (*tail)->next = NULL;
        tail = &(*tail)->next;
    }
    return head;
}

// Turns the linked snapshot tree into the flat entries array, where parent, firstChild and
// nextSibling are indexes and -1 means none. Numbering is depth first, parent before children. If
// the root has children A and C, and A has child B, then A is 0, B is 1 and C is 2; A gets
// firstChild 1 and nextSibling 2, B gets parent 0, and A and C have parent -1.
struct Flattener {
    // Both pointers are borrowed. The config is modified on the way, because add takes the clone
    // lists out of its nodes.
    SnapshotConfigInfo *config;
    SnapshotInfo *out;
    // Next free index in out->entries. It runs across the whole recursion, so it must not be reset
    // between subtrees.
    int next = 0;

    // Numbers the named descendants of node; node itself gets no entry from this call. The parent
    // argument is the index of the nearest named ancestor, or -1 at the top.
    void fill(SnapshotTreeInt *node, int parent)
    {
        // Index of the last named child seen in this call, so that the next one can be linked
        // behind it.
        int previous = -1;
        for (SnapshotTreeInt *c = node->firstChild; c != NULL; c = c->nextSibling) {
            // A child without a filename gets no entry and passes its parent's index down, so its
            // own named children are recorded under the nearest named ancestor.
            int index = parent;
            if (c->filename != NULL) {
                index = next++;
                add(c, index, parent, previous);
                previous = index;
            }
            // Recursing only after add has run matters: add resets the entry's links to -1, and
            // the children then write firstChild into it.
            fill(c, index);
        }
    }

    // Fills one entry and links it to its neighbours. The entry must still be zeroed from the
    // allocation, since Push builds on the list heads found there.
    void add(SnapshotTreeInt *n, int index, int parent, int previous)
    {
        SnapshotInfoEntry *e = &out->entries[index];
        e->uid = n->uid;
        e->filename = Dup(n->filename);
        e->displayName = Dup(n->displayName);
        e->description = Dup(n->description);
        // The clone list is moved, not copied. Clearing the node's pointer leaves the entry as
        // sole owner; without that, the same list could be freed through both structures.
        e->clones = n->clones;
        n->clones = NULL;
        e->type = n->type;
        e->clientFlags = n->clientFlags;
        e->tiers = CopyTiers(n->tiers);
        e->createTimeLow = n->createTimeLow;
        e->createTimeHigh = n->createTimeHigh;
        e->hasIndependentDisk = HasIndependentDisk(n);
        e->vplays = CopyVPlays(n->vplays, n->numVPlays);
        // Both lists get one element per disk, with a NULL string where a name is absent, so they
        // stay parallel. Push reverses them: disks 0, 1, 2 appear as 2, 1, 0 in both.
        for (int i = 0; i < n->numDisks; i++) {
            Push(&e->diskFiles, n->disks[i].fileName);
            Push(&e->auxDiskFiles, n->disks[i].auxDeltaFileName);
        }
        e->parent = parent;
        // Zero is a valid index, so the zeroed memory from calloc cannot stand for "none" and the
        // links need an explicit -1.
        e->nextSibling = -1;
        e->firstChild = -1;
        // A later sibling is linked from the one before it. A first child is linked from its
        // parent instead, and at the top level, where parent is -1, there is no entry to write to.
        if (previous >= 0) {
            out->entries[previous].nextSibling = index;
        } else if (parent >= 0 && out->entries[parent].firstChild < 0) {
            out->entries[parent].firstChild = index;
        }
        // Compared by pointer, not by uid. If the current snapshot has no entry in the array,
        // currentIndex keeps the -1 set in DoGetTree.
        if (n == config->current) {
            out->currentIndex = index;
        }
    }
};

// Tree callback that counts the nodes with a filename. The test must match the one in
// Flattener::fill, because the count sizes the array that fill writes without a bounds check.
SnapshotError CountNamed(SnapshotTreeInt *node, void *data)
{
    if (node->filename != NULL) {
        (*(int *)data)++;
    }
    return Ok();
}

// Builds the public info from a config whose VM part has been expanded. The config is partly
// emptied in the process: its clone lists move to the result and its MRU list is filtered in
// place, so it must not be written back or flattened a second time.
SnapshotInfo *DoGetTree(SnapshotConfigInfo *config)
{
    int count = 0;
    SnapshotTreeIntIterate(config->root, CountNamed, &count);
    SnapshotInfo *out = (SnapshotInfo *)Util_SafeCalloc(1, sizeof *out);
    // At least one element is allocated even when there are no snapshots, so entries does not
    // depend on what a zero-sized calloc returns. numSnapshots still says 0.
    out->entries =
        (SnapshotInfoEntry *)Util_SafeCalloc(count > 0 ? count : 1, sizeof *out->entries);
    out->numSnapshots = count;
    out->cloneOf = config->cloneOf;
    // Ownership of the list passes to the result, as with the clone lists in Flattener::add.
    config->cloneOf = NULL;
    out->hasSuspendState = config->vmState != NULL;
    out->currentHasIndependentDisk = HasIndependentDisk(config->currentState);
    out->needConsolidate = config->needConsolidate;
    out->vmsdFilename = Dup(config->vmsdFilename);
    out->currentIndex = -1;
    // Uids that no longer exist are removed before copying. mruCount does not shrink, so callers
    // can find zeros at the end of the list and must skip them.
    SnapshotFilterMRU(config, config->mruCount, config->mru);
    out->mruCount = config->mruCount;
    out->mru = (int *)Util_SafeCalloc(out->mruCount > 0 ? out->mruCount : 1, sizeof(int));
    // With a count but no array, the result keeps its zeroed list of that length rather than
    // copying from NULL.
    if (config->mru != NULL && out->mruCount > 0) {
        memcpy(out->mru, config->mru, out->mruCount * sizeof(int));
    }
    Flattener f = {config, out};
    f.fill(config->root, -1);
    return out;
}

// Shared end of the two info queries, for files and for buffers. The VM part is expanded here
// because both read the config unexpanded. On failure *info is left untouched, so callers must
// test the error before using it.
SnapshotError GetTree(SnapshotConfigInfo *config, SnapshotInfo **info)
{
    SnapshotError err = SnapshotConfigInfoExpandVM(config);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure("SnapshotDoGetTree", err);
    }
    *info = DoGetTree(config);
    return Ok();
}

// Adds a node's disks to the caller's lists; each output may be NULL if it is not wanted. The
// heads must be initialised, since entries are pushed in front of whatever is there. Device and
// file lists come out in the same reversed order, so they can be walked together.
void ListDisks(const SnapshotTreeInt *node, bool aux, SnapshotStringList **devices,
               SnapshotStringList **files, int *count)
{
    int withAux = 0;
    for (int i = 0; i < node->numDisks; i++) {
        const SnapshotDiskInfo *d = &node->disks[i];
        if (devices != NULL) {
            Push(devices, d->node);
        }
        if (files != NULL) {
            // In aux mode a disk without an auxiliary file still adds an element, with a NULL
            // string, which keeps the files aligned with the devices.
            Push(files, aux ? d->auxDeltaFileName : d->fileName);
        }
        withAux += d->auxDeltaFileName != NULL;
    }
    // The aux count is the number of disks that have an auxiliary file, not the length of the
    // lists. Three disks of which one has such a file give a count of 1 and lists of three
    // elements.
    if (count != NULL) {
        *count = aux ? withAux : node->numDisks;
    }
}

// Expanded, with missing disks tolerated.
SnapshotError ReadTolerant(const char *cfgPath, KeyLocatorState *keyLocatorState,
                           KeySafeUserRing *userRing, SnapshotInfoHolder *h)
{
    return SnapshotConfigInfoReadAndExpandEx(cfgPath, keyLocatorState, userRing,
                                             snapshotProcessConfigMode, TRUE,
                                             SNAPSHOT_OPEN_LOCK_READ, &h->info);
}

// Looks up a snapshot by uid and lists its disks. Zero, negative and unknown uids all give
// SNAPSHOTERR_INVAL, whereas Snapshot_GetInfo answers an unknown uid with SNAPSHOTERR_NOTFOUND.
// The outputs are untouched on error.
SnapshotError DisksOf(SnapshotConfigInfo *config, int uid, bool aux, SnapshotStringList **devices,
                      SnapshotStringList **files, int *count)
{
    SnapshotTreeInt *node = uid > 0 ? SnapshotTreeIntFind(config->root, uid) : NULL;
    if (node == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    ListDisks(node, aux, devices, files, count);
    return Ok();
}

}  // namespace

// Compacts the list in place, keeping the order of uids that exist in the tree and zeroing the
// rest. With 9 unknown, {5, 9, 2} becomes {5, 2, 0}. Duplicates stay. The length is not reported
// back, so a 0 marks an unused slot.
void SnapshotFilterMRU(SnapshotConfigInfo *info, int count, int *uids)
{
    if (uids == NULL) {
        return;
    }
    int kept = 0;
    for (int i = 0; i < count; i++) {
        if (uids[i] > 0 && SnapshotTreeIntFind(info->root, uids[i]) != NULL) {
            // kept never runs ahead of i, so no element is overwritten before it has been read.
            uids[kept++] = uids[i];
        }
    }
    for (int i = kept; i < count; i++) {
        uids[i] = 0;
    }
}

// Returns the whole snapshot tree in flat form. On success the caller owns *info and releases it
// with Snapshot_FreeSnapshotInfo.
SnapshotError Snapshot_GetSnapshotInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, SnapshotInfo **info)
{
    if (cfgPath == NULL || info == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_READ, &h.info);
    return SNAPSHOT_IS_SUCCESS(err) ? GetTree(h.info, info) : err;
}

// Same result as Snapshot_GetSnapshotInfo, from texts already in memory. Only vmText is required
// here; vmsdText is handed on as it is, NULL included.
SnapshotError Snapshot_GetSnapshotInfoFromBuffers(const char *vmText, const char *vmsdText,
                                                  SnapshotInfo **info)
{
    if (vmText == NULL || info == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadFromBuffers(vmText, vmsdText, &h.info);
    return SNAPSHOT_IS_SUCCESS(err) ? GetTree(h.info, info) : err;
}

// Releases a result of the info queries or of Snapshot_CopySnapshotInfo. It has to match what
// DoGetTree, Flattener::add and the copy function allocate: an owned field added there must be
// freed here as well.
void Snapshot_FreeSnapshotInfo(SnapshotInfo *info)
{
    if (info == NULL) {
        return;
    }
    for (int i = 0; i < info->numSnapshots; i++) {
        SnapshotInfoEntry *e = &info->entries[i];
        free(e->filename);
        free(e->displayName);
        free(e->description);
        SnapshotStringListFree(e->clones);
        free(e->tiers);
        while (e->vplays != NULL) {
            SnapshotInfoVPlay *v = e->vplays;
            // The link is saved before the node is freed, because v->next may not be read
            // afterwards.
            e->vplays = v->next;
            free(v->sessionName);
            free(v->fileName);
            free(v);
        }
        SnapshotStringListFree(e->diskFiles);
        SnapshotStringListFree(e->auxDiskFiles);
    }
    free(info->entries);
    SnapshotStringListFree(info->cloneOf);
    free(info->vmsdFilename);
    free(info->mru);
    free(info);
}

// Deep copy whose lifetime is independent of the source. Each struct is first assigned whole, then
// its owned pointers are replaced by copies. A new pointer field is shared by the assignment until
// it gets its own line here, and would then be freed twice.
SnapshotInfo *Snapshot_CopySnapshotInfo(const SnapshotInfo *info)
{
    if (info == NULL) {
        return NULL;
    }
    SnapshotInfo *out = (SnapshotInfo *)Util_SafeMalloc(sizeof *out);
    *out = *info;
    out->cloneOf = CopyList(info->cloneOf);
    out->vmsdFilename = Dup(info->vmsdFilename);
    out->mru = (int *)Util_SafeCalloc(info->mruCount > 0 ? info->mruCount : 1, sizeof(int));
    if (info->mruCount > 0) {
        memcpy(out->mru, info->mru, info->mruCount * sizeof(int));
    }
    out->entries = (SnapshotInfoEntry *)Util_SafeCalloc(
        info->numSnapshots > 0 ? info->numSnapshots : 1, sizeof *out->entries);
    for (int i = 0; i < info->numSnapshots; i++) {
        const SnapshotInfoEntry *s = &info->entries[i];
        // Entries keep their positions, so the parent, firstChild, nextSibling and currentIndex
        // values taken over by assignment remain right in the copy.
        SnapshotInfoEntry *e = &out->entries[i];
        *e = *s;
        e->filename = Dup(s->filename);
        e->displayName = Dup(s->displayName);
        e->description = Dup(s->description);
        e->clones = CopyList(s->clones);
        e->tiers = CopyTiers(s->tiers);
        e->vplays = CopyVPlayList(s->vplays);
        e->diskFiles = CopyList(s->diskFiles);
        e->auxDiskFiles = CopyList(s->auxDiskFiles);
    }
    return out;
}

// Lists the disks of the running state rather than of a snapshot, hence no uid. See ListDisks for
// what the output heads must hold and for the order of the results.
SnapshotError Snapshot_GetCurrentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, SnapshotStringList **devices,
                                       SnapshotStringList **files, int *count)
{
    if (cfgPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = ReadTolerant(cfgPath, keyLocatorState, userRing, &h);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        ListDisks(h.info->currentState, false, devices, files, count);
    }
    return err;
}

SnapshotError Snapshot_GetDisksOfSnapshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing, int uid,
                                          SnapshotStringList **devices, SnapshotStringList **files,
                                          int *count)
{
    if (cfgPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = ReadTolerant(cfgPath, keyLocatorState, userRing, &h);
    return SNAPSHOT_IS_SUCCESS(err) ? DisksOf(h.info, uid, false, devices, files, count) : err;
}

SnapshotError Snapshot_GetDisksOfSnapshotFromBuffers(const char *vmText, const char *vmsdText,
                                                     int uid, SnapshotStringList **devices,
                                                     SnapshotStringList **files, int *count)
{
    if (vmText == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadFromBuffers(vmText, vmsdText, &h.info);
    return SNAPSHOT_IS_SUCCESS(err) ? DisksOf(h.info, uid, false, devices, files, count) : err;
}

// Here auxCount counts the disks with an auxiliary file and may be smaller than the length of the
// returned lists.
SnapshotError Snapshot_GetAuxDisksOfSnapshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                             KeySafeUserRing *userRing, int uid,
                                             SnapshotStringList **devices,
                                             SnapshotStringList **auxFiles, int *auxCount)
{
    if (cfgPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = ReadTolerant(cfgPath, keyLocatorState, userRing, &h);
    return SNAPSHOT_IS_SUCCESS(err) ? DisksOf(h.info, uid, true, devices, auxFiles, auxCount) : err;
}

// Fetches the texts and flags of one snapshot. Each output may be NULL; strings are fresh copies
// that the caller frees, and come back NULL where the snapshot has none. Nothing is written if the
// uid is not found.
SnapshotError Snapshot_GetInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, char **displayName,
                               char **description, int *clientFlags)
{
    static const char name[] = "Snapshot_GetInfo";
    if (cfgPath == NULL || uid == 0) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_WRITE, &h.info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotTreeInt *node = SnapshotTreeIntFind(h.info->root, uid);
        if (node == NULL) {
            err = Err(SNAPSHOTERR_NOTFOUND);
        } else {
            if (displayName != NULL) {
                *displayName = Dup(node->displayName);
            }
            if (description != NULL) {
                *description = Dup(node->description);
            }
            if (clientFlags != NULL) {
                *clientFlags = node->clientFlags;
            }
        }
    }
    // Success passes through this call too, so the function has one exit for both outcomes.
    return SnapshotLogFailure(name, err);
}

// Asks the file system for the modification time of the vmsd file, without reading the config or
// needing keys. The file is found by convention, in the same directory and with the same base name
// as the config, and not through the config's vmsdFilename. Returns -1 if the path cannot be made
// absolute.
int64 Snapshot_GetModifiedTime(const char *cfgPath)
{
    char *full = cfgPath != NULL ? File_FullPath(cfgPath) : NULL;
    if (full == NULL) {
        Log("SNAPSHOT: %s: Unable to get full path name for '%s'.\n", "Snapshot_GetModifiedTime",
            cfgPath != NULL ? cfgPath : "");
        return -1;
    }
    char *dir = NULL;
    char *base = NULL;
    File_GetPathName(full, &dir, &base);
    // The name is edited in place, and the result is the stem to which "vmsd" is appended.
    SnapshotStripConfigExt(base);
    char *vmsd = Str_SafeAsprintf(NULL, "%s/%s.%s", dir, base, "vmsd");
    int64 time = File_GetModTime(vmsd);
    free(vmsd);
    free(dir);
    free(base);
    free(full);
    return time;
}

// Tells which state uses a disk file, comparing with File_IsSameFile rather than by name, so
// different spellings of one path can match. The config is expanded first. Any of the three
// results may be NULL.
SnapshotError Snapshot_LookupDisk(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, const char *diskFile, Bool *inSnapshot,
                                  Bool *isCurrent, int *stateCount)
{
    if (cfgPath == NULL || diskFile == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    // The tree iterator takes a plain function and a void pointer, so the search state travels in
    // this struct and the callback is a static member.
    struct Visit {
        const char *disk;
        int visits;
        SnapshotTreeInt *found;
        static SnapshotError Fn(SnapshotTreeInt *node, void *data)
        {
            Visit *v = (Visit *)data;
            v->visits++;
            for (int i = 0; i < node->numDisks; i++) {
                if (node->disks[i].fileName != NULL &&
                    File_IsSameFile(node->disks[i].fileName, v->disk)) {
                    // The search goes on after a match, so a later match replaces an earlier one.
                    // The order of the two visits below relies on this.
                    v->found = node;
                }
            }
            return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
        }
    } visit = {diskFile, 0, NULL};
    SnapshotTreeIntIterate(h.info->root, Visit::Fn, &visit);
    // The current state is visited last so that it wins when a snapshot uses the same disk;
    // isCurrent is then true. A match in the current state alone also sets inSnapshot.
    Visit::Fn(h.info->currentState, &visit);
    if (inSnapshot != NULL) {
        *inSnapshot = visit.found != NULL;
    }
    if (isCurrent != NULL) {
        *isCurrent = visit.found != NULL && visit.found == h.info->currentState;
    }
    if (stateCount != NULL) {
        *stateCount = visit.visits - 1;
    }
    return Ok();
}

// Returns the config as two texts, the form that the FromBuffers queries accept. All four outputs
// are required.
SnapshotError Snapshot_GetConfigBuffers(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, char **vmText, size_t *vmLength,
                                        char **vmsdText, size_t *vmsdLength)
{
    if (cfgPath == NULL || vmText == NULL || vmLength == NULL || vmsdText == NULL ||
        vmsdLength == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_READ, &h.info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoWriteToBuffers(h.info, vmText, vmLength, vmsdText, vmsdLength);
    }
    return err;
}

// Changes a snapshot in memory; the caller is responsible for writing the config. Name and
// description are replaced even when NULL, which clears them. A negative numTiers keeps the
// present tiers, while 0 installs an empty list.
SnapshotError SnapshotSetInfo(SnapshotConfigInfo *info, int uid, const char *displayName,
                              const char *description, int clientFlags, int numTiers,
                              const int *tiers)
{
    SnapshotTreeInt *node = SnapshotTreeIntFind(info->root, uid);
    if (node == NULL || uid <= 0) {
        return Err(SNAPSHOTERR_NOTFOUND);
    }
    // Both copies are made before the old strings are freed, so a caller may pass the node's own
    // strings back in.
    char *newName = Dup(displayName);
    char *newText = Dup(description);
    free(node->displayName);
    free(node->description);
    node->displayName = newName;
    node->description = newText;
    node->clientFlags = clientFlags;
    if (numTiers >= 0) {
        // One extra zeroed element ends the list, as CopyTiers expects. A 0 among the given tiers
        // would therefore cut the list short for readers.
        int *list = (int *)Util_SafeCalloc(numTiers + 1, sizeof *list);
        for (int i = 0; i < numTiers; i++) {
            list[i] = tiers[i];
        }
        free(node->tiers);
        node->tiers = list;
    }
    return Ok();
}

SnapshotError Snapshot_SetInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, const char *displayName,
                               const char *description, int clientFlags, int numTiers,
                               const int *tiers)
{
    // Arguments are checked before the config is touched. A negative uid passes this test and is
    // turned down by SnapshotSetInfo with SNAPSHOTERR_NOTFOUND.
    if (uid == 0 || (numTiers > 0 && tiers == NULL) || numTiers > SNAPSHOT_MAX_TIERS) {
        return SnapshotLogFailure("Snapshot_SetInfo", Err(SNAPSHOTERR_INVAL));
    }
    return SnapshotUpdateConfig("Snapshot_SetInfo", cfgPath, keyLocatorState, userRing,
                                [&](SnapshotConfigInfo *info) {
                                    return SnapshotSetInfo(info, uid, displayName, description,
                                                           clientFlags, numTiers, tiers);
                                });
}

// Replaces the whole MRU list; a count of 0 clears it and allows uids to be NULL. The caller's
// array is modified: unknown uids are dropped and the tail is zeroed, as SnapshotFilterMRU
// describes.
SnapshotError Snapshot_SetMRU(const char *cfgPath, KeyLocatorState *keyLocatorState,
                              KeySafeUserRing *userRing, int count, int *uids)
{
    if (count < 0 || count > SNAPSHOT_MAX_MRU || (count > 0 && uids == NULL)) {
        return SnapshotLogFailure("Snapshot_SetMRU", Err(SNAPSHOTERR_INVAL));
    }
    return SnapshotUpdateConfig("Snapshot_SetMRU", cfgPath, keyLocatorState, userRing,
                                [&](SnapshotConfigInfo *info) {
                                    free(info->mru);
                                    info->mru = NULL;
                                    info->mruCount = count;
                                    if (count > 0) {
                                        SnapshotFilterMRU(info, count, uids);
                                        // The config gets its own copy, since uids remains the
                                        // caller's memory.
                                        info->mru = (int *)Util_SafeCalloc(count, sizeof(int));
                                        memcpy(info->mru, uids, count * sizeof(int));
                                    }
                                    return Ok();
                                });
}

// Puts one uid at the front of the MRU list and sets its length to maxCount. With {4, 7, 2}, uid 7
// and maxCount 3, the result is {7, 4, 2}; with {4, 2, 9} it is also {7, 4, 2}, and 9 drops out.
SnapshotError Snapshot_PushMRU(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, int maxCount)
{
    static const char name[] = "Snapshot_PushMRU";
    if (cfgPath == NULL || uid <= 0 || maxCount <= 0 || maxCount > SNAPSHOT_MAX_MRU) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_WRITE, &h.info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotConfigInfo *info = h.info;
        int *list = (int *)Util_SafeCalloc(maxCount, sizeof(int));
        int n = 0;
        list[n++] = uid;
        for (int i = 0; i < info->mruCount && n < maxCount; i++) {
            // Skipping the uid itself avoids a duplicate when it was already in the list, and
            // skipping zeros closes the gaps of unused slots.
            if (info->mru[i] != uid && info->mru[i] != 0) {
                list[n++] = info->mru[i];
            }
        }
        // The old list may go only now, after the loop has read it.
        free(info->mru);
        info->mru = list;
        info->mruCount = maxCount;
        // An unknown uid is no error: it is filtered out again here and the list is still written.
        // It did take a slot during the merge, though, so {4, 2, 9} with an unknown uid and
        // maxCount 3 ends as {4, 2, 0}.
        SnapshotFilterMRU(info, maxCount, list);
        err = SnapshotConfigInfoWrite(info);
    }
    return SnapshotLogFailure(name, err);
}

// Sets the suspend state file of the VM and its read-only flag. NULL removes the state, after
// which the info queries report hasSuspendState as false.
SnapshotError Snapshot_SetVMState(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, const char *vmState, Bool readOnly)
{
    if (cfgPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_WRITE, &h.info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoExpandVM(h.info);
    }
    // err carries over from step to step, so nothing is changed or written unless both the read
    // and the expansion succeeded.
    if (SNAPSHOT_IS_SUCCESS(err)) {
        free(h.info->vmState);
        h.info->vmState = Dup(vmState);
        h.info->vmStateReadOnly = readOnly;
        err = SnapshotConfigInfoWrite(h.info);
    }
    return err;
}

namespace {

// Context for CheckNodeFile; both pointers are borrowed from FindMissing.
struct MissingCheckpoint {
    SnapshotConfigInfo *info;
    SnapshotMissingFile *report;
};

// Tree callback that reports a snapshot file which cannot be found. Nodes without a filename pass,
// and so do missing screenshots, which are merely logged. The error it returns carries no name;
// that goes into the report.
SnapshotError CheckNodeFile(SnapshotTreeInt *node, void *data)
{
    MissingCheckpoint *m = (MissingCheckpoint *)data;
    char *found = NULL;
    if (node->filename == NULL || SnapshotFindFile(m->info, node->filename, &found)) {
        free(found);
        return Ok();
    }
    if (node->type >= SNAPSHOT_TYPE_SCREENSHOT) {
        Log("SNAPSHOT: %s Cannot find screenshot image '%s'.\n", "SnapshotTreeIntCheckMissing",
            node->filename);
        return Ok();
    }
    // Kind 1 marks a snapshot's own file and kind 2, set in FindMissing, a clone.
    // Snapshot_SupplyMissingFile picks what to replace by this value.
    m->report->kind = 1;
    free(m->report->fileName);
    m->report->fileName = Dup(node->filename);
    return Err(SNAPSHOTERR_NOTFOUND);
}

// Decides whether the caller gets the report. Other errors, and success, mean that the report is
// discarded even if a name was filled in.
bool KeepsReport(SnapshotError err)
{
    uint32 type = SNAPSHOT_ERROR_TYPE(err);
    if (type == SNAPSHOTERR_NOTFOUND || type == SNAPSHOTERR_NOPERM ||
        type == SNAPSHOTERR_DUPLICATEDISK) {
        return true;
    }
    // Any disk that does not open is named with its cause: not only a missing or forbidden
    // one, but also one that is no virtual disk or lies on a read-only volume.
    return type == SNAPSHOTERR_DISKLIB;
}

// Checks in stages and stops at the first problem: clone files, then disk expansion, then snapshot
// files, then the disk chains themselves. The report thus names one file at a time, and a caller
// that supplies it has to check again for the next.
SnapshotError FindMissing(SnapshotConfigInfo *info, Bool openCurrentWritable,
                          SnapshotMissingFile *report)
{
    for (SnapshotStringList *c = info->cloneOf; c != NULL; c = c->next) {
        if (!File_Exists(c->str)) {
            report->kind = 2;
            report->fileName = Dup(c->str);
            return Err(SNAPSHOTERR_NOTFOUND);
        }
    }
    SnapshotError err = SnapshotConfigInfoExpandDisks(info, FALSE, report);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    MissingCheckpoint m = {info, report};
    err = SnapshotTreeIntIterate(info->root, CheckNodeFile, &m);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    SnapshotDiskTreeOptions options = {};
    options.skipRemoteParents = TRUE;
    options.openCurrentWritable = openCurrentWritable;
    options.report = report;
    SnapshotDiskTree *tree = NULL;
    // Building the disk tree serves only as a test here. The tree is dropped at once and just the
    // error and the report are kept.
    err = SnapshotDiskTreeBuildEx(info, &options, &tree);
    SnapshotDiskTreeFree(tree);
    return err;
}

}  // namespace

// Looks for the first missing file. An error can come with a report in *missing, which the caller
// frees with Snapshot_FreeMissingFile, or without one, when the config could not be read or no
// file could be named. The pointer is cleared early so that it is defined on those paths.
SnapshotError Snapshot_CheckMissingFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, Bool openCurrentWritable,
                                         SnapshotMissingFile **missing)
{
    if (cfgPath == NULL || missing == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    *missing = NULL;
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    SnapshotMissingFile *report = (SnapshotMissingFile *)Util_SafeCalloc(1, sizeof *report);
    err = FindMissing(h.info, openCurrentWritable, report);
    // Exactly one side ends up owning the report: the caller, or this function, which then frees
    // it.
    if (KeepsReport(err) && report->fileName != NULL) {
        *missing = report;
    } else {
        Snapshot_FreeMissingFile(report);
    }
    return err;
}

// Counterpart of Snapshot_CheckMissingFiles: takes its report and a replacement, updates the
// config and writes it. newPath must be a full path to an existing file, because its directory
// also becomes part of the stored search path.
SnapshotError Snapshot_SupplyMissingFile(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, SnapshotMissingFile *missing,
                                         const char *newPath)
{
    if (cfgPath == NULL || missing == NULL || missing->fileName == NULL || newPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    if (!File_IsFullPath(newPath) || !File_Exists(newPath)) {
        return Err(SNAPSHOTERR_NOTPATH);
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_WRITE, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    SnapshotConfigInfo *info = h.info;
    struct Replace {
        const char *from;
        const char *to;
        static void Strings(char **s, const Replace *r)
        {
            // Names are compared exactly, so just the spelling given in the report is replaced,
            // wherever it occurs.
            if (*s != NULL && strcmp(*s, r->from) == 0) {
                free(*s);
                *s = Util_SafeStrdup(r->to);
            }
        }
        static SnapshotError Disks(SnapshotTreeInt *node, void *data)
        {
            for (int i = 0; i < node->numDisks; i++) {
                Strings(&node->disks[i].fileName, (const Replace *)data);
            }
            return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
        }
    } replace = {missing->fileName, newPath};
    // Kind 2 replaces clone names; other kinds replace disk names in the snapshots and in the
    // current state. Snapshot filenames themselves are not rewritten, so for kind 1 the change
    // that counts is the search path below.
    if (missing->kind == 2) {
        for (SnapshotStringList *c = info->cloneOf; c != NULL; c = c->next) {
            Replace::Strings(&c->str, &replace);
        }
    } else {
        SnapshotTreeIntIterate(info->root, Replace::Disks, &replace);
        Replace::Disks(info->currentState, &replace);
    }
    char *dir = NULL;
    File_GetPathName(newPath, &dir, NULL);
    // The new path is built from the old one, so the old string can be freed only afterwards.
    char *path = File_PrependToPath(info->fileSearchPath != NULL ? info->fileSearchPath : "", dir);
    free(info->fileSearchPath);
    info->fileSearchPath = path;
    free(dir);
    return SnapshotConfigInfoWrite(info);
}

void Snapshot_FreeMissingFile(SnapshotMissingFile *missing)
{
    if (missing != NULL) {
        free(missing->fileName);
        free(missing);
    }
}

// Appends an ASCII drawing of the tree to text. Cells are eight characters wide, as are the indent
// and the arrow, so a line at depth 2 starts with 16 characters and its first uid lands in column
// 2. Depths of 0 and below print no arrow.
void SnapshotPrintTree(SnapshotTreeInt *node, std::string *text, int depth)
{
    if (depth > 0) {
        for (int i = 0; i < depth - 1; i++) {
            *text += "        ";
        }
        *text += "+------>";
    }
    // The chain of first children from node, each with its column.
    std::vector<std::pair<SnapshotTreeInt *, int>> chain;
    // Nodes without a filename take no column, so with an unnamed start the first named child
    // stands in column 0.
    int column = depth > 0 ? depth : 0;
    for (SnapshotTreeInt *n = node; n != NULL; n = n->firstChild) {
        if (n->filename != NULL) {
            char cell[16];
            // Pads short uids and cuts long ones to eight characters, which keeps the columns
            // aligned and fits the buffer.
            Str_Sprintf(cell, sizeof cell, "%-8.8s", std::to_string(n->uid).c_str());
            *text += cell;
            chain.push_back({n, column++});
        }
    }
    *text += "\n";
    // The start's own siblings belong to the caller.
    for (size_t k = chain.size(); k-- > 0;) {
        SnapshotTreeInt *n = chain[k].first;
        // Drawing them here as well would print them twice, since the loop below in the calling
        // invocation already walks that sibling list.
        if (n == node) {
            continue;
        }
        for (SnapshotTreeInt *s = n->nextSibling; s != NULL; s = s->nextSibling) {
            SnapshotPrintTree(s, text, chain[k].second);
        }
    }
}

// Dumps the expanded config, the snapshot tree and the disk tree through Warning. A disk tree that
// cannot be built is left out and does not turn the result into an error.
SnapshotError Snapshot_PrintInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                 KeySafeUserRing *userRing)
{
    if (cfgPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s: %s (%d)\n", "Snapshot_PrintInfo", Snapshot_Err2String(err),
            SNAPSHOT_ERROR_TYPE(err));
        return err;
    }
    SnapshotConfigInfo *i = h.info;
    // Passing NULL for %s is undefined in C, so absent strings are replaced before they reach the
    // format.
    auto s = [](const char *v) { return v != NULL ? v : "(null)"; };
    Warning("Info for %s\n", cfgPath);
    Warning("    cfgFilename      = '%s'\n", s(i->cfgFilename));
    Warning("    vmName           = '%s'\n", s(i->vmName));
    Warning("    vmPath           = '%s'\n", s(i->vmPath));
    Warning("    nvramFile        = '%s'\n", s(i->nvram));
    Warning("    currentSnapshot  = '%s'\n", s(i->current != NULL ? i->current->filename : NULL));
    Warning("    fileSearchPath   = '%s'\n", s(i->fileSearchPath));
    Warning("    workingDir       = '%s'\n", s(i->workingDir));
    Warning("    vmState          = %s\n", s(i->vmState));
    Warning("    vmState.readOnly = %d\n", i->vmStateReadOnly);
    Warning("    needConsolidate  = %d\n", i->needConsolidate);
    Warning("    cfgDict          = %p\n", (void *)i->vmDict.dict);
    Warning("    vmsdDict         = %p\n", (void *)i->vmsdDict.dict);
    Warning("    numDisks         = %d\n", i->currentState->numDisks);
    static const char *const modes[] = {"persistent", "ind-persistent", "ind-nonpersistent"};
    for (int d = 0; d < i->currentState->numDisks; d++) {
        const SnapshotDiskInfo *disk = &i->currentState->disks[d];
        Warning(" Disk #%d\n", d);
        Warning("          node     = %s\n", s(disk->node));
        Warning("          filename = '%s'\n", s(disk->fileName));
        // A mode outside 0 to 2 is shown as the first label, which keeps the index inside the
        // array.
        Warning("          mode     = %s\n",
                modes[disk->mode >= 0 && disk->mode <= 2 ? disk->mode : 0]);
    }
    std::string tree;
    SnapshotPrintTree(i->root, &tree, -1);
    Warning("Tree\n%s\n", tree.c_str());
    SnapshotDiskTreeOptions options = {};
    SnapshotDiskTree *disks = NULL;
    if (SNAPSHOT_IS_SUCCESS(SnapshotDiskTreeBuildEx(i, &options, &disks))) {
        SnapshotDiskTreePrint(disks);
    }
    SnapshotDiskTreeFree(disks);
    Warning("\n");
    return Ok();
}

namespace {

// Opens the links from node towards the root and keeps those fragmented above threshold.
SnapshotError OpenFragmentedLinks(SnapshotConfigInfo *info, SnapshotDiskTree *node, int threshold,
                                  std::vector<DiskHandle> *kept)
{
    // Ends at the first node without a file name or past the root. A link is kept only if it is
    // strictly above the threshold: with 10, a link at 10 percent is closed and one at 11 is kept.
    for (; node != NULL && node->fileName != NULL; node = node->parent) {
        DiskHandle handle = NULL;
        DiskLibError derr = DiskLib_Open(node->fileName, 0x18, NULL, &handle);
        uint32 percent = 0;
        if (DISKLIB_IS_SUCCESS(derr)) {
            derr = DiskLib_GetFragmentation(handle, &percent);
        }
        if (!DISKLIB_IS_SUCCESS(derr)) {
            if (handle != NULL) {
                DiskLib_Close(handle);
            }
            // Handles kept so far stay open in the vector, even on this path; the caller closes
            // them.
            return SnapshotMakeDiskLibError(derr);
        }
        if ((int)percent > threshold) {
            kept->push_back(handle);
        } else {
            DiskLib_Close(handle);
        }
    }
    (void)info;
    return Ok();
}

}  // namespace

// Defragments those links of one device's disk chain that exceed the threshold. The work is in
// order: build the disk tree, find the device in the current state, open and select the links,
// then process them. Later steps are skipped after an error, but the cleanup at the end runs in
// either case.
SnapshotError Snapshot_DefragmentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, const char *device, int threshold,
                                       Bool (*progressFn)(void *, int), void *progressData)
{
    static const char name[] = "Snapshot_DefragmentDisks";
    if (cfgPath == NULL || device == NULL) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &h.info);
    SnapshotDiskTree *tree = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotDiskTreeOptions options = {};
        options.checkSentinels = TRUE;
        options.skipRemoteParents = TRUE;
        options.openCurrentWritable = TRUE;
        err = SnapshotDiskTreeBuildEx(h.info, &options, &tree);
    }
    SnapshotDiskTree *start = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotTreeInt *cur = h.info->currentState;
        for (int i = 0; i < cur->numDisks && start == NULL; i++) {
            // Device names are matched without regard to case, and the first match ends the loop.
            if (cur->disks[i].node != NULL && strcasecmp(cur->disks[i].node, device) == 0) {
                start = cur->disks[i].diskTreeNode;
            }
        }
        if (start == NULL) {
            err = Err(SNAPSHOTERR_NOTFOUND);
        }
    }
    std::vector<DiskHandle> kept;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = OpenFragmentedLinks(h.info, start, threshold, &kept);
    }
    DiskLibTunables *tunables = DiskLib_Tunables();
    // The tunables are shared with the disk library, so the old directory is remembered and put
    // back. The replacement string belongs to the config held by h and must not stay there once
    // this function returns.
    const char *savedTmp = tunables->tmpDirectory;
    if (h.info != NULL && h.info->workingDir != NULL) {
        tunables->tmpDirectory = h.info->workingDir;
    }
    // The total is the number of links selected, not the length of the chain, and index is updated
    // per link so that the callback can place each one within the whole.
    SnapshotProgress progress = {progressFn, progressData, (int)kept.size(), 0};
    for (size_t i = 0; i < kept.size() && SNAPSHOT_IS_SUCCESS(err); i++) {
        progress.index = (int)i;
        DiskLibError derr = DiskLib_Defragment(
            kept[i], progressFn != NULL ? SnapshotProgressCallback : NULL, &progress);
        if (!DISKLIB_IS_SUCCESS(derr)) {
            err = SnapshotMakeDiskLibError(derr);
            Log("SNAPSHOT: %s error: %s (%d).\n", name, Snapshot_Err2String(err),
                SNAPSHOT_ERROR_TYPE(err));
        }
    }
    tunables->tmpDirectory = savedTmp;
    // Runs after success and failure alike, and also covers handles collected before
    // OpenFragmentedLinks failed.
    for (DiskHandle handle : kept) {
        DiskLib_Close(handle);
    }
    SnapshotDiskTreeFree(tree);
    return SnapshotLogFailure(name, err);
}
