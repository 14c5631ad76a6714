// One red-black tree over offset links, instantiated for string, integer and path-prefix keys.
#include "offRBTree.h"

#include <string.h>

#include <type_traits>

namespace {

const uint32 kBlack = 0;
const uint32 kRed = 1;
// Node::owned: 0 the caller's node, 1 the tree's, kOwnedWithKey one block of node and key,
// kLentWithKey such a block that its maker frees.
const uint8 kOwnedWithKey = 2;
const uint8 kLentWithKey = OFF_RBTREE_LENT_WITH_KEY;  // OffRBTree_RunAppend makes such nodes
const uint8 kNewBlock = OFF_RBTREE_NEW_BLOCK;  // a block of OffRBTree_NewBlock
// A tree's first chunk of kept blocks, and the most a chunk grows to, doubling from one to
// the next.
const uint32 kFirstChunk = 4096;
const uint32 kLargestChunk = 65536;
// A chunk's first step holds the link to the chunk taken before it.
static_assert(OFF_RBTREE_BLOCK_STEP >= sizeof(MemOffset), "a chunk's link fits its first step");

template <class T>
T *InPool(const MemPool *pool, MemOffset offset)
{
    return (T *)MemPool_OffsetToPtr(pool->heap, offset);
}

OffRBTreeBlocks *KeptBlocks(const OffContainer *h)
{
    return InPool<OffRBTreeBlocks>(&h->pool, ((const OffRBTreeHeader *)h->header)->blocks);
}

// Puts a block of the given steps on its free list.
void KeepBlock(const MemPool *pool, OffRBTreeBlocks *blocks, void *block, size_t steps)
{
    memcpy(block, &blocks->freeBlocks[steps - 1], sizeof(MemOffset));
    blocks->freeBlocks[steps - 1] = MemPool_PtrToOffset(pool->heap, block);
}

// Takes a chunk of the pool that holds at least bytes past its link; what the last chunk had
// left goes to the free list of its steps.
bool TakeChunk(MemPool *pool, OffRBTreeBlocks *blocks, size_t bytes)
{
    size_t size = blocks->chunkSize;
    while (size < bytes + OFF_RBTREE_BLOCK_STEP) {
        size *= 2;
    }
    char *chunk = (char *)pool->Malloc(pool, size);
    if (chunk == NULL) {
        return false;
    }
    size_t left = (size_t)(blocks->end - blocks->carve) / OFF_RBTREE_BLOCK_STEP;
    if (blocks->chunks != 0 && left > 0) {
        KeepBlock(pool, blocks, InPool<void>(pool, blocks->carve), left);
    }
    memcpy(chunk, &blocks->chunks, sizeof(MemOffset));
    blocks->chunks = MemPool_PtrToOffset(pool->heap, chunk);
    blocks->carve = blocks->chunks + OFF_RBTREE_BLOCK_STEP;
    blocks->end = blocks->chunks + size;
    blocks->chunkSize = (uint32)(size < kLargestChunk ? size * 2 : size);
    return true;
}

// Gives the chunks back to the pool, with the record.
void FreeKeptBlocks(MemPool *pool, OffRBTreeBlocks *blocks)
{
    for (MemOffset off = blocks->chunks; off != 0;) {
        char *chunk = InPool<char>(pool, off);
        memcpy(&off, chunk, sizeof off);
        pool->Free(pool, chunk);
    }
    pool->Free(pool, blocks);
}

// A block of OffRBTree_NewBlock goes back to its free list, or to the pool it came from.
void FreeNewBlock(OffContainer *h, OffRBTreeNode *block)
{
    if (block->steps == 0) {
        h->pool.Free(&h->pool, block);
    } else {
        KeepBlock(&h->pool, KeptBlocks(h), block, block->steps);
    }
}
// The deepest level of a run's full subtree of OFF_RBTREE_RUN_BLOCK nodes.
const int kRunBlockDeepest = 6;
// A run placed into a gap node by node when shorter: below it the cut and the joins cost more.
const int32 kShortRun = 8;
static_assert(OFF_RBTREE_RUN_BLOCK == (2 << kRunBlockDeepest) - 1, "a run's subtree is full");

// strcmp's order from byte from on, the bytes before it being equal; *common is where the
// keys first differ (the length of both when they are equal). Compared here: a sanitizer's
// strcmp hook would cost more than the compare. The thread checker does not watch its reads
// (a call a byte, most of a schema declaration's time under it): a key is written once,
// before its node is linked, and the reads of the node that lead to it are watched.
__attribute__((no_sanitize("thread"))) int ByteCompareFrom(const char *a, const char *b,
                                                           size_t from, size_t *common)
{
    size_t i = from;
    while (a[i] != '\0' && a[i] == b[i]) {
        i++;
    }
    *common = i;
    return (int)(unsigned char)a[i] - (int)(unsigned char)b[i];
}

// strcmp orders by unsigned bytes, as ByteCompareFrom does. A fuzz build compares by hand:
// there strcmp is the sanitizer's and the fuzzer's hook, which cost more than the compare.
int ByteCompare(const char *a, const char *b)
{
#ifdef OFF_RBTREE_COMPARE_BY_HAND
    size_t common;
    return ByteCompareFrom(a, b, 0, &common);
#else
    return strcmp(a, b);
#endif
}

// Unwatched by the thread checker for the reason ByteCompareFrom is.
__attribute__((no_sanitize("thread"))) int PrefixCompare(const char *a, const char *b)
{
    size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i]) {
        i++;
    }
    if (a[i] == '\0' && b[i] == '\0') {
        return 0;
    }
    if (i > 0 && ((a[i] == '\0' && a[i - 1] == '/') || (b[i] == '\0' && b[i - 1] == '/'))) {
        return 0;
    }
    return (int)(signed char)a[i] - (int)(signed char)b[i];
}

// Key policies: how a key compares and how a node holds it.
template <int (*Compare)(const char *, const char *)>
struct StringKeys {
    typedef OffRBTreeNode Node;
    typedef const char *Key;

    static int compare(Key a, Key b) { return Compare(a, b); }
    // compare, told that a and b begin with the same from bytes; *common tells how many
    // they share, 0 when the order is not plain byte order.
    static int compareFrom(Key a, Key b, size_t from, size_t *common)
    {
        if constexpr (Compare == ByteCompare) {
            return ByteCompareFrom(a, b, from, common);
        }
        *common = 0;
        return Compare(a, b);
    }
    static Key keyOf(const OffContainer *h, const Node *n)
    {
        return (Key)MemPool_OffsetToPtr(h->pool.heap, n->key);
    }
    static bool store(OffContainer *h, Node *n, Key key)
    {
        if (key == NULL) {
            return false;
        }
        size_t len = strlen(key);
        char *copy = (char *)h->pool.Malloc(&h->pool, len + 1);
        if (copy == NULL) {
            return false;
        }
        memcpy(copy, key, len + 1);
        n->key = MemPool_PtrToOffset(h->pool.heap, copy);
        return true;
    }
    static void release(OffContainer *h, Node *n)
    {
        h->pool.Free(&h->pool, MemPool_OffsetToPtr(h->pool.heap, n->key));
    }
};

