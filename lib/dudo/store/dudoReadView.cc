// Read views: one walk over a stored subtree in key order, kept in a hash table by path, so
// that a reader that reads its nodes in any order finds each without searching the store.
#include "dudoReadView.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "vm_assert.h"

namespace {

// A view that had to gather this often since it opened stops answering: a reader that
// changes the subtree between its reads gains nothing from it.
const int kMaxGathers = 4;

// A stored node of the view: its path after the view's root, in the view's copies, and its
// node and tuple in the database heap, valid while the store's change count stays at the
// view's and the lock is held.
// Kept in 32 bytes: the walks and searches over the nodes touch as few lines as they can.
struct ViewNode {
    OffRBTreeNode *node;
    DudoTuple *tuple;
    uint32 restAt;  // in the copies
    uint32 restLen;
    uint32 hash;  // the low half of the path's
    bool plain;   // its read needs nothing but what the view copied
    bool valued;  // a plain node's read gives a value, which follows its path in the copies
};

// A slot of the view's table, with what a read needs of its node: a read looks at the slot
// and at the node's copies alone. A plain node's value, when it has one, follows its path in
// the copies.
struct ViewSlot {
    uint32 hash;     // the low half of the node's
    uint32 index;    // 1 + the node's in nodes, 0 for an empty slot
    uint32 restAt;   // in the copies
    uint32 restLen;  // with the flags below
};

const uint32 kSlotPlain = 1u << 31;
const uint32 kSlotValue = 1u << 30;
const uint32 kSlotLenMask = kSlotValue - 1;

// The high and low halves of a full product folded together: every bit of each factor
// reaches the low bits, which pick a table's slot.
inline uint64 FoldedProduct(uint64 a, uint64 b)
{
    unsigned __int128 product = (unsigned __int128)a * b;
    return (uint64)product ^ (uint64)(product >> 64);
}

inline uint64 Load64(const char *p)
{
    uint64 w;
    memcpy(&w, p, sizeof w);
    return w;
}

inline uint64 Load32(const char *p)
{
    uint32 w;
    memcpy(&w, p, sizeof w);
    return w;
}

// Whether n bytes at a and at b are the same, compared in place: the paths a view compares
// are short, and the call of a library compare costs as much as the compare. From sixteen
// bytes on, every sixteen are compared at once (the last sixteen over the ones before) and
// the results gathered before the one test: equal paths, the usual case, take no branch.
inline bool SameBytes(const char *a, const char *b, size_t n)
{
    if (n >= 16) {
#if defined(__SSE2__)
        auto load = [](const char *p) { return _mm_loadu_si128((const __m128i *)p); };
        __m128i same = _mm_cmpeq_epi8(load(a + n - 16), load(b + n - 16));
        for (size_t i = 0; i + 16 < n; i += 16) {
            same = _mm_and_si128(same, _mm_cmpeq_epi8(load(a + i), load(b + i)));
        }
        return _mm_movemask_epi8(same) == 0xFFFF;
#else
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (Load64(a + i) != Load64(b + i)) {
                return false;
            }
        }
        return Load64(a + n - 8) == Load64(b + n - 8);
#endif
    }
    if (n >= 8) {
        return Load64(a) == Load64(b) && Load64(a + n - 8) == Load64(b + n - 8);
    }
    if (n >= 4) {
        return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
    }
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// A loaded word with its first byte highest: words so compare as their bytes do.
inline uint64 FirstByteHigh(uint64 w)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(w);
#else
    return w;
#endif
}

// Whether the an bytes at a sort before the bn bytes at b in byte order, as the store sorts its
// keys: compared a word at a time in place, where the paths of one subtree share most of
// their bytes.
inline bool Before(const char *a, size_t an, const char *b, size_t bn)
{
    const size_t n = std::min(an, bn);
    if (n >= 8) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
            uint64 x = Load64(a + i), y = Load64(b + i);
            if (x != y) {
                return FirstByteHigh(x) < FirstByteHigh(y);
            }
        }
        // The last word over the one before, whose bytes are the same.
        uint64 x = Load64(a + n - 8), y = Load64(b + n - 8);
        if (x != y) {
            return FirstByteHigh(x) < FirstByteHigh(y);
        }
    } else {
        for (size_t i = 0; i < n; i++) {
            if (a[i] != b[i]) {
                return (unsigned char)a[i] < (unsigned char)b[i];
            }
        }
    }
    return an < bn;
}

