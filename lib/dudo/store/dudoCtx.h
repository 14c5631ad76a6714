// The internal record of a context, its transaction entries, and the steps every value
// operation is built from.
#pragma once

#include "dudoDb.h"
#include "dudolib.h"

enum {
    DUDO_CTX_IDLE = 0,
    DUDO_CTX_DELIVERING = 1,
    DUDO_CTX_FREEING = 2,
};

// A subtree without stored tuples, found by the last search of a tuple that found none, while
// the stores stand as they were: the nodes a load sets one after another that are not stored
// lie mostly in one, which answers for them without a search.
struct DudoCtxTupleGap {
    uint64 treeEpoch;  // DudoDbTreeEpoch then
    uint32 len;        // of its path, 0: none
    // Whether one was sought since the last search, and answered a search since; a search
    // that answers none makes the searches that find no tuple seek none for twice as many as
    // the last time (backoff), skip of them left.
    uint8 sought;
    uint8 answered;
    uint32 backoff;
    uint32 skip;
    char path[DUDO_PATH_BUF_SIZE];
};

// Lives in the database heap; every reference is an offset from the heap base.
struct _DudoCtx {
    MemOffset name;
    MemOffset curPath;  // absolute, ends with "/"
    uint32 curPathLen;  // its length
    uint8 suspendCount;
    int32 deliverDepth;
    int32 state;  // DUDO_CTX_*, changed atomically
    MemOffset next;
    uint8 inTxn;
    uint8 txnDirty;
    MemOffset txnTree;  // OffRBTree: absolute path -> DudoTxnEntry
    MemOffset callbacks;
    uint8 noCbFeedback;
    uint8 waiting;
    uint8 scheduled;
    MemOffset workQueue;  // member of the database's work-queue pool
    uint32 priv;
    uint8 pending;
    uint32 policyCache[2];
    MemOffset user;
    // OffRBTree: the paths of txnTree whose entry is set, while live; its nodes, lent from
    // the transaction's chunks, take the entries' own paths, and its values are the entries.
    MemOffset txnSetKeys;
    uint8 txnSetKeysLive;  // built by the first long element search of the transaction
    // The set key added last, while it is among them (0 for none): the keys a load sets one
    // after another lie close together, and are placed near it.
    MemOffset txnSetKeyHint;
    // The node of txnTree found or made last (0 for none): the entries of one walk follow
    // each other in key order, and are sought and placed near it.
    MemOffset txnHint;
    MemOffset readMemo;  // DudoCtxReadMemo, made by the first read that keeps one
    // The blocks the open transaction's entries are cut from (DudoTxnChunk), the one in use
    // first; the transaction's end keeps the first for the next.
    MemOffset txnChunks;
    uint8 txnValuesApart;  // an entry's value is a block of its own, which the end frees
    // DudoTxnIndex of the entries by path (0 for none), kept for the context's later
    // transactions; made once the transaction took many entries at once (txnIndexWanted).
    MemOffset txnIndex;
    uint8 txnIndexWanted;
    // DudoCtxSkippedElements, made by the first element walk of a transaction that passes stored
    // elements over (0 for none), and what it holds while: the count of the transaction's
    // changes of an element's entry, made or changed in its action, and of its ends.
    MemOffset skippedElements;
    uint32 txnElementChanges;
    int32 txnSetEntries;  // the open transaction's entries that are set
    // DudoCtxUnsetCover, made by the first subtree unset of a transaction (0 for none).
    MemOffset unsetCover;
    // DudoCtxOneofMemo, made by the first one-of check that finds its branch set or the first
    // one-of set in a transaction (0 for none).
    MemOffset oneofMemo;
    // DudoSchemaWalk of the context's schema look-ups, made by the first (0 for none).
    MemOffset schemaWalk;
    // The subtree without stored tuples the context's searches found last.
    DudoCtxTupleGap tupleGap;
};