struct IntKeys {
    typedef OffRBTreeIntNode Node;
    typedef int32 Key;

    // A plain numeric order: a wrapped difference is no order once keys lie 2^31 apart.
    static int compare(Key a, Key b) { return a < b ? -1 : a > b ? 1 : 0; }
    static int compareFrom(Key a, Key b, size_t, size_t *common)
    {
        *common = 0;
        return compare(a, b);
    }
    static Key keyOf(const OffContainer *, const Node *n) { return n->key; }
    static bool store(OffContainer *, Node *n, Key key)
    {
        n->key = key;
        return true;
    }
    static void release(OffContainer *, Node *) {}
};

typedef StringKeys<ByteCompare> ByteKeys;
typedef StringKeys<PrefixCompare> PrefixKeys;

// A view of one tree for the length of one operation.
template <class Keys>
class Tree {
public:
    typedef typename Keys::Node Node;
    typedef typename Keys::Key Key;

    // Of a handle with a header, whose sentinel's offset is never 0.
    explicit Tree(const OffContainer *handle)
        : h_((OffContainer *)handle),
          hdr_((OffRBTreeHeader *)handle->header),
          nil_((Node *)((uintptr_t)handle->pool.heap + hdr_->nil))
    {
    }

    // The header and the sentinel share one block, which the header's free returns.
    struct HeaderBlock {
        OffRBTreeHeader hdr;
        Node nil;
    };

    static bool init(OffContainer *h)
    {
        MemPool *pool = &h->pool;
        HeaderBlock *block = (HeaderBlock *)pool->Calloc(pool, 1, sizeof *block);
        if (block == NULL) {
            h->header = NULL;
            return false;
        }
        OffRBTreeHeader *hdr = &block->hdr;
        Node *nil = &block->nil;
        MemOffset nilOff = MemPool_PtrToOffset(pool->heap, nil);
        nil->parent = nil->left = nil->right = nilOff;
        nil->color = kBlack;
        nil->owned = 1;
        hdr->root = hdr->nil = nilOff;
        hdr->count = 0;
        h->header = hdr;
        return true;
    }

    static void destroy(OffContainer *h)
    {
        if (h->header != NULL) {
            Tree t(h);
            t.clear();
            if (t.hdr_->blocks != 0) {
                FreeKeptBlocks(&h->pool, KeptBlocks(h));
            }
            h->pool.Free(&h->pool, t.hdr_);
            h->header = NULL;
        }
        if (h->selfAllocated) {
            MemPool pool = h->pool;
            pool.Free(&pool, h);
        }
    }

    Node *insert(Key key, uintptr_t value)
    {
        Node *n = make(key, value);
        if (n != NULL) {
            link(n);
        }
        return n;
    }

    // insert without a search: position (NULL for none) is the first node whose key is above
    // key, so the new node goes just before it.
    Node *insertBefore(const Node *position, Key key, uintptr_t value)
    {
        Node *n = make(key, value);
        if (n != NULL) {
            place(position, n);
        }
        return n;
    }

    // insertBefore of a node the caller made in one block of the tree's pool with its key:
    // the tree frees the block when the node goes, and never the key alone.
    Node *insertBlockBefore(const Node *position, Node *n, Key key, uintptr_t value,
                            uint8 owned = kOwnedWithKey)
    {
        // The links and the colour are set as the node is placed.
        n->key = linkedKey(key);
        n->owned = owned;
        n->steps = 0;
        n->value = value;
        place(position, n);
        return n;
    }

    // insertBlockBefore of a block of OffRBTree_NewBlock, which keeps its steps.
    Node *insertNewBlockBefore(const Node *position, Node *n, Key key, uintptr_t value)
    {
        uint8 steps = n->steps;
        insertBlockBefore(position, n, key, value, kNewBlock);
        n->steps = steps;
        return n;
    }

    // Places n before position, rebalancing in line: an insert before a position is a whole
    // call of its own, so its rebalancing takes no second one.
    void place(const Node *position, Node *n)
    {
        Node *y;
        bool goLeft = false;
        if (position == NULL) {
            if (root() == nil_) {
                attach(n, nil_, false);
                return;
            }
            y = lastNode();
        } else if (ll(position) == nil_) {
            y = (Node *)position;
            goLeft = true;
        } else {
            y = maximum(ll(position));
        }
        // One rebalancing in line for the three sides.
        hang(n, y, goLeft, position == NULL);
    }

    void runBlock(OffRBTreeRun *run)
    {
        Node *n = run->first;
        MemOffset block = build<false>(OFF_RBTREE_RUN_BLOCK, 0, kRunBlockDeepest, &n);
        Node *holder = run->last;
        holder->left = block;
        if (run->holders == NULL) {
            run->holders = holder;
        } else {
            run->lastHolder->right = offset(holder);
        }
        run->lastHolder = holder;
        run->first = NULL;
        run->loose = 0;
    }

    void linkRun(OffRBTreeRun *run)
    {
        if (root() != nil_ && hdr_->count >= 2) {
            joinRun(run);
        } else if (root() != nil_) {
            for (Node *holder = run->holders; holder != NULL;) {
                Node *following = node(holder->right);
                appendSubtree(raw(holder->left));
                append(holder);
                holder = following;
            }
            appendChain(run->first, run->loose);
        } else if (run->holders != NULL) {
            // The subtrees in the slots of a tree of the nodes that hold them, all but the
            // last: every subtree has as many black nodes on each way down.
            int32 holders = 1;
            for (Node *h = run->holders; h != run->lastHolder; h = raw(h->right)) {
                holders++;
            }
            Node *cursor = run->holders;
            MemOffset top = holders == 1
                                ? run->holders->left
                                : build<true>(holders - 1, 0, DeepestOf(holders - 1), &cursor);
            Node *t = raw(top);
            t->color = kBlack;
            setParent(t, nil_);
            setRoot(t);
            hdr_->last = offset(maximum(t));
            // The last holder goes between them and the loose nodes, built into one subtree.
            if (run->loose > 0) {
                Node *n = run->first;
                int deepest = DeepestOf(run->loose);
                join(run->lastHolder,
                     raw(run->loose == 1 ? buildLeaf(0, deepest, &n)
                                         : build<false>(run->loose, 0, deepest, &n)));
                hdr_->last = offset(run->last);
                hdr_->count = run->nodes;
            } else {
                hdr_->count = run->nodes - 1;
                append(run->lastHolder);
            }
        } else if (run->loose > 0) {
            Node *n = run->first;
            int deepest = DeepestOf(run->loose);
            Node *top = run->loose == 1 ? raw(buildLeaf(0, deepest, &n))
                                        : raw(build<false>(run->loose, 0, deepest, &n));
            top->color = kBlack;
            setParent(top, nil_);
            setRoot(top);
            hdr_->last = offset(run->last);
            hdr_->count = run->loose;
        }
        *run = OffRBTreeRun{};
    }

