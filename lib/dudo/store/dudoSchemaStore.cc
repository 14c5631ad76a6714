#include <ctype.h>
#include <stddef.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base64.h"
#include "dudoCnxOps.h"
#include "dudoCtx.h"
#include "dudoDb.h"
#include "dudoPath.h"
#include "log.h"
#include "vm_assert.h"

namespace {

const char *Text(const char *s)
{
    return s == NULL ? "" : s;
}

const char *StoredString(DudoDbH db, MemOffset offset)
{
    return DudoAt<const char>(db, offset);
}

const char *StoredTag(DudoDbH db, const DudoSchemaRecord *record, int32 i)
{
    return StoredString(db, DudoAt<MemOffset>(db, record->enumTags)[i]);
}

// The XREF target as stored: relative to the node, without a final "/". FALSE when the
// target cannot be expressed within the path limit.
Bool StoredXrefTarget(const char *path, const char *target, char *out)
{
    if (target[0] == '/') {
        if (DudoPathRelativeNonEmpty(target, path, out) == NULL) {
            return FALSE;
        }
    } else {
        if (strlen(target) > DUDO_PATH_MAX_LEN) {
            return FALSE;
        }
        strcpy(out, target);
    }
    size_t len = strlen(out);
    if (len > 0 && out[len - 1] == '/') {
        out[len - 1] = '\0';
    }
    return TRUE;
}

Bool SameDescription(DudoDbH db, const DudoSchemaRecord *record, const DudoSchemaInfo *info,
                     const char *target)
{
    if (record->dataType != info->dataType ||
        !DudoStrEqual(StoredString(db, record->defaultValue), info->defaultValue) ||
        !DudoStrEqual(StoredString(db, record->baseRoot), info->baseRoot) ||
        !DudoStrEqual(StoredString(db, record->subRoot), info->subRoot) ||
        !DudoStrEqual(StoredString(db, record->xrefPath), target) ||
        record->enumTagsSize != info->enumTagsSize) {
        return FALSE;
    }
    for (int32 i = 0; i < record->enumTagsSize; i++) {
        if (!DudoStrEqual(StoredTag(db, record, i), info->enumTags[i])) {
            return FALSE;
        }
    }
    return TRUE;
}

// A copy in the pool; FALSE only when a non-NULL text could not be copied.
Bool Dup(MemPool *mp, const char *text, MemOffset *out)
{
    char *copy = DudoPoolStrdup(mp, text);
    *out = MemPool_PtrToOffset(mp->heap, copy);
    return text == NULL || copy != NULL;
}

DudoSchemaRecord *BuildRecord(DudoDbH db, const DudoSchemaInfo *info, const char *target)
{
    MemPool *mp = &db->mp;
    DudoSchemaRecord *record = (DudoSchemaRecord *)mp->Calloc(mp, 1, sizeof *record);
    if (record == NULL) {
        return NULL;
    }
    record->flags = info->flags;
    record->dataType = info->dataType;
    Bool ok = Dup(mp, info->defaultValue, &record->defaultValue) &&
              Dup(mp, info->baseRoot, &record->baseRoot) &&
              Dup(mp, info->subRoot, &record->subRoot) && Dup(mp, target, &record->xrefPath);
    if (ok && info->enumTagsSize > 0) {
        MemOffset *tags = (MemOffset *)mp->Calloc(mp, info->enumTagsSize, sizeof *tags);
        record->enumTags = DudoOffset(db, tags);
        ok = tags != NULL;
        for (int32 i = 0; ok && i < info->enumTagsSize; i++) {
            ok = Dup(mp, info->enumTags[i], &tags[i]);
            record->enumTagsSize = i + 1;
        }
    }
    if (!ok) {
        DudoSchemaRecordFree(mp, record);
        return NULL;
    }
    return record;
}

// What sscanf's "%lld" takes: white space, a sign and at least one digit (what follows, and
// the size, do not matter).
Bool ValidInt(const char *value)
{
    const unsigned char *c = (const unsigned char *)value;
    while (isspace(*c)) {
        c++;
    }
    if (*c == '+' || *c == '-') {
        c++;
    }
    return *c >= '0' && *c <= '9';
}

Bool InEnum(DudoDbH db, const DudoSchemaRecord *record, const char *value)
{
    for (int32 i = 0; i < record->enumTagsSize; i++) {
        if (strcmp(Text(StoredTag(db, record, i)), value) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

Bool ValidXref(DudoDbH db, const DudoSchemaRecord *record, const char *value)
{
    const char *target = StoredString(db, record->xrefPath);
    if (target == NULL) {
        return FALSE;
    }
    char schemaPath[DUDO_PATH_BUF_SIZE];
    return value == NULL || (Dudo_GetSchemaPath(value, schemaPath) == DUDO_S_OK &&
                             DudoPathEqualIgnoreSlash(schemaPath, target));
}

// The memo bucket of a one-of's branch name, len long (at least one byte): its two slots.
DudoBranchMemo *BranchBucket(DudoDbH db, MemOffset record, const char *name, size_t len)
{
    uint32 mixed =
        (uint32)(record >> 3) + (uint32)len * 31 + (uint8)name[0] * 131 + (uint8)name[len - 1];
    static_assert(DUDO_BRANCH_MEMO_SLOTS == 1024, "a bucket's index is nine bits");
    return &db->_db->branchMemo[((mixed * 0x9E3779B1u) >> 23) * 2];
}

bool BranchHolds(const DudoBranchMemo *slot, MemOffset record, const char *name, size_t len)
{
    return slot->record == record && slot->len == len && memcmp(slot->name, name, len) == 0;
}

// Keeps a one-of's (record's) branch name, len long, where it fits a slot: a declared one in
// an empty slot of its bucket alone, so that the branches declared later do not push out the
// earlier ones; one found in the bucket's second slot where none is empty.
void KeepBranch(DudoDbH db, MemOffset record, const char *name, size_t len, bool declared)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (len != 0 && len <= DUDO_BRANCH_MEMO_NAME) {
        DudoBranchMemo *slot = BranchBucket(db, record, name, len);
        if (slot->record != 0) {
            slot++;
            if (declared && slot->record != 0) {
                return;
            }
        }
        slot->record = record;
        slot->len = (uint32)len;
        memcpy(slot->name, name, len);
    }
}

// A one-of's value names a declared child of its node (record's), sought along walk where the
// caller has one (and the path's length, pathLen): through the memo of the branches known, for
// a path the child's join takes.
Bool ValidOneof(DudoDbH db, const DudoSchemaRecord *record, const char *path, size_t pathLen,
                const char *value, DudoSchemaWalk *walk)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    char child[DUDO_PATH_BUF_SIZE];
    // "." and ".." would name the one-of itself or its parent.
    bool selfOrParent = strcmp(value, ".") == 0 || strcmp(value, "..") == 0;
    if (selfOrParent || strchr(value, '/') != NULL) {
        return FALSE;
    }
    MemOffset node;
    if (walk != NULL && pathLen != 0) {
        // A name known joins to its branch while the path ends with a "/" and the child fits
        // the limit.
        size_t len = strlen(value);
        const MemOffset oneof = DudoOffset(db, record);
        const DudoBranchMemo *bucket = BranchBucket(db, oneof, value, len);
        if ((BranchHolds(&bucket[0], oneof, value, len) ||
             BranchHolds(&bucket[1], oneof, value, len)) &&
            path[pathLen - 1] == '/' && pathLen + len + 1 <= DUDO_PATH_MAX_LEN) {
            return TRUE;
        }
        size_t childLen = DudoPathJoinDownward(path, pathLen, value, child);
        if (childLen != 0) {
            if (DudoDbFindSchemaNodeAlong(db, child, childLen, walk, &node) != DUDO_S_OK) {
                return FALSE;
            }
            KeepBranch(db, DudoOffset(db, record), value, len, false);
            return TRUE;
        }
    }
    return DudoPathJoin(path, value, child) != NULL &&
           DudoDbFindSchemaNode(db, child, &node) == DUDO_S_OK;
}

// Eight bytes at a time over the whole path: schema paths share long heads and tails. The
// words go in from the start and the length at the end, so that the hash of a path can go on
// from the state its head's whole words left (HashWords), as a schema walk's does.
const uint64 kHashSeed = 0x243F6A8885A308D3ull;

uint64 HashWords(uint64 mixed, const char *path, size_t len)
{
    for (size_t i = 0; i + sizeof mixed <= len; i += sizeof mixed) {
        uint64 word;
        memcpy(&word, path + i, sizeof word);
        mixed = (mixed ^ word) * 0x9E3779B97F4A7C15ull;
        mixed ^= mixed >> 32;
    }
    return mixed;
}

// The hash of a path len bytes long whose whole words left mixed; last holds the bytes after
// them as a word read from memory whose other bytes are 0.
uint32 HashLast(uint64 mixed, uint64 last, size_t len)
{
    mixed = (mixed ^ last) * 0xC2B2AE3D27D4EB4Full;
    mixed = (mixed ^ len) * 0x9E3779B97F4A7C15ull;
    return (uint32)(mixed ^ (mixed >> 29) ^ (mixed >> 47));
}

uint32 HashPath(const char *path, size_t len)
{
    size_t words = len & ~(sizeof(uint64) - 1);
    uint64 last = 0;
    memcpy(&last, path + words, len - words);
    return HashLast(HashWords(kHashSeed, path, words), last, len);
}

// The last epoch a schema took in this process: each change takes one past both it and the
// database's own, so that a database made where another was never meets an epoch the other had.
std::atomic<uint64> lastSchemaEpoch;

void ForgetSchemas(DudoDbH db)
{
    uint64 seen = lastSchemaEpoch.load(std::memory_order_relaxed);
    uint64 next;
    do {
        next = std::max(seen, db->_db->schemaEpoch) + 1;
    } while (!lastSchemaEpoch.compare_exchange_weak(seen, next, std::memory_order_relaxed));
    db->_db->schemaEpoch = next;
    DudoDbTreeChanged(db);
    db->_db->elementMemo.node = 0;
    db->_db->xrefHeads.count = DUDO_XREF_HEADS_UNKNOWN;
}

// Length of the first component of an absolute path with its slashes, 0 when it has none.
size_t HeadLength(const char *path)
{
    const char *slash = path[0] == '/' ? strchr(path + 1, '/') : NULL;
    return slash == NULL || slash == path + 1 ? 0 : slash - path + 1;
}

void CountXrefHeads(DudoDbH db)
{
    DudoXrefHeads *heads = &db->_db->xrefHeads;
    OffRBTreePrefix *xrefs = DudoAt<OffRBTreePrefix>(db, db->_db->xrefs);
    heads->count = 0;
    for (OffRBTreeNode *n = OffRBTreePrefix_First(xrefs); n != NULL;
         n = OffRBTreePrefix_Next(xrefs, n)) {
        const char *key = OffRBTreePrefix_Key(xrefs, n);
        size_t len = HeadLength(key);
        if (len == 0 || len > UINT8_MAX) {
            heads->count = DUDO_XREF_HEADS_MANY;
            return;
        }
        int32 i = 0;
        while (i < heads->count &&
               (heads->len[i] != len || memcmp(DudoAt<char>(db, heads->key[i]), key, len) != 0)) {
            i++;
        }
        if (i == heads->count) {
            if (i == (int32)ARRAYSIZE(heads->key)) {
                heads->count = DUDO_XREF_HEADS_MANY;
                return;
            }
            heads->len[i] = (uint8)len;
            heads->key[i] = DudoOffset(db, key);
            heads->count++;
        }
    }
}

// The "/" count of the nearest declared ancestor of a schema path that is a one-of, 0 for
// none: the first node whose value the one-of check reads on the way to the path. A node is
// declared after its parent, so the parent's record already holds its own nearest one-of.
// Under the lock.
uint32 NearestOneofSlashes(DudoDbH db, const char *parentPath, const OffRBTreeNode *parent)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (parent == NULL) {
        return 0;
    }
    const DudoSchemaRecord *record = DudoAt<DudoSchemaRecord>(db, (MemOffset)parent->value);
    if (record->dataType != DUDO_TYPE_ONEOF) {
        return record->oneofSlashes;
    }
    return (uint32)DudoPathCountSlashes(parentPath);
}

// What a slot holds of a schema path len long whose HashPath is hash, its hash and its length,
// as the one word they make in the slot: a bucket's ways are told apart by a compare each.
static_assert(offsetof(DudoSchemaMemo, len) == sizeof(uint32) &&
                  offsetof(DudoSchemaMemo, node) == sizeof(uint64),
              "a slot's hash and length make its first word");
uint64 MemoTag(uint32 hash, size_t len)
{
    DudoSchemaMemo probe;
    probe.hash = hash;
    probe.len = (uint32)len;
    uint64 tag;
    memcpy(&tag, &probe, sizeof tag);
    return tag;
}

uint64 SlotTag(const DudoSchemaMemo *slot)
{
    uint64 tag;
    memcpy(&tag, slot, sizeof tag);
    return tag;
}

// Whether the slot, whose tag is that of schemaPath (len long), holds the path's node.
bool MemoHolds(DudoDbH db, const DudoSchemaMemo *slot, const char *schemaPath, size_t len)
{
    return slot->node != 0 &&
           memcmp(OffRBTree_Key(DudoDbSchemaTree(db), DudoAt<OffRBTreeNode>(db, slot->node)),
                  schemaPath, len) == 0;
}

DudoSchemaMemo *MemoBucket(DudoDbH db, uint32 hash)
{
    const size_t buckets = DUDO_SCHEMA_MEMO_SLOTS / DUDO_SCHEMA_MEMO_WAYS;
    return &db->_db->schemaMemo[(hash % buckets) * DUDO_SCHEMA_MEMO_WAYS];
}

// Makes node the first slot of its bucket.
void MemoPut(DudoDbH db, DudoSchemaMemo *bucket, uint32 hash, size_t len, const OffRBTreeNode *node)
{
    memmove(&bucket[1], &bucket[0], (DUDO_SCHEMA_MEMO_WAYS - 1) * sizeof *bucket);
    bucket[0].hash = hash;
    bucket[0].len = (uint32)len;
    bucket[0].node = DudoOffset(db, node);
}

// Empties the slot of a node about to leave the schema tree.
void MemoDrop(DudoDbH db, const char *schemaPath, size_t len, const OffRBTreeNode *node)
{
    DudoSchemaMemo *bucket = MemoBucket(db, HashPath(schemaPath, len));
    for (size_t way = 0; way < DUDO_SCHEMA_MEMO_WAYS; way++) {
        if (bucket[way].node == DudoOffset(db, node)) {
            bucket[way].node = 0;
        }
    }
}

// RememberHashedSchema of a path no slot of its bucket holds: the node from the tree.
__attribute__((noinline)) const DudoSchemaMemo *FillSchemaMemo(DudoDbH db, DudoSchemaMemo *bucket,
                                                               const char *schemaPath, size_t len,
                                                               uint32 hash)
{
    // The tree's search takes the path ended by a NUL, which a walk's does not hold.
    char ended[DUDO_PATH_BUF_SIZE];
    if (schemaPath[len] != '\0') {
        if (len >= sizeof ended) {
            return NULL;  // longer than a declared path
        }
        memcpy(ended, schemaPath, len);
        ended[len] = '\0';
        schemaPath = ended;
    }
    OffRBTreeNode *node = OffRBTree_Find(DudoDbSchemaTree(db), schemaPath);
    if (node == NULL) {
        return NULL;
    }
    MemoPut(db, bucket, hash, len, node);
    return bucket;
}

// The memo slot of a declared schema path, len long (a NUL after it or not), whose HashPath is
// hash, filled from the tables on a miss; NULL when the path is not declared. The slot found or
// filled becomes the first of its bucket. Inline, the ways' tags compared in turn: most
// look-ups find their path in the bucket.
inline const DudoSchemaMemo *RememberHashedSchema(DudoDbH db, const char *schemaPath, size_t len,
                                                  uint32 hash)
{
    DudoSchemaMemo *bucket = MemoBucket(db, hash);
    const uint64 tag = MemoTag(hash, len);
    for (size_t way = 0; way < DUDO_SCHEMA_MEMO_WAYS; way++) {
        if (SlotTag(&bucket[way]) == tag && MemoHolds(db, &bucket[way], schemaPath, len)) {
            if (way != 0) {
                // Swapped with the first: the slot found again is found at once, and the one
                // it takes the place of is still among them.
                DudoSchemaMemo found = bucket[way];
                bucket[way] = bucket[0];
                bucket[0] = found;
            }
            return bucket;
        }
    }
    return FillSchemaMemo(db, bucket, schemaPath, len, hash);
}

const DudoSchemaMemo *RememberSchema(DudoDbH db, const char *schemaPath, size_t len)
{
    return RememberHashedSchema(db, schemaPath, len, HashPath(schemaPath, len));
}

// Keeps the copy roots as a declaration adds a node of a copied subtree: one that no root
// covers is the top of a new copy, declared before the rest of it. A root that covers the
// path is the last one up to it: every key between a prefix and the path begins with it.
void NoteCopyNode(DudoDbH db, const char *path, size_t len)
{
    _DudoDb *record = db->_db;
    if (record->copyRootsStale) {
        return;  // refilled from the schema tree, this node with it
    }
    OffRBTree *roots = DudoAt<OffRBTree>(db, record->copyRoots);
    OffRBTreeNode *last = OffRBTree_Prev(roots, OffRBTree_UpperBound(roots, path));
    if (last != NULL) {
        const char *key = OffRBTree_Key(roots, last);
        size_t keyLen = strlen(key);
        if (keyLen <= len && DudoPathStartsWith(path, key, keyLen)) {
            return;
        }
    }
    if (OffRBTree_Insert(roots, path, 0) == NULL) {
        record->copyRootsStale = 1;
    }
}

}  // namespace

