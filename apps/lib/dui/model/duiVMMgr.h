// The face of the library-wide VM manager: opens a VM (local by file URL, remote by datastore
// path on a host), closes it again, finds an open VM by its configuration path and reaches the
// manager's progress list. The results arrive through the delegate's selectors with the
// caller's context dictionary.
#pragma once

#include "cuiVMMgr.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationValues.h"

class DUIDlgMgr;
class DUIHost;
class DUIProgressMgr;
class DUIVM;
class DUIVMMgr;

// Keys of the context dictionary after a successful open.
extern const char DUIVMMgrCBInfoOpenDoneVM[];     // the DUIVM
extern const char DUIVMMgrCBInfoOpenDoneIsNew[];  // NSNumber, a BOOL

namespace dui {

// Every VM it builds is a dui::VM owned by its DUIVM; its progress manager has a face.
class VMMgr : public cui::VMMgr {
public:
    VMMgr(VMC *client, DUIVMMgr *owner);
    ~VMMgr() override;
    DUIVMMgr *GetOwner() const { return mOwner; }

protected:
    cui::VM *CreateVM(const cui::VMConstructParams &params) override;
    cui::progress::ProgressMgr *CreateProgressMgr() override;

private:
    DUIVMMgr *mOwner;
};

}  // namespace dui

class DUIVMMgr : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased.
    static DUIVMMgr *vmMgrWithVMClient(VMC *client);
    DUIVMMgr *initWithVMClient(VMC *client);

    bool adaptationIsValid() const override { return mAdaptedVMMgr != nullptr; }
    void invalidateAdaptation() override { mAdaptedVMMgr = nullptr; }
    dui::VMMgr *adaptedVMMgr() const { return mAdaptedVMMgr; }
    void setAdaptedVMMgr(dui::VMMgr *mgr) { mAdaptedVMMgr = mgr; }

    // The open VM of that configuration path, or nil; never opens one.
    DUIVM *vmWithCfgPath(NSString *cfgPath) const;
    DUIProgressMgr *progressMgr() const;
    // url: the configuration file's path. The done selector finds the DUIVM and whether this
    // open made it in the context dictionary.
    void openLocalVMFromURL(NSString *url, bool interactive, DUIDlgMgr *dlgMgr, id delegate,
                            SEL doneSelector, SEL abortSelector, NSMutableDictionary *contextInfo);
    void openLocalVMFromURL(NSString *url, DUIDlgMgr *dlgMgr, id delegate, SEL doneSelector,
                            SEL abortSelector, NSMutableDictionary *contextInfo);
    // A VM of host's server by its datastore path, as openLocalVMFromURL reports.
    void openVMWithHost(DUIHost *host, NSString *dudoPath, DUIDlgMgr *dlgMgr, id delegate,
                        SEL doneSelector, SEL abortSelector, NSMutableDictionary *contextInfo);
    // Gives up the caller's use; the done selector follows once the VM is closed, or at once
    // while others still use it.
    void closeVM(DUIVM *vm, id delegate, SEL doneSelector, SEL abortSelector,
                 NSMutableDictionary *contextInfo);

protected:
    ~DUIVMMgr() override;

private:
    void MakeOpenSlots(id delegate, SEL doneSelector, SEL abortSelector,
                       NSMutableDictionary *contextInfo, cui::VMMgr::OpenDoneSlot *done,
                       cui::AbortSlot *abort);

    Tracker *mTracker = nullptr;
    dui::VMMgr *mAdaptedVMMgr = nullptr;
    dui::VMMgr *mOwnedVMMgr = nullptr;
};
