// The instance customiser of a Windows guest. While a managed-VM package is made it powers the
// template on, logs in to the guest through the automation API, has the host services build the
// customisation bundle, copies it with the guest-side runner into the guest, starts the runner
// and waits for the guest to power itself off; then it records the customisation metadata in
// the package work area. Any failure, time-out or cancel powers the VM off and reports one
// error. Everything runs on the main loop; each step ends by starting the next asynchronous one.
//
// The host-side customisation resources live in the folder of the setting
// "pkgInstCustomizer.installDir" (default: the application-support folder of the locations
// layer): "deployPkg.dll" in it, the guest programs and "SysprepTools" in its "Resources".
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <vector>

#include "castrelHandles.h"
#include "cuiError.h"
#include "dudoContext.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace castrel {
class Callback;
}

namespace cui {

class FilePath;
class PkgEditableCreate;
class VM;

// Periodic timers of the main loop. The default runs them as the Poll layer's real-time
// callbacks; a test hands in its own clock.
class PkgInstCustomizerTimers {
public:
    using Function = void (*)(void *data);
    virtual ~PkgInstCustomizerTimers() = default;
    // 0 when the timer runs every periodUs microseconds from now, else a non-zero status.
    virtual int Add(uint64_t periodUs, Function fn, void *data) = 0;
    // Removing a timer twice, or one never added, is harmless.
    virtual void Remove(Function fn, void *data) = 0;
};

class PkgInstCustomizer : public sigc::trackable {
public:
    struct InstCustData {
        utf::string name;
        utf::string val;
        int type = 0;
    };
    using CustDoneSlot = sigc::slot<void, PkgInstCustomizer *>;
    using CustProgressSlot = sigc::slot<void, int &, const utf::string &>;

    // workArea: the subtree below the VM's DUDO path the metadata goes to
    // ("mvmt/policy/packagingWorkArea/"). timers: null for the main loop's own.
    PkgInstCustomizer(PkgEditableCreate *owner, const utf::string &workArea,
                      PkgInstCustomizerTimers *timers = nullptr);
    virtual ~PkgInstCustomizer();
    PkgInstCustomizer(const PkgInstCustomizer &) = delete;
    PkgInstCustomizer &operator=(const PkgInstCustomizer &) = delete;

    // True when the power-on was requested; false after abort(false, error) when a
    // precondition failed or the progress timer could not be registered.
    virtual bool Customize(const AbortSlot &abort, const CustDoneSlot &done,
                           const CustProgressSlot &progress, bool preview);
    virtual void Cancel();
    // Removes the timers and the power watch and deletes the host bundle folder; repeatable.
    virtual void Cleanup();
    // The one entry of every failure; acts once.
    virtual void OnAbort(bool cancelled, const Error &error);
    virtual void OnDone();

    std::vector<InstCustData> GetInstCustData() const { return mInstCustData; }

    // Whether the host holds the Sysprep tools of a guest-OS code (0 to 6). True when the test
    // ran: result 0 all folders hold files, 1 some, 2 none (message then says which); false
    // with the reason in message.
    static bool VerifySysprepDirs(int code, int &result, utf::string &message);
    // The guest OS type code of a guest's version text; false with the message id text of the
    // failure (unparsable service pack, unsupported guest).
    static bool ParseOSVersion(const utf::string &version, int &osType, utf::string &error);
    // The host folder of the customisation resources; empty when it cannot be told.
    static utf::string GetInstallDir();
    // "HKEY_LOCAL_MACHINE\SOFTWARE\" below type 9, the 32-bit view of a 64-bit guest above.
    static utf::string GetRegistryRoot(int osType);
    static bool IsVista(int osType) { return osType == 5 || osType == 13; }

