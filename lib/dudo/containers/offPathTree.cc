#include "offPathTree.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The components of a path copy, split in place; empty once the text or a component ends.
struct PathCursor {
    const char *at;
    const char *end;

    bool empty() const { return at >= end || *at == '\0'; }
    const char *head() const { return at; }
    PathCursor tail() const { return {at + strlen(at) + 1, end}; }
};

// The private copy a path operation walks; the caller's text is never changed. A path of
// ordinary length is copied onto the stack.
class PathCopy {
public:
    PathCopy(const char *path, char separator)
    {
        if (path == NULL) {
            return;
        }
        size_t len = strlen(path);
        copy_ = len < sizeof small_ ? small_ : (char *)malloc(len + 1);
        if (copy_ == NULL) {
            return;
        }
        memcpy(copy_, path, len + 1);
        char *start = copy_ + (len > 0 ? 1 : 0);
        for (char *p = start; *p != '\0'; p++) {
            if (*p == separator) {
                *p = '\0';
            }
        }
        cursor_ = {start, copy_ + len};
    }
    ~PathCopy()
    {
        if (copy_ != small_) {
            free(copy_);
        }
    }
    PathCopy(const PathCopy &) = delete;
    PathCopy &operator=(const PathCopy &) = delete;

    bool ok() const { return copy_ != NULL; }
    PathCursor cursor() const { return cursor_; }

private:
    char small_[256];
    char *copy_ = NULL;
    PathCursor cursor_ = {NULL, NULL};
};

bool IsTemplateName(const char *name)
{
    return strcmp(name, "#") == 0 || strcmp(name, "##") == 0;
}

