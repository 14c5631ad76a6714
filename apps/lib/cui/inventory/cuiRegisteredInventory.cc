/*
 * Builds a tree of folders and VMs for one remote server by loading its managed objects one at a
 * time through the session. Load picks the server kind and requests the root folder, LoadChild
 * records each request in mPlaced, and OnLoaded turns the finished object into a node or merges it
 * into its parent's folder. Further levels are requested from OnChildListChanged, which first
 * clears what the old list placed. The serial kept in mPlaced is what lets a completion or a watch
 * tell whether it still speaks for the current placement.
 */
#include "cuiRegisteredInventory.h"

#include "cuiCnx.h"
#include "cuiInventoryVMNode.h"
#include "gmorelProperty.h"
#include "log.h"

#include <vector>

namespace cui::inventory {

namespace {

// Compares the exact runtime type: an instance of a derived type does not match, and OnLoaded
// would treat it as unknown.
bool IsExactly(GObject *object, GType type)
{
    return G_OBJECT_TYPE(object) == type;
}

// A folder node of that type that the user may not rename.
FolderNode *NewServerFolder(int type)
{
    auto *node = new FolderNode();
    node->SetType(type);
    node->SetRenamable(false);
    return node;
}

}  // namespace

RegisteredInventory::RegisteredInventory(Cnx *cnx, GmorelSession *session)
    : mRoot(new FolderNode()), mSession(session), mCnx(cnx)
{
    const ServerKey *key = cnx != nullptr ? cnx->GetKey() : nullptr;
    mRoot->SetName(key != nullptr ? key->mServer : utf::string());
    mRoot->SetType(NODE_SERVER_ROOT);
    mRoot->SetRenamable(false);
    mRoot->SetInventory(this);
    Load();
}

RegisteredInventory::~RegisteredInventory()
{
    delete mRoot;
}

void RegisteredInventory::Load()
{
    mRoot->RemoveAllChildren();
    // mLoads is not reset along with the records, so a completion still pending from before finds
    // either no record or one with another serial.
    mPlaced.clear();
    ObjectRef content = mSession != nullptr ? gmorel::GetObjectProperty((GObject *)mSession,
                                                                        "serviceInstanceContent")
                                            : ObjectRef();
    ObjectRef rootFolder =
        content ? gmorel::GetObjectProperty(content->gobj(), "rootFolder") : ObjectRef();
    ObjectRef about = content ? gmorel::GetObjectProperty(content->gobj(), "about") : ObjectRef();
    utf::string apiType = about ? gmorel::GetStringProperty(about->gobj(), "apiType") : "";
    // On a host agent the root itself stands for the host, and OnLoaded merges the host system
    // into its parent. On a management server each host gets a folder of its own.
    if (apiType == "HostAgent") {
        mServerKind = SERVER_HOST_AGENT;
        mRoot->SetType(NODE_HOST);
    } else if (apiType == "Overseer") {
        mServerKind = SERVER_MANAGEMENT;
        mRoot->SetType(NODE_SERVER_ROOT);
    } else {
        // Nothing sound can be built for it: the root stays alone.
        mServerKind = SERVER_OTHER;
        Log("Inventory: the server's API type '%s' is not known; its inventory is left empty.\n",
            apiType.c_str());
        return;
    }
    if (rootFolder) {
        LoadChild(nullptr, rootFolder, nullptr);
    }
}

void RegisteredInventory::LoadChild(FolderNode *parent, const ObjectRef &object, GObject *lister)
{
    if (!object) {
        return;
    }
    if (mPlaced.count(object->gobj()) != 0) {
        Log("Inventory: %s is met again in the server's inventory and skipped.\n",
            gmorel::TypeName(object->gobj()));
        return;
    }
    unsigned serial = ++mLoads;
    // Recorded before the load is requested, so a second mention of an object still in flight is
    // caught by the check above, and OnLoaded finds the serial it compares with.
    mPlaced[object->gobj()] = {object, lister, nullptr, serial};
    auto *listener = new gmorel::Listener();
    auto loaded = sigc::bind(sigc::mem_fun(*this, &RegisteredInventory::OnLoaded), listener, parent,
                             object, serial);
    // A parent destroyed while its child loads takes the completion with it.
    if (parent != nullptr) {
        listener->done.connect(sigc::track_obj(loaded, *parent));
    } else {
        listener->done.connect(loaded);
    }
    gmorel_session_load_object(mSession, TRUE, object->gobj(), listener->gobj());
}

void RegisteredInventory::OnLoaded(gmorel::Listener *, FolderNode *parent, ObjectRef object,
                                   unsigned serial)
{
    GObject *raw = object->gobj();
    auto placed = mPlaced.find(raw);
    // If an object is requested as serial 5, forgotten, and requested again as serial 8, the
    // completion bound to 5 stops here and the one bound to 8 places it.
    if (placed == mPlaced.end() || placed->second.serial != serial) {
        // Its list changed while it loaded; the new request places it.
        return;
    }
    utf::string name = gmorel::GetStringProperty(raw, "name");
    Node *node = nullptr;
    FolderNode *container = nullptr;
    const char *children = nullptr;
    // The branches set up to three things: node is what the object is shown as, container is the
    // folder its children go into, and children is the property that lists them. Where container
    // is the parent, the object is merged and gets no node of its own.
    if (parent == nullptr) {
        node = container = mRoot;
        children = "childEntity";
    } else if (IsExactly(raw, tessel_qor_folder_get_type())) {
        container = name == "host" ? parent : new FolderNode();
        node = container;
        children = "childEntity";
    } else if (IsExactly(raw, tessel_qor_datacenter_get_type())) {
        container = name == "ha-datacenter" ? parent : NewServerFolder(NODE_DATACENTER);
        node = container;
        // A datacenter has one host folder and no list to watch, so that folder is requested
        // directly. Inserting into a std::map leaves iterators valid, so placed can still be used
        // below.
        LoadChild(container, gmorel::GetObjectProperty(raw, "hostFolder"), raw);
    } else if (IsExactly(raw, tessel_qor_virtual_machine_get_type())) {
        node = new VMNode(object);
    } else if (IsExactly(raw, tessel_qor_compute_resource_get_type())) {
        node = container = parent;
        children = "host";
    } else if (IsExactly(raw, tessel_qor_host_system_get_type())) {
        container = mServerKind == SERVER_MANAGEMENT ? NewServerFolder(NODE_HOST) : parent;
        node = container;
        children = "vm";
    } else {
        // The record stays in mPlaced with a null node until its lister's list changes or
        // everything is reloaded.
        Warning("Unknown object %s\n", gmorel::TypeName(raw));
        gmorel_session_unload_object(mSession, raw);
        return;
    }
    if (parent != nullptr && node != parent && node->GetParent() == nullptr) {
        placed->second.node = node;
        parent->AddChild(node, nullptr, true);
    }
    if (container == nullptr) {
        return;
    }
    // Only an object with its own folder drives that folder's name. A merged one, such as
    // "ha-datacenter", must not rename the folder it shares.
    if (container != parent && parent != nullptr) {
        gmorel::WatchProperty(
            object, "name",
            sigc::track_obj(sigc::bind(sigc::mem_fun(*this, &RegisteredInventory::OnNameChanged),
                                       container, object),
                            *container));
        container->SetRenamable(false);
    }
    // The merged flag is false for the root folder, although it has no node of its own: it is the
    // sole owner of the root's contents and may clear them all.
    if (children != nullptr) {
        gmorel::WatchProperty(
            object, children,
            sigc::track_obj(
                sigc::bind(sigc::mem_fun(*this, &RegisteredInventory::OnChildListChanged),
                           container, object, utf::string(children),
                           parent != nullptr && container == parent, serial),
                *container));
    }
}

void RegisteredInventory::OnNameChanged(Node *node, ObjectRef object)
{
    node->SetName(gmorel::GetStringProperty(object->gobj(), "name"));
}

void RegisteredInventory::OnChildListChanged(FolderNode *container, ObjectRef object,
                                             utf::string property, bool merged, unsigned serial)
{
    auto placed = mPlaced.find(object->gobj());
    if (placed == mPlaced.end() || placed->second.serial != serial) {
        // Dropped from the tree, or placed again with a watch of its own since: what it
        // lists now is not the tree's, and placing it could make an object its own lister.
        return;
    }
    if (merged) {
        RemoveListedBy(container, object->gobj());
    } else {
        container->RemoveAllChildren();
    }
    // The order matters: RemoveListedBy needs the records to find the nodes, and LoadChild would
    // skip any child that still had a record.
    ForgetListedBy(object->gobj());
    for (const auto &child : gmorel::GetObjectsProperty(object->gobj(), property.c_str())) {
        LoadChild(container, child, object->gobj());
    }
}

void RegisteredInventory::RemoveListedBy(FolderNode *container, GObject *lister)
{
    // Matches are copied first, so nothing a removal sets off can disturb the walk over mPlaced,
    // and each copy keeps its object referenced for the recursion. An object that is its own
    // lister is left out, or the recursion would not end.
    std::vector<Placement> listed;
    for (const auto &entry : mPlaced) {
        if (entry.second.lister == lister && entry.first != lister) {
            listed.push_back(entry.second);
        }
    }
    for (const Placement &placement : listed) {
        if (placement.node == nullptr) {
            // Merged into this container as well: what it placed is here too.
            RemoveListedBy(container, placement.object->gobj());
        } else if (container->HasChild(placement.node)) {
            container->RemoveChild(placement.node, true, true);
        }
    }
}

void RegisteredInventory::ForgetListedBy(GObject *lister)
{
    // Works through a list of pending listers instead of recursing. If D lists F and F lists V,
    // forgetting from D erases F, then V. D's own record stays, so its watch keeps a matching
    // serial. Erased pointers are only compared, not followed.
    std::vector<GObject *> pending = {lister};
    while (!pending.empty()) {
        GObject *at = pending.back();
        pending.pop_back();
        for (auto entry = mPlaced.begin(); entry != mPlaced.end();) {
            if (entry->second.lister == at && entry->first != lister) {
                pending.push_back(entry->first);
                entry = mPlaced.erase(entry);
            } else {
                ++entry;
            }
        }
    }
}

}  // namespace cui::inventory
