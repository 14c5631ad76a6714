// Inventory trees as text for tests.
#pragma once

#include <string>

#include "cuiInventory.h"

namespace cuiInventoryTest {

// The tree as text: "name(type)[children]", depth first.
inline std::string Shape(const cui::inventory::Node *node)
{
    std::string text =
        std::string(node->GetName().c_str()) + "(" + std::to_string(node->GetType()) + ")";
    if (auto *folder = dynamic_cast<const cui::inventory::FolderNode *>(node)) {
        std::string inner;
        for (const cui::inventory::Node *child : folder->GetChildren()) {
            inner += (inner.empty() ? "" : ",") + Shape(child);
        }
        text += "[" + inner + "]";
    }
    return text;
}

inline int CountNodes(const cui::inventory::Node *node)
{
    int count = 1;
    if (auto *folder = dynamic_cast<const cui::inventory::FolderNode *>(node)) {
        for (const cui::inventory::Node *child : folder->GetChildren()) {
            count += CountNodes(child);
        }
    }
    return count;
}

}  // namespace cuiInventoryTest