void DudoSchemaRecordFree(MemPool *mp, DudoSchemaRecord *record)
{
    if (record == NULL) {
        return;
    }
    DudoPoolFreeOffset(mp, record->defaultValue);
    DudoPoolFreeOffset(mp, record->xrefPath);
    DudoPoolFreeOffset(mp, record->baseRoot);
    DudoPoolFreeOffset(mp, record->subRoot);
    MemOffset *tags = (MemOffset *)MemPool_OffsetToPtr(mp->heap, record->enumTags);
    for (int32 i = 0; tags != NULL && i < record->enumTagsSize; i++) {
        DudoPoolFreeOffset(mp, tags[i]);
    }
    mp->Free(mp, tags);
    mp->Free(mp, record);
}

// A refused value as the type check logs it: a secret node's value, and data that a flag
// beside it may make a secret (whatever the flag holds now), are redacted.
static const char *CheckedValue(const char *path, const char *value)
{
    char flag[DUDO_PATH_BUF_SIZE];
    if (value != NULL && DudoPathSecretFlag(path, flag, sizeof flag)) {
        return DUDO_VALUE_REDACTED;
    }
    return Text(DudoPathLoggedValue(path, value));
}

DudoRet DudoDbCheckDataType(DudoDbH db, const DudoSchemaRecord *record, const char *path,
                            const char *value)
{
    return DudoDbCheckDataTypeAlong(db, record, path, 0, value, NULL);
}

