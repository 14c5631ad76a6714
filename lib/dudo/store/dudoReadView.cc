// Read views: one walk over a stored subtree in key order, kept in a hash table by path, so
// that a reader that reads its nodes in any order finds each without searching the store.
#include "dudoReadView.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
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

// A node the view answers for: its path after the view's root and its value, both in the
// database heap, valid while the store's change count stays at the view's.
struct ViewNode {
    const char *rest;
    size_t restLen;
    size_t hash;
    const char *value;
};

size_t HashOf(std::string_view rest)
{
    return std::hash<std::string_view>{}(rest);
}

}  // namespace

struct DudoReadView {
    DudoReadView(DudoCtxH c, DudoReadView *o, const char *r) : ctx(c), outer(o), root(r) {}
    DudoCtxH ctx;
    DudoReadView *outer;
    std::string root;  // absolute, ends with "/"
    uint64 treeEpoch = 0;
    int gathers = 0;
    bool answering = false;  // gathered, and not given up
    std::vector<ViewNode> nodes;
    std::vector<uint32> slots;  // 1 + the index in nodes, 0 for an empty slot
};

namespace {

thread_local DudoReadView *openViews = NULL;  // the one opened last first

// Whether a read of the stored node needs nothing but its value: its schema node says that no
// cross-reference covers it and that it is no reference itself. A node whose value is set
// passes the one-of check, its value is what the read gives, and it is not unset (an array
// element with a node of its own is not free either).
bool AnswersFor(DudoDbH db, const char *key, const DudoTuple *tuple)
{
    if (!tuple->isSet) {
        return false;
    }
    DudoSchemaRecord *schema = DudoTupleSchema(db, tuple);
    if (schema == NULL && DudoDbFindSchema(db, key, &schema) != DUDO_S_OK) {
        return false;
    }
    return schema->xref == 0 && schema->dataType != DUDO_TYPE_XREF;
}

// Gathers the view's nodes from the store; called with the lock held.
void Gather(DudoReadView *view)
{
    DudoDbH db = view->ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    view->answering = false;
    view->nodes.clear();
    if (++view->gathers > kMaxGathers) {
        return;
    }
    view->treeEpoch = DudoDbTreeEpoch(db);
    OffRBTree *tuples = DudoDbTuples(db);
    const size_t rootLen = view->root.size();
    const char *root = view->root.c_str();
    for (OffRBTreeNode *n = OffRBTree_LowerBound(tuples, root); n != NULL;
         n = OffRBTree_Next(tuples, n)) {
        const char *key = OffRBTree_Key(tuples, n);
        if (strncmp(key, root, rootLen) != 0) {
            break;
        }
        const DudoTuple *tuple = DudoTupleOf(db, n);
        if (AnswersFor(db, key, tuple)) {
            std::string_view rest(key + rootLen);
            view->nodes.push_back(
                {rest.data(), rest.size(), HashOf(rest), DudoTupleValue(db, tuple)});
        }
    }
    size_t size = 16;
    while (size < view->nodes.size() * 2) {
        size *= 2;
    }
    view->slots.assign(size, 0);
    for (size_t i = 0; i < view->nodes.size(); i++) {
        size_t at = view->nodes[i].hash & (size - 1);
        while (view->slots[at] != 0) {
            at = (at + 1) & (size - 1);
        }
        view->slots[at] = (uint32)(i + 1);
    }
    view->answering = true;
}

const ViewNode *Find(const DudoReadView *view, std::string_view rest)
{
    size_t mask = view->slots.size() - 1;
    size_t hash = HashOf(rest);
    for (size_t at = hash & mask; view->slots[at] != 0; at = (at + 1) & mask) {
        const ViewNode &node = view->nodes[view->slots[at] - 1];
        if (node.hash == hash && node.restLen == rest.size() &&
            memcmp(node.rest, rest.data(), rest.size()) == 0) {
            return &node;
        }
    }
    return NULL;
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
    DudoReadView *opened = new (std::nothrow) DudoReadView(ctx, openViews, abs);
    if (opened == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    if (opened->root.back() != '/') {
        opened->root += '/';
    }
    DudoDbLock(ctx->db);
    Gather(opened);
    DudoDbUnlock(ctx->db);
    openViews = opened;
    *view = opened;
    return DUDO_S_OK;
}

void Dudo_CloseReadView(DudoReadViewH view)
{
    if (view == NULL) {
        return;
    }
    ASSERT_BUG(0, openViews == view);
    openViews = view->outer;
    delete view;
}

bool DudoReadViewAnswer(DudoCtxH ctx, const char *abs, const char **value, Bool *unset)
{
    DudoReadView *view = openViews;
    while (view != NULL && view->ctx != ctx) {
        view = view->outer;
    }
    if (view == NULL || !view->answering) {
        return false;
    }
    DudoDbH db = ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    // Reads in a transaction make its entries, and a policy judges each read.
    IDudoSecPolicy *policy = Dudo_GetSecPolicy(db);
    if (ctx->_ctx->inTxn || (policy != NULL && (ctx->_ctx->priv & 1) == 0)) {
        return false;
    }
    const size_t rootLen = view->root.size();
    if (strncmp(abs, view->root.c_str(), rootLen) != 0) {
        return false;
    }
    if (view->treeEpoch != DudoDbTreeEpoch(db)) {
        Gather(view);
        if (!view->answering) {
            return false;
        }
    }
    const ViewNode *node = Find(view, abs + rootLen);
    if (node == NULL) {
        return false;
    }
    *value = node->value;
    if (unset != NULL) {
        *unset = FALSE;
    }
    return true;
}
