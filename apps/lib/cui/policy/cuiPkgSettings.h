// The package settings of a managed template VM: the sub-policies that go into the packages
// built from the template, each made on first use and all reloaded together. Listeners hear
// of a reload through one signal, never per sub-policy.
#pragma once

#include <sigc++/sigc++.h>

#include "dudoProxy.h"
#include "utfString.h"

namespace cui {
class VM;
}  // namespace cui

namespace cui::policy {

class InstanceCustomization;
class PkgEULA;
class PkgRevert;
class PolicySet;
class SecurityOverrides;

// The localised name of a package platform: 1 Windows, 2 Linux, 3 both; the empty text
// (and a log line) for any other code.
utf::string PkgSettingsPlatformName(int platform);

class PkgSettings {
public:
    // Emitted at the end of every Load.
    sigc::signal<void> mChanged;

    // Reads nothing: the sub-policies read their values when first asked for.
    explicit PkgSettings(VM *vm);
    ~PkgSettings();
    PkgSettings(const PkgSettings &) = delete;
    PkgSettings &operator=(const PkgSettings &) = delete;

    // Owned by the settings; the same object on every call. A sub-policy whose first load
    // fails is not kept, and the error goes on to the caller.
    PkgRevert *GetPkgRevert();
    PkgEULA *GetPkgEULA();
    SecurityOverrides *GetSecurityOverrides();
    InstanceCustomization *GetInstanceCustomization();

    // Reloads every sub-policy, making the missing ones, then emits mChanged. When a load
    // fails, the later sub-policies keep their values and nothing is emitted.
    void Load();

    static utf::string GetPlatformText(int platform) { return PkgSettingsPlatformName(platform); }

    const utf::string &GetPath() const { return mPath; }

private:
    // The policy set of the VM's managed-VM aspect; null when the VM has none.
    PolicySet *Owner() const;
    template <typename T>
    T *GetOrMake(T *&policy);

    dudo::Ctx mCtx;
    VM *mVM;
    utf::string mPath;
    PkgRevert *mPkgRevert;
    PkgEULA *mPkgEULA;
    SecurityOverrides *mSecurityOverrides;
    InstanceCustomization *mInstanceCustomization;
};

}  // namespace cui::policy
