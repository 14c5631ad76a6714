// Traversal of a subtree in a context's view. The ordered walk goes through the schema and
// tuple stores once, each level carrying its schema node and store position down; it finds
// visits in batches under one hold of the lock and calls the function outside it. When either
// store changes, a transaction shows more than the stores, or a level needs more than the plain
// stores (a copied schema subtree, unusual element keys), the walk goes on step by step from the
// last visit, finding each position again from its path.
#include <string.h>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

bool IsTemplate(const char *path)
{
    return DudoPathHasSuffix("/#/", path) || DudoPathHasSuffix("/##/", path);
}

// A node is live unless its parent is a one-of that selects another child.
DudoRet IsLive(DudoCtxH ctx, const char *node, Bool *live)
{
    char parent[DUDO_PATH_BUF_SIZE];
    *live = TRUE;
    if (DudoPathParent(node, parent) == NULL) {
        return DUDO_S_OK;
    }
    DudoDbLock(ctx->db);
    DudoCtxLookup lookup = {};
    DudoRet ret = DudoDbFindSchema(ctx->db, parent, &lookup.schema);
    if (ret < 0) {
        NOT_IMPLEMENTED();  // the walk came down through this parent
    }
    if (lookup.schema->dataType == DUDO_TYPE_ONEOF) {
        const char *value = NULL;
        char scratch[DUDO_PATH_BUF_SIZE];
        char selected[DUDO_PATH_BUF_SIZE];
        ret = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, parent, &lookup, &value, scratch);
        *live = ret >= 0 && value != NULL && value[0] != '\0' &&
                DudoPathJoin(parent, value, selected) != NULL && strcmp(selected, node) == 0;
    }
    DudoDbUnlock(ctx->db);
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet Visit(DudoCtxH ctx, const char *node, DudoTraverseCbFn fn, void *data, Bool call,
              Bool *live)
{
    *live = FALSE;
    if (IsTemplate(node)) {
        return DUDO_S_OK;
    }
    DudoRet ret = IsLive(ctx, node, live);
    if (ret < 0 || !*live || !call) {
        return ret;
    }
    ret = fn(ctx, node, data);
    return ret < 0 ? ret : DUDO_S_OK;
}

typedef DudoRet (*WalkStepFn)(DudoCtxH ctx, const char *path, char *out);

DudoRet LockedStep(DudoCtxH ctx, const char *path, char *out, WalkStepFn step)
{
    DudoDbLock(ctx->db);
    DudoRet ret = step(ctx, path, out);
    DudoDbUnlock(ctx->db);
    return ret;
}

// The post-order call of a node the walk is leaving. Its liveness is known: the node it
// went down to last was checked on the way down, and every parent it climbs to was live, or
// the walk would not have gone below it.
DudoRet Leave(DudoCtxH ctx, const char *node, DudoTraverseCbFn fn, void *data, Bool call, Bool live)
{
    if (!call || !live) {
        return DUDO_S_OK;
    }
    DudoRet ret = fn(ctx, node, data);
    return ret < 0 ? ret : DUDO_S_OK;
}

// Where the step-by-step walk takes over: at the start, just after the pre-order call of a
// node, or just after leaving one.
enum WalkResume {
    WALK_FROM_START,
    WALK_AFTER_ENTER,
    WALK_AFTER_LEAVE,
};

