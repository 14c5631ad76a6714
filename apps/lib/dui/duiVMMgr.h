// The VM manager of the windows: the model's VM manager over the process's VM client, and
// the VMs it has opened by configuration path.
#pragma once

#include <memory>
#include <string>

#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "foundationObject.h"

namespace dui {

// The model's VM manager; its VMs are the model's own.
class VMMgr : public cui::VMMgr {
public:
    using cui::VMMgr::VMMgr;
    cui::VM *CreateVM(const cui::VMConstructParams &params) override { return new cui::VM(params); }
};

}  // namespace dui

class DUIVMMgr : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIVMMgr", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased.
    static DUIVMMgr *vmMgrWithVMClient(VMC *client)
    {
        auto *mgr = new DUIVMMgr;
        mgr->adapted_ = std::make_unique<dui::VMMgr>(client);
        return static_cast<DUIVMMgr *>(mgr->autorelease());
    }
    cui::VMMgr *adaptedVMMgr() const { return adapted_.get(); }
    // The VM opened from the configuration at path, or nil.
    id vmWithCfgPath(const std::string &) const { return nil; }

private:
    DUIVMMgr() = default;
    std::unique_ptr<cui::VMMgr> adapted_;
};
