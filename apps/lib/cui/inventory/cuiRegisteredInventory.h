// The inventory of the VMs registered on one remote server, built from its managed objects
// from the root folder down and kept current by watching names and child lists.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiInventory.h"
#include "gmorelListener.h"
#include "libgmorel.h"

#include <glibmm/object.h>

#include <map>

namespace cui {
class Cnx;
}

namespace cui::inventory {

class RegisteredInventory : public Inventory {
public:
    enum ServerKind : int { SERVER_HOST_AGENT = 0, SERVER_MANAGEMENT = 1, SERVER_OTHER = 2 };

    // Neither the connection nor the session is owned; the root is named after the server.
    RegisteredInventory(Cnx *cnx, GmorelSession *session);
    // The tree goes before the signals.
    ~RegisteredInventory() override;

    FolderNode *GetRoot() override { return mRoot; }
    Cnx *GetCnx() const { return mCnx; }
    int GetServerKind() const { return mServerKind; }

private:
    using ObjectRef = Glib::RefPtr<Glib::Object>;

    void Load();
    // Requests the object for parent (null: the root folder); an object already in the tree
    // is skipped, so a cyclic child list ends.
    void LoadChild(FolderNode *parent, const ObjectRef &object, GObject *lister);
    // serial: the request's; a stale completion is dropped.
    void OnLoaded(gmorel::Listener *listener, FolderNode *parent, ObjectRef object,
                  unsigned serial);
    void OnNameChanged(Node *node, ObjectRef object);
    // A merged object shares its container: only what its own list placed is removed.
    // serial: the placement whose load made the watch; a change heard for another is dropped.
    void OnChildListChanged(FolderNode *container, ObjectRef object, utf::string property,
                            bool merged, unsigned serial);
    // Removes from container the nodes of what lister's list placed, through merged objects.
    void RemoveListedBy(FolderNode *container, GObject *lister);
    // Forgets what lister's list placed, and what those placed in turn.
    void ForgetListedBy(GObject *lister);

    struct Placement {
        ObjectRef object;
        GObject *lister;
        // Its own node; null while loading and for an object merged into its parent's.
        Node *node;
        unsigned serial;
    };

    FolderNode *mRoot;
    GmorelSession *mSession;
    Cnx *mCnx;
    int mServerKind = SERVER_OTHER;
    // Every object requested for the tree, by the object whose list named it (null: none).
    std::map<GObject *, Placement> mPlaced;
    unsigned mLoads = 0;
};

}  // namespace cui::inventory