// "#" for "#key", "##" for "##key", NULL for anything else.
const char *TemplateNameOf(const char *name)
{
    if (name[0] != '#' || name[1] == '\0') {
        return NULL;
    }
    if (name[1] != '#') {
        return "#";
    }
    return name[2] != '\0' ? "##" : NULL;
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
    MemOffset offset(const OffPathTreeNode *n) const
    {
        return MemPool_PtrToOffset(h_->pool.heap, n);
    }
    OffPathTreeNode *root() const { return node(hdr_->root); }
    const char *name(const OffPathTreeNode *n) const
    {
        return (const char *)MemPool_OffsetToPtr(h_->pool.heap, n->name);
    }

    // A transient handle over a node's child index; no free function, the entries own
    // nothing but their key copies.
    OffSortedArray index(const OffPathTreeNode *n) const
    {
        OffSortedArray a{};
        a.pool = h_->pool;
        a.header = MemPool_OffsetToPtr(h_->pool.heap, n->children);
        return a;
    }

    int32 childCount(const OffPathTreeNode *n) const
    {
        OffSortedArray a = index(n);
        return OffSortedArray_Count(&a);
    }

    OffPathTreeNode *childAt(const OffPathTreeNode *n, int32 i) const
    {
        OffSortedArray a = index(n);
        return node(OffSortedArray_ValueAt(&a, i));
    }

    OffPathTreeNode *findChild(const OffPathTreeNode *n, const char *childName) const
    {
        OffSortedArray a = index(n);
        int32 i;
        return OffSortedArray_Find(&a, childName, &i) ? node(OffSortedArray_ValueAt(&a, i)) : NULL;
    }

    OffPathTreeNode *newNode(const char *nodeName, uintptr_t value)
    {
        MemPool *pool = &h_->pool;
        size_t len = strlen(nodeName);
        char *copy = (char *)pool->Malloc(pool, len + 1);
        if (copy == NULL) {
            return NULL;
        }
        memcpy(copy, nodeName, len + 1);
        OffPathTreeNode *n = (OffPathTreeNode *)pool->Calloc(pool, 1, sizeof *n);
        if (n == NULL) {
            pool->Free(pool, copy);
            return NULL;
        }
        n->name = MemPool_PtrToOffset(pool->heap, copy);
        n->value = value;
        hdr_->count++;
        return n;
    }

    bool attach(OffPathTreeNode *parent, OffPathTreeNode *child)
    {
        OffSortedArray a = index(parent);
        if (a.header == NULL) {
            if (!OffSortedArray_Init(&a, hdr_->childCapacity, hdr_->childGrowBy)) {
                return false;
            }
            parent->children = MemPool_PtrToOffset(h_->pool.heap, a.header);
        }
        if (!OffSortedArray_Insert(&a, name(child), offset(child))) {
            return false;
        }
        child->parent = offset(parent);
        return true;
    }

    OffPathTreeNode *newChild(OffPathTreeNode *parent, const char *childName)
    {
        OffPathTreeNode *n = newNode(childName, hdr_->defaultValue);
        if (n != NULL && !attach(parent, n)) {
            deleteSubtree(n);
            return NULL;
        }
        return n;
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

    // Deletes a node that is no longer (or not yet) in its parent's index, with everything
    // below it.
    void deleteSubtree(OffPathTreeNode *n)
    {
        int32 children = childCount(n);
        for (int32 i = 0; i < children; i++) {
            deleteSubtree(childAt(n, i));
        }
        releaseValue(n->value);
        OffSortedArray a = index(n);
        OffSortedArray_Destroy(&a);
        h_->pool.Free(&h_->pool, (void *)name(n));
        h_->pool.Free(&h_->pool, n);
        hdr_->count--;
    }

    void removeNode(OffPathTreeNode *n)
    {
        OffPathTreeNode *parent = node(n->parent);
        if (parent != NULL) {
            OffSortedArray a = index(parent);
            int32 i;
            if (OffSortedArray_Find(&a, name(n), &i)) {
                OffSortedArray_RemoveAt(&a, i);
            }
        }
        deleteSubtree(n);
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

    // A detached copy of s's subtree, named newName (s's name when NULL).
    OffPathTreeNode *cloneSubtree(const OffPathTreeNode *s, const char *newName)
    {
        uintptr_t value = hdr_->defaultValue;
        if (s->value != hdr_->defaultValue &&
            (h_->cloneValue == NULL || !h_->cloneValue(h_, s->value, &value))) {
            return NULL;
        }
        OffPathTreeNode *n = newNode(newName != NULL ? newName : name(s), value);
        if (n == NULL) {
            releaseValue(value);
            return NULL;
        }
        n->refCount = s->refCount;
        int32 children = childCount(s);
        for (int32 i = 0; i < children; i++) {
            OffPathTreeNode *c = cloneSubtree(childAt(s, i), NULL);
            if (c == NULL || !attach(n, c)) {
                if (c != NULL) {
                    deleteSubtree(c);
                }
                deleteSubtree(n);
                return NULL;
            }
        }
        return n;
    }

    // Creates the element elementName under parent as a copy of its template.
    OffPathTreeNode *cloneElement(OffPathTreeNode *parent, const OffPathTreeNode *tmpl,
                                  const char *elementName)
    {
        OffPathTreeNode *n = cloneSubtree(tmpl, elementName);
        if (n == NULL) {
            return NULL;
        }
        if (!attach(parent, n)) {
            deleteSubtree(n);
            return NULL;
        }
        adjust(parent, n->refCount);
        return n;
    }

    OffPathTreeNode *addFrom(OffPathTreeNode *parent, PathCursor path, void *registration)
    {
        for (; !path.empty(); path = path.tail()) {
            const char *c = path.head();
            OffPathTreeNode *n = findChild(parent, c);
            const char *tmplName = TemplateNameOf(c);
            if (n == NULL && tmplName != NULL) {
                OffPathTreeNode *tmpl = findChild(parent, tmplName);
                if (tmpl != NULL) {
                    n = cloneElement(parent, tmpl, c);
                }
            }
            if (n == NULL && (n = newChild(parent, c)) == NULL) {
                return NULL;
            }
            if (IsTemplateName(c)) {
                propagate(Propagate::Add, parent, n, path.tail(), registration);
            }
            parent = n;
        }
        return addValue(parent, registration) ? parent : NULL;
    }

    void removeFrom(OffPathTreeNode *parent, PathCursor path, void *registration)
    {
        if (path.empty()) {
            removeValue(parent, registration);
            return;
        }
        const char *c = path.head();
        OffPathTreeNode *n = findChild(parent, c);
        if (n == NULL) {
            return;
        }
        if (IsTemplateName(c)) {
            propagate(Propagate::Remove, parent, n, path.tail(), registration);
        }
        removeFrom(n, path.tail(), registration);
        int32 r = n->refCount;
        bool prune = r == 0;
        const char *tmplName = TemplateNameOf(c);
        if (!prune && tmplName != NULL) {
            // An element holding only what its template gave it goes too.
            OffPathTreeNode *tmpl = findChild(parent, tmplName);
            prune = tmpl != NULL && tmpl->refCount == r;
        }
        if (prune) {
            removeNode(n);
            adjust(parent, -r);
        }
    }

    // Applies the rest of a path to every element of tmpl's array under parent. The elements
    // of one template are the entries starting with "#" that follow it in the sorted index;
    // those of the other template are skipped, since "#" elements may sort after "##" ones.
    bool propagate(Propagate mode, OffPathTreeNode *parent, const OffPathTreeNode *tmpl,
                   PathCursor rest, void *registration)
    {
        OffSortedArray a = index(parent);
        const char *tmplName = name(tmpl);
        int32 i;
        if (!OffSortedArray_Find(&a, tmplName, &i)) {
            return true;
        }
        i++;
        for (const char *key; (key = OffSortedArray_KeyAt(&a, i)) != NULL && key[0] == '#';) {
            const char *keyTmpl = TemplateNameOf(key);
            if (keyTmpl == NULL || strcmp(keyTmpl, tmplName) != 0) {
                i++;
                continue;
            }
            OffPathTreeNode *e = node(OffSortedArray_ValueAt(&a, i));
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
                    removeNode(e);  // the next entry moves into position i
                } else {
                    i++;
                }
            }
        }
        return true;
    }

    OffPathTreeNode *findMatch(PathCursor path, Bool *exact) const
    {
        OffPathTreeNode *n = root();
        for (; !path.empty(); path = path.tail()) {
            const char *c = path.head();
            OffPathTreeNode *next = findChild(n, c);
            const char *tmplName = TemplateNameOf(c);
            if (next == NULL && tmplName != NULL) {
                next = findChild(n, tmplName);
            }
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
    OffPathTreeNode *root = PathTree(tree).newNode("", defaultValue);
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

OffPathTreeNode *OffPathTree_Root(const OffPathTree *tree)
{
    return Ready(tree) ? PathTree(tree).root() : NULL;
}

OffPathTreeNode *OffPathTree_Parent(const OffPathTree *tree, const OffPathTreeNode *node)
{
    return node == NULL ? NULL : PathTree(tree).node(node->parent);
}

const char *OffPathTree_GetName(const OffPathTree *tree, const OffPathTreeNode *node)
{
    return node == NULL ? NULL : PathTree(tree).name(node);
}

uintptr_t OffPathTree_GetValue(const OffPathTree *, const OffPathTreeNode *node)
{
    return node == NULL ? 0 : node->value;
}

void OffPathTree_SetValue(OffPathTree *, OffPathTreeNode *node, uintptr_t value)
{
    if (node != NULL) {
        node->value = value;
    }
}

int32 OffPathTree_RefCount(const OffPathTree *, const OffPathTreeNode *node)
{
    return node == NULL ? 0 : node->refCount;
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
    return node == NULL || name == NULL ? NULL : PathTree(tree).findChild(node, name);
}

OffPathTreeNode *OffPathTree_Lookup(const OffPathTree *tree, const char *path)
{
    if (!Ready(tree)) {
        return NULL;
    }
    PathCopy copy(path, Separator(tree));
    return copy.ok() ? PathTree(tree).lookup(copy.cursor()) : NULL;
}

OffPathTreeNode *OffPathTree_FindMatch(const OffPathTree *tree, const char *path, Bool *exact)
{
    Bool ignored;
    if (exact == NULL) {
        exact = &ignored;
    }
    *exact = FALSE;
    if (!Ready(tree)) {
        return NULL;
    }
    PathCopy copy(path, Separator(tree));
    return copy.ok() ? PathTree(tree).findMatch(copy.cursor(), exact) : NULL;
}

OffPathTreeNode *OffPathTree_AddPath(OffPathTree *tree, const char *path, void *registration)
{
    if (!Ready(tree)) {
        return NULL;
    }
    PathCopy copy(path, Separator(tree));
    if (!copy.ok()) {
        return NULL;
    }
    PathTree t(tree);
    return t.addFrom(t.root(), copy.cursor(), registration);
}

Bool OffPathTree_RemovePath(OffPathTree *tree, const char *path, void *registration)
{
    if (!Ready(tree)) {
        return FALSE;
    }
    PathCopy copy(path, Separator(tree));
    if (!copy.ok()) {
        return FALSE;
    }
    PathTree t(tree);
    t.removeFrom(t.root(), copy.cursor(), registration);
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