// The paths of one subtree are short and differ anywhere, most often near their end (an
// element's key, a node's name). Sixteen bytes a step go through one folded product with the
// state, so that a read waits on one multiply for every sixteen bytes; the last sixteen (or
// all of a shorter path) are mixed last, by a product of their own whose folded halves leave
// every bit of both words in the low bits.
inline size_t HashOf(std::string_view rest)
{
    const uint64 kOdd1 = 0xA0761D6478BD642Full, kOdd2 = 0xE7037ED1A0B428DBull;
    const char *p = rest.data();
    const size_t size = rest.size();
    uint64 state = 0x9E3779B97F4A7C15ull ^ size;
    uint64 a = 0, b = 0;
    if (size > 16) {
        size_t left = size;
        for (; left > 16; p += 16, left -= 16) {
            state = FoldedProduct(Load64(p) ^ kOdd1, Load64(p + 8) ^ state);
        }
        a = Load64(p + left - 16);
        b = Load64(p + left - 8);
    } else if (size >= 4) {
        // Four loads of four bytes that cover every byte of the path once or twice.
        size_t step = (size >> 3) << 2;
        a = Load32(p) << 32 | Load32(p + step);
        b = Load32(p + size - 4) << 32 | Load32(p + size - 4 - step);
    } else if (size > 0) {
        a = (uint64)(unsigned char)p[0] << 16 | (uint64)(unsigned char)p[size >> 1] << 8 |
            (unsigned char)p[size - 1];
    }
    return (size_t)FoldedProduct(a ^ kOdd1, b ^ state ^ kOdd2);
}

// A node's path below the root, its directory form's last '/' left out: what a path is hashed
// by, so that a read of a path given without that '/' hashes it where it stands.
std::string_view Stem(std::string_view rest)
{
    return !rest.empty() && rest.back() == '/' ? rest.substr(0, rest.size() - 1) : rest;
}

}  // namespace

struct DudoReadView {
    DudoReadView(DudoCtxH c, DudoReadView *o, const char *r) : ctx(c), outer(o), root(r) {}
    DudoCtxH ctx;
    DudoReadView *outer;
    std::string root;  // absolute, ends with "/"
    uint64 treeEpoch = 0;
    int gathers = 0;
    bool answering = false;             // gathered, and not given up
    std::vector<ViewNode> nodes;        // in key order
    OffRBTreeNode *end = NULL;          // the stored node after them, or NULL
    size_t lastFound = 0;               // the index FirstFrom found last
    std::unique_ptr<ViewSlot[]> slots;  // the nodes by the hashes of their paths
    size_t slotCount = 0;               // a power of two
    // The nodes' paths below the root, and the plain nodes' values each ended by a NUL: what
    // is read without the lock.
    std::unique_ptr<char[]> copies;
    size_t copiesSize = 0;  // of the bytes kept
    size_t copiesRoom = 0;
    // The array parent the element walk found plain last, as of the schema's change count.
    std::string plainParent;
    uint64 plainSchemaEpoch = 0;
    size_t walkFound = 0;  // the index the element walk's FirstFrom found last
    // The path of the view's last read as JoinInView joined it: the context's current path
    // (joinedCurrent long, 0 for none kept) and the path read after it; and the current path
    // alone, ended by its NUL.
    char joined[DUDO_PATH_BUF_SIZE];
    char joinedCurrentPath[DUDO_PATH_BUF_SIZE];
    size_t joinedCurrent = 0;
    bool joinedWithin = false;  // the current path lies in the view's root
};

constinit thread_local DudoReadView *dudoOpenReadViews = NULL;

