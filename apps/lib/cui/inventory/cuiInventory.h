// A tree of folders, hosts, datacenters and VMs that backs a tree view of what a server holds,
// and its owner, which carries the tree's signals.
#pragma once

#include "utfString.h"

#include <sigc++/sigc++.h>

#include <list>

struct Dictionary;

namespace cui {
namespace inventory {

class Node;
class FolderNode;

class Inventory : public sigc::trackable {
public:
    Inventory() = default;
    Inventory(const Inventory &) = delete;
    Inventory &operator=(const Inventory &) = delete;
    virtual ~Inventory() = default;

    virtual void Refresh() {}
    virtual FolderNode *GetRoot() = 0;
    virtual int GetPendingCount() { return 0; }
    virtual int GetErrorCount() { return 0; }

    sigc::signal<void, Node *> nodeChanged;
    // After the child is linked and has the inventory.
    sigc::signal<void, Node *, FolderNode *> nodeAdded;
    // While the child is still linked and alive.
    sigc::signal<void, Node *, FolderNode *> nodeRemoved;
    sigc::signal<void, Node *> vmInTeam;
};

// Node types.
enum NodeType : int {
    NODE_VM = 0,
    NODE_LINKED_CLONE = 1,
    NODE_OLD_VM = 2,
    NODE_FOLDER = 4,
    NODE_SERVER_ROOT = 7,
    NODE_HOST = 8,
    NODE_DATACENTER = 9,
};

// Power states.
enum NodePowerState : int {
    NODE_POWERED_OFF = 0,
    NODE_POWERED_ON = 1,
    NODE_SUSPENDED = 2,
    NODE_POWER_OTHER = 3,
    NODE_POWER_STATE_4 = 4,
};

class Node : public sigc::trackable {
public:
    Node() = default;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    // Leaves the parent's list without a signal.
    virtual ~Node();

    virtual const utf::string &GetName() const { return mName; }
    virtual void SetName(const utf::string &name);
    virtual utf::string GetCfgPath() const { return utf::string(); }
    virtual bool CanRename() const { return true; }
    virtual int GetType() const = 0;
    virtual int GetPowerState() const = 0;
    virtual Inventory *GetInventory() const { return mInventory; }
    virtual void SetInventory(Inventory *inventory) { mInventory = inventory; }
    virtual int GetState() const { return mState; }
    virtual void SetState(int state);

    FolderNode *GetParent() const { return mParent; }
    void SetParent(FolderNode *parent) { mParent = parent; }
    void SetSilent(bool silent) { mSilent = silent; }
    // nodeChanged, unless the node has no inventory or is silent.
    void NotifyChanged();

protected:
    // Stores the name without a signal.
    void StoreName(const utf::string &name) { mName = name; }
    // Stores the state without a signal.
    void StoreState(int state) { mState = state; }

private:
    Inventory *mInventory = nullptr;
    utf::string mName;
    int mState = 0;
    FolderNode *mParent = nullptr;
    bool mSilent = false;
};

// A container that owns its children.
class FolderNode : public Node {
public:
    FolderNode() = default;
    // ".DisplayName" and ".Expanded" after prefix; absent keys give "" and collapsed.
    FolderNode(Dictionary &dict, const utf::string &prefix);
    // Destroys every child first, bottom-up.
    ~FolderNode() override;

    bool CanRename() const override { return mRenamable; }
    int GetType() const override { return mType; }
    int GetPowerState() const override { return NODE_POWERED_OFF; }
    // Reaches every descendant, then the folder itself.
    void SetInventory(Inventory *inventory) override;

    bool IsExpanded() const { return mExpanded; }
    void SetExpanded(bool expanded);
    void SetRenamable(bool renamable) { mRenamable = renamable; }
    void SetType(int type);
    const std::list<Node *> &GetChildren() const { return mChildren; }
    bool HasChild(const Node *node) const;

    // Takes child and inserts it in front of before, or at the end when before is null or no
    // child; a child of another folder leaves that one first. This folder or one above it is
    // refused (logged).
    void AddChild(Node *child, Node *before, bool notify);
    void RemoveChild(Node *child, bool destroy, bool notify);
    // The new child takes the old one's place, which is destroyed; an old child that is not
    // here, the same node twice, or a null or enclosing new node changes nothing (logged).
    void ReplaceChild(Node *oldChild, Node *newChild);
    // Bottom-up: each grandchild's removal names its own folder.
    void RemoveAllChildren();

private:
    // Whether node is this folder or one above it: holding it would make a cycle.
    bool IsWithin(const Node *node) const;
    // Out of the list, without a signal; false when it is not a child.
    bool Unlink(Node *child);

    bool mExpanded = true;
    bool mRenamable = true;
    int mType = NODE_FOLDER;
    std::list<Node *> mChildren;
};

}  // namespace inventory
}  // namespace cui
