/*
 * Converts between the body of a TUPLES section and linked lists of update records. Reading takes
 * one line at a time, turns its relative path into a local one and files the record in one of
 * three lists, which are joined once the end line arrives; a failure frees what was collected.
 * Writing walks a list, drops the records the peer must not get and sends the rest. Both
 * directions start a section with an empty previous-path buffer, and the peers understand each
 * other only while those two buffers change in step.
 */
#include <string.h>

#include "dudoCnxWire.h"
#include "dudoPath.h"
#include "dudoUpdate.h"

namespace {

// Update records in three lists that are joined at the end.
struct TupleLists {
    DudoUpdateRecord *head[3] = {};
    DudoUpdateRecord *tail[3] = {};
};

// The index is the list's place in the joined result, so the numbers set the order: an unset of an
// array element gives 1 and lands after plain unsets (0) and before everything else (2).
int ListOf(DudoAction action, const char *path)
{
    if (action != DUDO_ACTION_UNSET) {
        return 2;
    }
    return DudoPathIsArrayElement(path) ? 1 : 0;
}

void Append(MemPool *pool, TupleLists *lists, int which, DudoUpdateRecord *record)
{
    DudoUpdateLink(pool, lists->tail[which], record);
    if (lists->head[which] == NULL) {
        lists->head[which] = record;
    }
    lists->tail[which] = record;
}

DudoUpdateRecord *Join(MemPool *pool, TupleLists *lists)
{
    DudoUpdateRecord *head = NULL;
    DudoUpdateRecord *tail = NULL;
    for (int i = 0; i < 3; i++) {
        if (lists->head[i] == NULL) {
            continue;
        }
        if (head == NULL) {
            head = lists->head[i];
        } else {
            // The link is stored twice, as a pointer and as a heap offset, and both must name the
            // same record. With lists 0 and 2 filled and list 1 empty, the tail of list 0 is
            // linked straight to the head of list 2.
            tail->info.next = &lists->head[i]->info;
            tail->nextOffset = MemPool_PtrToOffset(pool->heap, lists->head[i]);
        }
        tail = lists->tail[i];
    }
    return head;
}

// The local path of a received line, prefixed on the publisher side.
DudoRet LocalPath(const char *localRoot, const char *prefix, const char *relPath, char *out)
{
    DudoRet ret = DudoCnxJoinPeerPath(localRoot, relPath, out);
    if (ret < 0 || prefix == NULL) {
        return ret;
    }
    char joined[DUDO_PATH_BUF_SIZE];
    // DudoCnxAddPrefix copies with memcpy into an output that outgrows its input, so it cannot
    // work in place and needs the joined path in a second buffer.
    strcpy(joined, out);
    return DudoCnxAddPrefix(joined, prefix, out);
}

}  // namespace

void DudoCnxFreeUpdates(MemPool *pool, DudoUpdateRecord *updates)
{
    while (updates != NULL) {
        DudoUpdateRecord *next = DudoUpdateNext(pool, updates);
        DudoUpdateRecordFree(pool, updates);
        updates = next;
    }
}

DudoRet DudoCnxReadTuplesBody(IDudoPipe2 *pipe, MemPool *pool, const char *localRoot,
                              const char *prefix, DudoUpdateRecord **updates)
{
    *updates = NULL;
    TupleLists lists;
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    DudoRet ret;
    for (;;) {
        DudoCnxTupleLine line;
        ret = DudoCnxReadTupleLine(pipe, prev, pool, &line);
        // The end line (DUDO_S_FALSE) leaves the loop just as a failure does; the sign of ret
        // tells them apart after the join.
        if (ret != DUDO_S_OK) {
            break;
        }
        if (localRoot == NULL) {
            pool->Free(pool, line.value);
            continue;
        }
        char path[DUDO_PATH_BUF_SIZE];
        ret = LocalPath(localRoot, prefix, line.relPath, path);
        DudoUpdateRecord *record =
            ret < 0
                ? NULL
                : DudoUpdateRecordAlloc(pool, line.action, path, line.value, line.version, 0, NULL);
        // Freed ahead of the checks, so neither a refused path nor a failed record allocation
        // leaks the value.
        pool->Free(pool, line.value);
        if (ret >= 0 && record == NULL) {
            ret = DUDO_E_NO_MEMORY;
        }
        if (ret < 0) {
            break;
        }
        Append(pool, &lists, ListOf(line.action, path), record);
    }
    DudoUpdateRecord *all = Join(pool, &lists);
    if (ret < 0) {
        DudoCnxFreeUpdates(pool, all);
        return ret;
    }
    *updates = all;
    return DUDO_S_OK;
}

DudoRet DudoCnxWriteTuplesSection(IDudoPipe2 *pipe, MemPool *pool, const char *headerRoot,
                                  const char *localRoot, const DudoUpdateRecord *updates,
                                  const char *prefix, DudoCnxTupleFilter filter, void *data)
{
    DudoRet ret = DudoCnxWriteHeader(pipe, DUDO_SECTION_TUPLES, headerRoot);
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    for (const DudoUpdateRecord *u = updates; ret >= 0 && u != NULL; u = DudoUpdateNext(pool, u)) {
        const char *localPath = DudoUpdatePath(pool, u);
        const char *value = DudoUpdateValue(pool, u);
        DudoAction action = u->info.action;
        char outbound[DUDO_PATH_BUF_SIZE];
        const char *path = localPath;
        if (prefix != NULL) {
            if (!DudoCnxStripPrefix(localPath, prefix, outbound)) {
                continue;
            }
            path = outbound;
        }
        char rel[DUDO_PATH_BUF_SIZE];
        // The root test looks at the outbound path, while the element test and the filter get the
        // local path with its prefix still in place.
        if (!DudoPathIsPrefix(localRoot, path) || DudoPathRelative(path, localRoot, rel) == NULL ||
            (action == DUDO_ACTION_UNSET && DudoPathIsNewElement(localPath)) ||
            (filter != NULL && !filter(data, localPath, value, u->schema, u->schemaEpoch))) {
            continue;
        }
        // Skipped records never reach this call, so prev holds the last path sent, which is what
        // the receiver compares with.
        ret = DudoCnxWriteTupleLine(pipe, prev, action, rel, u->version, value);
    }
    return ret < 0 ? ret : DudoCnxWriteEndOfLine(pipe);
}