// Whether v fits one of the rarer types, 1 or 0; -1 for no type. Apart from the type check,
// which takes the common ones in a small frame.
__attribute__((noinline)) static int FitsCalledType(DudoDbH db, const DudoSchemaRecord *record,
                                                    const char *v)
{
    switch (record->dataType) {
        case DUDO_TYPE_INT:
            return v != NULL && ValidInt(v);
        case DUDO_TYPE_ENUM:
            return v != NULL && InEnum(db, record, v);
        case DUDO_TYPE_XREF:
            return ValidXref(db, record, v);
        case DUDO_TYPE_BINARY:
            return v == NULL || Base64_ValidEncoding(v, strlen(v));
        default:
            return -1;
    }
}

// The type check's failure ret, logged.
__attribute__((noinline)) static DudoRet RefusedValue(const char *path, const char *value,
                                                      DudoRet ret)
{
    Warning("DudoDbCheckDataType failed for path=%s and value=%s: (%d) %s\n", Text(path),
            CheckedValue(path, value), ret, Dudo_GetErrorText(ret));
    return ret;
}

DudoRet DudoDbCheckDataTypeAlong(DudoDbH db, const DudoSchemaRecord *record, const char *path,
                                 size_t pathLen, const char *value, DudoSchemaWalk *walk)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    // The store keeps an empty text as no value.
    const char *v = value != NULL && value[0] != '\0' ? value : NULL;
    int fits;
    switch (record->dataType) {
        case DUDO_TYPE_NONE:
            fits = v == NULL;
            break;
        case DUDO_TYPE_STR:
            return DUDO_S_OK;
        case DUDO_TYPE_INT:
            // A digit is no white space in any locale: ValidInt would take it at once.
            if (v != NULL && v[0] >= '0' && v[0] <= '9') {
                return DUDO_S_OK;
            }
            fits = FitsCalledType(db, record, v);
            break;
        case DUDO_TYPE_BOOL:
            fits = v != NULL && (strcmp(v, "1") == 0 || strcmp(v, "0") == 0);
            break;
        case DUDO_TYPE_ONEOF:
            fits = v == NULL || ValidOneof(db, record, path, pathLen, v, walk);
            break;
        default:
            fits = FitsCalledType(db, record, v);
            break;
    }
    if (fits > 0) {
        return DUDO_S_OK;
    }
    return RefusedValue(path, value, fits == 0 ? DUDO_E_TYPE_MISMATCH : DUDO_E_INVALID_TYPE);
}