    // linkRun into a tree of two nodes or more: its last node is taken out to go between it and
    // the run's first subtree, each subtree's holder goes between the tree so far and the next
    // subtree, and the last holder between it and the loose nodes, built into one subtree. Each
    // join descends one spine, where an append placed and rebalanced every node.
    void joinRun(OffRBTreeRun *run)
    {
        int32 count = hdr_->count + run->nodes;
        Node *k = lastNode();
        unlink(k);
        for (Node *holder = run->holders; holder != NULL;) {
            Node *following = node(holder->right);
            join(k, raw(holder->left));
            k = holder;
            holder = following;
        }
        if (run->loose > 0) {
            Node *n = run->first;
            int deepest = DeepestOf(run->loose);
            join(k, raw(run->loose == 1 ? buildLeaf(0, deepest, &n)
                                        : build<false>(run->loose, 0, deepest, &n)));
            hdr_->last = offset(run->last);
        } else {
            hdr_->last = offset(maximum(root()));
            append(k);
        }
        hdr_->count = count;
        *run = OffRBTreeRun{};
    }

    // The black nodes on each way down from x, nil_ left out.
    int blackHeight(const Node *x) const
    {
        int h = 0;
        for (; x != nil_; x = ll(x)) {
            h += x->color == kBlack;
        }
        return h;
    }

    // Joins k and s, a red-black subtree whose keys lie above k's, above the tree's nodes,
    // whose keys lie below k's.
    void join(Node *k, Node *s)
    {
        if (s->color == kRed) {
            s->color = kBlack;  // a root may always be black
        }
        join(k, s, blackHeight(root()), blackHeight(s));
    }

    // join of a black-rooted s, th and sh the black heights of the tree and of s: k goes red,
    // between the spine node of the taller side whose black height is the other side's and
    // that side, and the colours are restored from it. The joined tree's black height.
    int join(Node *k, Node *s, int th, int sh)
    {
        Node *t = root();
        k->color = kRed;
        // Down the taller side's inner spine (the tree's right one, s's left one) to the black
        // node of the other side's height, whose place k takes; s taller becomes the root.
        bool treeTaller = th >= sh;
        Node *c = treeTaller ? t : s;
        for (int h = treeTaller ? th : sh, low = treeTaller ? sh : th;
             c->color != kBlack || h != low; c = treeTaller ? lr(c) : ll(c)) {
            h -= c->color == kBlack;
        }
        Node *p = lp(c);
        Node *below = treeTaller ? c : t;
        Node *above = treeTaller ? s : c;
        linkLeft(k, below);
        linkParent(below, k);
        linkRight(k, above);
        linkParent(above, k);
        linkParent(k, p);
        if (p == nil_) {
            setRoot(k);
        } else if (treeTaller) {
            linkRight(p, k);
        } else {
            linkLeft(p, k);
            linkParent(s, nil_);
            setRoot(s);
        }
        return (th > sh ? th : sh) + insertFixup(k);
    }

    // A subtree cut loose, its root black (nil_ for none), and its black height.
    struct Part {
        Node *root;
        int height;
    };

    // The subtree at x, of black height h, as a part of its own.
    Part loose(Node *x, int h)
    {
        if (x != nil_) {
            linkParent(x, nil_);
            if (x->color == kRed) {
                x->color = kBlack;
                h++;
            }
        }
        return {x, h};
    }

    // Joins a, k and b, the keys of a below k's and those of b above, into one part.
    Part join3(Part a, Node *k, Part b)
    {
        if (a.root != nil_ && b.root != nil_) {
            setRoot(a.root);
            int h = join(k, b.root, a.height, b.height);
            return {root(), h};
        }
        Node *t = a.root != nil_ ? a.root : b.root;
        if (t == nil_) {
            linkParent(k, nil_);
            linkLeft(k, nil_);
            linkRight(k, nil_);
            k->color = kBlack;
            return {k, 1};
        }
        // k goes at the end of the other part.
        setRoot(t);
        bool grew = a.root == nil_ ? hang(k, minimum(t), true, false)
                                   : hang(k, maximum(t), false, false);
        return {root(), (a.root == nil_ ? b.height : a.height) + grew};
    }

    // Cuts the tree at x into its nodes below x and those above it, x left out of both: x's
    // children are cut loose, then each ancestor joins the part on its side with its other
    // subtree, climbing. Black heights are told on the way up, not counted again.
    void split(Node *x, Part *low, Part *high)
    {
        int h = blackHeight(ll(x));
        Part lo = loose(ll(x), h);
        Part hi = loose(lr(x), h);
        h += x->color == kBlack;
        for (Node *c = x, *p = lp(x); p != nil_;) {
            // Read before the join relinks and recolours p.
            Node *up = lp(p);
            bool fromRight = lr(p) == c;
            int ph = h;
            h += p->color == kBlack;
            Part other = loose(fromRight ? ll(p) : lr(p), ph);
            if (fromRight) {
                lo = join3(other, p, lo);
            } else {
                hi = join3(hi, p, other);
            }
            c = p;
            p = up;
        }
        *low = lo;
        *high = hi;
    }

    // linkRun of a run whose keys lie between before's and the key of the node before it. A
    // short one is placed node by node. A longer one is linked where the tree is cut at the
    // node after before, at the end of the part below it, and that node joins the parts again;
    // the two nodes around the gap, before and the one below it, are taken out first and put
    // back beside the run's ends, so that a search near either finds its neighbour close.
    void linkRunBefore(OffRBTreeRun *run, Node *before)
    {
        if (run->holders == NULL && run->loose < kShortRun) {
            Node *n = run->first;
            for (int32 i = 0; i < run->loose; i++) {
                Node *following = node(n->right);
                place(before, n);
                n = following;
            }
            *run = OffRBTreeRun{};
            return;
        }
        int32 count = hdr_->count + run->nodes;
        MemOffset last = hdr_->last;
        Node *below = prev(before);
        Node *above = next(before);
        Part hi = {nil_, 0};
        if (above != NULL) {
            Part lo;
            split(above, &lo, &hi);
            setRoot(lo.root);
        }
        Node *start = run->holders != NULL ? minimum(raw(run->holders->left)) : run->first;
        unlink(before);
        before->right = 0;
        OffRBTree_RunChain((OffRBTree *)h_, run, before);
        Node *lowest = NULL;
        if (below != NULL) {
            lowest = prev(below);
            unlink(below);
        }
        // The part below as the tree, which linkRun tells from its count: 0, 1 or more nodes.
        Node *r = root();
        hdr_->last = lowest == NULL ? 0 : offset(lowest);
        hdr_->count = r == nil_ ? 0 : ll(r) == nil_ && lr(r) == nil_ ? 1 : 2;
        linkRun(run);
        if (below != NULL) {
            place(start, below);
        }
        if (hi.root != nil_) {
            join(above, hi.root);
        } else if (above != NULL) {
            append(above);
        }
        hdr_->last = last;
        hdr_->count = count;
    }

    // Node memory supplied by the caller is never freed by the tree.
    Node *insertNode(Key key, Node *n)
    {
        if (n == NULL || !Keys::store(h_, n, key)) {
            return NULL;
        }
        n->owned = 0;
        n->value = offset(n);
        link(n);
        return n;
    }