// The schema path of the path a look-up worked out last, component by component: the path's
// text, its schema path, and at the end of each component the lengths of both and the state
// HashPath left after the schema path's whole words up to there. A path that shares components
// with it, as the paths a load sets one after another share all but their last few, works out
// and hashes the rest alone. It holds facts of the two strings only, whatever the schema.
#define DUDO_SCHEMA_WALK_DEPTH 128
struct DudoSchemaWalk {
    // The components kept, the root's "/" the first; 0: none.
    uint32 depth;
    uint8 ends[DUDO_SCHEMA_WALK_DEPTH];        // of each in text
    uint8 schemaEnds[DUDO_SCHEMA_WALK_DEPTH];  // of each in schema
    uint64 words[DUDO_SCHEMA_WALK_DEPTH];
    // Each with room for a word past its end.
    char text[DUDO_PATH_BUF_SIZE + 8];
    char schema[DUDO_PATH_BUF_SIZE + 8];
};
static_assert(DUDO_PATH_BUF_SIZE <= 256, "a walk's ends fit a byte");
// DudoDbFindSchemaNode of a path pathLen long through the walk, which it keeps for the path; a
// path that is not absolute in directory form takes the plain look-up. Defined with the schema
// store's look-ups; called with the lock held.
DudoRet DudoDbFindSchemaNodeAlong(DudoDbH db, const char *path, size_t pathLen,
                                  DudoSchemaWalk *walk, MemOffset *out);
// DudoDbCheckDataType of a value for path (pathLen long, 0 when unknown), a one-of's branch
// sought along walk when given; called with the lock held.
DudoRet DudoDbCheckDataTypeAlong(DudoDbH db, const DudoSchemaRecord *record, const char *path,
                                 size_t pathLen, const char *value, DudoSchemaWalk *walk);

// The one-ofs the checks of the open transaction found set to a branch last, or that it set
// last, through their entries, a slot each: a node below the branch of one checks the entry's
// value again, without looking it up. The nodes set one after another lie below a few
// one-ofs, nested or side by side, as a device's fields below its class's and its media's.
#define DUDO_CTX_ONEOF_SLOTS 4
struct DudoCtxOneofMemo {
    struct Slot {
        uint64 schemaEpoch;  // the schema's epoch then
        Bool valid;
        uint32 slashes;      // the "/" count of the one-of's path
        uint32 nextSlashes;  // that of the nearest one-of above it, 0 for none
        MemOffset entry;     // the one-of's entry
        size_t nodeLen;
        char node[DUDO_PATH_BUF_SIZE];  // the one-of's absolute path, ending in "/"
        size_t childLen;
        char child[DUDO_PATH_BUF_SIZE];  // the branch
    };
    uint32 next;  // the slot a new one-of takes, the one filled longest ago
    Slot slots[DUDO_CTX_ONEOF_SLOTS];
};

// The subtree the open transaction unset last, whole, while the stores and the schema stand
// as they were: every stored set node and element below it has its entry in the
// transaction, unset unless written since.
struct DudoCtxUnsetCover {
    uint64 treeEpoch;    // DudoDbTreeEpoch then
    uint64 schemaEpoch;  // the schema's epoch then
    Bool valid;
    size_t rootLen;
    char root[DUDO_PATH_BUF_SIZE];  // absolute
};

// What element walks of the open transaction found last among the stored elements of a few
// arrays, one a slot: every stored element of parent from from on, before stored (the first
// that is not, "" for none), unset in the transaction. A slot holds while the stores stand as
// they were (treeEpoch) and the transaction's element entries too (elementChanges), so that a
// walk over an array whose stored elements the transaction unset passes them over once, not
// once a step, whatever other arrays are walked in between.
struct DudoCtxSkippedElements {
    struct Slot {
        uint64 treeEpoch;
        uint32 elementChanges;  // 0 with treeEpoch 0: empty
        char parent[DUDO_PATH_BUF_SIZE];
        char from[DUDO_PATH_BUF_SIZE];
        char stored[DUDO_PATH_BUF_SIZE];
    };
    uint32 next;  // the slot filled next, the one filled longest ago
    Slot slots[4];
};