DudoRet DudoAddSchema(DudoDbH db, const char *path, const DudoSchemaInfo *info, Bool verify)
{
    size_t len = path == NULL ? 0 : strlen(path);
    if (len == 0 || path[0] != '/' || path[len - 1] != '/' || len > DUDO_PATH_MAX_LEN) {
        return DUDO_E_INVALID_ARG;
    }
    DudoDbLock(db);
    OffRBTree *schema = DudoDbSchemaTree(db);
    DudoSchemaRecord *record = NULL;
    OffRBTreeNode *inserted = NULL;
    char targetBuf[DUDO_PATH_BUF_SIZE];
    char parent[DUDO_PATH_BUF_SIZE] = "";
    const OffRBTreeNode *parentNode = NULL;
    const char *target = info->xrefPath;
    DudoRet ret = DUDO_S_OK;

    if (info->dataType == DUDO_TYPE_XREF) {
        if (target == NULL || !StoredXrefTarget(path, target, targetBuf)) {
            ret = DUDO_E_INVALID_ARG;
            goto fail;
        }
        target = targetBuf;
    }

    if (OffRBTreeNode *node = OffRBTree_Find(schema, path)) {
        if (!SameDescription(db, DudoAt<DudoSchemaRecord>(db, (MemOffset)node->value), info,
                             target)) {
            ret = DUDO_E_SCHEMA_MISMATCH;
            goto fail;
        }
        DudoDbUnlock(db);
        return verify ? DUDO_S_OK : DUDO_S_FALSE;
    }
    if (verify) {
        ret = DUDO_E_NO_SCHEMA;
        goto fail;
    }
    if (strcmp(path, "/") != 0) {
        // Through the memo: the parent is mostly the node declared just before.
        const DudoSchemaMemo *parentMemo = NULL;
        if (DudoPathParent(path, parent) == NULL ||
            (parentMemo = RememberSchema(db, parent, strlen(parent))) == NULL) {
            ret = DUDO_E_NO_SCHEMA;
            goto fail;
        }
        parentNode = DudoAt<OffRBTreeNode>(db, parentMemo->node);
    }
    record = BuildRecord(db, info, target);
    if (record == NULL) {
        ret = DUDO_E_NO_MEMORY;
        goto fail;
    }
    ret = DudoDbCheckDataType(db, record, path, info->defaultValue);
    if (ret < 0) {
        goto fail;
    }
    inserted = OffRBTree_Insert(schema, path, DudoOffset(db, record));
    if (inserted == NULL) {
        ret = DUDO_E_NO_MEMORY;
        goto fail;
    }
    if (info->dataType == DUDO_TYPE_XREF) {
        OffRBTreePrefix *xrefs = DudoAt<OffRBTreePrefix>(db, db->_db->xrefs);
        char *fixed = DudoPathIsFixed(target) ? DudoPoolStrdup(&db->mp, target) : NULL;
        if ((DudoPathIsFixed(target) && fixed == NULL) ||
            OffRBTreePrefix_Insert(xrefs, path, DudoOffset(db, fixed)) == NULL) {
            DudoPoolFree(&db->mp, fixed);
            ret = DUDO_E_NO_MEMORY;
            goto fail;
        }
    }
    record->xref =
        DudoOffset(db, DudoFindCoveringEntry(DudoAt<OffRBTreePrefix>(db, db->_db->xrefs), path));
    record->oneofSlashes = NearestOneofSlashes(db, parent, parentNode);
    if (parentNode != NULL &&
        DudoAt<DudoSchemaRecord>(db, (MemOffset)parentNode->value)->dataType == DUDO_TYPE_ONEOF) {
        // A one-of's child whose name a value gives as it is: no "#" in it, no "." to begin it.
        size_t parentLen = strlen(parent);
        const char *name = path + parentLen;
        size_t nameLen = len - 1 - parentLen;
        if (name[0] != '.' && memchr(name, '#', nameLen) == NULL) {
            KeepBranch(db, (MemOffset)parentNode->value, name, nameLen, true);
        }
    }
    ForgetSchemas(db);
    MemoPut(db, MemoBucket(db, HashPath(path, len)), HashPath(path, len), len, inserted);
    if (record->baseRoot != 0) {
        NoteCopyNode(db, path, len);
    }
    DudoDbNoteNewSchema(db, path);
    DudoDbUnlock(db);
    return DUDO_S_OK;

fail:
    Log("DudoAddSchema failed: path: %s\n", path);
    if (inserted != NULL) {
        ForgetSchemas(db);
        MemoDrop(db, path, len, inserted);
        memset(db->_db->branchMemo, 0, sizeof db->_db->branchMemo);
        OffRBTree_Remove(schema, inserted);
    } else {
        DudoSchemaRecordFree(&db->mp, record);
    }
    DudoDbUnlock(db);
    return ret;
}