    Node *find(Key key) const
    {
        Node *x = root();
        Descent way;
        while (x != nil_) {
            int c = compare(key, x, &way);
            if (c == 0) {
                return x;
            }
            x = c < 0 ? ll(x) : lr(x);
        }
        return NULL;
    }

    Node *lowerBound(Key key) const { return bound(key, false); }
    Node *upperBound(Key key) const { return bound(key, true); }

    // The first node not below key (upper: the first above it); equal keys may repeat.
    // *equal, when asked, tells whether the node's key is key.
    Node *bound(Key key, bool upper, bool *equal = nullptr) const
    {
        Descent way;
        if (equal != nullptr) {
            *equal = false;
        }
        for (Node *x = root(); x != nil_;) {
            int c = compare(key, x, &way);
            if (c < 0) {
                if (ll(x) == nil_) {
                    return x;
                }
                x = ll(x);
            } else if (c > 0) {
                if (lr(x) == nil_) {
                    return next(x);  // the last node the way went left from: above key
                }
                x = lr(x);
            } else if (upper) {
                Node *n = next(x);
                while (n != NULL && compare(key, n) == 0) {
                    n = next(n);
                }
                return n;
            } else {
                for (Node *p = prev(x); p != NULL && compare(key, p) == 0; p = prev(x)) {
                    x = p;
                }
                if (equal != nullptr) {
                    *equal = true;
                }
                return x;
            }
        }
        return NULL;
    }

    // lowerBound(key) found from hint, which callers pass when their keys come close
    // together: the hint and its neighbour on the key's side are compared, then a finger
    // search climbs from the neighbour until an ancestor brackets the key and descends below
    // it, so that a key d nodes away costs about 2 log d compares, where steps in key order
    // cost d and a search from the root after them. *equal, when asked, tells whether the
    // node's key is key.
    Node *lowerBoundNear(const Node *hint, Key key, bool *equal = nullptr) const
    {
        bool same;
        bool *isKey = equal != nullptr ? equal : &same;
        *isKey = false;
        if (hint == NULL) {
            return bound(key, false, isKey);
        }
        int c = compare(key, hint);
        if (c > 0) {
            if (hint == lastNode()) {
                return NULL;
            }
            Node *n = next(hint);
            if ((c = compare(key, n)) <= 0) {
                *isKey = c == 0;
                return n;
            }
            return fingerAbove(n, key, isKey);
        }
        return nearBelow(hint, c, key, isKey);
    }

    // lowerBoundNear for a key above below's.
    Node *nearAbove(const Node *below, Key key, bool *isKey) const
    {
        return fingerAbove(below, key, isKey);
    }

    // lowerBoundNear for a key not above above's, c its compare with it: above, unless the
    // node before it is not below the key either.
    Node *nearBelow(const Node *above, int c, Key key, bool *isKey) const
    {
        Node *p = prev(above);
        int cp;
        if (p == NULL || (cp = compare(key, p)) > 0) {
            *isKey = c == 0;
            return (Node *)above;
        }
        return fingerBelow(p, cp, key, isKey);
    }

    Node *first() const { return root() == nil_ ? NULL : minimum(root()); }
    Node *last() const { return lastNode(); }

    Node *next(const Node *x) const { return OffRBTreeNextOf(h_, x); }

    Node *prev(const Node *x) const
    {
        if (ll(x) != nil_) {
            return maximum(ll(x));
        }
        Node *y = lp(x);
        while (y != nil_ && x == ll(y)) {
            x = y;
            y = lp(y);
        }
        return y == nil_ ? NULL : y;
    }

    void remove(Node *z)
    {
        freeValue(z->value);
        if (z == lastNode()) {
            Node *p = prev(z);
            hdr_->last = p == NULL ? 0 : offset(p);
        }
        unlink(z);
        drop(z);
        hdr_->count--;
    }

    void removeRange(Node *from, const Node *to)
    {
        while (from != NULL && from != to) {
            Node *following = next(from);
            remove(from);
            from = following;
        }
    }

    // The values go in key order; then the nodes, leaves first, with no rebalancing.
    void clear()
    {
        for (Node *n = first(); n != NULL; n = next(n)) {
            freeValue(n->value);
        }
        Node *x = root();
        while (x != nil_) {
            Node *child = left(x) != nil_ ? left(x) : right(x);
            if (child != nil_) {
                (child == left(x) ? x->left : x->right) = hdr_->nil;
                x = child;
                continue;
            }
            Node *p = parent(x);
            drop(x);
            x = p;
        }
        setRoot(nil_);
        hdr_->count = 0;
        hdr_->last = 0;
    }

    int32 count() const { return hdr_->count; }

private:
    Node *node(MemOffset off) const { return (Node *)MemPool_OffsetToPtr(h_->pool.heap, off); }
    MemOffset offset(const Node *n) const { return MemPool_PtrToOffset(h_->pool.heap, n); }
    Node *root() const { return node(hdr_->root); }
    Node *lastNode() const { return node(hdr_->last); }
    Node *parent(const Node *n) const { return node(n->parent); }
    Node *left(const Node *n) const { return node(n->left); }
    Node *right(const Node *n) const { return node(n->right); }
    void setRoot(Node *n) { hdr_->root = offset(n); }
    void setParent(Node *n, Node *p) { n->parent = offset(p); }
    void setLeft(Node *n, Node *c) { n->left = offset(c); }
    void setRight(Node *n, Node *c) { n->right = offset(c); }
    int compare(Key key, const Node *n) const { return Keys::compare(key, Keys::keyOf(h_, n)); }

    // A compare on the way down from the root. Every key in the subtree the way has reached
    // lies between the last node it went right from and the last it went left from, so in
    // byte order it begins with what the sought key shares with both: compares start there.
    struct Descent {
        size_t low = 0;   // bytes the key shares with the bound below
        size_t high = 0;  // and with the bound above
    };
    int compare(Key key, const Node *n, Descent *way) const
    {
        size_t common;
        int c = Keys::compareFrom(key, Keys::keyOf(h_, n),
                                  way->low < way->high ? way->low : way->high, &common);
        (c < 0 ? way->high : way->low) = common;
        return c;
    }

    // lowerBound(key) for a key above below's: each step up compares the key with the
    // ancestor that bounds below's right subtree from above, the next node after that subtree,
    // until it is not below the key; the node sought lies in the subtree or is that ancestor.
    Node *fingerAbove(const Node *below, Key key, bool *isKey) const
    {
        for (const Node *x = below;;) {
            const Node *y = upperBracket(x);
            int c = y == nil_ ? -1 : compare(key, y);
            if (c <= 0) {
                return descend(lr(x), y == nil_ ? NULL : (Node *)y, c == 0, key, isKey);
            }
            x = y;
        }
    }