// The transaction's entries by a hash of their path, so that a look-up of a path the
// transaction holds takes no search of its tree: a slot names the first node of its path.
// It is made for a transaction that took many entries at once, a subtree's unset or read,
// whose paths the writes after it look up; a transaction whose entries come one by one finds
// few of them again, and searches its tree. It holds the tree's entries while indexed is the
// tree's count; entries are added as they are made, and a tree that gained them otherwise or
// a new transaction has the index filled again from the tree at its next look-up. A subtree's
// unset that opens a transaction takes the table a context keeps from an earlier one empty, so
// that its entries join it as they are made. A slot is taken while it holds the table's
// generation: emptying the table moves to the next.
struct DudoTxnIndex {
    struct Slot {
        uint32 hash;
        uint32 gen;
        MemOffset node;
    };
    uint32 mask;    // slots - 1
    int32 indexed;  // entries of the tree it holds, -1 when it is to be filled again
    uint32 used;
    uint32 gen;  // never 0, which every slot of a new table holds
    Slot slots[];
};

struct DudoTxnChunk {
    MemOffset next;
    uint32 used;  // bytes of data cut off so far
    uint32 size;  // bytes of data
};

// The schema nodes of relative paths read under the context's current paths, kept for the
// paths whose reads need no cross-reference followed and no one-of checked. A slot names the
// node of the schema tree; its key, the schema path, tells whether it is the node sought.
struct DudoCtxReadMemo {
    uint64 schemaEpoch;  // the slots hold while the schema stays as it was then
    size_t currentLen;
    char current[DUDO_PATH_BUF_SIZE];  // the current path base was worked out for
    size_t baseLen;
    char base[DUDO_PATH_BUF_SIZE];  // its schema path
    uint32 baseHash;
    MemOffset slots[4096];  // schema tree nodes by twos, the one found last first; 0: empty
};

// One path touched in the open transaction. version is the version the node will have after
// this write: the stored version plus 1, or 1 for a node that is not stored. An entry lives in
// one block with its node of the transaction tree, room for its first value and its path; a
// later value that fits that room goes there (valueInline).
struct DudoTxnEntry {
    DudoAction action;
    MemOffset value;
    uint8 valueInline;
    uint32 inlineSize;
    uint64 version;
    uint8 isSet;
    uint8 isLocalArrayUnset;
    uint8 isTestAndSet;  // the node was read in this transaction before it was written
    uint8 valueChecked;  // the value set passed the type check of schema as of schemaEpoch
    uint32 pathLen;      // of its path, 0 for not known
    // The node's schema record as of schemaEpoch, for the commit's check (0: look it up).
    MemOffset schema;
    uint64 schemaEpoch;
    MemOffset setKey;  // its node among the set keys while they are live and it is set, or 0
    // The stored node's tuple the entry was made from, while the stores stay as they were at
    // treeEpoch (0: none), which the commit takes instead of searching for it again.
    MemOffset tuple;
    uint64 treeEpoch;
};

// What one value operation found for its node, so that each is looked up once; the flags
// record a look-up made that found nothing.
struct DudoCtxLookup {
    DudoTuple *tuple;
    DudoTxnEntry *entry;
    DudoSchemaRecord *schema;
    bool tupleSought;
    bool entrySought;
    // Where the search that found no entry would have put one: before entryNext (NULL: at
    // the end), while the transaction holds entriesThen - 1 entries (entriesThen 0: unknown).
    OffRBTreeNode *entryNext;
    int32 entriesThen;
    // With entrySought and no entry: the path sorts above every entry of the transaction and
    // of this run, and a new entry joins the run, which the caller links into the transaction.
    OffRBTreeRun *run;
    size_t pathLen;  // the path's length where the caller knows it, else 0
    // With entrySought and no entry found through the transaction's index: the path's hash,
    // which the new entry is indexed by.
    bool hashKnown;
    uint32 pathHash;
    // For a set into an empty transaction of the caller's own: the caller's entry, which the
    // access step fills instead of making one in the transaction when the set needs no more
    // (NULL: never). It keeps the caller's path and value; DudoCtxCommitDirect commits it.
    DudoTxnEntry *direct;
};

