// The guest's monitors as the UI sees them: one screen per published monitor, and a manager
// that also keeps the virtual bounding screen, the union of the monitors placed in the
// guest's virtual desktop (id -1).
#pragma once

#include <sigc++/sigc++.h>

#include <boost/shared_ptr.hpp>
#include <map>

#include "cuiVMShared.h"
#include "vm_basic_types.h"

namespace cui {

class MKSScreen {
public:
    virtual ~MKSScreen();

    virtual int GetID() = 0;
    virtual void GetSize(int32 &width, int32 &height) = 0;
    virtual void GetRoot(int32 &x, int32 &y) = 0;
    virtual bool IsPresent() = 0;
    virtual bool HasRoot() = 0;
    virtual bool IsPrimary() = 0;

    sigc::signal<void> sizeChanged;
    sigc::signal<void> rootChanged;
    sigc::signal<void> presentChanged;
    sigc::signal<void> hasRootChanged;
    sigc::signal<void> isPrimaryChanged;
};

using MKSScreenMap = std::map<int, boost::shared_ptr<MKSScreen>>;

class MKSScreenMgr : public sigc::trackable {
public:
    // The id that names the virtual bounding screen.
    static constexpr int kBoundingScreenId = -1;

    virtual ~MKSScreenMgr();

    virtual Rect GetVirtualBounds() = 0;
    // kBoundingScreenId gives the bounding screen; an unknown id an empty pointer.
    virtual boost::shared_ptr<MKSScreen> GetScreen(int id) = 0;
    virtual MKSScreenMap GetScreens() = 0;
    // The screens whose HasRoot() held when the set was last rebuilt.
    virtual MKSScreenMap GetRootedScreens() = 0;

    sigc::signal<void> virtualBoundsChanged;
    sigc::signal<void> screensChanged;
    sigc::signal<void> rootedScreensChanged;
};

}  // namespace cui