    // lowerBound(key) for a key not above above's key (c its compare with it): the mirror,
    // climbing by the ancestors that bound left subtrees from below while the key is not above
    // them.
    Node *fingerBelow(const Node *above, int c, Key key, bool *isKey) const
    {
        for (const Node *x = above;;) {
            const Node *z = lowerBracket(x);
            int cz = z == nil_ ? 1 : compare(key, z);
            if (cz > 0) {
                return descend(ll(x), (Node *)x, c == 0, key, isKey);
            }
            x = z;
            c = cz;
        }
    }

    // The nearest ancestor whose left subtree holds x, and the mirror; nil for none.
    const Node *upperBracket(const Node *x) const
    {
        const Node *y = lp(x);
        while (y != nil_ && x == lr(y)) {
            x = y;
            y = lp(y);
        }
        return y;
    }
    const Node *lowerBracket(const Node *x) const
    {
        const Node *y = lp(x);
        while (y != nil_ && x == ll(y)) {
            x = y;
            y = lp(y);
        }
        return y;
    }

    // The first node not below key in the subtree from top, else best (which is key when
    // bestIsKey). Keys are compared whole: skipping the bounds' shared bytes, as a search from
    // the root does, walks those bytes one at a time, which costs more than strcmp does over
    // the paths near a hint.
    Node *descend(Node *top, Node *best, bool bestIsKey, Key key, bool *isKey) const
    {
        for (Node *n = top; n != nil_;) {
            int c = compare(key, n);
            if (c <= 0) {
                best = n;
                bestIsKey = c == 0;
                n = ll(n);
            } else {
                n = lr(n);
            }
        }
        *isKey = best != NULL && bestIsKey;
        return best;
    }

    Node *minimum(const Node *x) const
    {
        while (ll(x) != nil_) {
            x = ll(x);
        }
        return (Node *)x;
    }

    Node *maximum(const Node *x) const
    {
        while (lr(x) != nil_) {
            x = lr(x);
        }
        return (Node *)x;
    }

    // Frees what the tree holds of a node taken out: its key copy and the node, or the block
    // of both.
    void drop(Node *n)
    {
        if (n->owned == kLentWithKey) {
            return;
        }
        if constexpr (std::is_same_v<Node, OffRBTreeNode>) {
            if (n->owned == kNewBlock) {
                FreeNewBlock(h_, n);
                return;
            }
        }
        if (n->owned != kOwnedWithKey) {
            Keys::release(h_, n);
        }
        if (n->owned) {
            h_->pool.Free(&h_->pool, n);
        }
    }

    void freeValue(uintptr_t value)
    {
        if (h_->freeValue != NULL) {
            h_->freeValue(value);
        } else if (h_->freeValueWithHandle != NULL) {
            h_->freeValueWithHandle(h_, value);
        }
    }

    Node *make(Key key, uintptr_t value)
    {
        Node *n = (Node *)h_->pool.Calloc(&h_->pool, 1, sizeof(Node));
        if (n == NULL) {
            return NULL;
        }
        if (!Keys::store(h_, n, key)) {
            h_->pool.Free(&h_->pool, n);
            return NULL;
        }
        n->owned = 1;
        n->value = value;
        return n;
    }

    // The next count (> 0) nodes of a run from *cursor as a subtree whose root lies depth below
    // the tree's, by offset. The halves differ by one node at most, so the levels above the
    // deepest are full: those nodes are black and the deepest level's red, and every way down
    // meets as many black nodes. A node's right link leads on in the run until the node is
    // placed. Links are set as offsets, and a leaf is placed without a call of its own. With
    // held, the nodes are those holding a run's subtrees, which fill the places left empty:
    // each the subtree held by the next node to place.
    template <bool held>
    MemOffset build(int32 count, int depth, int deepest, Node **cursor)
    {
        if (!held && count >= 3 && count <= OFF_RBTREE_RUN_BLOCK && (count & (count + 1)) == 0) {
            return buildFull(count, depth, deepest, cursor);
        }
        int32 below = (count - 1) / 2;
        int32 above = count - 1 - below;
        MemOffset lower = below == 0            ? slot<held>(*cursor)
                          : !held && below == 1 ? buildLeaf(depth + 1, deepest, cursor)
                                                : build<held>(below, depth + 1, deepest, cursor);
        Node *mid = *cursor;
        *cursor = raw(mid->right);
        MemOffset upper = above == 0            ? slot<held>(*cursor)
                          : !held && above == 1 ? buildLeaf(depth + 1, deepest, cursor)
                                                : build<held>(above, depth + 1, deepest, cursor);
        MemOffset self = offset(mid);
        mid->left = lower;
        mid->right = upper;
        if (held || below != 0) {
            raw(lower)->parent = self;
        }
        if (held || above != 0) {
            raw(upper)->parent = self;
        }
        mid->color = depth == deepest && depth > 0 ? kRed : kBlack;
        return self;
    }

    // build of a full subtree, of 2^k - 1 nodes, in two passes instead of a call a node: the
    // node at in-order position i (from 1) lies as many levels above the leaves as i has
    // trailing zero bits, h, and its children lie 2^(h-1) positions before and after it.
    MemOffset buildFull(int32 count, int depth, int deepest, Node **cursor)
    {
        // By offset from a base held here: the nodes' stores cannot change it.
        uintptr_t base = (uintptr_t)h_->pool.heap;
        auto at = [base](MemOffset off) { return (Node *)(base + off); };
        MemOffset place[OFF_RBTREE_RUN_BLOCK + 1];
        MemOffset off = offset(*cursor);
        for (int32 i = 1; i <= count; i++) {
            place[i] = off;
            off = at(off)->right;
        }
        *cursor = at(off);
        MemOffset nil = hdr_->nil;
        int leafDepth = depth + __builtin_ctz((uint32)count + 1) - 1;
        uint32 leafColor = leafDepth == deepest && leafDepth > 0 ? kRed : kBlack;
        for (int32 i = 1; i <= count; i += 2) {
            Node *leaf = at(place[i]);
            leaf->left = leaf->right = nil;
            leaf->color = leafColor;
        }
        for (int32 i = 2; i <= count; i += 2) {
            int32 half = (int32)(((uint32)i & -(uint32)i) >> 1);
            MemOffset self = place[i];
            MemOffset lower = place[i - half];
            MemOffset upper = place[i + half];
            Node *mid = at(self);
            mid->left = lower;
            mid->right = upper;
            mid->color = kBlack;
            at(lower)->parent = self;
            at(upper)->parent = self;
        }
        return place[(count + 1) / 2];
    }

    template <bool held>
    MemOffset slot(const Node *next) const
    {
        return held ? next->left : hdr_->nil;
    }

    MemOffset buildLeaf(int depth, int deepest, Node **cursor)
    {
        Node *leaf = *cursor;
        *cursor = raw(leaf->right);
        leaf->left = leaf->right = hdr_->nil;
        leaf->color = depth == deepest ? kRed : kBlack;
        return offset(leaf);
    }

    // The depth of the deepest level of a built subtree of count nodes.
    static int DeepestOf(int32 count)
    {
        int deepest = 0;
        for (int32 rest = count; rest > 1; rest >>= 1) {
            deepest++;
        }
        return deepest;
    }

    // Places n after every node.
    void append(Node *n) { attach(n, root() == nil_ ? nil_ : lastNode(), false); }