enum DudoTxnEndMode {
    DUDO_TXN_ABORT = 0,
    DUDO_TXN_COMMIT = 1,
    DUDO_TXN_COMMIT_ASYNC = 2,
};

static inline const char *DudoCtxString(DudoCtxH ctx, MemOffset offset)
{
    return DudoAt<const char>(ctx->db, offset);
}

// Makes the absolute path, len bytes long, the context's current path.
static inline void DudoCtxKeepCurrentPath(DudoCtxH ctx, const char *path, size_t len)
{
    memcpy(DudoAt<char>(ctx->db, ctx->_ctx->curPath), path, len + 1);
    ctx->_ctx->curPathLen = (uint32)len;
}

static inline OffRBTree *DudoCtxTxnTree(DudoCtxH ctx)
{
    return DudoAt<OffRBTree>(ctx->db, ctx->_ctx->txnTree);
}

static inline OffRBTree *DudoCtxTxnSetKeys(DudoCtxH ctx)
{
    return DudoAt<OffRBTree>(ctx->db, ctx->_ctx->txnSetKeys);
}

static inline const char *DudoTxnEntryValue(DudoCtxH ctx, const DudoTxnEntry *entry)
{
    return DudoCtxString(ctx, entry->value);
}

static inline DudoTxnEntry *DudoTxnEntryOf(DudoCtxH ctx, const OffRBTreeNode *node)
{
    return node == NULL ? NULL : DudoAt<DudoTxnEntry>(ctx->db, (MemOffset)node->value);
}

// DudoCtxJoin of a path that is NULL or not absolute.
DudoRet DudoCtxJoinRelative(DudoCtxH ctx, const char *path, char *out, size_t *len);

// Joins path to the current path into out (DUDO_PATH_BUF_SIZE bytes), its length in *len when
// asked; DUDO_E_INVALID_PATH. An absolute path, as most are, is copied in directory form
// here, inline in each value operation; one too long is refused by the join itself.
static inline DudoRet DudoCtxJoin(DudoCtxH ctx, const char *path, char *out, size_t *len = NULL)
{
    if (path == NULL || path[0] != '/') {
        return DudoCtxJoinRelative(ctx, path, out, len);
    }
    size_t n = strlen(path);
    bool slash = path[n - 1] == '/';
    if (n + !slash > DUDO_PATH_MAX_LEN) {
        return DUDO_E_INVALID_PATH;
    }
    // Most paths are given without their last "/": it is written, and kept where one was
    // missing.
    memmove(out, path, n);
    out[n] = '/';
    n += !slash;
    out[n] = '\0';
    if (len != NULL) {
        *len = n;
    }
    return DUDO_S_OK;
}
// The value at path (absolute) as a log line may show it: redacted for a secret node, and for
// data whose flag (DudoPathSecretFlag) reads "1" through ctx.
const char *DudoCtxLoggedValue(DudoCtxH ctx, const char *path, const char *value);
// Follows cross-references in place; called with the database lock held.
DudoRet DudoCtxResolveXrefs(DudoCtxH ctx, char *path);
// DudoCtxResolveXrefs that leaves in *schema the schema node of the path it ends at when the
// look-up for cross-references found it on the way, NULL otherwise; *moved, when given, tells
// whether a cross-reference changed the path; pathLen is the path's length where the caller
// knows it, else 0.
DudoRet DudoCtxResolveXrefsTo(DudoCtxH ctx, char *path, DudoSchemaRecord **schema,
                              bool *moved = NULL, size_t pathLen = 0);
