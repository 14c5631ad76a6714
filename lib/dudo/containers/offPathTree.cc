#include "offPathTree.h"

#include <stdint.h>
#include <string.h>

namespace {

// A name given by its length, as a path component is in the caller's text.
struct Component {
    const char *text;
    size_t len;
};

Component Whole(const char *name)
{
    return {name, strlen(name)};
}

// The sign of strcmp of a node's name with a component. Names are short: the bytes are
// compared in place rather than through a library call.
int Compare(const char *name, Component c)
{
    for (size_t i = 0; i < c.len; i++) {
        // A component holds no NUL: a name that ends first sorts first.
        unsigned char a = (unsigned char)name[i];
        unsigned char b = (unsigned char)c.text[i];
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return name[c.len] != '\0';
}

// The components of a path, read in place; empty once the text or a component ends. The
// first character of the text stands for the root.
struct PathCursor {
    const char *at;
    size_t len;  // of the component at at
    char separator;

    static PathCursor Of(const char *path, char separator)
    {
        return At(path[0] == '\0' ? path : path + 1, separator);
    }
    static PathCursor At(const char *at, char separator)
    {
        return {at, (size_t)(strchrnul(at, separator) - at), separator};
    }

    bool empty() const { return len == 0; }
    Component head() const { return {at, len}; }
    PathCursor tail() const
    {
        const char *next = at + len;
        return At(*next == separator ? next + 1 : next, separator);
    }
};

bool IsTemplateName(Component c)
{
    return c.text[0] == '#' && (c.len == 1 || (c.len == 2 && c.text[1] == '#'));
}

// "#" for "#key", "##" for "##key", NULL for anything else.
const char *TemplateNameOf(Component c)
{
    if (c.len < 2 || c.text[0] != '#') {
        return NULL;
    }
    if (c.text[1] != '#') {
        return "#";
    }
    return c.len > 2 ? "##" : NULL;
}

enum class Propagate { Add, Remove };

class PathTree {
public:
    explicit PathTree(const OffPathTree *handle)
        : h_((OffPathTree *)handle), hdr_((OffPathTreeHeader *)handle->header)
    {
    }

    OffPathTreeNode *node(MemOffset off) const
    {
        return (OffPathTreeNode *)MemPool_OffsetToPtr(h_->pool.heap, off);
    }
    // A children vector's entries are never 0.
    OffPathTreeNode *kid(MemOffset off) const
    {
        return (OffPathTreeNode *)((uintptr_t)h_->pool.heap + off);
    }
    MemOffset offset(const OffPathTreeNode *n) const
    {
        return MemPool_PtrToOffset(h_->pool.heap, n);
    }
    OffPathTreeNode *root() const { return node(hdr_->root); }
    const char *name(const OffPathTreeNode *n) const
    {
        return (const char *)MemPool_OffsetToPtr(h_->pool.heap, n->name);
    }

    // Without a vector (capacity 0) the one child there may be is held in children itself.
    MemOffset *kids(const OffPathTreeNode *n) const
    {
        return n->childCapacity == 0
                   ? (MemOffset *)&n->children
                   : (MemOffset *)MemPool_OffsetToPtr(h_->pool.heap, n->children);
    }

    // The position of the first child of n whose name does not sort before childName;
    // *found tells whether that child is named childName.
    int32 lowerBound(const OffPathTreeNode *n, Component childName, bool *found) const
    {
        const MemOffset *k = kids(n);
        int32 lo = 0;
        int32 hi = n->childCount;
        int c = 1;
        while (lo < hi) {
            int32 mid = lo + (hi - lo) / 2;
            int m = Compare(name(kid(k[mid])), childName);
            if (m < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
                c = m;
            }
        }
        *found = c == 0;  // c compared the child at lo, when there is one
        return lo;
    }

    int32 childCount(const OffPathTreeNode *n) const { return n->childCount; }

    OffPathTreeNode *childAt(const OffPathTreeNode *n, int32 i) const
    {
        return i >= 0 && i < n->childCount ? kid(kids(n)[i]) : NULL;
    }

    OffPathTreeNode *findChild(const OffPathTreeNode *n, Component childName) const
    {
        bool found;
        int32 i = lowerBound(n, childName, &found);
        return found ? kid(kids(n)[i]) : NULL;
    }

    OffPathTreeNode *newNode(Component nodeName, uintptr_t value)
    {
        MemPool *pool = &h_->pool;
        size_t len = nodeName.len;
        OffPathTreeNode *n = (OffPathTreeNode *)pool->Malloc(pool, sizeof *n + len + 1);
        if (n == NULL) {
            return NULL;
        }
        memset(n, 0, sizeof *n);
        char *text = (char *)(n + 1);
        memcpy(text, nodeName.text, len);
        text[len] = '\0';
        n->name = MemPool_PtrToOffset(pool->heap, text);
        n->value = value;
        hdr_->count++;
        return n;
    }

    // Puts child at position i of parent's children, i being where its name sorts.
    bool insertChild(OffPathTreeNode *parent, int32 i, OffPathTreeNode *child)
    {
        MemPool *pool = &h_->pool;
        if (parent->childCapacity == 0 && parent->childCount == 1) {
            // A second child: the vector starts with the initial capacity.
            int32 growBy = hdr_->childGrowBy < 1 ? 1 : hdr_->childGrowBy;
            int32 capacity = hdr_->childCapacity > 1 ? hdr_->childCapacity : 1 + growBy;
            MemOffset *v = (MemOffset *)pool->Malloc(pool, (size_t)capacity * sizeof *v);
            if (v == NULL) {
                return false;
            }
            v[0] = parent->children;
            parent->children = MemPool_PtrToOffset(pool->heap, v);
            parent->childCapacity = capacity;
        } else if (parent->childCapacity != 0 && parent->childCount == parent->childCapacity) {
            int32 growBy = hdr_->childGrowBy < 1 ? 1 : hdr_->childGrowBy;
            if (parent->childCapacity > INT32_MAX - growBy) {
                return false;
            }
            int32 capacity = parent->childCapacity + growBy;
            void *v = pool->Realloc(pool, kids(parent), (size_t)capacity * sizeof(MemOffset));
            if (v == NULL) {
                return false;
            }
            parent->children = MemPool_PtrToOffset(pool->heap, v);
            parent->childCapacity = capacity;
        }
        MemOffset *k = kids(parent);
        if (i < parent->childCount) {
            memmove(&k[i + 1], &k[i], (size_t)(parent->childCount - i) * sizeof *k);
        }
        k[i] = offset(child);
        parent->childCount++;
        child->parent = offset(parent);
        return true;
    }

    // Takes the child at position i out of parent's children; the vector shrinks to fit
    // once growBy or more slots are unused.
    void removeChildAt(OffPathTreeNode *parent, int32 i)
    {
        MemPool *pool = &h_->pool;
        MemOffset *k = kids(parent);
        memmove(&k[i], &k[i + 1], (size_t)(parent->childCount - i - 1) * sizeof *k);
        parent->childCount--;
        int32 growBy = hdr_->childGrowBy < 1 ? 1 : hdr_->childGrowBy;
        if (parent->childCount == 0) {
            if (parent->childCapacity != 0) {
                pool->Free(pool, k);
                parent->childCapacity = 0;
            }
            parent->children = 0;
        } else if (parent->childCapacity - parent->childCount >= growBy) {
            void *v = pool->Realloc(pool, k, (size_t)parent->childCount * sizeof *k);
            if (v != NULL) {  // a failed shrink keeps the larger vector
                parent->children = MemPool_PtrToOffset(pool->heap, v);
                parent->childCapacity = parent->childCount;
            }
        }
    }

    void releaseValue(uintptr_t value)
    {
        if (value == hdr_->defaultValue) {
            return;
        }
        if (h_->freeValue != NULL) {
            h_->freeValue(value);
        } else if (h_->freeValueWithHandle != NULL) {
            h_->freeValueWithHandle(h_, value);
        }
    }

    // Deletes a node that is no longer (or not yet) among its parent's children, with
    // everything below it.
    void deleteSubtree(OffPathTreeNode *n)
    {
        hdr_->addMemo.depth = 0;  // its nodes may be among the memo's
        for (int32 i = 0; i < n->childCount; i++) {
            deleteSubtree(kid(kids(n)[i]));
        }
        releaseValue(n->value);
        if (n->childCapacity != 0) {
            h_->pool.Free(&h_->pool, kids(n));
        }
        h_->pool.Free(&h_->pool, n);
        hdr_->count--;
    }

    void removeNode(OffPathTreeNode *n)
    {
        OffPathTreeNode *parent = node(n->parent);
        if (parent != NULL) {
            bool found;
            int32 i = lowerBound(parent, Whole(name(n)), &found);
            if (found && kids(parent)[i] == offset(n)) {
                removeChildAt(parent, i);
            }
        }
        deleteSubtree(n);
    }

    // removeNode for the child n of parent that was at position i, which it still holds
    // unless the children changed since.
    void removeChild(OffPathTreeNode *parent, int32 i, OffPathTreeNode *n)
    {
        if (i < parent->childCount && kids(parent)[i] == offset(n)) {
            removeChildAt(parent, i);
            deleteSubtree(n);
        } else {
            removeNode(n);
        }
    }

    void adjust(OffPathTreeNode *n, int32 delta)
    {
        if (delta == 0) {
            return;
        }
        for (; n != NULL; n = node(n->parent)) {
            n->refCount += delta;
        }
    }

    bool addValue(OffPathTreeNode *n, void *registration)
    {
        uintptr_t value;
        if (h_->addValue == NULL || !h_->addValue(h_, n->value, registration, &value)) {
            return false;
        }
        n->value = value;
        adjust(n, 1);
        return true;
    }

    void removeValue(OffPathTreeNode *n, void *registration)
    {
        uintptr_t value;
        if (h_->removeValue != NULL && h_->removeValue(h_, n->value, registration, &value)) {
            n->value = value;
            adjust(n, -1);
        }
    }

    // A detached copy of s's subtree, named newName (s's name when newName.text is NULL).
    OffPathTreeNode *cloneSubtree(const OffPathTreeNode *s, Component newName)
    {
        uintptr_t value = hdr_->defaultValue;
        if (s->value != hdr_->defaultValue &&
            (h_->cloneValue == NULL || !h_->cloneValue(h_, s->value, &value))) {
            return NULL;
        }
        OffPathTreeNode *n = newNode(newName.text != NULL ? newName : Whole(name(s)), value);
        if (n == NULL) {
            releaseValue(value);
            return NULL;
        }
        n->refCount = s->refCount;
        int32 children = childCount(s);
        for (int32 i = 0; i < children; i++) {
            OffPathTreeNode *c = cloneSubtree(childAt(s, i), Component{NULL, 0});
            if (c == NULL || !insertChild(n, n->childCount, c)) {  // in s's order
                if (c != NULL) {
                    deleteSubtree(c);
                }
                deleteSubtree(n);
                return NULL;
            }
        }
        return n;
    }

    // Creates the element elementName under parent as a copy of its template, at position i
    // of parent's children.
    OffPathTreeNode *cloneElement(OffPathTreeNode *parent, int32 i, const OffPathTreeNode *tmpl,
                                  Component elementName)
    {
        OffPathTreeNode *n = cloneSubtree(tmpl, elementName);
        if (n == NULL) {
            return NULL;
        }
        if (!insertChild(parent, i, n)) {
            deleteSubtree(n);
            return NULL;
        }
        adjust(parent, n->refCount);
        return n;
    }

    // An add from the root as it goes: it writes its walk into the memo, whose first depth
    // entries it shares.
    struct Recorder {
        const char *path;
        uint16 depth;
        bool open;  // until a template component, or one the memo has no room for
    };

    OffPathTreeNode *addFrom(OffPathTreeNode *parent, PathCursor path, void *registration,
                             Recorder *rec = NULL)
    {
        for (; !path.empty(); path = path.tail()) {
            Component c = path.head();
            bool found;
            int32 at = lowerBound(parent, c, &found);
            OffPathTreeNode *n = found ? kid(kids(parent)[at]) : NULL;
            if (n == NULL) {
                const char *tmplName = TemplateNameOf(c);
                OffPathTreeNode *tmpl =
                    tmplName != NULL ? findChild(parent, Whole(tmplName)) : NULL;
                if (tmpl != NULL) {
                    n = cloneElement(parent, at, tmpl, c);
                }
                if (n == NULL && (n = newNode(c, hdr_->defaultValue)) != NULL &&
                    !insertChild(parent, at, n)) {
                    deleteSubtree(n);
                    n = NULL;
                }
                if (n == NULL) {
                    return NULL;
                }
            }
            if (IsTemplateName(c)) {
                if (rec != NULL) {
                    rec->open = false;
                }
                propagate(Propagate::Add, parent, n, path.tail(), registration);
            } else if (rec != NULL && rec->open) {
                record(rec, n, (size_t)(c.text + c.len - rec->path));
            }
            parent = n;
        }
        return addValue(parent, registration) ? parent : NULL;
    }

    void record(Recorder *rec, const OffPathTreeNode *n, size_t end)
    {
        OffPathTreeAddMemo &memo = hdr_->addMemo;
        if (rec->depth == OFF_PATH_TREE_MEMO_DEPTH || end >= OFF_PATH_TREE_MEMO_TEXT) {
            rec->open = false;
            return;
        }
        memo.nodes[rec->depth] = offset(n);
        memo.ends[rec->depth] = (uint16)end;
        rec->depth++;
    }

    // addFrom the root, resumed below the components path shares with the path added last
    // (the walk finds the nodes it found then, none of them a template).
    OffPathTreeNode *addPath(const char *path, void *registration)
    {
        OffPathTreeAddMemo &memo = hdr_->addMemo;
        char separator = hdr_->separator;
        OffPathTreeNode *parent = root();
        PathCursor rest = PathCursor::Of(path, separator);
        // The deepest component whose text, and the byte after it, both paths share.
        int32 k = (int32)memo.depth - 1;
        while (k >= 0 && strncmp(memo.text, path, (size_t)memo.ends[k] + 1) != 0) {
            k--;
        }
        Recorder rec = {path, (uint16)(k + 1), true};
        if (k >= 0) {
            size_t end = memo.ends[k];
            parent = node(memo.nodes[k]);
            rest = PathCursor::At(path[end] == separator ? path + end + 1 : path + end, separator);
        }
        // Adding takes no node out of the tree: what the walk wrote stays valid.
        OffPathTreeNode *n = addFrom(parent, rest, registration, &rec);
        memo.depth = n != NULL ? rec.depth : 0;
        if (memo.depth != 0) {
            memcpy(memo.text, path, (size_t)memo.ends[memo.depth - 1] + 1);
        }
        return n;
    }

    void removeFrom(OffPathTreeNode *parent, PathCursor path, void *registration)
    {
        if (path.empty()) {
            removeValue(parent, registration);
            return;
        }
        Component c = path.head();
        bool found;
        int32 at = lowerBound(parent, c, &found);
        if (!found) {
            return;
        }
        OffPathTreeNode *n = kid(kids(parent)[at]);
        if (IsTemplateName(c)) {
            propagate(Propagate::Remove, parent, n, path.tail(), registration);
        }
        removeFrom(n, path.tail(), registration);
        int32 r = n->refCount;
        bool prune = r == 0;
        const char *tmplName = TemplateNameOf(c);
        if (!prune && tmplName != NULL) {
            // An element holding only what its template gave it goes too.
            OffPathTreeNode *tmpl = findChild(parent, Whole(tmplName));
            prune = tmpl != NULL && tmpl->refCount == r;
        }
        if (prune) {
            removeChild(parent, at, n);
            adjust(parent, -r);
        }
    }

    // Applies the rest of a path to every element of tmpl's array under parent. The elements
    // of one template are the children starting with "#" that follow it; those of the other
    // template are skipped, since "#" elements may sort after "##" ones.
    bool propagate(Propagate mode, OffPathTreeNode *parent, const OffPathTreeNode *tmpl,
                   PathCursor rest, void *registration)
    {
        const char *tmplName = name(tmpl);
        bool found;
        int32 i = lowerBound(parent, Whole(tmplName), &found);
        if (!found) {
            return true;
        }
        // The children vector may move as elements go: it is read afresh at each step.
        for (i++; i < parent->childCount;) {
            OffPathTreeNode *e = kid(kids(parent)[i]);
            const char *key = name(e);
            if (key[0] != '#') {
                break;
            }
            const char *keyTmpl = TemplateNameOf(Whole(key));
            if (keyTmpl == NULL || strcmp(keyTmpl, tmplName) != 0) {
                i++;
                continue;
            }
            if (mode == Propagate::Add) {
                bool ok = rest.empty() ? addValue(e, registration)
                                       : addFrom(e, rest, registration) != NULL;
                if (!ok) {
                    return false;
                }
                i++;
            } else {
                removeFrom(e, rest, registration);
                if (e->refCount == 0) {
                    removeChild(parent, i, e);  // the next child moves into position i
                } else {
                    i++;
                }
            }
        }
        return true;
    }

    // The child of n a path component leads to: the one so named, or for an element ("#key",
    // "##key") without a node of its own, the template beside it.
    OffPathTreeNode *matchChild(const OffPathTreeNode *n, Component c) const
    {
        OffPathTreeNode *next = findChild(n, c);
        const char *tmplName = next == NULL ? TemplateNameOf(c) : NULL;
        return tmplName != NULL ? findChild(n, Whole(tmplName)) : next;
    }

    OffPathTreeNode *findMatch(PathCursor path, Bool *exact) const
    {
        OffPathTreeNode *n = root();
        for (; !path.empty(); path = path.tail()) {
            OffPathTreeNode *next = matchChild(n, path.head());
            if (next == NULL) {
                *exact = FALSE;
                return n;
            }
            n = next;
        }
        *exact = TRUE;
        return n;
    }

    OffPathTreeNode *lookup(PathCursor path) const
    {
        OffPathTreeNode *n = root();
        for (; n != NULL && !path.empty(); path = path.tail()) {
            n = findChild(n, path.head());
        }
        return n;
    }

private:
    OffPathTree *h_;
    OffPathTreeHeader *hdr_;
};

bool Ready(const OffPathTree *tree)
{
    return tree != NULL && tree->header != NULL;
}

char Separator(const OffPathTree *tree)
{
    return ((const OffPathTreeHeader *)tree->header)->separator;
}

}  // namespace

Bool OffPathTree_Init(OffPathTree *tree, char separator, uintptr_t defaultValue,
                      int32 childCapacity, int32 childGrowBy)
{
    MemPool *pool = &tree->pool;
    OffPathTreeHeader *hdr = (OffPathTreeHeader *)pool->Calloc(pool, 1, sizeof *hdr);
    tree->header = hdr;
    if (hdr == NULL) {
        return FALSE;
    }
    hdr->separator = separator;
    hdr->defaultValue = defaultValue;
    hdr->childCapacity = childCapacity;
    hdr->childGrowBy = childGrowBy;
    OffPathTreeNode *root = PathTree(tree).newNode(Whole(""), defaultValue);
    if (root == NULL) {
        pool->Free(pool, hdr);
        tree->header = NULL;
        return FALSE;
    }
    hdr->root = MemPool_PtrToOffset(pool->heap, root);
    return TRUE;
}

void OffPathTree_Destroy(OffPathTree *tree)
{
    if (tree == NULL) {
        return;
    }
    if (tree->header != NULL) {
        PathTree t(tree);
        t.deleteSubtree(t.root());
        tree->pool.Free(&tree->pool, tree->header);
        tree->header = NULL;
    }
    if (tree->selfAllocated) {
        MemPool pool = tree->pool;
        pool.Free(&pool, tree);
    }
}

int32 OffPathTree_Count(const OffPathTree *tree)
{
    return Ready(tree) ? ((const OffPathTreeHeader *)tree->header)->count : 0;
}

const char *OffPathTree_GetName(const OffPathTree *tree, const OffPathTreeNode *node)
{
    return node == NULL ? NULL : PathTree(tree).name(node);
}

void OffPathTree_SetValue(OffPathTree *, OffPathTreeNode *node, uintptr_t value)
{
    if (node != NULL) {
        node->value = value;
    }
}

int32 OffPathTree_ChildCount(const OffPathTree *tree, const OffPathTreeNode *node)
{
    return node == NULL ? 0 : PathTree(tree).childCount(node);
}

OffPathTreeNode *OffPathTree_ChildAt(const OffPathTree *tree, const OffPathTreeNode *node,
                                     int32 index)
{
    return node == NULL ? NULL : PathTree(tree).childAt(node, index);
}

OffPathTreeNode *OffPathTree_FindChild(const OffPathTree *tree, const OffPathTreeNode *node,
                                       const char *name)
{
    return node == NULL || name == NULL ? NULL : PathTree(tree).findChild(node, Whole(name));
}

OffPathTreeNode *OffPathTree_Lookup(const OffPathTree *tree, const char *path)
{
    if (!Ready(tree) || path == NULL) {
        return NULL;
    }
    return PathTree(tree).lookup(PathCursor::Of(path, Separator(tree)));
}

OffPathTreeNode *OffPathTree_FindMatch(const OffPathTree *tree, const char *path, Bool *exact)
{
    Bool ignored;
    if (exact == NULL) {
        exact = &ignored;
    }
    *exact = FALSE;
    if (!Ready(tree) || path == NULL) {
        return NULL;
    }
    return PathTree(tree).findMatch(PathCursor::Of(path, Separator(tree)), exact);
}

OffPathTreeNode *OffPathTree_MatchChild(const OffPathTree *tree, const OffPathTreeNode *node,
                                        const char *name, size_t len)
{
    if (!Ready(tree) || node == NULL || name == NULL || len == 0) {
        return NULL;
    }
    return PathTree(tree).matchChild(node, Component{name, len});
}

OffPathTreeNode *OffPathTree_AddPath(OffPathTree *tree, const char *path, void *registration)
{
    if (!Ready(tree) || path == NULL) {
        return NULL;
    }
    return PathTree(tree).addPath(path, registration);
}

Bool OffPathTree_RemovePath(OffPathTree *tree, const char *path, void *registration)
{
    if (!Ready(tree) || path == NULL) {
        return FALSE;
    }
    PathTree t(tree);
    t.removeFrom(t.root(), PathCursor::Of(path, Separator(tree)), registration);
    return TRUE;
}

void OffPathTree_RemoveNode(OffPathTree *tree, OffPathTreeNode *node)
{
    // The root lives as long as the tree.
    if (!Ready(tree) || node == NULL || node->parent == 0) {
        return;
    }
    PathTree(tree).removeNode(node);
}