DudoRet StepWalk(DudoCtxH ctx, const char *start, const char *from, WalkResume resume,
                 DudoTraverseCbFn fn, void *data, Bool preOrder)
{
    char node[DUDO_PATH_BUF_SIZE];
    char next[DUDO_PATH_BUF_SIZE];
    strcpy(node, from);
    Bool live = TRUE;
    bool entered = resume == WALK_AFTER_ENTER;
    bool left = resume == WALK_AFTER_LEAVE;
    for (;;) {
        DudoRet ret;
        if (!left) {
            if (!entered) {
                ret = Visit(ctx, node, fn, data, preOrder, &live);
                if (ret < 0) {
                    return ret;
                }
            }
            entered = false;
            ret = live ? LockedStep(ctx, node, next, DudoCtxWalkFirstChild) : DUDO_S_FALSE;
            if (ret < 0) {
                return ret;
            }
            if (ret == DUDO_S_OK) {
                strcpy(node, next);
                continue;
            }
            ret = Leave(ctx, node, fn, data, !preOrder, live);
            if (ret < 0) {
                return ret;
            }
        }
        left = false;
        // Climb until a node has a next sibling or the walk is back at its start.
        for (;;) {
            if (strcmp(node, start) == 0) {
                return DUDO_S_OK;
            }
            ret = LockedStep(ctx, node, next, DudoCtxWalkNextSibling);
            if (ret < 0) {
                return ret;
            }
            if (ret == DUDO_S_OK) {
                strcpy(node, next);
                break;
            }
            if (DudoPathParent(node, node) == NULL) {
                NOT_IMPLEMENTED();
            }
            ret = Leave(ctx, node, fn, data, !preOrder, TRUE);
            if (ret < 0) {
                return ret;
            }
        }
    }
}

// The entries of the nodes a subtree read makes, gathered in key order and linked into the
// transaction at once; linked before anything else reads the transaction. The paths of the
// run come in order, so their tuples are found stepping on from the last one's.
class ReadRun {
public:
    explicit ReadRun(DudoCtxH ctx)
        : ctx_(ctx), c_(ctx->_ctx), txn_(DudoCtxTxnTree(ctx)), tuples_(DudoDbTuples(ctx->db))
    {
    }
    ReadRun(const ReadRun &) = delete;
    ReadRun &operator=(const ReadRun &) = delete;
    ~ReadRun() { Link(); }

    // The run a new entry of path joins: NULL, with the run linked, unless the path sorts above
    // every entry so far. The run's last entry is the path read before, whose first shared
    // bytes path begins with.
    OffRBTreeRun *For(const char *path, size_t shared)
    {
        OffRBTree *txn = txn_;
        bool above;
        if (run_.last != NULL) {
            const char *a = path + shared;
            const char *b = OffRBTree_Key(txn, run_.last) + shared;
            while (*a != '\0' && *a == *b) {
                a++;
                b++;
            }
            above = (unsigned char)*a > (unsigned char)*b;
        } else {
            const OffRBTreeNode *last = OffRBTree_Prev(txn, NULL);
            above = last == NULL || strcmp(path, OffRBTree_Key(txn, last)) > 0;
        }
        if (c_->txnSetKeysLive || !above) {
            Link();
            tupleKnown_ = false;
            return NULL;
        }
        return &run_;
    }

    // The tuple of a path the run takes, found from the first tuple after the path before.
    DudoTuple *TupleOf(const char *path)
    {
        const int kSteps = 8;
        OffRBTreeNode *n = tupleKnown_ ? tupleNext_ : DudoDbTupleLowerBound(ctx_->db, path);
        int c = 1;
        for (int i = 0; n != NULL && (c = strcmp(OffRBTree_Key(tuples_, n), path)) < 0; i++) {
            n = i < kSteps ? OffRBTree_Next(tuples_, n) : DudoDbTupleLowerBound(ctx_->db, path);
        }
        tupleKnown_ = true;
        soughtLast_ = true;
        bool found = n != NULL && c == 0;
        tupleNext_ = found ? OffRBTree_Next(tuples_, n) : n;
        if (found && tupleNext_ != NULL) {
            // The next path's compare reads its key: fetched while this node is read.
            __builtin_prefetch(OffRBTree_Key(tuples_, tupleNext_));
        }
        return found ? DudoTupleOf(ctx_->db, n) : NULL;
    }

    // Called before each node is read: whether TupleOf was called for it is not known yet.
    void NewRead() { soughtLast_ = false; }

    // Whether TupleOf was called for the node read last, and then the first tuple after it.
    bool SoughtLast(OffRBTreeNode **after) const
    {
        *after = tupleNext_;
        return soughtLast_;
    }

    void Link() { DudoCtxLinkRun(ctx_, &run_); }

private:
    DudoCtxH ctx_;
    _DudoCtx *c_;
    OffRBTree *txn_;  // the transaction's tree
    OffRBTree *tuples_;
    OffRBTreeRun run_ = {};
    bool tupleKnown_ = false;
    bool soughtLast_ = false;
    OffRBTreeNode *tupleNext_ = NULL;  // the first tuple after the last path sought
};