    // Appends count nodes chained through their right links from first.
    void appendChain(Node *first, int32 count)
    {
        Node *n = first;
        for (int32 i = 0; i < count; i++) {
            Node *following = node(n->right);
            append(n);
            n = following;
        }
    }

    // Appends the nodes of a built subtree of a run in key order: each node's right link is
    // read before it is placed, and the nodes above it wait on the stack untouched.
    void appendSubtree(Node *top)
    {
        Node *stack[kRunBlockDeepest + 1];
        int depth = 0;
        Node *n = top;
        for (;;) {
            for (; n != nil_; n = left(n)) {
                stack[depth++] = n;
            }
            if (depth == 0) {
                return;
            }
            n = stack[--depth];
            Node *following = right(n);
            append(n);
            n = following;
        }
    }

    // A node by an offset known not to be 0.
    Node *raw(MemOffset off) const { return (Node *)((uintptr_t)h_->pool.heap + off); }
    // The links of nodes in the tree, nil_ among them, which are never 0: searches, steps,
    // an insert's climb and rotations go through them without the test for 0 of node() and
    // offset().
    Node *lp(const Node *n) const { return raw(n->parent); }
    Node *ll(const Node *n) const { return raw(n->left); }
    Node *lr(const Node *n) const { return raw(n->right); }
    MemOffset linked(const Node *n) const { return (uintptr_t)n - (uintptr_t)h_->pool.heap; }
    MemOffset linkedKey(Key key) const { return (uintptr_t)key - (uintptr_t)h_->pool.heap; }
    void linkParent(Node *n, Node *p) { n->parent = linked(p); }
    void linkLeft(Node *n, Node *c) { n->left = linked(c); }
    void linkRight(Node *n, Node *c) { n->right = linked(c); }

    // Places z after every node with an equal key.
    void link(Node *z)
    {
        Key key = Keys::keyOf(h_, z);
        Node *y = nil_;
        bool goLeft = false;
        Descent way;
        for (Node *x = root(); x != nil_; x = goLeft ? ll(x) : lr(x)) {
            y = x;
            goLeft = compare(key, x, &way) < 0;
        }
        attach(z, y, goLeft);
    }

    // Hangs z as a leaf under y (nil for the root) on the side asked, then restores the
    // colours. Inline for the first node, as a new transaction's or pending map's: a black root.
    __attribute__((always_inline)) void attach(Node *z, Node *y, bool goLeft)
    {
        if (y != nil_) {
            attachBelow(z, y, goLeft);
            return;
        }
        linkParent(z, y);
        linkLeft(z, nil_);
        linkRight(z, nil_);
        z->color = kBlack;
        setRoot(z);
        hdr_->last = offset(z);
        hdr_->count++;
    }

    __attribute__((noinline)) void attachBelow(Node *z, Node *y, bool goLeft)
    {
        hang(z, y, goLeft, !goLeft && linked(y) == hdr_->last);
    }

    // Hangs z as a leaf under y, a node, on the side asked, and restores the colours; with
    // last, y is the last node and z takes its place as such. Inline where the side is known.
    // Tells whether the tree's black height grew.
    __attribute__((always_inline)) bool hang(Node *z, Node *y, bool goLeft, bool last)
    {
        MemOffset nil = hdr_->nil;
        MemOffset zOff = linked(z);
        z->parent = linked(y);
        z->left = nil;
        z->right = nil;
        z->color = kRed;
        (goLeft ? y->left : y->right) = zOff;
        if (last) {
            hdr_->last = zOff;
        }
        bool grew = insertFixup(z);
        hdr_->count++;
        return grew;
    }

    void rotateLeft(Node *x)
    {
        Node *y = lr(x);
        linkRight(x, ll(y));
        if (ll(y) != nil_) {
            linkParent(ll(y), x);
        }
        replaceChild(x, y);
        linkLeft(y, x);
        linkParent(x, y);
    }

    void rotateRight(Node *x)
    {
        Node *y = ll(x);
        linkLeft(x, lr(y));
        if (lr(y) != nil_) {
            linkParent(lr(y), x);
        }
        replaceChild(x, y);
        linkRight(y, x);
        linkParent(x, y);
    }

    // Puts v where u hangs under u's parent (or as root).
    void replaceChild(Node *u, Node *v)
    {
        Node *p = lp(u);
        linkParent(v, p);
        if (p == nil_) {
            setRoot(v);
        } else if (u == ll(p)) {
            linkLeft(p, v);
        } else {
            linkRight(p, v);
        }
    }

    // Restores the colours above z, a red node: a red uncle turns black with the parent and
    // the red climbs to the grandparent; a black one ends it with one restructuring of z, its
    // parent and grandparent, whose middle key goes on top, black, between the other two, red.
    // A red root, the only one the climb can leave, turns black, and the tree's black height
    // grows: true then. Inline: an insert before a position rebalances in its own call.
    __attribute__((always_inline)) bool insertFixup(Node *z)
    {
        for (;;) {
            Node *p = lp(z);
            if (p->color != kRed) {
                if (p == nil_) {
                    z->color = kBlack;
                    return true;
                }
                return false;
            }
            Node *g = lp(p);  // a red node is not the root
            if (g->left == linked(p)) {
                if (restructure<&Node::left, &Node::right>(z, p, g)) {
                    return false;
                }
            } else if (restructure<&Node::right, &Node::left>(z, p, g)) {
                return false;
            }
            z = g;
        }
    }

    // insertFixup's step for a red z under a red p, g's child on the outer side (the uncle on
    // the inner one): false, with the colours turned, for a red uncle; true once z, p and g
    // are restructured.
    template <MemOffset Node::*outer, MemOffset Node::*inner>
    __attribute__((always_inline)) bool restructure(Node *z, Node *p, Node *g)
    {
        Node *uncle = raw(g->*inner);
        if (uncle->color == kRed) {
            p->color = kBlack;
            uncle->color = kBlack;
            g->color = kRed;
            return false;
        }
        MemOffset nil = hdr_->nil;
        MemOffset gOff = linked(g);
        MemOffset pOff = linked(p);
        MemOffset zOff = linked(z);
        Node *top;
        MemOffset topOff;
        if (p->*inner == zOff) {
            // z goes on top: its children go to p and g.
            MemOffset a = z->*outer;
            MemOffset b = z->*inner;
            p->*inner = a;
            if (a != nil) {
                raw(a)->parent = pOff;
            }
            g->*outer = b;
            if (b != nil) {
                raw(b)->parent = gOff;
            }
            z->*outer = pOff;
            p->parent = zOff;
            top = z;
            topOff = zOff;
        } else {
            MemOffset b = p->*inner;
            g->*outer = b;
            if (b != nil) {
                raw(b)->parent = gOff;
            }
            top = p;
            topOff = pOff;
        }
        top->*inner = gOff;
        MemOffset above = g->parent;
        top->parent = above;
        g->parent = topOff;
        if (above == nil) {
            hdr_->root = topOff;
        } else {
            Node *a = raw(above);
            (a->left == gOff ? a->left : a->right) = topOff;
        }
        top->color = kBlack;
        g->color = kRed;
        return true;
    }