DudoRet DudoAddSchemaNode(DudoDbH db, const char *path, const DudoSchemaInfo *info)
{
    return DudoAddSchema(db, path, info, FALSE);
}

DudoRet DudoCheckSchemaNode(DudoDbH db, const char *path, const DudoSchemaInfo *info)
{
    return DudoAddSchema(db, path, info, TRUE);
}

// The length of the parent of an element path (len long) in directory form, with the
// element's "#" count in *hashes; 0 for other paths.
static size_t ElementParentLength(const char *path, size_t len, uint8 *hashes)
{
    if (len < 3 || len > DUDO_PATH_MAX_LEN || path[len - 1] != '/') {
        return 0;
    }
    const char *slash = (const char *)memrchr(path, '/', len - 1);
    size_t start = slash == NULL ? 0 : (size_t)(slash - path) + 1;
    if (start == 0 || path[start] != '#') {
        return 0;
    }
    *hashes = path[start + 1] == '#' ? 2 : 1;
    return start;
}

DudoRet DudoDbFindSchema(DudoDbH db, const char *path, DudoSchemaRecord **record)
{
    MemOffset node;
    DudoRet ret = DudoDbFindSchemaNode(db, path, &node);
    if (ret == DUDO_S_OK) {
        *record = DudoAt<DudoSchemaRecord>(db, (MemOffset)DudoAt<OffRBTreeNode>(db, node)->value);
    }
    return ret;
}

DudoRet DudoDbFindSchemaNode(DudoDbH db, const char *path, MemOffset *out)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (path == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    size_t pathLen = strlen(path);
    DudoElementMemo *element = &db->_db->elementMemo;
    uint8 hashes = 0;
    size_t parentLen = ElementParentLength(path, pathLen, &hashes);
    MemOffset node;
    if (parentLen > 0 && element->node != 0 && element->hashes == hashes &&
        element->parentLen == parentLen && memcmp(element->parent, path, parentLen) == 0) {
        node = element->node;
    } else {
        char schemaPath[DUDO_PATH_BUF_SIZE];
        size_t len = DudoPathSchemaOfLength(path, pathLen, schemaPath);
        if (len == SIZE_MAX) {
            return DUDO_E_INVALID_PATH;
        }
        const DudoSchemaMemo *memo = RememberSchema(db, schemaPath, len);
        if (memo == NULL) {
            return DUDO_E_NO_SCHEMA;
        }
        node = memo->node;
        if (parentLen > 0) {
            element->node = node;
            element->hashes = hashes;
            element->parentLen = (uint32)parentLen;
            memcpy(element->parent, path, parentLen);
        }
    }
    *out = node;
    return DUDO_S_OK;
}

namespace {

// The bytes path and kept share from the start, at most limit.
size_t SharedLength(const char *path, const char *kept, size_t limit)
{
    size_t i = 0;
    for (; i + sizeof(uint64) <= limit; i += sizeof(uint64)) {
        uint64 a;
        uint64 b;
        memcpy(&a, path + i, sizeof a);
        memcpy(&b, kept + i, sizeof b);
        if (a != b) {
            break;
        }
    }
    while (i < limit && path[i] == kept[i]) {
        i++;
    }
    return i;
}

// The components of the walk that path (pathLen long, absolute in directory form) begins
// with, the root's always: mostly those of the last path's folder, and the last path's own
// when the path lies below it.
uint32 SharedComponents(const DudoSchemaWalk *walk, const char *path, size_t pathLen)
{
    uint32 depth = walk->depth;
    if (depth >= 2) {
        size_t folder = walk->ends[depth - 2];
        size_t end = walk->ends[depth - 1];
        if (folder <= pathLen && memcmp(path, walk->text, folder) == 0) {
            // A component of the path ends where the last path's does, as its "/" tells
            // before the bytes are compared.
            bool below = end <= pathLen && path[end - 1] == '/' &&
                         memcmp(path + folder, walk->text + folder, end - folder) == 0;
            return below ? depth : depth - 1;
        }
        // Else mostly that of the folder's folder.
        size_t above = depth >= 3 ? walk->ends[depth - 3] : 1;
        if (above <= pathLen && memcmp(path, walk->text, above) == 0) {
            return depth >= 3 ? depth - 2 : 1;
        }
        size_t shared = SharedLength(path, walk->text, above < pathLen ? above : pathLen);
        depth -= 2;
        while (walk->ends[depth - 1] > shared) {
            depth--;
        }
    }
    return depth;
}

#ifdef __SSE2__
// Marks the bytes of v that end a component's name, "/" and "#", a bit each, the first byte's
// the lowest.
inline uint32 NameEnds(__m128i v)
{
    return (uint32)_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), _mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
}
#endif

// Marks the bytes of word that are c: the lowest mark is that of the first such byte.
inline uint64 BytesOf(uint64 word, char c)
{
    const uint64 kOnes = 0x0101010101010101ull;
    uint64 x = word ^ (kOnes * (uint8)c);
    return (x - kOnes) & ~x & (kOnes << 7);
}

// Whether bytes from to to of path hold a "/": a key of one to eight bytes through the word
// that ends at to, the marks of its bytes before from shifted out. A mark BytesOf sets past a
// true one only breaks off the keeping of a key, which the walk then takes anew.
inline bool HoldsSlash(const char *path, size_t from, size_t to)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (to - from - 1 < sizeof(uint64) && to >= sizeof(uint64)) {
        uint64 word;
        memcpy(&word, path + to - sizeof word, sizeof word);
        return (BytesOf(word, '/') >> (8 * (sizeof word - (to - from)))) != 0;
    }