// The schema record the node's entry or tuple keeps while the schema is unchanged, with both
// sought for path into *lookup where they are not yet; NULL when neither keeps one.
DudoSchemaRecord *DudoCtxKeptSchema(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup);
// The cross-references and the one-of check of an absolute path, as every read and set makes
// them, into a fresh lookup, or one whose schema record the caller gave (taken when no
// cross-reference covers it); called with the lock held.
DudoRet DudoCtxResolve(DudoCtxH ctx, char *abs, DudoCtxLookup *lookup);
// DudoCtxLookupSchema of a lookup whose schema is empty.
DudoRet DudoCtxFindLookupSchema(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup);
// Fills lookup->schema, when empty, with the node's schema record: the one its entry or tuple
// in *lookup keeps while the schema is unchanged, else the one looked up for path (whose
// length lookup->pathLen gives, when not 0). Inline: most callers find it filled.
static inline DudoRet DudoCtxLookupSchema(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup)
{
    return lookup->schema != NULL ? DUDO_S_OK : DudoCtxFindLookupSchema(ctx, path, lookup);
}
// Reads or writes one node; see the value operations. For DUDO_ACTION_GET *value receives
// the value (valid while the lock is held; an XREF target is built in xrefBuf).
DudoRet DudoCtxAccess(DudoCtxH ctx, DudoAction action, Bool localArrayUnset, const char *path,
                      DudoCtxLookup *lookup, const char **value, char *xrefBuf);
// DudoCtxAccess of a set of value, the local flag clear.
DudoRet DudoCtxAccessSet(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup, const char *value);
// Fails with DUDO_E_ONEOF_VIOLATION for a node without value outside the branch an enclosing
// one-of selects. Leaves the node's transaction entry or tuple in *lookup, which callers
// read, and its schema node when the check looked it up; a schema node already in *lookup
// is taken as the path's.
DudoRet DudoCtxCheckOneof(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup);
// Climbs from node to its nearest enclosing one-of: node becomes that one-of's path, child the
// branch the climb came up through, *schema its schema node. FALSE when none encloses it.
Bool DudoCtxEnclosingOneof(DudoDbH db, char *node, char *child, DudoSchemaRecord **schema);
// The security policy's answer to a read; DudoCtxCheckReadAccess asks it where it applies.
DudoRet DudoCtxAskReadPolicy(DudoCtxH ctx, IDudoSecPolicy *policy, const char *path,
                             DudoAction action, const char *value, DudoTuple *tuple);
static inline DudoRet DudoCtxCheckReadAccess(DudoCtxH ctx, const char *path, DudoAction action,
                                             const char *value, DudoTuple *tuple)
{
    IDudoSecPolicy *policy = DudoDbSecPolicy(ctx->db);
    if ((ctx->_ctx->priv & 1) || policy == NULL) {
        return DUDO_S_OK;
    }
    return DudoCtxAskReadPolicy(ctx, policy, path, action, value, tuple);
}
// 0 allowed, 1 check every record through the read check, or the policy's refusal.
DudoRet DudoCtxCheckWriteAccess(DudoCtxH ctx, DudoUpdateRecord *updates);
// The getters' read: size -1 copies the value into heap (or the C heap) at *(char **)dest, a
// positive size into dest; *unset, when given, receives what Dudo_IsUnset answers.
DudoRet DudoCtxGet(DudoCtxH ctx, MemPool *heap, const char *path, void *dest, int size,
                   Bool *unset = NULL);