    // Splices z out; with two children its successor moves into z's place, so no other
    // node changes address, key or value.
    void unlink(Node *z)
    {
        Node *y = z;
        uint32 removedColor = y->color;
        Node *x;
        if (left(z) == nil_) {
            x = right(z);
            replaceChild(z, x);
        } else if (right(z) == nil_) {
            x = left(z);
            replaceChild(z, x);
        } else {
            y = minimum(right(z));
            removedColor = y->color;
            x = right(y);
            if (parent(y) == z) {
                setParent(x, y);
            } else {
                replaceChild(y, x);
                setRight(y, right(z));
                setParent(right(y), y);
            }
            replaceChild(z, y);
            setLeft(y, left(z));
            setParent(left(y), y);
            y->color = z->color;
        }
        if (removedColor == kBlack) {
            deleteFixup(x);
        }
    }

    void deleteFixup(Node *x)
    {
        while (x != root() && x->color == kBlack) {
            Node *p = parent(x);
            bool isLeft = x == left(p);
            Node *w = isLeft ? right(p) : left(p);
            if (w->color == kRed) {
                w->color = kBlack;
                p->color = kRed;
                isLeft ? rotateLeft(p) : rotateRight(p);
                w = isLeft ? right(p) : left(p);
            }
            Node *near = isLeft ? left(w) : right(w);
            Node *far = isLeft ? right(w) : left(w);
            if (near->color == kBlack && far->color == kBlack) {
                w->color = kRed;
                x = p;
                continue;
            }
            if (far->color == kBlack) {
                near->color = kBlack;
                w->color = kRed;
                isLeft ? rotateRight(w) : rotateLeft(w);
                w = isLeft ? right(p) : left(p);
                far = isLeft ? right(w) : left(w);
            }
            w->color = p->color;
            p->color = kBlack;
            far->color = kBlack;
            isLeft ? rotateLeft(p) : rotateRight(p);
            x = root();
        }
        x->color = kBlack;
    }

    OffContainer *h_;
    OffRBTreeHeader *hdr_;
    Node *nil_;
};

template <class Keys, class Handle>
Handle *CreateWithPool(const MemPool *pool)
{
    MemPool copy = *pool;
    Handle *h = (Handle *)copy.Calloc(&copy, 1, sizeof(Handle));
    if (h == NULL) {
        return NULL;
    }
    h->pool = *pool;
    h->selfAllocated = 1;
    if (!Tree<Keys>::init(h)) {
        Tree<Keys>::destroy(h);
        return NULL;
    }
    return h;
}

}  // namespace

template <class Key>
static bool KeyPresent(Key key)
{
    if constexpr (std::is_pointer_v<Key>) {
        return key != NULL;
    }
    return true;
}

#define OFF_RBTREE_OK(tree) ((tree) != NULL && (tree)->header != NULL)
#define OFF_RBTREE_KEY_OK(tree, key) (OFF_RBTREE_OK(tree) && KeyPresent(key))

// The public operations of one instantiation. A handle without a header (never initialised,
// or its initialisation failed) behaves as an empty tree.
#define OFF_RBTREE_DEFINE(Name, Keys)                                                            \
    Name *Name##_CreateWithPool(const MemPool *pool)                                             \
    {                                                                                            \
        return CreateWithPool<Keys, Name>(pool);                                                 \
    }                                                                                            \
    Name *Name##_Create(void)                                                                    \
    {                                                                                            \
        MemPool pool;                                                                            \
        MemPool_InitMalloc(&pool);                                                               \
        return Name##_CreateWithPool(&pool);                                                     \
    }                                                                                            \
    Bool Name##_Init(Name *tree)                                                                 \
    {                                                                                            \
        return Tree<Keys>::init(tree);                                                           \
    }                                                                                            \
    void Name##_Destroy(Name *tree)                                                              \
    {                                                                                            \
        if (tree != NULL) {                                                                      \
            Tree<Keys>::destroy(tree);                                                           \
        }                                                                                        \
    }                                                                                            \
    OffFreeValueFn Name##_SetFreeFn(Name *tree, OffFreeValueFn fn)                               \
    {                                                                                            \
        OffFreeValueFn old = tree->freeValue;                                                    \
        tree->freeValue = fn;                                                                    \
        tree->freeValueWithHandle = NULL;                                                        \
        return old;                                                                              \
    }                                                                                            \
    OffFreeValueWithHandleFn Name##_SetFreeWithHandleFn(Name *tree, OffFreeValueWithHandleFn fn) \
    {                                                                                            \
        OffFreeValueWithHandleFn old = tree->freeValueWithHandle;                                \
        tree->freeValueWithHandle = fn;                                                          \
        tree->freeValue = NULL;                                                                  \
        return old;                                                                              \
    }                                                                                            \
    Keys::Node *Name##_Insert(Name *tree, Keys::Key key, uintptr_t value)                        \
    {                                                                                            \
        return !OFF_RBTREE_OK(tree) ? NULL : Tree<Keys>(tree).insert(key, value);                \
    }                                                                                            \
    Keys::Node *Name##_InsertNode(Name *tree, Keys::Key key, Keys::Node *node)                   \
    {                                                                                            \
        return !OFF_RBTREE_OK(tree) ? NULL : Tree<Keys>(tree).insertNode(key, node);             \
    }                                                                                            \
    Keys::Node *Name##_Find(const Name *tree, Keys::Key key)                                     \
    {                                                                                            \
        return !OFF_RBTREE_KEY_OK(tree, key) ? NULL : Tree<Keys>(tree).find(key);                \
    }                                                                                            \
    Keys::Node *Name##_LowerBound(const Name *tree, Keys::Key key)                               \
    {                                                                                            \
        return !OFF_RBTREE_KEY_OK(tree, key) ? NULL : Tree<Keys>(tree).lowerBound(key);          \
    }                                                                                            \
    Keys::Node *Name##_UpperBound(const Name *tree, Keys::Key key)                               \
    {                                                                                            \
        return !OFF_RBTREE_KEY_OK(tree, key) ? NULL : Tree<Keys>(tree).upperBound(key);          \
    }                                                                                            \
    Keys::Node *Name##_First(const Name *tree)                                                   \
    {                                                                                            \
        return !OFF_RBTREE_OK(tree) ? NULL : Tree<Keys>(tree).first();                           \
    }                                                                                            \
    Keys::Node *Name##_Prev(const Name *tree, const Keys::Node *node)                            \
    {                                                                                            \
        if (!OFF_RBTREE_OK(tree)) {                                                              \
            return NULL;                                                                         \
        }                                                                                        \
        return node == NULL ? Tree<Keys>(tree).last() : Tree<Keys>(tree).prev(node);             \
    }                                                                                            \
    void Name##_Remove(Name *tree, Keys::Node *node)                                             \
    {                                                                                            \
        if (OFF_RBTREE_OK(tree) && node != NULL) {                                               \
            Tree<Keys>(tree).remove(node);                                                       \
        }                                                                                        \
    }                                                                                            \
    void Name##_RemoveRange(Name *tree, Keys::Node *from, Keys::Node *to)                        \
    {                                                                                            \
        if (OFF_RBTREE_OK(tree) && from != NULL) {                                               \
            Tree<Keys>(tree).removeRange(from, to);                                              \
        }                                                                                        \
    }                                                                                            \
    void Name##_Clear(Name *tree)                                                                \
    {                                                                                            \
        if (OFF_RBTREE_OK(tree)) {                                                               \
            Tree<Keys>(tree).clear();                                                            \
        }                                                                                        \
    }