#endif
    return memchr(path + from, '/', to - from) != NULL;
}

// Takes the component of path at at (pathLen long, ending with "/") into the walk after
// schemaAt bytes of its schema path: the text whole, the schema path cut after the first "#"
// (and a second one right after it), as DudoPathSchemaOf cuts it. The ends past both, "/"
// included, in *at and *schemaAt.
void TakeComponent(DudoSchemaWalk *walk, const char *path, size_t pathLen, size_t *at,
                   size_t *schemaAt)
{
    size_t i = *at;
    size_t s = *schemaAt;
    // Up to its end or its first "#", 16 bytes at a time in a path that long, else eight
    // where the bytes' order lets the first mark of a word be found, each block written whole
    // to both buffers, which have room for a word past their ends: a block of 16 lies within
    // the path.
    for (;;) {
#ifdef __SSE2__
        if (pathLen >= 16) {
            if (i + 16 <= pathLen) {
                __m128i v = _mm_loadu_si128((const __m128i *)(path + i));
                _mm_storeu_si128((__m128i *)(walk->text + i), v);
                _mm_storeu_si128((__m128i *)(walk->schema + s), v);
                uint32 ends = NameEnds(v);
                if (ends == 0) {
                    i += 16;
                    s += 16;
                    continue;
                }
                size_t n = (size_t)__builtin_ctz(ends);
                i += n;
                s += n;
                break;
            }
            // The rest, fewer than 16 bytes, ends the path: its ends are found in the path's
            // last 16 bytes, and it is copied whole, the first and last 8 of it or its
            // 8 bytes or fewer shifted down from the path's last 8.
            size_t rest = pathLen - i;
            uint32 ends =
                NameEnds(_mm_loadu_si128((const __m128i *)(path + pathLen - 16))) >> (16 - rest);
            uint64 last;
            memcpy(&last, path + pathLen - sizeof last, sizeof last);
            if (rest > sizeof last) {
                uint64 first;
                memcpy(&first, path + i, sizeof first);
                memcpy(walk->text + i, &first, sizeof first);
                memcpy(walk->schema + s, &first, sizeof first);
                memcpy(walk->text + pathLen - sizeof last, &last, sizeof last);
                memcpy(walk->schema + s + rest - sizeof last, &last, sizeof last);
            } else {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                last >>= 8 * (sizeof last - rest);
                memcpy(walk->text + i, &last, sizeof last);
                memcpy(walk->schema + s, &last, sizeof last);
#else
                memcpy(walk->text + i, path + i, rest);
                memcpy(walk->schema + s, path + i, rest);
#endif
            }
            size_t n = (size_t)__builtin_ctz(ends);
            i += n;
            s += n;
            break;
        }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint64 word;
        if (i + sizeof word <= pathLen) {
            memcpy(&word, path + i, sizeof word);
        } else if (pathLen >= sizeof word) {
            // The path's last word, the bytes before i shifted out: zeroes, which stop nothing,
            // come in behind its final "/".
            memcpy(&word, path + pathLen - sizeof word, sizeof word);
            word >>= 8 * (i + sizeof word - pathLen);
        } else
#endif
        {
            while (path[i] != '/' && path[i] != '#') {
                walk->text[i] = path[i];
                walk->schema[s++] = path[i++];
            }
            break;
        }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memcpy(walk->text + i, &word, sizeof word);
        memcpy(walk->schema + s, &word, sizeof word);
        uint64 stops = BytesOf(word, '/') | BytesOf(word, '#');
        if (stops != 0) {
            size_t n = (size_t)__builtin_ctzll(stops) / 8;
            i += n;
            s += n;
            break;
        }
        i += sizeof word;
        s += sizeof word;
#endif
    }
    if (path[i] == '#') {
        size_t hashes = path[i + 1] == '#' ? 2 : 1;
        memcpy(walk->schema + s, path + i, hashes);
        s += hashes;
        const char *end = (const char *)memchr(path + i, '/', pathLen - i);
        memcpy(walk->text + i, path + i, (size_t)(end - path) - i);
        i = (size_t)(end - path);
    }
    walk->text[i] = '/';
    walk->schema[s] = '/';
    *at = i + 1;
    *schemaAt = s + 1;
}

// DudoDbFindSchemaNode of a path pathLen long, which need not be ended by a NUL: the walk's
// look-up for the paths it does not take.
__attribute__((noinline)) DudoRet FindPlainOfLength(DudoDbH db, const char *path, size_t pathLen,
                                                    MemOffset *out)
{
    if (path == NULL) {
        return DudoDbFindSchemaNode(db, path, out);
    }
    if (pathLen > DUDO_PATH_MAX_LEN) {
        return DUDO_E_INVALID_PATH;  // as the plain look-up refuses a path that long
    }
    char ended[DUDO_PATH_BUF_SIZE];
    memcpy(ended, path, pathLen);
    ended[pathLen] = '\0';
    return DudoDbFindSchemaNode(db, ended, out);
}

}  // namespace

DudoRet DudoDbFindSchemaNodeAlong(DudoDbH db, const char *path, size_t pathLen,
                                  DudoSchemaWalk *walk, MemOffset *out)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (pathLen == 0 || pathLen > DUDO_PATH_MAX_LEN || path[0] != '/' || path[pathLen - 1] != '/') {
        return FindPlainOfLength(db, path, pathLen, out);
    }
    if (walk->depth == 0) {
        walk->text[0] = '/';
        walk->schema[0] = '/';
        walk->ends[0] = 1;
        walk->schemaEnds[0] = 1;
        walk->words[0] = kHashSeed;
        walk->depth = 1;
    }
    uint32 depth = SharedComponents(walk, path, pathLen);
    // A kept element whose key the path's element of the same length replaces, as the next
    // element's often does, keeps its schema path and hash: the key is taken, and the kept
    // components after it that the path holds as they are.
    while (depth < walk->depth && walk->ends[depth - 1] < pathLen &&
           path[walk->ends[depth - 1]] == '#') {
        size_t from = walk->ends[depth - 1];
        size_t to = walk->ends[depth];
        if (to > pathLen || walk->text[from] != '#' ||
            (path[from + 1] == '#') != (walk->text[from + 1] == '#') || path[to - 1] != '/' ||
            HoldsSlash(path, from, to - 1)) {
            break;
        }
        memcpy(walk->text + from, path + from, to - from);
        for (depth++; depth < walk->depth && walk->ends[depth] <= pathLen; depth++) {
            size_t start = walk->ends[depth - 1];
            if (memcmp(path + start, walk->text + start, walk->ends[depth] - start) != 0) {
                break;
            }
        }
    }
    size_t at = walk->ends[depth - 1];
    size_t schemaAt = walk->schemaEnds[depth - 1];
    // A path the walk holds whole, as a one-of above the last path is, leaves it as it is.
    if (at < pathLen) {
        for (; at < pathLen; depth++) {
            if (depth == DUDO_SCHEMA_WALK_DEPTH) {
                walk->depth = 0;
                return FindPlainOfLength(db, path, pathLen, out);
            }
            size_t whole = schemaAt & ~(sizeof(uint64) - 1);
            TakeComponent(walk, path, pathLen, &at, &schemaAt);
            size_t words = schemaAt & ~(sizeof(uint64) - 1);
            walk->words[depth] =
                HashWords(walk->words[depth - 1], walk->schema + whole, words - whole);
            walk->ends[depth] = (uint8)at;
            walk->schemaEnds[depth] = (uint8)schemaAt;
        }
        walk->depth = depth;
    }
