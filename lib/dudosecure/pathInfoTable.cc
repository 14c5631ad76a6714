/*
 * Keeps path entries in one array, ordered by depth and then by name, and finds the place of a new
 * one by linear search. Each entry carries the size of its depth group and its own rank, so an
 * insertion hops from group to group and then renumbers just the group it joins. An insertion
 * shifts entries and may move the whole array, so entry pointers and indices obtained earlier must
 * be fetched again.
 */
#include "pathInfoTable.h"

#include <string.h>
#include <strings.h>

namespace {

PathInfoEntry *Entries(PathInfoTable *table, MemPool *pool)
{
    return (PathInfoEntry *)MemPool_OffsetToPtr(pool->heap, table->entries);
}

int32 Depth(const char *path)
{
    int32 depth = 0;
    for (const char *c = path; *c != '\0'; c++) {
        depth += *c == '/';
    }
    return depth;
}

void GrowIfFull(PathInfoTable *table, MemPool *pool)
{
    if (table->count < table->capacity) {
        return;
    }
    int32 capacity = table->count + table->count / 4;
    // Below 4 entries the quarter rounds down to 0, so one slot is added instead; 8 entries grow
    // to 10.
    if (capacity <= table->count) {
        capacity = table->count + 1;
    }
    PathInfoEntry *entries = (PathInfoEntry *)pool->Realloc(
        pool, Entries(table, pool), (size_t)capacity * sizeof(PathInfoEntry));
    table->entries = MemPool_PtrToOffset(pool->heap, entries);
    table->capacity = capacity;
}

MemOffset CopyPath(const char *path, MemPool *pool)
{
    size_t size = strlen(path) + 1;
    char *copy = (char *)pool->Malloc(pool, size);
    if (copy == NULL) {
        return 0;
    }
    memcpy(copy, path, size);
    return MemPool_PtrToOffset(pool->heap, copy);
}

}  // namespace

Bool PathInfoTable_Init(PathInfoTable *table, int32 capacity, MemPool *pool)
{
    if (capacity < 1) {
        capacity = 1;
    }
    PathInfoEntry *entries =
        (PathInfoEntry *)pool->Calloc(pool, (size_t)capacity, sizeof(PathInfoEntry));
    table->count = 0;
    table->capacity = capacity;
    table->entries = MemPool_PtrToOffset(pool->heap, entries);
    return TRUE;
}

int32 PathInfoTable_Insert(PathInfoTable *table, const char *path, uint32 value, MemPool *pool)
{
    GrowIfFull(table, pool);
    PathInfoEntry *entries = Entries(table, pool);
    int32 depth = Depth(path);
    int32 at = 0;
    while (at < table->count && entries[at].depth < depth) {
        at += entries[at].groupSize;
    }
    int32 rank = 0;
    int32 groupSize = 1;
    if (at < table->count && entries[at].depth == depth) {
        int32 start = at;
        int32 size = entries[start].groupSize;
        groupSize = size + 1;
        // Starting past the group's end also means that no larger path has been found yet.
        // Inserting /b/ into /a/, /c/ at index 0: /a/ raises the new rank to 1, then /c/ sets the
        // place to 1 and moves to rank 2 itself.
        at = start + size;
        for (int32 i = start; i < start + size; i++) {
            entries[i].groupSize = groupSize;
            const char *member = PathInfoTable_Path(&entries[i], pool);
            // Strictly greater, so a path equal but for case lands behind those already there and
            // both are kept. An entry without a path copy compares as an empty string.
            if (at == start + size && strcasecmp(member == NULL ? "" : member, path) > 0) {
                at = i;
            }
            if (at <= i) {
                entries[i].rank++;
            } else {
                rank++;
            }
        }
    }
    // The ranges overlap, hence memmove. GrowIfFull has made room for the extra entry, and count
    // must still be the old one here.
    memmove(&entries[at + 1], &entries[at], (size_t)(table->count - at) * sizeof(PathInfoEntry));
    table->count++;
    if (at < table->cursor) {
        table->cursor++;
    }
    entries[at] = {value, CopyPath(path, pool), rank, groupSize, depth};
    return at;
}

PathInfoEntry *PathInfoTable_Entry(PathInfoTable *table, int32 index, MemPool *pool)
{
    return &Entries(table, pool)[index];
}

const char *PathInfoTable_Path(const PathInfoEntry *entry, MemPool *pool)
{
    return (const char *)MemPool_OffsetToPtr(pool->heap, entry->path);
}

void PathInfoTable_Destroy(PathInfoTable *table, MemPool *pool)
{
    PathInfoEntry *entries = Entries(table, pool);
    // The offsets of the path copies are stored in the array, so the copies are freed before it.
    for (int32 i = table->count - 1; i >= 0; i--) {
        pool->Free(pool, (void *)PathInfoTable_Path(&entries[i], pool));
    }
    pool->Free(pool, entries);
    table->count = 0;
    table->capacity = 0;
    table->entries = 0;
}