    // The customisation settings below a VM's DUDO path.
    static const utf::string kCustSettingsPath;
    // The service pack marker of the guest's OS version text.
    static const utf::string kServicePack;
    // The guest-side runner, its library and the run-time files copied with it.
    static const utf::string kDeployPkgExe;
    static const utf::string kDeployPkgDll;
    static const utf::string kCrtManifest;
    static const utf::string kMsvcm80;
    static const utf::string kMsvcp80;
    static const utf::string kMsvcr80;
    static const utf::string kMsvcr71;
    static const utf::string kMsvcp71;
    static const utf::string kFinalizationExe;
    static const utf::string kDeployArg;
    // Names, builds and 64-bit markers matched in the OS version text.
    static const utf::string kWinServer2003;
    static const utf::string kWinXP;
    static const utf::string kWin2000;
    static const utf::string kServer;
    static const utf::string kBuild6000;
    static const utf::string kBuild6001;
    static const utf::string kBuild6002;
    static const utf::string kWinVista;
    static const utf::string kWin7;
    static const utf::string k64Bit;
    static const utf::string kX64;
    static const utf::string k64BitSpaced;
    // The guest registry keys of the active time zone (with its two values) and of the list.
    static const utf::string kTimeZoneKey;
    static const utf::string kBias;
    static const utf::string kTimeZoneKeyName;
    static const utf::string kTimeZonesKey;

private:
    VM *GetVM() const;
    castrel::Callback *NewJob(void (PkgInstCustomizer::*next)(castrel::Callback *),
                              const char *errorText);
    void CheckStarted(castrel::Callback *job, QuibHandle started, const char *errorText);
    void OnJobDone(void (PkgInstCustomizer::*next)(castrel::Callback *), castrel::Callback *job);
    void EnterStage(const char *text, int percent, int limit);
    static void ProgressTimerCb(void *data);
    static void TimeoutCb(void *data);
    void OnProgressTimer();
    void OnTimeout();
    void OnMVMTPowerOnAbort(bool cancelled, const Error &error);
    void OnPowerOnDone();
    void OnCastrelOpen();
    void OnCastrelCbError(bool cancelled, const Error &error, const char *stepText);
    void OnGuestTools(castrel::Callback *job);
    void OnMasterReady(castrel::Callback *job);
    void OnTimeZoneRead(castrel::Callback *job);
    void GenerateBundle();
    void AddFileToDelete(dudoLayout::rpc::Cmd &cmd, const char *name);
    void OnGenPkgBundleDone(dudoLayout::rpc::CmdImpl::Ref cmd);
    bool ExtractCmdOutput(dudoLayout::rpc::CmdImpl::Ref cmd, utf::string &error);
    void WriteRegValue(const char *name, const utf::string &value);
    void OnRegValWritten(castrel::Callback *job);
    void WriteRegValueVista(const char *name, const utf::string &value);
    void OnRegValWrittenVista(castrel::Callback *job);
    void WriteDomainJoinValues(bool vista);
    void OnDomainJoinConfigDone();
    void CopyFileIntoGuest(const utf::string &hostPath, const utf::string &guestPath);
    void OnFileCopied(castrel::Callback *job);
    void DeployPkg();
    void OnDeployPkgLaunched(castrel::Callback *job);
    void OnGuestPowerStateChange();
    void OnVMStateChanged(bool failure);
    void Finish(bool failure);
    void OnPowerOffAbort(bool cancelled, const Error &error);
    bool IsPoweredOff() const;

    PkgEditableCreate *mOwner;
    AbortSlot mAbortSlot;
    CustDoneSlot mDoneSlot;
    CustProgressSlot mProgressSlot;
    utf::string mBundlePath;
    std::vector<utf::string> mImgCustFiles;
    utf::string mDJUsername;
    utf::string mDJPassword;
    utf::string mDomainName;
    utf::string mOUFullPath;
    utf::string mRemoteDJCmdLine;
    std::vector<InstCustData> mInstCustData;
    utf::string mGuestTempDir;
    utf::string mHostBundleDir;
    int mPendingOps = -1;
    int mCompletedOps = -1;
    std::unique_ptr<FilePath> mFilePath;
    dudo::Ctx mVMCtx;
    dudo::Ctx mWorkCtx;
    sigc::connection mPowerConnection;
    bool mPowerOffIsFailure = true;
    bool mAborting = false;
    bool mVistaDomainJoin = false;
    utf::string mErrorText;
    bool mPreview = false;
    utf::string mGuestTimeZone;
    int mOSType = -1;
    bool mCancelRequested = false;
    bool mCancellable = true;
    int mProgressLimit = 0;
    int mProgress = 0;
    utf::string mProgressText;

    std::unique_ptr<PkgInstCustomizerTimers> mOwnTimers;
    PkgInstCustomizerTimers *mTimers;
    dudo::Context::CallData *mVMStateWatch = nullptr;
    bool mOffHandled = false;  // the power-off has been taken up (it arrives twice)
};

}  // namespace cui