#ifndef NDEBUG
    // The walk's schema path is the one the plain look-up makes of the path.
    char plain[DUDO_PATH_BUF_SIZE];
    size_t plainLen = DudoPathSchemaOfLength(path, pathLen, plain);
    ASSERT(plainLen == schemaAt && memcmp(plain, walk->schema, schemaAt) == 0);
#endif
    // The hash takes the bytes of the schema path's last word up to its end, the rest masked
    // off: they may be those of deeper components the walk keeps.
    size_t tail = schemaAt & (sizeof(uint64) - 1);
    uint64 last;
    memcpy(&last, walk->schema + schemaAt - tail, sizeof last);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    last &= (1ull << (8 * tail)) - 1;
#else
    last &= ~(~0ull >> (8 * tail));
#endif
    const DudoSchemaMemo *memo = RememberHashedSchema(
        db, walk->schema, schemaAt, HashLast(walk->words[depth - 1], last, schemaAt));
    if (memo == NULL) {
        return DUDO_E_NO_SCHEMA;
    }
    *out = memo->node;
    return DUDO_S_OK;
}

Bool DudoSchemaKeyTake(DudoDbH db, const char *path, size_t len, DudoSchemaKey *key,
                       bool anyElement)
{
    // The element's key runs from its "#" (or "##") to the next "/"; the schema path has the
    // bytes before it, the "#" count and the bytes after it.
    size_t start = len;
    size_t end = len;
    uint8 hashes = 0;
    if (anyElement) {
        // From the end, byte by byte: the bytes after an element are few where it pays.
        size_t at = len;
        size_t slash = len;
        for (; at > 0 && path[at - 1] != '#'; at--) {
            if (path[at - 1] == '/') {
                slash = at - 1;
            }
        }
        if (at > 0) {
            end = slash;
            // The element's first "#" in the component is where its key starts.
            for (start = --at; at > 0 && path[at - 1] != '/'; at--) {
                if (path[at - 1] == '#') {
                    start = at - 1;
                }
            }
            hashes = start + 1 < len && path[start + 1] == '#' ? 2 : 1;
        }
    } else if (len >= 3 && path[len - 1] == '/') {
        // The last component of a directory-form path stands for all elements when it is one.
        const char *slash = (const char *)memrchr(path, '/', len - 1);
        if (slash != NULL && slash[1] == '#') {
            start = (size_t)(slash + 1 - path);
            end = len - 1;
            hashes = slash[2] == '#' ? 2 : 1;
        }
    }
    size_t after = len - end;
    key->schemaEpoch = db->_db->schemaEpoch;
    key->hashes = hashes;
    key->len = start;
    key->after = after;
    memcpy(key->text, path, start);
    memcpy(key->text + start, path + end, after);
    return FALSE;
}