// The element path is free for a new element in the context's view.
Bool DudoCtxElementFree(DudoCtxH ctx, const char *element);
// DudoCtxElementFree of an element path len bytes long.
Bool DudoCtxElementFreeOfLength(DudoCtxH ctx, const char *element, size_t len);
// Navigation in the context's view, absolute paths in and out: 0 found, 1 none, or an error.
DudoRet DudoCtxFirstChild(DudoCtxH ctx, const char *path, char *out);
DudoRet DudoCtxNextSibling(DudoCtxH ctx, const char *path, char *out);
// What Dudo_GetNextSibling finds, absolute: path is joined to the current path and resolved.
DudoRet DudoCtxFindNextSibling(DudoCtxH ctx, const char *path, char *out);
// What Dudo_AllocGet reads, failures logged alike, without the copy: called with the lock
// held, and *value lasts only while it is held (an XREF's target is built in scratch).
DudoRet DudoCtxPeek(DudoCtxH ctx, const char *path, const char **value, char *scratch);
// What DudoCtxPeekWithMemo keeps of one relative path between reads; used under one hold of
// the database lock.
struct DudoCtxPeekMemo {
    DudoSchemaKey base;        // of the current path it was worked out at
    DudoSchemaRecord *schema;  // NULL while the path needs the full read
};
// DudoCtxPeek of a relative path read again and again at current paths of one schema path,
// as a query reads a field of each element of an array: the joined path's cross-reference,
// one-of and schema look-ups depend on its schema path alone and are made once.
DudoRet DudoCtxPeekWithMemo(DudoCtxH ctx, const char *path, DudoCtxPeekMemo *memo,
                            const char **value, char *scratch);

// What a walk over the elements of one array keeps between steps; used under one hold of the
// database lock. The cursor is used only while the tree's change count stays as it was.
struct DudoCtxElementWalk {
    DudoSchemaKey element;
    Bool plain;        // no cross-reference on the way, no copied schema subtree
    Bool foundPlain;   // the last element found has the walk's schema key, so is plain too
    MemOffset cursor;  // the stored node that element was found at, or 0
    uint64 treeEpoch;  // DudoDbTreeEpoch then
    size_t foundLen;   // that element's length
    Bool enteredAsGiven;  // the last element entered is the current path as it was given
};
// DudoCtxFindNextSibling of an absolute element path, made once per array where it needs
// no cross-reference followed and no copied schema consulted.
DudoRet DudoCtxFindNextElement(DudoCtxH ctx, const char *element, DudoCtxElementWalk *walk,
                               char *out);
// Dudo_SetCurrentPath to an element found by DudoCtxFindNextElement with the same walk.
DudoRet DudoCtxEnterElement(DudoCtxH ctx, const char *element, DudoCtxElementWalk *walk);
// The walk over a subtree in the context's view: a template stands for its existing
// elements, and after the last element the walk goes on with the declared siblings of the
// template.
DudoRet DudoCtxWalkFirstChild(DudoCtxH ctx, const char *path, char *out);
DudoRet DudoCtxWalkNextSibling(DudoCtxH ctx, const char *path, char *out);
// Dudo_Traverse from an absolute start path whose schema node exists.
DudoRet DudoCtxTraverse(DudoCtxH ctx, const char *start, DudoTraverseCbFn fn, void *data,
                        Bool preOrder);
