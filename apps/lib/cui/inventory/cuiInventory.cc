#include "cuiInventory.h"

#include "dictionary.h"
#include "log.h"

#include <stdlib.h>

#include <algorithm>
#include <string>

namespace cui {
namespace inventory {

Node::~Node()
{
    if (mParent != nullptr) {
        mParent->RemoveChild(this, false, false);
    }
}

void Node::SetName(const utf::string &name)
{
    if (name != mName) {
        mName = name;
        NotifyChanged();
    }
}

void Node::SetState(int state)
{
    if (state != mState) {
        mState = state;
        NotifyChanged();
    }
}

void Node::NotifyChanged()
{
    if (mInventory != nullptr && !mSilent) {
        mInventory->nodeChanged.emit(this);
    }
}

FolderNode::FolderNode(Dictionary &dict, const utf::string &prefix) : mExpanded(false)
{
    std::string nameKey = std::string(prefix.c_str()) + ".DisplayName";
    std::string expandedKey = std::string(prefix.c_str()) + ".Expanded";
    char *name = Dict_GetString(&dict, "", "%s", nameKey.c_str());
    StoreName(utf::string(name != nullptr ? name : ""));
    free(name);
    mExpanded = Dict_GetBool(&dict, FALSE, "%s", expandedKey.c_str());
}

FolderNode::~FolderNode()
{
    RemoveAllChildren();
}

void FolderNode::SetInventory(Inventory *inventory)
{
    for (Node *child : mChildren) {
        child->SetInventory(inventory);
    }
    Node::SetInventory(inventory);
}

void FolderNode::SetExpanded(bool expanded)
{
    if (expanded != mExpanded) {
        mExpanded = expanded;
        NotifyChanged();
    }
}

void FolderNode::SetType(int type)
{
    if (type != mType) {
        mType = type;
        NotifyChanged();
    }
}

bool FolderNode::HasChild(const Node *node) const
{
    return std::find(mChildren.begin(), mChildren.end(), node) != mChildren.end();
}

bool FolderNode::IsWithin(const Node *node) const
{
    for (const Node *at = this; at != nullptr; at = at->GetParent()) {
        if (at == node) {
            return true;
        }
    }
    return false;
}

bool FolderNode::Unlink(Node *child)
{
    size_t before = mChildren.size();
    mChildren.remove(child);
    if (mChildren.size() == before) {
        return false;
    }
    child->SetParent(nullptr);
    return true;
}

void FolderNode::AddChild(Node *child, Node *before, bool notify)
{
    if (child == nullptr || IsWithin(child)) {
        Log("Inventory: a folder cannot hold %s.\n",
            child == nullptr ? "nothing" : "itself or a folder above it");
        return;
    }
    // One owner: a node listed elsewhere (or here) leaves that place first.
    if (child->GetParent() != nullptr) {
        child->GetParent()->Unlink(child);
    }
    auto at = std::find(mChildren.begin(), mChildren.end(), before);
    if (before == nullptr) {
        at = mChildren.end();
    }
    mChildren.insert(at, child);
    child->SetParent(this);
    child->SetInventory(GetInventory());
    if (notify && GetInventory() != nullptr) {
        GetInventory()->nodeAdded.emit(child, this);
    }
}

void FolderNode::RemoveChild(Node *child, bool destroy, bool notify)
{
    if (!HasChild(child)) {
        // Not ours: destroying it would take it from its owner.
        return;
    }
    if (destroy) {
        if (auto *folder = dynamic_cast<FolderNode *>(child)) {
            folder->RemoveAllChildren();
        }
    }
    if (notify && GetInventory() != nullptr) {
        GetInventory()->nodeRemoved.emit(child, this);
    }
    Unlink(child);
    if (destroy) {
        delete child;
    }
}

void FolderNode::ReplaceChild(Node *oldChild, Node *newChild)
{
    auto at = std::find(mChildren.begin(), mChildren.end(), oldChild);
    if (at == mChildren.end() || oldChild == newChild || newChild == nullptr ||
        IsWithin(newChild)) {
        Log("Inventory: a child %s is not replaced.\n", at == mChildren.end()
                                                            ? "that is not in the folder"
                                                            : "by itself, nothing or an ancestor");
        return;
    }
    if (newChild->GetParent() != nullptr) {
        newChild->GetParent()->Unlink(newChild);
    }
    if (GetInventory() != nullptr) {
        GetInventory()->nodeRemoved.emit(oldChild, this);
    }
    *at = newChild;
    oldChild->SetParent(nullptr);
    newChild->SetParent(this);
    newChild->SetInventory(GetInventory());
    if (GetInventory() != nullptr) {
        GetInventory()->nodeAdded.emit(newChild, this);
    }
    delete oldChild;
}

void FolderNode::RemoveAllChildren()
{
    while (!mChildren.empty()) {
        Node *child = mChildren.front();
        if (auto *folder = dynamic_cast<FolderNode *>(child)) {
            folder->RemoveAllChildren();
        }
        if (GetInventory() != nullptr) {
            GetInventory()->nodeRemoved.emit(child, this);
        }
        // A handler may have taken the child already.
        if (!mChildren.empty() && mChildren.front() == child) {
            mChildren.pop_front();
            child->SetParent(nullptr);
            delete child;
        }
    }
}

}  // namespace inventory
}  // namespace cui