Bool DudoDbXrefMayCover(DudoDbH db, const char *path)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    DudoXrefHeads *heads = &db->_db->xrefHeads;
    if (heads->count == DUDO_XREF_HEADS_UNKNOWN) {
        CountXrefHeads(db);
    }
    if (heads->count == DUDO_XREF_HEADS_MANY || path[0] != '/') {
        return TRUE;
    }
    // A covering key is a prefix of the schema path, whose first component is the path's
    // own unless that holds an element.
    size_t len = 1;
    for (; path[len] != '/'; len++) {
        if (path[len] == '\0' || path[len] == '#') {
            return TRUE;
        }
    }
    len++;
    if (len == 2) {
        return TRUE;
    }
    for (int32 i = 0; i < heads->count; i++) {
        if (heads->len[i] == len && memcmp(DudoAt<char>(db, heads->key[i]), path, len) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

OffRBTreeNode *DudoDbFindCoveringXref(DudoDbH db, const char *schemaPath)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    const DudoSchemaMemo *memo = RememberSchema(db, schemaPath, strlen(schemaPath));
    if (memo != NULL) {
        const OffRBTreeNode *node = DudoAt<OffRBTreeNode>(db, memo->node);
        return DudoAt<OffRBTreeNode>(db,
                                     DudoAt<DudoSchemaRecord>(db, (MemOffset)node->value)->xref);
    }
    return DudoFindCoveringEntry(DudoAt<OffRBTreePrefix>(db, db->_db->xrefs), schemaPath);
}

Bool DudoDbSchemaExists(DudoDbH db, const char *path)
{
    DudoSchemaRecord *record;
    DudoDbLock(db);
    Bool exists = DudoDbFindSchema(db, path, &record) == DUDO_S_OK;
    DudoDbUnlock(db);
    return exists;
}

DudoRet DudoDbCheckFlags(DudoDbH db, const char *path, MemOffset schema, uint64 schemaEpoch,
                         uint32 mask)
{
    DudoSchemaRecord *record = NULL;
    DudoDbLock(db);
    if (schema != 0 && schemaEpoch == db->_db->schemaEpoch) {
        record = DudoAt<DudoSchemaRecord>(db, schema);
    }
    DudoRet ret = record != NULL ? DUDO_S_OK : DudoDbFindSchema(db, path, &record);
    if (ret == DUDO_S_OK && (record->flags & mask) == 0) {
        ret = DUDO_E_ACCESS_DENIED;
    }
    DudoDbUnlock(db);
    return ret;
}

DudoRet Dudo_GetSchemaInfo(DudoDbH db, const char *path, DudoSchemaInfo *info)
{
    DudoSchemaRecord *record;
    DudoDbLock(db);
    DudoRet ret = DudoDbFindSchema(db, path, &record);
    if (ret == DUDO_S_OK) {
        ret = DudoSchemaInfoFromStore(db, record, &db->mp, info);
    }
    DudoDbUnlock(db);
    return ret;
}

DudoRet DudoDbSetSchemaFlags(DudoDbH db, const char *path, uint32 flags)
{
    DudoDbLock(db);
    OffRBTree *schema = DudoDbSchemaTree(db);
    char end[DUDO_PATH_BUF_SIZE];
    OffRBTreeNode *last =
        DudoPathRangeEnd(path, end) == NULL ? NULL : OffRBTree_LowerBound(schema, end);
    for (OffRBTreeNode *n = OffRBTree_LowerBound(schema, path); n != NULL && n != last;
         n = OffRBTree_Next(schema, n)) {
        DudoAt<DudoSchemaRecord>(db, (MemOffset)n->value)->flags = flags;
    }
    DudoDbUnlock(db);
    return DUDO_S_OK;
}

DudoRet DudoDbCopySchemaSubtree(DudoDbH db, const char *target, const char *source)
{
    char sourceBuf[DUDO_PATH_BUF_SIZE];
    const char *sourceRoot = DudoPathJoin(target, source, sourceBuf);
    if (sourceRoot == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    DudoDbLock(db);
    // The paths are taken first, so that the copies are never copied again.
    std::vector<std::string> paths;
    OffRBTree *schema = DudoDbSchemaTree(db);
    char end[DUDO_PATH_BUF_SIZE];
    OffRBTreeNode *last =
        DudoPathRangeEnd(sourceRoot, end) == NULL ? NULL : OffRBTree_LowerBound(schema, end);
    for (OffRBTreeNode *n = OffRBTree_LowerBound(schema, sourceRoot); n != NULL && n != last;
         n = OffRBTree_Next(schema, n)) {
        paths.push_back(OffRBTree_Key(schema, n));
    }
    DudoRet ret = DUDO_S_OK;
    for (const std::string &p : paths) {
        DudoSchemaRecord *record = NULL;
        ret = DudoDbFindSchema(db, p.c_str(), &record);
        char relBuf[DUDO_PATH_BUF_SIZE];
        char newPath[DUDO_PATH_BUF_SIZE];
        char xrefBuf[DUDO_PATH_BUF_SIZE];
        char baseRoot[DUDO_PATH_BUF_SIZE];
        char subRoot[DUDO_PATH_BUF_SIZE];
        const char *rel = DudoPathRelative(p.c_str(), sourceRoot, relBuf);
        const char *joined = rel == NULL ? NULL : DudoPathJoin(target, rel, newPath);
        if (ret == DUDO_S_OK &&
            (joined == NULL || DudoPathRelativeNonEmpty(sourceRoot, joined, baseRoot) == NULL ||
             DudoPathRelativeNonEmpty(target, joined, subRoot) == NULL)) {
            ret = DUDO_E_INVALID_PATH;
        }
        if (ret < 0) {
            break;
        }
        std::vector<const char *> tags;
        for (int32 i = 0; i < record->enumTagsSize; i++) {
            tags.push_back(StoredTag(db, record, i));
        }
        DudoSchemaInfo info = {};
        info.flags = record->flags;
        info.dataType = record->dataType;
        info.defaultValue = StoredString(db, record->defaultValue);
        info.enumTags = tags.data();
        info.enumTagsSize = record->enumTagsSize;
        info.baseRoot = baseRoot;
        info.subRoot = subRoot;
        const char *xref = StoredString(db, record->xrefPath);
        if (xref != NULL) {
            info.xrefPath = DudoPathJoin(p.c_str(), xref, xrefBuf);
            if (info.xrefPath == NULL) {
                ret = DUDO_E_INVALID_PATH;
                break;
            }
        }
        ret = DudoAddSchemaNode(db, joined, &info);
        if (ret < 0) {
            break;
        }
    }
    DudoDbUnlock(db);
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet DudoSchemaInfoFromStore(DudoDbH db, const DudoSchemaRecord *record, MemPool *pool,
                                DudoSchemaInfo *info)
{
    memset(info, 0, sizeof *info);
    info->flags = record->flags;
    info->dataType = record->dataType;
    info->defaultValue = DudoPoolStrdup(pool, StoredString(db, record->defaultValue));
    info->xrefPath = DudoPoolStrdup(pool, StoredString(db, record->xrefPath));
    info->baseRoot = DudoPoolStrdup(pool, StoredString(db, record->baseRoot));
    info->subRoot = DudoPoolStrdup(pool, StoredString(db, record->subRoot));
    Bool ok = (info->defaultValue != NULL || record->defaultValue == 0) &&
              (info->xrefPath != NULL || record->xrefPath == 0) &&
              (info->baseRoot != NULL || record->baseRoot == 0) &&
              (info->subRoot != NULL || record->subRoot == 0);
    if (ok && record->enumTagsSize > 0) {
        info->enumTags = (const char **)pool->Calloc(pool, record->enumTagsSize, sizeof(char *));
        ok = info->enumTags != NULL;
        for (int32 i = 0; ok && i < record->enumTagsSize; i++) {
            const char *tag = StoredTag(db, record, i);
            info->enumTags[i] = DudoPoolStrdup(pool, tag);
            info->enumTagsSize = i + 1;
            ok = info->enumTags[i] != NULL || tag == NULL;
        }
    }
    if (!ok) {
        DudoSchemaInfoRelease(pool, info);
        return DUDO_E_NO_MEMORY;
    }
    return DUDO_S_OK;
}

void DudoSchemaInfoRelease(MemPool *pool, DudoSchemaInfo *info)
{
    DudoPoolFree(pool, (void *)info->defaultValue);
    DudoPoolFree(pool, (void *)info->xrefPath);
    DudoPoolFree(pool, (void *)info->baseRoot);
    DudoPoolFree(pool, (void *)info->subRoot);
    for (int32 i = 0; info->enumTags != NULL && i < info->enumTagsSize; i++) {
        DudoPoolFree(pool, (void *)info->enumTags[i]);
    }
    DudoPoolFree(pool, (void *)info->enumTags);
    memset(info, 0, sizeof *info);
}