// Dudo_ReadTree from such a start: every node the pre-order traversal visits read into the
// open transaction. Called with the lock held.
DudoRet DudoCtxReadTree(DudoCtxH ctx, const char *start);
// The next declared sibling in schema order, templates included and elements skipped.
DudoRet DudoCtxNextSchemaSibling(DudoCtxH ctx, const char *path, char *out);
// A SET of path in the open transaction without the checks of the access step; a new entry
// gets the version given.
DudoRet DudoCtxTxnSet(DudoCtxH ctx, const char *path, const char *value, uint64 version);
// Unsets the node and every node of its subtree in the open transaction. With elementsWhole
// an array element's unset stands for its subtree, which the commit drops with it: for a
// transaction that no one reads, or sees node by node, before its commit.
DudoRet DudoCtxUnsetSubtree(DudoCtxH ctx, const char *path, Bool elementsWhole = FALSE);
// What the commit of DudoCtxUnsetSubtree with elementsWhole would leave, done in the store at
// once, for a transaction of its own, still empty, that no one sees (no registration, mount,
// connection or security policy): each element below path dropped whole, each set node
// outside them unset with its next version, and the contexts that wait told as after a
// commit. DUDO_S_FALSE, with nothing done, where the stored keys do not tell all the walk
// would meet. Called with the lock held.
DudoRet DudoCtxDropUnseen(DudoCtxH ctx, const char *path);
// Keeps the absolute path as the subtree the open transaction unset last, whole; nothing
// without memory. Called with the lock held.
void DudoCtxKeepUnsetCover(DudoCtxH ctx, const char *path);
// Forgets the subtree the transaction unset last (after a failed unset).
void DudoCtxForgetUnsetCover(DudoCtxH ctx);
// Forgets what the context keeps of its transaction's entries, at its begin and end: inline,
// as most contexts keep none.
void DudoCtxForgetKeptMemos(DudoCtxH ctx);
static inline void DudoCtxForgetTxnMemos(DudoCtxH ctx)
{
    if (ctx->_ctx->unsetCover != 0 || ctx->_ctx->oneofMemo != 0) {
        DudoCtxForgetKeptMemos(ctx);
    }
}
// Whether the absolute path lies in the subtree the open transaction unset last, with the
// stores and the schema as they were then.
Bool DudoCtxUnsetCovers(DudoCtxH ctx, const char *path);
// Whether an unset of the subtree at the absolute path, a node that is no element, has
// nothing left to do: it lies in the subtree the transaction unset last, and every entry of
// the transaction below it is still a plain unset.
Bool DudoCtxUnsetAgain(DudoCtxH ctx, const char *path);
// The fewest entries a transaction takes at once to be given an index.
#define DUDO_TXN_INDEX_FROM 32
// Asks for the index once the transaction took added entries at once.
static inline void DudoCtxTookEntries(DudoCtxH ctx, int32 added)
{
    if (added >= DUDO_TXN_INDEX_FROM) {
        ctx->_ctx->txnIndexWanted = 1;
    }
}
// Links a run of new entries, gathered in key order above every entry of the transaction,
// into it at once; its last entry becomes the search hint. Called before anything else reads
// the transaction.
void DudoCtxLinkRun(DudoCtxH ctx, OffRBTreeRun *run);
// Takes the index a context keeps, if any, empty for a transaction without entries, which a
// subtree's unset opens: the entries it makes join it.
void DudoCtxPrimeTxnIndex(DudoCtxH ctx);
// Forgets the entries the index holds, as the transaction's end forgets them.
static inline void DudoCtxForgetTxnIndex(DudoCtxH ctx)
{
    DudoTxnIndex *index = DudoAt<DudoTxnIndex>(ctx->db, ctx->_ctx->txnIndex);
    if (index != NULL) {
        index->indexed = -1;
    }
    ctx->_ctx->txnIndexWanted = 0;
}
// Value destructor of the transaction map.
void DudoTxnEntryFreeValue(OffContainer *tree, uintptr_t value);
// Frees the blocks of the transaction's entries once they have left its map, all of them, or
// all but one kept for the next transaction.
void DudoCtxFreeTxnChunks(DudoDbH db, _DudoCtx *ctx, Bool keepOne);
DudoRet DudoCtxPollRegister(DudoCtxH ctx, IDudoPoll *poll, WQPoolFn fn, void *arg);
DudoRet DudoCtxEndTransaction(DudoCtxH ctx, DudoTxnEndMode mode, void *cookie);
// Dudo_EndTransaction(ctx, TRUE) of an open transaction in the caller's hold of the lock,
// which it keeps; DUDO_S_FALSE, the transaction still open, when its list lies under a mount
// and has to be committed once the lock is given back.
DudoRet DudoCtxCommitHeld(DudoCtxH ctx);
// DudoCtxCommitHeld of an open transaction whose only change is the set of path in entry, the
// access step's direct entry, which the transaction itself does not hold. Where the commit
// has to wait for the lock's release (DUDO_S_FALSE), the entry joins the transaction first.
DudoRet DudoCtxCommitDirect(DudoCtxH ctx, const char *path, const DudoTxnEntry *entry);
// Opens the context's transaction, which it has not; called with the database lock held.
void DudoCtxBeginLocked(DudoCtxH ctx);