// The string tree's key is read inline (offRBTree.h).
#define OFF_RBTREE_DEFINE_KEY(Name, Keys)                                                        \
    Keys::Key Name##_Key(const Name *tree, const Keys::Node *node)                               \
    {                                                                                            \
        return Keys::keyOf(tree, node);                                                          \
    }

OFF_RBTREE_DEFINE(OffRBTree, ByteKeys)
OFF_RBTREE_DEFINE(OffRBTreeInt, IntKeys)
OFF_RBTREE_DEFINE_KEY(OffRBTreeInt, IntKeys)
OFF_RBTREE_DEFINE(OffRBTreePrefix, PrefixKeys)
OFF_RBTREE_DEFINE_KEY(OffRBTreePrefix, PrefixKeys)

OffRBTreeNode *OffRBTree_LowerBoundNear(const OffRBTree *tree, const OffRBTreeNode *hint,
                                        const char *key)
{
    return !OFF_RBTREE_KEY_OK(tree, key) ? NULL : Tree<ByteKeys>(tree).lowerBoundNear(hint, key);
}

OffRBTreeNode *OffRBTree_InsertBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                      const char *key, uintptr_t value)
{
    return !OFF_RBTREE_KEY_OK(tree, key) ? NULL
                                         : Tree<ByteKeys>(tree).insertBefore(position, key, value);
}

OffRBTreeNode *OffRBTree_InsertBlockBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                           OffRBTreeNode *node, const char *key, uintptr_t value)
{
    return !OFF_RBTREE_KEY_OK(tree, key) || node == NULL
               ? NULL
               : Tree<ByteKeys>(tree).insertBlockBefore(position, node, key, value);
}

OffRBTreeNode *OffRBTree_InsertLentBlockBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                               OffRBTreeNode *node, const char *key,
                                               uintptr_t value)
{
    return !OFF_RBTREE_KEY_OK(tree, key) || node == NULL
               ? NULL
               : Tree<ByteKeys>(tree).insertBlockBefore(position, node, key, value, kLentWithKey);
}

OffRBTreeNode *OffRBTree_FindNear(const OffRBTree *tree, const OffRBTreeNode *hint, const char *key)
{
    Bool found;
    OffRBTreeNode *n = OffRBTree_SeekNear(tree, hint, key, &found);
    return found ? n : NULL;
}

OffRBTreeNode *OffRBTree_SeekNearNonEmpty(const OffRBTree *tree, const OffRBTreeNode *hint,
                                          const char *key, Bool *found)
{
    bool equal;
    OffRBTreeNode *n = Tree<ByteKeys>(tree).lowerBoundNear(hint, key, &equal);
    *found = equal;
    return n;
}

OffRBTreeNode *OffRBTree_SeekNearAbove(const OffRBTree *tree, const OffRBTreeNode *below,
                                       const char *key, Bool *found)
{
    bool equal;
    OffRBTreeNode *n = Tree<ByteKeys>(tree).nearAbove(below, key, &equal);
    *found = equal;
    return n;
}

OffRBTreeNode *OffRBTree_SeekNearBelow(const OffRBTree *tree, const OffRBTreeNode *above,
                                       const char *key, int c, Bool *found)
{
    bool equal;
    OffRBTreeNode *n = Tree<ByteKeys>(tree).nearBelow(above, c, key, &equal);
    *found = equal;
    return n;
}

void OffRBTree_RunBlock(OffRBTree *tree, OffRBTreeRun *run)
{
    Tree<ByteKeys>(tree).runBlock(run);
}

void OffRBTree_LinkRun(OffRBTree *tree, OffRBTreeRun *run)
{
    if (OFF_RBTREE_OK(tree)) {
        Tree<ByteKeys>(tree).linkRun(run);
    }
}

void OffRBTree_LinkRunBefore(OffRBTree *tree, OffRBTreeRun *run, OffRBTreeNode *before)
{
    if (!OFF_RBTREE_OK(tree)) {
        return;
    }
    if (before == NULL) {
        Tree<ByteKeys>(tree).linkRun(run);
    } else if (run->nodes > 0) {
        Tree<ByteKeys>(tree).linkRunBefore(run, before);
    }
}

Bool OffRBTree_KeepBlocks(OffRBTree *tree)
{
    if (!OFF_RBTREE_OK(tree)) {
        return FALSE;
    }
    OffRBTreeHeader *header = (OffRBTreeHeader *)tree->header;
    if (header->blocks != 0) {
        return TRUE;
    }
    OffRBTreeBlocks *blocks =
        (OffRBTreeBlocks *)tree->pool.Calloc(&tree->pool, 1, sizeof(OffRBTreeBlocks));
    if (blocks == NULL) {
        return FALSE;
    }
    blocks->chunkSize = kFirstChunk;
    header->blocks = MemPool_PtrToOffset(tree->pool.heap, blocks);
    return TRUE;
}

// A size the tree does not keep comes from the pool; one it keeps, whose free list is empty and
// for which the last chunk has no room, from a new chunk.
OffRBTreeNode *OffRBTree_NewBlockSlow(OffRBTree *tree, size_t size)
{
    if (!OFF_RBTREE_OK(tree) || size < sizeof(OffRBTreeNode)) {
        return NULL;
    }
    MemPool *pool = &tree->pool;
    size_t steps = (size + OFF_RBTREE_BLOCK_STEP - 1) / OFF_RBTREE_BLOCK_STEP;
    OffRBTreeBlocks *blocks = KeptBlocks(tree);
    if (blocks == NULL || steps > OFF_RBTREE_BLOCK_STEPS) {
        OffRBTreeNode *block = (OffRBTreeNode *)pool->Malloc(pool, size);
        if (block != NULL) {
            block->steps = 0;
        }
        return block;
    }
    if (!TakeChunk(pool, blocks, steps * OFF_RBTREE_BLOCK_STEP)) {
        return NULL;
    }
    return OffRBTree_NewBlock(tree, size);
}

void OffRBTree_FreeBlock(OffRBTree *tree, OffRBTreeNode *block)
{
    if (OFF_RBTREE_OK(tree) && block != NULL) {
        FreeNewBlock(tree, block);
    }
}

OffRBTreeNode *OffRBTree_InsertNewBlockBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                              OffRBTreeNode *node, const char *key,
                                              uintptr_t value)
{
    return !OFF_RBTREE_KEY_OK(tree, key) || node == NULL
               ? NULL
               : Tree<ByteKeys>(tree).insertNewBlockBefore(position, node, key, value);
}