namespace {

// Whether the cross-reference covering a node is the node's own, without a fixed target: a
// read of it reads the node itself.
bool IsOwnReference(DudoDbH db, const char *key, const DudoSchemaRecord *schema)
{
    const OffRBTreePrefix *xrefs = DudoAt<OffRBTreePrefix>(db, db->_db->xrefs);
    const OffRBTreeNode *xref = DudoAt<OffRBTreeNode>(db, schema->xref);
    const char *xrefKey = OffRBTreePrefix_Key(xrefs, xref);
    auto slashes = [](const char *s) { return std::count(s, s + strlen(s), '/'); };
    return schema->dataType == DUDO_TYPE_XREF &&
           DudoAt<const char>(db, (MemOffset)xref->value) == NULL &&
           slashes(xrefKey) == slashes(key);
}

// What a read of the stored node gives when it needs nothing else, into *value: its value,
// or a reference's target handed out absolute again, as the getters do (into buf). FALSE when
// the read needs more: the node is unset, or another cross-reference covers it. A node whose value
// is set passes the one-of check, and it is not unset (an array element with a node of its
// own is not free either).
bool PlainValue(DudoDbH db, const char *key, const DudoTuple *tuple, char *buf, const char **value)
{
    if (!tuple->isSet) {
        return false;
    }
    DudoSchemaRecord *schema = DudoTupleSchema(db, tuple);
    if (schema == NULL && DudoDbFindSchema(db, key, &schema) != DUDO_S_OK) {
        return false;
    }
    if (schema->xref != 0 && !IsOwnReference(db, key, schema)) {
        return false;
    }
    *value = DudoTupleValue(db, tuple);
    if (schema->dataType == DUDO_TYPE_XREF && *value != NULL && (*value)[0] != '\0') {
        const char *joined = DudoPathJoin(key, *value, buf);
        if (joined == NULL || strlen(joined) > DUDO_PATH_MAX_LEN) {
            return false;
        }
        *value = joined;
    }
    return true;
}

// Appends a node's path below the root (restLen bytes) and, unless NULL, its value with its
// NUL (valueLen bytes) to the view's copies, with room made for both at once: where they
// start. The room grows as a vector's does, without clearing what it adds.
size_t Keep(DudoReadView *view, const char *rest, size_t restLen, const char *value,
            size_t valueLen)
{
    size_t n = restLen + valueLen;
    if (view->copiesSize + n > view->copiesRoom) {
        size_t room = std::max(view->copiesRoom * 2, view->copiesSize + n);
        std::unique_ptr<char[]> grown(new char[room]);
        memcpy(grown.get(), view->copies.get(), view->copiesSize);
        view->copies = std::move(grown);
        view->copiesRoom = room;
    }
    size_t at = view->copiesSize;
    char *out = view->copies.get() + at;
    memcpy(out, rest, restLen);
    if (value != NULL) {
        memcpy(out + restLen, value, valueLen);
    }
    view->copiesSize += n;
    return at;
}

// Gathers the view's nodes from the store; called with the lock held.
void Gather(DudoReadView *view)
{
    DudoDbH db = view->ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    view->answering = false;
    view->lastFound = 0;
    view->nodes.clear();
    view->copiesSize = 0;
    char rangeEnd[DUDO_PATH_BUF_SIZE];
    if (++view->gathers > kMaxGathers || DudoPathRangeEnd(view->root.c_str(), rangeEnd) == NULL) {
        return;
    }
    view->treeEpoch = DudoDbTreeEpoch(db);
    OffRBTree *tuples = DudoDbTuples(db);
    const size_t rootLen = view->root.size();
    view->end = OffRBTree_LowerBound(tuples, rangeEnd);
    OffRBTreeNode *const end = view->end;
    OffRBTreeNode *next = NULL;
    for (OffRBTreeNode *n = OffRBTree_LowerBound(tuples, view->root.c_str()); n != end; n = next) {
        // The next node's key and tuple are fetched while this one is copied: the walk would
        // otherwise wait on each load of a node's bytes in turn.
        next = OffRBTree_Next(tuples, n);
        if (next != end) {
            __builtin_prefetch(OffRBTree_Key(tuples, next));
            __builtin_prefetch(DudoTupleOf(db, next));
        }
        const char *key = OffRBTree_Key(tuples, n);
        DudoTuple *tuple = DudoTupleOf(db, n);
        std::string_view rest(key + rootLen);
        char joined[DUDO_PATH_BUF_SIZE];
        const char *value = NULL;
        bool plain = PlainValue(db, key, tuple, joined, &value);
        bool valued = plain && value != NULL;
        size_t restAt = Keep(view, rest.data(), rest.size(), valued ? value : NULL,
                             valued ? strlen(value) + 1 : 0);
        // A stored path is at most a path's length, and the copies are far shorter than 4 GiB.
        ASSERT(rest.size() <= kSlotLenMask && restAt <= UINT32_MAX);
        view->nodes.push_back({n, tuple, (uint32)restAt, (uint32)rest.size(),
                               (uint32)HashOf(Stem(rest)), plain, valued});
    }
    size_t size = 16;
    while (size < view->nodes.size() * 3 / 2) {
        size *= 2;
    }
    if (view->slotCount != size) {
        view->slots.reset(new ViewSlot[size]);
        view->slotCount = size;
    }
    // Cleared at once: a fill of the slots one by one took as long as the rest of the table.
    memset(view->slots.get(), 0, size * sizeof(ViewSlot));
    for (size_t i = 0; i < view->nodes.size(); i++) {
        const ViewNode &node = view->nodes[i];
        size_t at = node.hash & (size - 1);
        while (view->slots[at].index != 0) {
            at = (at + 1) & (size - 1);
        }
        view->slots[at] = {
            node.hash, (uint32)(i + 1), node.restAt,
            node.restLen | (node.plain ? kSlotPlain : 0) | (node.valued ? kSlotValue : 0)};
    }
    view->answering = true;
}

// The node whose path below the root is stem followed by a '/' when slash, else stem alone.
// FindStem of a stem whose hash is known; in line, as every read takes it.
inline const ViewSlot *FindHashed(const DudoReadView *view, std::string_view stem, bool slash,
                                  uint32 hash)
{
    const size_t mask = view->slotCount - 1;
    const uint32 restLen = (uint32)(stem.size() + slash);
    const ViewSlot *slots = view->slots.get();
    for (size_t at = hash & mask; slots[at].index != 0; at = (at + 1) & mask) {
        const ViewSlot &slot = slots[at];
        const char *rest = view->copies.get() + slot.restAt;
        if (slot.hash == hash && (slot.restLen & kSlotLenMask) == restLen &&
            (!slash || rest[stem.size()] == '/') && SameBytes(rest, stem.data(), stem.size())) {
            return &slot;
        }
    }
    return NULL;
}

const ViewSlot *FindStem(const DudoReadView *view, std::string_view stem, bool slash)
{
    return FindHashed(view, stem, slash, (uint32)HashOf(stem));
}

const ViewNode *Find(const DudoReadView *view, std::string_view rest)
{
    std::string_view stem = Stem(rest);
    const ViewSlot *slot = FindStem(view, stem, stem.size() != rest.size());
    return slot != NULL ? &view->nodes[slot->index - 1] : NULL;
}

// The first of the view's nodes at or after rest, in the store's byte order. Searched outward
// from the one found last: a reader goes through a subtree in about key order.
std::vector<ViewNode>::const_iterator FirstFrom(DudoReadView *view, std::string_view rest)
{
    const char *copies = view->copies.get();
    const auto &nodes = view->nodes;
    auto before = [copies, rest](const ViewNode &n) {
        return Before(copies + n.restAt, n.restLen, rest.data(), rest.size());
    };
    const size_t count = nodes.size();
    const size_t last = std::min(view->lastFound, count);
    // The answer lies in [from, to]: to is at or after rest, or the end.
    size_t from, to;
    size_t step = 1;
    if (last < count && before(nodes[last])) {
        while (last + step < count && before(nodes[last + step])) {
            step *= 2;
        }
        from = last + step / 2 + 1;
        to = std::min(last + step, count);
    } else {
        while (step <= last && !before(nodes[last - step])) {
            step *= 2;
        }
        from = step <= last ? last - step + 1 : 0;
        to = last - step / 2;
    }
    auto at = std::partition_point(nodes.begin() + from, nodes.begin() + to, before);
    view->lastFound = at - nodes.begin();
    return at;
}

// path joined to ctx's current path as the getters join it, into abs: its length, or 0 where
// that takes more than a copy or a join downward.
size_t JoinAsGetters(DudoCtxH ctx, const char *path, char *abs)
{
    if (path != NULL && path[0] == '/') {
        const char *joined = DudoPathJoin(NULL, path, abs);
        size_t len = joined == NULL ? 0 : strlen(joined);
        if (len > DUDO_PATH_MAX_LEN) {
            return 0;
        }
        if (joined != abs) {
            memcpy(abs, joined, len + 1);
        }
        return len;
    }
    const char *current = DudoCtxString(ctx, ctx->_ctx->curPath);
    return DudoPathJoinDownward(current, strlen(current), path, abs);
}

// path joined to the view's context's current path as JoinAsGetters joins it, in the view's
// joined buffer: its length, or 0 where JoinAsGetters joins none, and in *within whether it lies
// in the view's root. A relative path is joined to the current path kept from the view's last
// join while the context's is the same, so that a run of reads below one current path copies
// and checks it once.
// Whether JoinInView joins path to the context's current path as it stands (a relative path
// that does not start by going up).
bool JoinsToCurrent(const char *path)
{
    return path != NULL && path[0] != '\0' && path[0] != '/' && (path[0] != '.' || path[1] != '.');
}

// KeepCurrent where the context's current path, current, is not the one kept: kept anew.
__attribute__((noinline)) size_t KeepNewCurrent(DudoReadView *view, const char *current)
{
    const size_t rootLen = view->root.size();
    size_t kept = strlen(current);
    if (kept == 0 || current[kept - 1] != '/' || kept > DUDO_PATH_MAX_LEN) {
        view->joinedCurrent = 0;
        return 0;
    }
    memcpy(view->joined, current, kept);
    memcpy(view->joinedCurrentPath, current, kept + 1);
    view->joinedCurrent = kept;
    view->joinedWithin = kept >= rootLen && memcmp(view->joined, view->root.data(), rootLen) == 0;
    return kept;
}

// The context's current path kept at the start of the view's joined buffer: its length, or 0
// where JoinInView joins no path to it. In line: every read asks, and the path is most often
// the one kept.
inline size_t KeepCurrent(DudoReadView *view)
{
    DudoCtxH ctx = view->ctx;
    const char *current = DudoCtxString(ctx, ctx->_ctx->curPath);
    size_t kept = view->joinedCurrent;
    // The context's current path lies in a buffer of a path's size: the compare of the kept
    // copy with its NUL reads no further, and tells a shorter or longer one at its end.
    if (kept == 0 || !SameBytes(current, view->joinedCurrentPath, kept + 1)) {
        return KeepNewCurrent(view, current);
    }
    return kept;
}

size_t JoinInView(DudoReadView *view, const char *path, bool *within)
{
    DudoCtxH ctx = view->ctx;
    const size_t rootLen = view->root.size();
    char *out = view->joined;
    if (!JoinsToCurrent(path)) {
        view->joinedCurrent = 0;
        size_t len = JoinAsGetters(ctx, path, out);
        *within = len >= rootLen && memcmp(out, view->root.data(), rootLen) == 0;
        return len;
    }
    size_t kept = KeepCurrent(view);
    if (kept == 0) {
        return 0;
    }
    size_t pathLen = strlen(path);
    if (kept + pathLen + 1 > DUDO_PATH_MAX_LEN) {
        return 0;
    }
    memcpy(out + kept, path, pathLen);
    size_t len = kept + pathLen;
    // Told by the path, not by the copy just stored, which a load would wait for.
    if (path[pathLen - 1] != '/') {
        out[len++] = '/';
    }
    out[len] = '\0';
    *within =
        view->joinedWithin || (len >= rootLen && memcmp(out, view->root.data(), rootLen) == 0);
    return len;
}

// The calling thread's view of ctx that holds abs, gathered anew if the store has changed
// since; NULL for none. Called with the lock held.
DudoReadView *ViewOf(DudoCtxH ctx, const char *abs)
{
    DudoReadView *view = dudoOpenReadViews;
    while (view != NULL && view->ctx != ctx) {
        view = view->outer;
    }
    if (view == NULL || !view->answering ||
        strncmp(abs, view->root.c_str(), view->root.size()) != 0) {
        return NULL;
    }
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    if (view->treeEpoch != DudoDbTreeEpoch(ctx->db)) {
        Gather(view);
    }
    return view->answering ? view : NULL;
}

}  // namespace