// One node on the way from the start to where the ordered walk stands.
struct WalkLevel {
    size_t len;                 // of its path, a prefix of the walk's path
    OffRBTreeNode *schemaNode;  // its schema node; an element's is its template's
    size_t schemaLen;
    OffRBTreeNode *tuple;  // an element's first tuple; NULL for a named node
    Bool live;
    bool oneof;      // its children need its value to tell whether they are live
    bool childless;  // its schema node is known to have no children
};

// memcpy of the few bytes of a path's tail, where a call costs more than the copy: two
// overlapping moves of a width that fits.
inline void CopyShort(char *to, const char *from, size_t n)
{
    if (n >= 8 && n <= 16) {
        Util_CopyEnds<uint64>(to, from, n);
    } else if (n >= 4 && n < 8) {
        Util_CopyEnds<uint32>(to, from, n);
    } else if (n >= 2 && n < 4) {
        Util_CopyEnds<uint16>(to, from, n);
    } else {
        memcpy(to, from, n);
    }
}

// Whether key begins with the first len bytes of prefix, which hold no NUL.
inline bool HasPrefix(const char *key, const char *prefix, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (key[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

enum WalkStep {
    STEP_BAIL = -1,  // left to the step-by-step walk
    STEP_NONE = 0,
    STEP_FOUND = 1,
};

// Skipping a subtree goes node by node this far before it searches.
const int kSkipSteps = 8;

// What the walk found next to one schema node; the elements of an array ask it again and
// again for the same few nodes.
enum SchemaShape {
    SHAPE_UNKNOWN = 0,
    SHAPE_NAMED,
    SHAPE_TEMPLATE,
    SHAPE_OTHER,  // a key more than one component below its parent's
};

struct SchemaLinks {
    const OffRBTreeNode *node;
    OffRBTreeNode *firstChild;
    OffRBTreeNode *nextNamed;
    size_t keyLen;  // 0 until known
    SchemaShape shape;
    bool oneof;
    bool firstKnown;
    bool nextKnown;
    // With siblingKnown, nextNamed is a named node, and the level NextSibling makes of it
    // takes these: its name below the parent and that name's length, its key's length, and
    // what ShapeOf told of it.
    bool siblingKnown;
    bool siblingOneof;
    bool siblingChildless;
    uint32 siblingNameLen;
    uint32 siblingKeyLen;
    const char *siblingName;
};

const size_t kLinkSlots = 64;

// A component takes at least two bytes.
const int kMaxDepth = DUDO_PATH_BUF_SIZE / 2 + 1;

class OrderedWalk {
public:
    // A run, when given, is linked before the walk reads a value through the context.
    OrderedWalk(DudoCtxH ctx, const char *start, Bool preOrder, ReadRun *run = NULL)
        : db_(ctx->db),
          ctx_(ctx),
          run_(run),
          preOrder_(preOrder),
          schema_(DudoDbSchemaTree(db_)),
          tuples_(DudoDbTuples(db_))
    {
        char schemaPath[DUDO_PATH_BUF_SIZE];
        size_t len = strlen(start);
        OffRBTreeNode *node = DudoPathSchemaOf(start, schemaPath) == SIZE_MAX
                                  ? NULL
                                  : OffRBTree_Find(schema_, schemaPath);
        if (node == NULL) {
            phase_ = DONE_BAIL;
            return;
        }
        memcpy(path_, start, len + 1);
        bool oneof = RecordOf(node)->dataType == DUDO_TYPE_ONEOF;
        levels_[0] = {len, node, strlen(schemaPath), NULL, FALSE, oneof, false};
    }

    // STEP_FOUND with the next node to call the function for in visit, or in FoundPath() for
    // no visit (its path's length as the result's companion), STEP_NONE at the end, STEP_BAIL
    // or an error when the step-by-step walk has to go on from the last visit. Called with the
    // lock held.
    DudoRet Next(char *visit)
    {
        for (;;) {
            WalkLevel &top = levels_[depth_];
            // A phase that stays at the same level falls through to the next.
            switch (phase_) {
                case ENTER: {
                    DudoRet ret = Live(&top.live);
                    if (ret < 0) {
                        return ret;
                    }
                    // Going down and leaving do nothing for a node that is not live, or for
                    // a childless one in pre-order.
                    phase_ = !top.live || (preOrder_ && top.childless) ? CLIMB : DESCEND;
                    if (top.live && preOrder_) {
                        return Emit(top, visit);
                    }
                    [[fallthrough]];
                }
                case DESCEND: {
                    int step = top.live ? FirstChild() : STEP_NONE;
                    if (step == STEP_BAIL) {
                        return Bail();
                    }
                    if (step == STEP_FOUND) {
                        phase_ = ENTER;
                        continue;
                    }
                    [[fallthrough]];
                }
                case LEAVE:
                    phase_ = CLIMB;
                    if (top.live && !preOrder_) {
                        return Emit(top, visit);
                    }
                    [[fallthrough]];
                case CLIMB: {
                    if (depth_ == 0) {
                        phase_ = DONE;
                        return STEP_NONE;
                    }
                    int step = NextSibling();
                    if (step == STEP_BAIL) {
                        return Bail();
                    }
                    if (step == STEP_FOUND) {
                        phase_ = ENTER;
                    } else {
                        path_[Touch(levels_[--depth_].len)] = '\0';
                        phase_ = LEAVE;  // a parent the walk went below is live
                    }
                    break;
                }
                case DONE:
                    return STEP_NONE;
                case DONE_BAIL:
                    return STEP_BAIL;
            }
        }
    }

    // The schema record of the node Next found last; an element's is its template's.
    DudoSchemaRecord *FoundSchema() const { return RecordOf(levels_[depth_].schemaNode); }
    // How many bytes the path Next found last begins with of the one it found before (0 for
    // the first).
    size_t FoundShared() const { return shared_; }
    size_t FoundLength() const { return levels_[depth_].len; }
    // The path Next found last, when it was given no buffer; it lasts until Next is called.
    const char *FoundPath() const { return path_; }

private:
    enum Phase { ENTER, DESCEND, LEAVE, CLIMB, DONE, DONE_BAIL };

    // A caller that finds into the same buffer again has in it the bytes the paths share.
    DudoRet Emit(const WalkLevel &level, char *visit)
    {
        shared_ = low_ < level.len ? low_ : level.len;
        if (visit != NULL) {
            size_t from = visit == lastVisit_ ? shared_ : 0;
            CopyShort(visit + from, path_ + from, level.len + 1 - from);
            lastVisit_ = visit;
        }
        low_ = level.len;
        return STEP_FOUND;
    }

    // Notes a change of the path from byte at on.
    size_t Touch(size_t at)
    {
        low_ = at < low_ ? at : low_;
        return at;
    }

    DudoRet Bail()
    {
        phase_ = DONE_BAIL;
        return STEP_BAIL;
    }

    DudoSchemaRecord *RecordOf(const OffRBTreeNode *node) const
    {
        return DudoAt<DudoSchemaRecord>(db_, (MemOffset)node->value);
    }

    const char *SchemaKey(const OffRBTreeNode *node) const { return OffRBTree_Key(schema_, node); }

    // Only a child of a one-of needs its parent's value read.
    DudoRet Live(Bool *live)
    {
        if (depth_ > 0 && !levels_[depth_ - 1].oneof) {
            *live = TRUE;
            return DUDO_S_OK;
        }
        if (run_ != NULL) {
            run_->Link();
        }
        return IsLive(ctx_, path_, live);
    }

    // The first schema node below node, whose key is keyLen long, or NULL.
    OffRBTreeNode *FirstSchemaChild(SchemaLinks &links, const OffRBTreeNode *node, size_t keyLen)
    {
        if (!links.firstKnown) {
            OffRBTreeNode *next = OffRBTree_Next(schema_, node);
            bool below = next != NULL && HasPrefix(SchemaKey(next), SchemaKey(node), keyLen);
            links.firstChild = below ? next : NULL;
            links.firstKnown = true;
        }
        return links.firstChild;
    }

    int FirstChild()
    {
        const WalkLevel &top = levels_[depth_];
        if (top.childless) {
            return STEP_NONE;
        }
        OffRBTreeNode *child =
            FirstSchemaChild(LinksOf(top.schemaNode), top.schemaNode, top.schemaLen);
        if (child == NULL) {
            return STEP_NONE;
        }
        if (depth_ + 1 >= kMaxDepth) {
            return STEP_BAIL;
        }
        int step = EnterChild(depth_, child);
        depth_ += step == STEP_FOUND;
        return step;
    }

    // Makes the node below parent that the schema node child declares the next level: a
    // named node, or for a template its first element or the declared sibling after it.
    int EnterChild(int parent, OffRBTreeNode *child)
    {
        for (;;) {
            const WalkLevel &up = levels_[parent];
            size_t keyLen;
            bool oneof;
            bool childless;
            SchemaShape shape = ShapeOf(child, up.schemaLen, &keyLen, &oneof, &childless);
            const char *name = SchemaKey(child) + up.schemaLen;
            size_t nameLen = keyLen - up.schemaLen;
            if (shape == SHAPE_OTHER || up.len + nameLen > DUDO_PATH_MAX_LEN) {
                return STEP_BAIL;
            }
            if (shape == SHAPE_NAMED) {
                CopyShort(path_ + Touch(up.len), name, nameLen + 1);
                levels_[parent + 1] = {up.len + nameLen, child, keyLen, NULL, FALSE, oneof,
                                       childless};
                return STEP_FOUND;
            }
            if (RecordOf(child)->baseRoot != 0) {
                return STEP_BAIL;  // its source's elements join its own
            }
            // Elements sort from the template's key with its "/" as "0" on.
            memcpy(path_ + Touch(up.len), name, nameLen - 1);
            memcpy(path_ + up.len + nameLen - 1, "0", 2);
            OffRBTreeNode *first = DudoDbTupleLowerBound(db_, path_);
            path_[up.len] = '\0';
            int step = EnterElement(parent, child, keyLen, oneof, childless, first);
            if (step != STEP_NONE) {
                return step;
            }
            child = NextNamed(parent, child, keyLen);
            if (child == NULL) {
                return STEP_NONE;
            }
        }
    }

    // The element of the array below parent that tuple lies in, as the next level.
    int EnterElement(int parent, OffRBTreeNode *templateNode, size_t templateLen, bool oneof,
                     bool childless, OffRBTreeNode *tuple)
    {
        const WalkLevel &up = levels_[parent];
        if (tuple == NULL) {
            return STEP_NONE;
        }
        const char *key = OffRBTree_Key(tuples_, tuple);
        if (!HasPrefix(key, path_, up.len) || key[up.len] != '#') {
            return STEP_NONE;
        }
        const char *component = key + up.len;
        const char *slash = component;
        while (*slash != '/' && *slash != '\0') {
            slash++;
        }
        size_t hashes = templateLen - up.schemaLen - 1;
        size_t keyHashes = component[1] == '#' ? 2 : 1;
        if (*slash == '\0' || keyHashes != hashes || component[hashes] == '#' ||
            component + hashes == slash) {
            return STEP_BAIL;  // an element the template does not declare
        }
        size_t len = (size_t)(slash + 1 - key);
        if (len > DUDO_PATH_MAX_LEN) {
            return STEP_BAIL;
        }
        memcpy(path_ + Touch(up.len), component, len - up.len);
        path_[len] = '\0';
        levels_[parent + 1] = {len, templateNode, templateLen, tuple, FALSE, oneof, childless};
        return STEP_FOUND;
    }

    // The first node after from whose key does not begin with the first len bytes of prefix
    // (a directory path), as from's does.
    static OffRBTreeNode *SkipPrefixed(const OffRBTree *tree, OffRBTreeNode *from,
                                       const char *prefix, size_t len)
    {
        OffRBTreeNode *n = OffRBTree_Next(tree, from);
        for (int i = 0; i < kSkipSteps && n != NULL; i++) {
            if (!HasPrefix(OffRBTree_Key(tree, n), prefix, len)) {
                return n;
            }
            n = OffRBTree_Next(tree, n);
        }
        if (n == NULL) {
            return NULL;
        }
        char end[DUDO_PATH_BUF_SIZE];
        memcpy(end, prefix, len);
        end[len - 1] = '0';
        end[len] = '\0';
        return OffRBTree_LowerBound(tree, end);
    }

    // The first tuple after the tuples of the element at level, whose path begins key. A read
    // whose run sought the tuple of the node it read last steps on from the tuple after that
    // node: the walk of a live element visits it and then its subtree, so that node lies in
    // the element, and every tuple from the element's first up to that one begins with its path.
    OffRBTreeNode *SkipElement(const WalkLevel &level, const char *key)
    {
        OffRBTreeNode *after;
        if (run_ == NULL || !level.live || !preOrder_ || !run_->SoughtLast(&after)) {
            return SkipPrefixed(tuples_, level.tuple, key, level.len);
        }
        if (after == NULL || !HasPrefix(OffRBTree_Key(tuples_, after), key, level.len)) {
            return after;
        }
        return SkipPrefixed(tuples_, after, key, level.len);
    }

    // The declared sibling after the schema node below parent, by schema order.
    OffRBTreeNode *NextNamed(int parent, OffRBTreeNode *node, size_t keyLen)
    {
        SchemaLinks &links = LinksOf(node);
        if (!links.nextKnown) {
            const WalkLevel &up = levels_[parent];
            OffRBTreeNode *next = SkipPrefixed(schema_, node, SchemaKey(node), keyLen);
            bool sibling =
                next != NULL && HasPrefix(SchemaKey(next), SchemaKey(up.schemaNode), up.schemaLen);
            links.nextNamed = sibling ? next : NULL;
            links.nextKnown = true;
        }
        return links.nextNamed;
    }

    // A node's links lie in one of the two slots of its pair; a new node takes the one not
    // used last, so that two nodes the walk goes between keep theirs wherever they lie.
    SchemaLinks &LinksOf(const OffRBTreeNode *node)
    {
        size_t pair = ((uintptr_t)node / sizeof(void *)) % kLinkSlots & ~(size_t)1;
        uint8 &recent = recent_[pair / 2];
        for (size_t way = 0; way < 2; way++) {
            if (links_[pair + way].node == node) {
                recent = (uint8)way;
                return links_[pair + way];
            }
        }
        recent ^= 1;
        SchemaLinks &links = links_[pair + recent];
        links = SchemaLinks{};
        links.node = node;
        return links;
    }

    // The length of a schema node's key and what its last component is, below a parent
    // whose key is parentLen long, and whether the node has no children.
    SchemaShape ShapeOf(const OffRBTreeNode *node, size_t parentLen, size_t *keyLen, bool *oneof,
                        bool *childless)
    {
        SchemaLinks &links = LinksOf(node);
        if (links.shape == SHAPE_UNKNOWN) {
            const char *key = SchemaKey(node);
            links.keyLen = strlen(key);
            links.oneof = RecordOf(node)->dataType == DUDO_TYPE_ONEOF;
            const char *name = key + parentLen;
            size_t nameLen = links.keyLen - parentLen;
            if (memchr(name, '/', nameLen) != name + nameLen - 1) {
                links.shape = SHAPE_OTHER;
            } else if (name[0] == '#' && (nameLen == 2 || (nameLen == 3 && name[1] == '#'))) {
                links.shape = SHAPE_TEMPLATE;
            } else {
                links.shape = SHAPE_NAMED;
            }
        }
        *keyLen = links.keyLen;
        *oneof = links.oneof;
        *childless = FirstSchemaChild(links, node, links.keyLen) == NULL;
        return links.shape;
    }

    int NextSibling()
    {
        WalkLevel &top = levels_[depth_];
        int parent = depth_ - 1;
        path_[Touch(levels_[parent].len)] = '\0';
        if (top.tuple != NULL) {
            // The element's first tuple begins with the element's path.
            const char *element = OffRBTree_Key(tuples_, top.tuple);
            OffRBTreeNode *next = SkipElement(top, element);
            int step =
                EnterElement(parent, top.schemaNode, top.schemaLen, top.oneof, top.childless, next);
            if (step != STEP_NONE) {
                return step;
            }
        }
        const OffRBTreeNode *from = top.schemaNode;
        const WalkLevel &up = levels_[parent];
        SchemaLinks &links = LinksOf(from);
        if (links.siblingKnown) {
            // The named sibling as EnterChild made it the first time.
            size_t nameLen = links.siblingNameLen;
            if (up.len + nameLen > DUDO_PATH_MAX_LEN) {
                return STEP_BAIL;
            }
            CopyShort(path_ + Touch(up.len), links.siblingName, nameLen + 1);
            top = {up.len + nameLen, links.nextNamed, links.siblingKeyLen, NULL, FALSE,
                   links.siblingOneof, links.siblingChildless};
            return STEP_FOUND;
        }
        OffRBTreeNode *sibling = NextNamed(parent, top.schemaNode, top.schemaLen);
        if (sibling == NULL) {
            return STEP_NONE;
        }
        int step = EnterChild(parent, sibling);
        if (step == STEP_FOUND && top.schemaNode == sibling && top.tuple == NULL) {
            // EnterChild's lookups may have taken the slot of from's links: found again.
            SchemaLinks &kept = LinksOf(from);
            kept.nextNamed = sibling;
            kept.nextKnown = true;
            kept.siblingKnown = true;
            kept.siblingOneof = top.oneof;
            kept.siblingChildless = top.childless;
            kept.siblingName = SchemaKey(sibling) + up.schemaLen;
            kept.siblingNameLen = (uint32)(top.len - up.len);
            kept.siblingKeyLen = (uint32)top.schemaLen;
        }
        return step;
    }

    DudoDbH db_;
    DudoCtxH ctx_;
    ReadRun *run_;
    Bool preOrder_;
    OffRBTree *schema_;
    OffRBTree *tuples_;
    Phase phase_ = ENTER;
    int depth_ = 0;
    char path_[DUDO_PATH_BUF_SIZE];
    size_t low_ = 0;  // the first byte of the path changed since the last one found
    size_t shared_ = 0;
    const char *lastVisit_ = NULL;  // the buffer the last node found went to
    WalkLevel levels_[kMaxDepth];
    SchemaLinks links_[kLinkSlots] = {};
    uint8 recent_[kLinkSlots / 2] = {};  // of each pair, the slot used last
};

// Visits found under one hold of the lock.
const int kBatchVisits = 32;

// Whether what the ordered walk found at epoch still holds for the context's view: the stores
// are as they were, and the context has no transaction open.
bool StillHolds(DudoCtxH ctx, uint64 epoch)
{
    return !ctx->_ctx->inTxn && DudoDbTreeEpoch(ctx->db) == epoch;
}

// The step-by-step walk from the start, or on from the last visit when there was one.
DudoRet WalkOnFrom(DudoCtxH ctx, const char *start, const char *last, DudoTraverseCbFn fn,
                   void *data, Bool preOrder)
{
    if (last == NULL) {
        return StepWalk(ctx, start, start, WALK_FROM_START, fn, data, preOrder);
    }
    return StepWalk(ctx, start, last, preOrder ? WALK_AFTER_ENTER : WALK_AFTER_LEAVE, fn, data,
                    preOrder);
}

// The read of one node into the transaction, as a getter makes it.
DudoRet ReadNode(DudoCtxH ctx, const char *path, void *)
{
    return DudoCtxGet(ctx, NULL, path, NULL, 0);
}

// ReadNode of a node found by the ordered walk with its schema record: a node that needs no
// cross-reference followed and no one-of checked is read with it, as the getter would read it
// after finding the same record, its new entry joining the run where its default is its own.
// path, len bytes long, begins with the first shared bytes of the path read before.
DudoRet ReadFoundNode(DudoCtxH ctx, const char *path, size_t len, size_t shared,
                      DudoSchemaRecord *schema, ReadRun *run)
{
    if (schema->xref == 0 && schema->oneofSlashes == 0) {
        DudoCtxLookup lookup = {};
        lookup.schema = schema;
        lookup.pathLen = len;
        lookup.run = schema->baseRoot == 0 ? run->For(path, shared) : NULL;
        if (lookup.run != NULL) {
            lookup.entrySought = true;  // above every entry: none is the path's
            lookup.tuple = run->TupleOf(path);
            lookup.tupleSought = true;
        } else {
            run->Link();
        }
        const char *value = NULL;
        char scratch[DUDO_PATH_BUF_SIZE];
        if (DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, path, &lookup, &value, scratch) >= 0) {
            return DUDO_S_OK;
        }
    }
    // The getter's own read, which reports what fails.
    run->Link();
    return ReadNode(ctx, path, NULL);
}

}  // namespace

DudoRet DudoCtxTraverse(DudoCtxH ctx, const char *start, DudoTraverseCbFn fn, void *data,
                        Bool preOrder)
{
    if (ctx->_ctx->inTxn || IsTemplate(start)) {
        return StepWalk(ctx, start, start, WALK_FROM_START, fn, data, preOrder);
    }
    char visits[kBatchVisits][DUDO_PATH_BUF_SIZE];  // a function may start a traversal
    char last[DUDO_PATH_BUF_SIZE] = "";
    DudoDbLock(ctx->db);
    OrderedWalk walk(ctx, start, preOrder);
    uint64 epoch = DudoDbTreeEpoch(ctx->db);  // what the walk finds holds while it stays
    DudoDbUnlock(ctx->db);
    for (;;) {
        int found = 0;
        DudoRet step = STEP_BAIL;
        DudoDbLock(ctx->db);
        if (StillHolds(ctx, epoch)) {
            while (found < kBatchVisits && (step = walk.Next(visits[found])) == STEP_FOUND) {
                found++;
            }
        }
        DudoDbUnlock(ctx->db);
        int called = 0;
        for (; called < found; called++) {
            if (!StillHolds(ctx, epoch)) {
                step = STEP_BAIL;
                break;
            }
            DudoRet ret = fn(ctx, visits[called], data);
            if (ret < 0) {
                return ret;
            }
        }
        if (called > 0) {
            strcpy(last, visits[called - 1]);
        }
        if (step == STEP_NONE) {
            return DUDO_S_OK;
        }
        if (step != STEP_FOUND) {
            break;
        }
    }
    return WalkOnFrom(ctx, start, last[0] == '\0' ? NULL : last, fn, data, preOrder);
}

DudoRet DudoCtxReadTree(DudoCtxH ctx, const char *start)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    // A transaction that holds no entry yet shows the stores, and goes on showing them while
    // the walk only reads: what it reads it finds in the stores as they are.
    if (OffRBTree_Count(DudoCtxTxnTree(ctx)) != 0 || IsTemplate(start)) {
        return StepWalk(ctx, start, start, WALK_FROM_START, ReadNode, NULL, TRUE);
    }
    ReadRun run(ctx);
    OrderedWalk walk(ctx, start, TRUE, &run);
    uint64 epoch = DudoDbTreeEpoch(ctx->db);
    char visit[DUDO_PATH_BUF_SIZE];  // the path read last, for the step-by-step walk
    bool visited = false;
    DudoRet step = STEP_BAIL;
    // Each node is read at the walk's own path; the copy follows the read, once the walk's
    // writes of the path have long gone to memory.
    while (DudoDbTreeEpoch(ctx->db) == epoch && (step = walk.Next(NULL)) == STEP_FOUND) {
        const char *path = walk.FoundPath();
        size_t len = walk.FoundLength();
        size_t shared = walk.FoundShared();
        run.NewRead();
        DudoRet ret = ReadFoundNode(ctx, path, len, shared, walk.FoundSchema(), &run);
        if (ret < 0) {
            return ret;
        }
        CopyShort(visit + shared, path + shared, len + 1 - shared);
        visited = true;
    }
    run.Link();
    if (step == STEP_NONE) {
        return DUDO_S_OK;
    }
    return WalkOnFrom(ctx, start, visited ? visit : NULL, ReadNode, NULL, TRUE);
}
