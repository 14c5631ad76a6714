// The walk shared by the snapshot tree and the disk tree: a node, then its next sibling
// walked the same way, then its first child walked the same way, with an explicit stack so
// that deep or wide trees cost no call stack.
#pragma once

#include <vector>

#include "snapshot.h"

template <typename Node, typename Fn>
SnapshotError SnapshotTreeWalk(Node *root, Fn fn)
{
    std::vector<Node *> children;
    Node *node = root;
    while (node != NULL || !children.empty()) {
        if (node == NULL) {
            node = children.back();
            children.pop_back();
        }
        Node *next = node->nextSibling;
        Node *child = node->firstChild;
        SnapshotError err = fn(node);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            return err;
        }
        if (child != NULL) {
            children.push_back(child);
        }
        node = next;
    }
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

// Frees a node, everything below it and its following siblings.
template <typename Node, typename FreeOne>
void SnapshotTreeFreeAll(Node *root, FreeOne freeOne)
{
    std::vector<Node *> pending;
    if (root != NULL) {
        pending.push_back(root);
    }
    while (!pending.empty()) {
        Node *n = pending.back();
        pending.pop_back();
        if (n->nextSibling != NULL) {
            pending.push_back(n->nextSibling);
        }
        if (n->firstChild != NULL) {
            pending.push_back(n->firstChild);
        }
        freeOne(n);
    }
}