DudoRet Dudo_OpenReadView(DudoCtxH ctx, const char *path, DudoReadViewH *view)
{
    if (view != NULL) {
        *view = NULL;
    }
    if (ctx == NULL || view == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    DudoReadView *opened = new (std::nothrow) DudoReadView(ctx, dudoOpenReadViews, abs);
    if (opened == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    if (opened->root.back() != '/') {
        opened->root += '/';
    }
    opened->nodes.reserve(1024);
    opened->copies.reset(new (std::nothrow) char[32768]);
    if (opened->copies == NULL) {
        delete opened;
        return DUDO_E_NO_MEMORY;
    }
    opened->copiesRoom = 32768;
    DudoDbLock(ctx->db);
    Gather(opened);
    DudoDbUnlock(ctx->db);
    dudoOpenReadViews = opened;
    *view = opened;
    return DUDO_S_OK;
}

void Dudo_CloseReadView(DudoReadViewH view)
{
    if (view == NULL) {
        return;
    }
    ASSERT_BUG(0, dudoOpenReadViews == view);
    dudoOpenReadViews = view->outer;
    delete view;
}

bool Dudo_ReadViewUnchanged(DudoReadViewH view)
{
    return view != NULL && view->answering && view->gathers == 1 &&
           view->treeEpoch == DudoDbTreeEpoch(view->ctx->db);
}

namespace {

// The path below the view's root of path joined as the getters join it, in *rest, where the
// view, gathered at the store's present state and outside a transaction, tells what is
// stored there; else FALSE.
bool RestTold(DudoReadView *view, const char *path, std::string_view *rest)
{
    if (view == NULL || path == NULL || !view->answering || view->ctx->_ctx->inTxn ||
        view->treeEpoch != DudoDbTreeEpoch(view->ctx->db)) {
        return false;
    }
    bool within;
    size_t len = JoinInView(view, path, &within);
    size_t rootLen = view->root.size();
    if (len == 0 || !within) {
        return false;
    }
    *rest = std::string_view(view->joined + rootLen, len - rootLen);
    return true;
}

}  // namespace

bool Dudo_ReadViewHoldsNoneAt(DudoReadViewH view, const char *path)
{
    std::string_view rest;
    if (!RestTold(view, path, &rest)) {
        return false;
    }
    std::string_view stem = Stem(rest);
    return FindStem(view, stem, stem.size() != rest.size()) == NULL;
}

bool Dudo_ReadViewHoldsNoneBelow(DudoReadViewH view, const char *path)
{
    std::string_view rest;
    if (!RestTold(view, path, &rest)) {
        return false;
    }
    auto at = FirstFrom(view, rest);
    return at == view->nodes.end() ||
           std::string_view(view->copies.get() + at->restAt, at->restLen).substr(0, rest.size()) !=
               rest;
}

bool DudoReadViewGet(DudoCtxH ctx, const char *path, const char **value)
{
    DudoReadView *view = dudoOpenReadViews;
    while (view != NULL && view->ctx != ctx) {
        view = view->outer;
    }
    // Reads in a transaction make its entries, and a policy judges each read; a view gathered
    // before the store's last change is gathered again under the lock.
    if (view == NULL || !view->answering || ctx->_ctx->inTxn ||
        ((ctx->_ctx->priv & 1) == 0 && DudoDbSecPolicy(ctx->db) != NULL) ||
        view->treeEpoch != DudoDbTreeEpoch(ctx->db)) {
        return false;
    }
    const ViewSlot *slot = NULL;
    const size_t rootLen = view->root.size();
    bool joins = JoinsToCurrent(path);
    // A read at the view's root looks up the path as it stands. Where the read before was
    // there too, the path's slot is fetched while the current path is checked.
    size_t pathLen = joins ? strlen(path) : 0;
    std::string_view stem(path, pathLen - (joins && path[pathLen - 1] == '/'));
    bool hashed = joins && view->joinedCurrent == rootLen;
    uint32 hash = hashed ? (uint32)HashOf(stem) : 0;
    if (hashed) {
        __builtin_prefetch(&view->slots[hash & (view->slotCount - 1)]);
    }
    if (joins && KeepCurrent(view) == rootLen && view->joinedWithin) {
        // Read at the view's root: the path below it is the path read, not joined.
        if (rootLen + pathLen + 1 > DUDO_PATH_MAX_LEN) {
            return false;
        }
        slot = FindHashed(view, stem, true, hashed ? hash : (uint32)HashOf(stem));
    } else {
        bool within;
        size_t len = JoinInView(view, path, &within);
        if (len == 0 || !within) {
            return false;
        }
        std::string_view rest(view->joined + rootLen, len - rootLen);
        std::string_view stem = Stem(rest);
        slot = FindStem(view, stem, stem.size() != rest.size());
    }
    if (slot == NULL || (slot->restLen & kSlotPlain) == 0) {
        return false;
    }
    *value = (slot->restLen & kSlotValue) == 0
                 ? NULL
                 : view->copies.get() + slot->restAt + (slot->restLen & kSlotLenMask);
    return true;
}

bool DudoReadViewSeek(DudoCtxH ctx, const char *abs, DudoTuple **tuple)
{
    DudoReadView *view = dudoOpenReadViews == NULL ? NULL : ViewOf(ctx, abs);
    if (view == NULL) {
        return false;
    }
    const ViewNode *node = Find(view, abs + view->root.size());
    *tuple = node != NULL ? node->tuple : NULL;
    return true;
}

bool DudoReadViewLowerBound(DudoCtxH ctx, const char *abs, OffRBTreeNode **node)
{
    DudoReadView *view = dudoOpenReadViews == NULL ? NULL : ViewOf(ctx, abs);
    if (view == NULL) {
        return false;
    }
    // Keys in byte order, as the store sorts them; every key from abs to the end of the
    // subtree is among the view's.
    auto at = FirstFrom(view, abs + view->root.size());
    *node = at != view->nodes.end() ? at->node : view->end;
    return true;
}

bool DudoReadViewAnswer(DudoCtxH ctx, const char *abs, DudoCtxLookup *lookup, const char **value,
                        Bool *unset)
{
    DudoReadView *view = dudoOpenReadViews == NULL ? NULL : ViewOf(ctx, abs);
    if (view == NULL) {
        return false;
    }
    const ViewNode *node = Find(view, abs + view->root.size());
    // Reads in a transaction make its entries, and a policy judges each read.
    IDudoSecPolicy *policy = Dudo_GetSecPolicy(ctx->db);
    if (node == NULL || !node->plain || ctx->_ctx->inTxn ||
        (policy != NULL && (ctx->_ctx->priv & 1) == 0)) {
        lookup->tuple = node != NULL ? node->tuple : NULL;
        lookup->tupleSought = true;
        return false;
    }
    *value = node->valued ? view->copies.get() + node->restAt + node->restLen : NULL;
    if (unset != NULL) {
        *unset = FALSE;
    }
    return true;
}

namespace {

// Whether the array's elements below parent (absolute, parentLen long) are the stored ones
// alone, as the store's walk finds them: the path of element (its directory form, len long)
// follows no cross-reference and its array lies in no copied schema subtree. Kept for the
// last parent while the schema stays.
bool PlainArray(DudoReadView *view, const char *element, size_t len, size_t parentLen)
{
    DudoDbH db = view->ctx->db;
    DudoDbLock(db);
    uint64 epoch = db->_db->schemaEpoch;
    bool plain = view->plainSchemaEpoch == epoch && view->plainParent.size() == parentLen &&
                 memcmp(view->plainParent.data(), element, parentLen) == 0;
    if (!plain) {
        char schemaPath[DUDO_PATH_BUF_SIZE];
        DudoSchemaRecord *schema;
        const OffRBTreePrefix *xrefs = DudoAt<OffRBTreePrefix>(db, db->_db->xrefs);
        plain =
            len <= DUDO_PATH_MAX_LEN && DudoPathSchemaOf(element, schemaPath) != SIZE_MAX &&
            DudoDbFindSchema(db, schemaPath, &schema) == DUDO_S_OK && schema->baseRoot == 0 &&
            (OffRBTreePrefix_Count(xrefs) == 0 || DudoDbFindCoveringXref(db, schemaPath) == NULL);
        if (plain) {
            view->plainParent.assign(element, parentLen);
            view->plainSchemaEpoch = epoch;
        }
    }
    DudoDbUnlock(db);
    return plain;
}

// The element path (absolute, ending in "/") that a walk from abs takes, in abs with its
// length in *len, and the length of the array's parent in *parentLen, when the view tells the
// walk: inside the view, an element's or template's path, and a plain array.
bool WalkStart(DudoReadView *view, const char *path, char *abs, size_t *len, size_t *parentLen)
{
    if (!view->answering) {
        return false;
    }
    DudoCtxH ctx = view->ctx;
    if (ctx->_ctx->inTxn || ((ctx->_ctx->priv & 1) == 0 && Dudo_GetSecPolicy(ctx->db) != NULL) ||
        view->treeEpoch != DudoDbTreeEpoch(ctx->db)) {
        return false;
    }
    *len = JoinAsGetters(ctx, path, abs);
    if (*len != 0 && abs[*len - 1] != '/' && *len < DUDO_PATH_MAX_LEN) {
        abs[(*len)++] = '/';
        abs[*len] = '\0';
    }
    const size_t rootLen = view->root.size();
    if (*len == 0 || abs[*len - 1] != '/' || *len <= rootLen ||
        memcmp(abs, view->root.data(), rootLen) != 0) {
        return false;
    }
    // The element's parent, within the view, and the element's leaf after it.
    *parentLen = *len - 1;
    while (*parentLen > 0 && abs[*parentLen - 1] != '/') {
        (*parentLen)--;
    }
    return *parentLen >= rootLen && abs[*parentLen] == '#' &&
           PlainArray(view, abs, *len, *parentLen);
}

// The element (found, absolute, ending in "/", foundLen long) relative to the view's
// context's current path, into buf, as Dudo_MakeRelativePath gives it.
DudoRet RelativeElement(DudoReadView *view, const char *found, size_t foundLen, char *buf)
{
    DudoCtxH ctx = view->ctx;
    // Below the current path the relative path is the rest, as Dudo_MakeRelativePath gives it.
    const char *current = DudoCtxString(ctx, ctx->_ctx->curPath);
    size_t currentLen = strlen(current);
    if (currentLen != 0 && current[0] == '/' && current[currentLen - 1] == '/' &&
        found[foundLen - 1] == '/' && currentLen <= foundLen &&
        memcmp(found, current, currentLen) == 0) {
        memcpy(buf, found + currentLen, foundLen - currentLen + 1);
        return DUDO_S_OK;
    }
    return Dudo_MakeRelativePath(found, current, buf);
}

}  // namespace

bool Dudo_ReadViewNextElement(DudoReadViewH view, const char *path, char *buf, DudoRet *ret)
{
    if (view == NULL || path == NULL || buf == NULL || ret == NULL) {
        return false;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    size_t len, parentLen;
    if (!WalkStart(view, path, abs, &len, &parentLen)) {
        return false;
    }
    const size_t rootLen = view->root.size();
    // The first stored node past the element's subtree (its directory form's last byte made
    // "0", as the store's range ends are) names the next element when it lies in the array.
    abs[len - 1] = '0';
    // The walk's next element lies past the one it found last, whatever was read between.
    view->lastFound = view->walkFound;
    auto at = FirstFrom(view, std::string_view(abs + rootLen, len - rootLen));
    view->walkFound = view->lastFound;
    *ret = DUDO_S_FALSE;
    if (at == view->nodes.end()) {
        return true;
    }
    std::string_view key(view->copies.get() + at->restAt, at->restLen);
    std::string_view parent(abs + rootLen, parentLen - rootLen);
    if (key.size() <= parent.size() || key.substr(0, parent.size()) != parent ||
        key[parent.size()] != '#') {
        return true;
    }
    size_t slash = key.find('/', parent.size());
    size_t elementLen = slash == std::string_view::npos ? key.size() : slash + 1;
    if (rootLen + elementLen > DUDO_PATH_MAX_LEN) {
        return false;
    }
    char found[DUDO_PATH_BUF_SIZE];
    memcpy(found, view->root.data(), rootLen);
    memcpy(found + rootLen, key.data(), elementLen);
    found[rootLen + elementLen] = '\0';
    *ret = RelativeElement(view, found, rootLen + elementLen, buf);
    return true;
}

bool Dudo_ReadViewEachElement(DudoReadViewH view, const char *path,
                              bool (*each)(void *data, const DudoReadViewElementNode *node),
                              void *data)
{
    if (view == NULL || path == NULL || each == NULL) {
        return false;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    size_t len, parentLen;
    // From the template only: the walk then lists every element.
    if (!WalkStart(view, path, abs, &len, &parentLen) || len != parentLen + 2) {
        return false;
    }
    // The elements are given relative to a current path that holds the array, as the rest of
    // their paths after it.
    DudoCtxH ctx = view->ctx;
    const char *current = DudoCtxString(ctx, ctx->_ctx->curPath);
    size_t currentLen = strlen(current);
    if (currentLen == 0 || current[currentLen - 1] != '/' || currentLen > parentLen ||
        memcmp(abs, current, currentLen) != 0) {
        return false;
    }
    const size_t rootLen = view->root.size();
    std::string_view parent(abs + rootLen, parentLen - rootLen);
    // The walk starts past the template's subtree, as Dudo_ReadViewNextElement's first step, and
    // each of its steps goes past an element's subtree to the next stored node, which lies in
    // the next element or ends the walk: the nodes it passes are those of its elements.
    abs[len - 1] = '0';
    auto at = FirstFrom(view, std::string_view(abs + rootLen, len - rootLen));
    char found[DUDO_PATH_BUF_SIZE];  // the element's absolute path
    memcpy(found, view->root.data(), rootLen);
    std::string_view element;  // after the root
    while (at != view->nodes.end()) {
        std::string_view key(view->copies.get() + at->restAt, at->restLen);
        bool first = element.empty() || key.size() < element.size() ||
                     !SameBytes(key.data(), element.data(), element.size());
        if (first) {
            if (key.size() <= parent.size() || key.substr(0, parent.size()) != parent ||
                key[parent.size()] != '#') {
                break;
            }
            // A stored key's length bounds its element's.
            size_t slash = key.find('/', parent.size());
            element = key.substr(0, slash == std::string_view::npos ? key.size() : slash + 1);
            memcpy(found + rootLen, element.data(), element.size());
            found[rootLen + element.size()] = '\0';
        }
        DudoReadViewElementNode node = {
            found + currentLen,
            first,
            key.data() + element.size(),
            key.size() - element.size(),
            at->plain,
            at->valued ? view->copies.get() + at->restAt + at->restLen : NULL,
        };
        // The nodes below one the lister passes over follow it in key order, their paths
        // starting with its directory form.
        bool passOver = !each(data, &node) && key.back() == '/';
        ++at;
        while (passOver && at != view->nodes.end() && at->restLen > key.size() &&
               SameBytes(view->copies.get() + at->restAt, key.data(), key.size())) {
            ++at;
        }
    }
    return true;
}
