// The snapshot tree of a configuration record. Every walk takes a node, then its next sibling
// walked the same way, then its first child walked the same way; none of them recurses, so
// deep or wide trees cost no stack.
#include <stdlib.h>
#include <string.h>

#include "snapshotInt.h"
#include "snapshotTreeWalk.h"
#include "utilMem.h"

SnapshotTreeInt *SnapshotTreeIntNew(void)
{
    SnapshotTreeInt *node = (SnapshotTreeInt *)Util_SafeCalloc(1, sizeof *node);
    node->tiers = (int *)Util_SafeCalloc(1, sizeof(int));
    return node;
}

SnapshotTreeInt *SnapshotTreeIntAddChild(SnapshotTreeInt *parent)
{
    SnapshotTreeInt *child = SnapshotTreeIntNew();
    child->parent = parent;
    SnapshotTreeInt **link = &parent->firstChild;
    while (*link != NULL) {
        link = &(*link)->nextSibling;
    }
    *link = child;
    return child;
}

void SnapshotDiskInfoFreeArray(SnapshotDiskInfo *disks, int count)
{
    for (int i = 0; i < count; i++) {
        SnapshotDiskInfo *d = &disks[i];
        free(d->node);
        free(d->fileName);
        free(d->baseUrl);
        free(d->wcFileName);
        free(d->rcFileName);
        free(d->auxDeltaFileName);
    }
    free(disks);
}

static void FreeNodeAlone(SnapshotTreeInt *node)
{
    free(node->filename);
    free(node->displayName);
    free(node->description);
    SnapshotDiskInfoFreeArray(node->disks, node->numDisks);
    for (int i = 0; i < node->numVPlays; i++) {
        free(node->vplays[i].sessionName);
        free(node->vplays[i].fileName);
    }
    free(node->vplays);
    SnapshotStringListFree(node->clones);
    free(node->tiers);
    free(node);
}

void SnapshotTreeIntRemove(SnapshotTreeInt *node)
{
    SnapshotTreeInt *parent = node->parent;
    SnapshotTreeInt **link = &parent->firstChild;
    while (*link != node) {
        link = &(*link)->nextSibling;
    }
    SnapshotTreeInt *after = node->nextSibling;
    if (node->firstChild != NULL) {
        *link = node->firstChild;
        SnapshotTreeInt *last = node->firstChild;
        for (SnapshotTreeInt *c = node->firstChild; c != NULL; c = c->nextSibling) {
            c->parent = parent;
            last = c;
        }
        last->nextSibling = after;
    } else {
        *link = after;
    }
    FreeNodeAlone(node);
}

SnapshotError SnapshotTreeIntIterate(SnapshotTreeInt *root, SnapshotTreeIntIterateFn fn,
                                     void *data)
{
    return SnapshotTreeWalk(root, [fn, data](SnapshotTreeInt *node) { return fn(node, data); });
}

namespace {
struct FindData {
    int uid;
    SnapshotTreeInt *found;
};
}  // namespace

SnapshotTreeInt *SnapshotTreeIntFind(SnapshotTreeInt *root, int uid)
{
    FindData find = {uid, NULL};
    SnapshotTreeIntIterate(
        root,
        [](SnapshotTreeInt *node, void *data) {
            FindData *f = (FindData *)data;
            if (node->uid != f->uid) {
                return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
            }
            f->found = node;
            return SnapshotMakeError(SNAPSHOTERR_EXISTS, 0);
        },
        &find);
    return find.found;
}

void SnapshotTreeIntFree(SnapshotTreeInt *node)
{
    SnapshotTreeFreeAll(node, FreeNodeAlone);
}

SnapshotReplayFile *SnapshotConfigFindReplayFile(SnapshotConfigInfo *info, const char *fileName)
{
    for (SnapshotReplayFile *f = info->replayFiles; f != NULL; f = f->next) {
        if (fileName != NULL && f->fileName != NULL && strcmp(f->fileName, fileName) == 0) {
            return f;
        }
    }
    return NULL;
}
