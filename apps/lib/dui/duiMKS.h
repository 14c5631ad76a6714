// The interface's console of one VM: DUIMKS is the face the views talk to; it owns the
// dui::MKS, the console model it adapts, and answers nothing once that model is gone.
#pragma once

#include "cuiMks.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationObject.h"

class DUIMKS;
class DUIVM;

namespace dui {

class MKS : public cui::MKS {
public:
    MKS(VMClient *vmClient, cui::VM *vm, DUIMKS *face);
    DUIMKS *GetFace() const { return mFace; }

private:
    DUIMKS *mFace;  // not owned
};

}  // namespace dui

class DUIMKS : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; null when vm has no model object.
    static DUIMKS *mksWithVMClient(VMClient *vmClient, DUIVM *vm);
    DUIMKS *initWithVMClient(VMClient *vmClient, DUIVM *vm);

    bool adaptationIsValid() const override { return mAdaptedMKS != nullptr; }
    void invalidateAdaptation() override { mAdaptedMKS = nullptr; }
    dui::MKS *adaptedMKS() const { return mAdaptedMKS; }

protected:
    ~DUIMKS() override;

private:
    Tracker *mTracker = nullptr;
    dui::MKS *mAdaptedMKS = nullptr;
};
