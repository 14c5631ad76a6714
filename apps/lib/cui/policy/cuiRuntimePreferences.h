// How a deployed instance runs for its user: full-screen and appliance views, the memory size,
// web updates, leaving the VM, the keyboard filter and the portable session and cache.
#pragma once

#include "cuiEnumText.h"
#include "cuiPolicy.h"

namespace cui::policy {

class RuntimePreferences : public Policy {
public:
    // path is the policy-set path + "runtimePreferences/".
    RuntimePreferences(PolicySet *set, const utf::string &path);
    ~RuntimePreferences() override;

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    // Whether any of the booleans leaves its restrictive setting; the enumerations do not count.
    bool IsEnabled() const;

    bool GetAlwaysFullscreen() const { return mAlwaysFullscreen; }
    void SetAlwaysFullscreen(bool on) { mAlwaysFullscreen = on; }
    bool GetAlwaysApplianceView() const { return mAlwaysApplianceView; }
    void SetAlwaysApplianceView(bool on) { mAlwaysApplianceView = on; }
    bool GetMemoryReadOnly() const { return mMemoryReadOnly; }
    void SetMemoryReadOnly(bool on) { mMemoryReadOnly = on; }
    bool GetMemoryAutoScaleDown() const { return mMemoryAutoScaleDown; }
    void SetMemoryAutoScaleDown(bool on) { mMemoryAutoScaleDown = on; }
    bool GetWebUpdateDisabled() const { return mWebUpdateDisabled; }
    void SetWebUpdateDisabled(bool on) { mWebUpdateDisabled = on; }
    cui::ExitBehavior GetExitBehavior() const { return mExitBehavior; }
    void SetExitBehavior(cui::ExitBehavior behavior) { mExitBehavior = behavior; }
    bool GetExitOnly() const { return mExitOnly; }
    void SetExitOnly(bool on) { mExitOnly = on; }
    bool GetUseKeyboardFilter() const { return mUseKeyboardFilter; }
    void SetUseKeyboardFilter(bool on) { mUseKeyboardFilter = on; }
    cui::KeyboardFilterAction GetKeyboardFilterAction() const { return mKeyboardFilterAction; }
    void SetKeyboardFilterAction(cui::KeyboardFilterAction action)
    {
        mKeyboardFilterAction = action;
    }
    bool GetHideFullscreenBar() const { return mHideFullscreenBar; }
    void SetHideFullscreenBar(bool on) { mHideFullscreenBar = on; }
    cui::SessionOp GetSessionOp() const { return mSessionOp; }
    void SetSessionOp(cui::SessionOp op) { mSessionOp = op; }
    bool GetUseSatchelCache() const { return mUseSatchelCache; }
    void SetUseSatchelCache(bool on) { mUseSatchelCache = on; }

private:
    bool mAlwaysFullscreen = false;
    bool mAlwaysApplianceView = false;
    bool mMemoryReadOnly = false;
    bool mMemoryAutoScaleDown = false;
    bool mWebUpdateDisabled = false;
    cui::ExitBehavior mExitBehavior = cui::EXIT_BEHAVIOR_USER;
    bool mExitOnly = false;
    bool mUseKeyboardFilter = false;
    cui::KeyboardFilterAction mKeyboardFilterAction = cui::KEYBOARD_FILTER_ACTION_LOG;
    bool mHideFullscreenBar = false;
    cui::SessionOp mSessionOp = cui::SESSION_OP_USER;
    bool mUseSatchelCache = false;
};

}  // namespace cui::policy
