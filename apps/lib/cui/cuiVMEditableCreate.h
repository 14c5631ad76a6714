// The editable configuration of a VM still to be created: filled with the guest's defaults,
// its devices and the unattended guest installation, and saved as one "createVMCfg" command
// of the host services. UI thread only.
#pragma once

#include "autoinstallGuest.h"
#include "cuiVMEditableDUDO.h"

namespace cui {

class VMEditableCreate : public VMEditableDUDO {
public:
    explicit VMEditableCreate(Host *host);
    ~VMEditableCreate() override;

    // Only fixes the power state at powered off: there is nothing to read.
    void Load() override;
    void Save(const AbortSlot &abort, const DoneSlot &done) override;
    bool IsOutOfDate() override { return false; }
    // Always writes the guest OS, and "opt/keepGlideStartFloppy" beside the configuration.
    void WriteAll(const dudo::Ctx &ctx, const utf::string &basePath) override;

    virtual void SetText1(const utf::string &text);
    virtual void SetText2(const utf::string &text);
    virtual void SetText3(const utf::string &text);
    virtual void SetText4(const utf::string &text);
    virtual void SetText5(const utf::string &text);
    const utf::string &GetText1() const { return mTexts[0]; }
    const utf::string &GetText2() const { return mTexts[1]; }
    const utf::string &GetText3() const { return mTexts[2]; }
    const utf::string &GetText4() const { return mTexts[3]; }
    const utf::string &GetText5() const { return mTexts[4]; }
    void SetText6(const utf::string &text);
    const utf::string &GetText6() const { return mText6; }

    void SetKeepGlideStartFloppy(bool keep) { mKeepGlideStartFloppy = keep; }
    bool GetKeepGlideStartFloppy() const { return mKeepGlideStartFloppy; }
    void SetUseGlideStart(bool use);
    bool GetUseGlideStart() const { return mUseGlideStart; }
    void SetCount(int32 count) { mCount = count; }
    int32 GetCount() const { return mCount; }

    // Keeps a copy of the record; without install data and without a guest OS chosen, also
    // picks the host's default guest.
    void SetGlideStartInfo(const GuessGuestInfo &info);
    // The stored record; its texts stay valid while the editable lives and the record is
    // not replaced.
    const GuessGuestInfo &GetGlideStartInfo() const { return mGlideStartInfo; }
    bool IsGlideStartReady() const;

    // The products the chosen hardware version is compatible with.
    utf::string GetCompatibilityText() const;
    // A one-line list of the extra devices, "None" without any.
    utf::string GetDeviceSummary();

    sigc::signal<void> textsChanged;
    sigc::signal<void> useGlideStartChanged;
    sigc::signal<void> text6Changed;

private:
    void SetText(int index, const utf::string &text);
    void OnGuestOSChanged();
    void OnHardwareVersionChanged();
    void OnDlgMgrChanged();
    void ChooseLastGuestOS();
    void ChooseDefaultGuestOS();

    utf::string mTexts[5];
    bool mKeepGlideStartFloppy = false;
    bool mUseGlideStart = true;
    utf::string mText6;
    // The record's texts point into these copies.
    GuessGuestInfo mGlideStartInfo{};
    utf::string mGlideStartKey;
    utf::string mGlideStartKey64;
    int32 mCount = 1;
};

}  // namespace cui
