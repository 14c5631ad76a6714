#include "cuiPkgICustomizer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelGuestCopy.h"
#include "castrelGuestLogin.h"
#include "castrelGuestOps.h"
#include "castrelProperties.h"
#include "castrelVMConnect.h"
#include "castrelVMRequests.h"
#include "castrelWrappers.h"
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiPkgEditableCreate.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMPower.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "file.h"
#include "locations.h"
#include "log.h"
#include "policyImgCust.h"
#include "pollRegistry.h"
#include "preference.h"

namespace cui {

namespace {

const char kMarker[] = "@&!*@*@";
const char kCancelText[] =
    "@&!*@*@(msg.PkgInstCustomizer.Cancel)Instance customization was cancelled.";
const char kToolsText[] =
    "@&!*@*@(msg.PkgInstCustomizer.OnGuestTools)The Ombrix Tools service has failed to start in "
    "the guest. Make sure the latest Ombrix Tools version is installed in the virtual machine.";
const char kInstallPathText[] =
    "@&!*@*@(msg.PkgInstCustomizer.OnMasterReadyInstallPath)Failed to retrieve Ombrix Trestle "
    "KORU Edition installation path.";
const char kParseText[] =
    "@&!*@*@(msg.PkgInstCustomizer.OnMasterReadyParse)Failed to parse OS version property "
    "string.";
const char kUnsupportedText[] =
    "@&!*@*@(msg.PkgInstCustomizer.OnMasterReadyUnsupported)Unsupported guest operating system.";
const char kInstallDirSetting[] = "pkgInstCustomizer.installDir";

const int kPowerStateProperty = 129;
const int kToolsStateProperty = 152;
const int kTempDirProperty = 203;
const int kOSVersionProperty = 4503;
const int kRunOptions = 9;
const uint64_t kProgressPeriodUs = 30000000;
const uint64_t kTimeoutPeriodUs = 600000000;

// The run-time files the bundle generation deletes in the guest afterwards, and the host files
// of the resources folder copied into the guest before the bundle.
const utf::string *const kFilesToDelete[] = {
    &PkgInstCustomizer::kDeployPkgExe, &PkgInstCustomizer::kDeployPkgDll,
    &PkgInstCustomizer::kMsvcr71,      &PkgInstCustomizer::kMsvcp71,
    &PkgInstCustomizer::kCrtManifest,  &PkgInstCustomizer::kMsvcm80,
    &PkgInstCustomizer::kMsvcp80,      &PkgInstCustomizer::kMsvcr80,
};
const utf::string *const kResourceFiles[] = {
    &PkgInstCustomizer::kDeployPkgExe, &PkgInstCustomizer::kCrtManifest,
    &PkgInstCustomizer::kMsvcm80,      &PkgInstCustomizer::kMsvcp80,
    &PkgInstCustomizer::kMsvcr80,      &PkgInstCustomizer::kMsvcr71,
    &PkgInstCustomizer::kMsvcp71,
};

class PollTimers : public PkgInstCustomizerTimers {
public:
    int Add(uint64_t periodUs, Function fn, void *data) override
    {
        return Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), POLL_FLAG_PERIODIC, fn, data,
                             POLL_REALTIME, periodUs, NULL);
    }
    void Remove(Function fn, void *data) override
    {
        Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), POLL_FLAG_PERIODIC, fn, data,
                            POLL_REALTIME);
    }
};

bool Contains(const std::string &text, const utf::string &part)
{
    return text.find(part.c_str()) != std::string::npos;
}

utf::string WithTrailing(const utf::string &text, const char *end)
{
    std::string s = text.c_str();
    if (s.empty() || s.back() != end[0]) {
        s += end;
    }
    return utf::string(s.c_str());
}

// A heap text handed over by the automation library, freed on every path.
struct QuibText {
    char *text = nullptr;
    ~QuibText() { free(text); }
    bool Empty() const { return text == nullptr || text[0] == '\0'; }
};

}  // namespace

PkgInstCustomizer::PkgInstCustomizer(PkgEditableCreate *owner, const utf::string &workArea,
                                     PkgInstCustomizerTimers *timers)
    : mOwner(owner),
      mFilePath(new FilePathPosix()),
      mVMCtx(NewCtx()),
      mWorkCtx(NewCtx()),
      mTimers(timers)
{
    if (mTimers == nullptr) {
        mOwnTimers = std::make_unique<PollTimers>();
        mTimers = mOwnTimers.get();
    }
    VM *vm = GetVM();
    const utf::string vmPath = vm->GetDUDOPath();
    mVMCtx->SetCurrentPath(vmPath);
    mWorkCtx->SetCurrentPath(vmPath + workArea);
    // The trailing backslash is kept on this host too, as part of the folder's name.
    mHostBundleDir = WithTrailing(
        mFilePath->Join(mFilePath->GetParent(vm->GetCfgPath()), "InstanceCustomization"), "\\");
}

PkgInstCustomizer::~PkgInstCustomizer()
{
    Cleanup();
    if (mVMStateWatch != nullptr) {
        mVMCtx["vmstate/"].Unregister(mVMStateWatch);
    }
}

VM *PkgInstCustomizer::GetVM() const
{
    return mOwner->GetVM();
}

bool PkgInstCustomizer::IsPoweredOff() const
{
    VMPower *power = GetVM()->GetPower();
    return power != nullptr && power->GetState() == VMPower::STATE_OFF;
}

utf::string PkgInstCustomizer::GetInstallDir()
{
    char *fallback = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    char *dir = Preference_GetPathName(fallback, kInstallDirSetting);
    free(fallback);
    utf::string result = dir != nullptr ? dir : "";
    free(dir);
    // Only an absolute folder is usable: a relative one would depend on the working folder.
    if (result.empty() || result.c_str()[0] != '/') {
        return utf::string();
    }
    return result;
}

utf::string PkgInstCustomizer::GetRegistryRoot(int osType)
{
    return osType < 9 ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\"
                      : "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\";
}

const utf::string PkgInstCustomizer::kCustSettingsPath(
    "mvmt/policy/policyState/val/pkgSettings/imgCustSettings/");
const utf::string PkgInstCustomizer::kServicePack("Service Pack ");
const utf::string PkgInstCustomizer::kDeployPkgExe("deployPkg.exe");
const utf::string PkgInstCustomizer::kDeployPkgDll("deployPkg.dll");
const utf::string PkgInstCustomizer::kCrtManifest("Microsoft.VC80.CRT.manifest");
const utf::string PkgInstCustomizer::kMsvcm80("msvcm80.dll");
const utf::string PkgInstCustomizer::kMsvcp80("msvcp80.dll");
const utf::string PkgInstCustomizer::kMsvcr80("msvcr80.dll");
const utf::string PkgInstCustomizer::kMsvcr71("msvcr71.dll");
const utf::string PkgInstCustomizer::kMsvcp71("msvcp71.dll");
const utf::string PkgInstCustomizer::kFinalizationExe("imgCustFinalization.exe");
const utf::string PkgInstCustomizer::kDeployArg("-deploy ");
const utf::string PkgInstCustomizer::kWinServer2003("Windows Server 2003");
const utf::string PkgInstCustomizer::kWinXP("Windows XP");
const utf::string PkgInstCustomizer::kWin2000("Windows 2000");
const utf::string PkgInstCustomizer::kServer("Server");
const utf::string PkgInstCustomizer::kBuild6000("(Build 6000)");
const utf::string PkgInstCustomizer::kBuild6001("(Build 6001)");
const utf::string PkgInstCustomizer::kBuild6002("(Build 6002)");
const utf::string PkgInstCustomizer::kWinVista("Windows Vista");
const utf::string PkgInstCustomizer::kWin7("Windows 7");
const utf::string PkgInstCustomizer::k64Bit("64-bit");
const utf::string PkgInstCustomizer::kX64("x64");
const utf::string PkgInstCustomizer::k64BitSpaced("64 bit");
const utf::string PkgInstCustomizer::kTimeZoneKey(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation\\");
const utf::string PkgInstCustomizer::kBias("Bias");
const utf::string PkgInstCustomizer::kTimeZoneKeyName("TimeZoneKeyName");
const utf::string PkgInstCustomizer::kTimeZonesKey(
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\");

bool PkgInstCustomizer::ParseOSVersion(const utf::string &version, int &osType, utf::string &error)
{
    const std::string text = version.c_str();
    int type = 0;
    if (Contains(text, kWin2000)) {
        type = Contains(text, kServer) ? 7 : 1;
    } else if (Contains(text, kWinServer2003)) {
        type = 6;
    } else if (Contains(text, kWinXP)) {
        type = 2;
        size_t at = text.find(kServicePack.c_str());
        if (at != std::string::npos) {
            const char *digits = text.c_str() + at + kServicePack.bytes();
            char *end = nullptr;
            errno = 0;
            long pack = strtol(digits, &end, 10);
            if (end != digits && (*digits >= '0' && *digits <= '9')) {
                if (errno != 0 || pack < 1 || pack > 3) {
                    error = kParseText;
                    return false;
                }
                type = (int)pack + 1;
            }
        }
    } else if (Contains(text, kBuild6000) || Contains(text, kBuild6001) ||
               Contains(text, kBuild6002) || Contains(text, kWinVista) || Contains(text, kWin7)) {
        type = 5;
    } else {
        error = kUnsupportedText;
        return false;
    }
    if (Contains(text, k64Bit) || Contains(text, k64BitSpaced) || Contains(text, kX64)) {
        type += 8;
    }
    osType = type;
    return true;
}

bool PkgInstCustomizer::VerifySysprepDirs(int code, int &result, utf::string &message)
{
    static const std::vector<std::vector<const char *>> kFolders = {
        {"W2K"},
        {"XPSP1", "XPSP2", "XPSP3"},
        {"2K3"},
        {},
        {"XPSP1-64", "XPSP2-64", "XPSP3-64"},
        {"2K3-64"},
        {"W2K", "XPSP1", "XPSP2", "2K3", "XPSP1-64", "XPSP2-64", "XPSP3-64", "2K3-64"},
    };
    static const char *const kMessages[] = {
        "@&!*@*@(msg.cui.pkgInstCustomizer.win2k.sysPrepDirMissing)The Microsoft Sysprep tools "
        "for Windows 2000 could not be found. Verify that these files are in the correct "
        "directory. Consult the manual for more details.",
        "@&!*@*@(msg.cui.pkgInstCustomizer.winXP.sysPrepDirMissing)The Microsoft Sysprep tools "
        "for Windows XP could not be found. Verify that these files are in the correct "
        "directory. Consult the manual for more details.",
        "@&!*@*@(msg.cui.pkgInstCustomizer.win2K3.sysPrepDirMissing)The Microsoft Sysprep tools "
        "for Windows 2003 could not be found. Verify that these files are in the correct "
        "directory. Consult the manual for more details.",
        "@&!*@*@(msg.cui.pkgInstCustomizer.winVista.sysPrepDirMissing)The Microsoft Sysprep "
        "tools for Windows Vista could not be found. Verify that these files are in the correct "
        "directory. Consult the manual for more details.",
        "@&!*@*@(msg.cui.pkgInstCustomizer.winAll.sysPrepDirsMissing)The Microsoft Sysprep tools "
        "for this virtual machine's guest could not be found. Verify that these files are in "
        "the correct directory. Consult the manual for more details.",
    };
    static const char kUnsupportedGOS[] =
        "@&!*@*@(msg.PkgInstCustomizer.VerifySysprepDirs.unsupportedGOS)Unsupported guest "
        "operating system or systems";

    if (code == 3) {
        return true;
    }
    const utf::string installDir = GetInstallDir();
    if (installDir.empty()) {
        Warning("PkgInstCustomizer::VerifySysprepDirs - Could not retrieve install path.\n");
        message =
            "@&!*@*@(msg.PkgInstCustomizer.VerifySysprepDirs.installationPath)Could not retrieve "
            "Ombrix Trestle KORU Edition installation path.";
        return false;
    }
    if (code < 0 || code >= (int)kFolders.size()) {
        Warning("PkgInstCustomizer::VerifySysprepDirs - Got invalid  DirsToVerify parameter: %d.\n",
                code);
        message = kUnsupportedGOS;
        return false;
    }
    FilePathPosix paths;
    const utf::string base = paths.Join(paths.Join(installDir, "Resources"), "SysprepTools");
    result = 0;
    bool first = true;
    for (const char *folder : kFolders[code]) {
        const utf::string dir = paths.Join(base, folder);
        Unicode *names = nullptr;
        int count = File_ListDirectory(dir.c_str(), &names);
        for (int i = 0; i < count; i++) {
            free(names[i]);
        }
        free(names);
        if (count < 0) {
            Warning("PkgInstCustomizer::VerifySysprepDirs - Could not list directory %s.\n",
                    dir.c_str());
            message =
                "@&!*@*@(msg.PkgInstCustomizer.VerifySysprepDirs.resourceDir)Could not list "
                "files in the resources directory.";
            return false;
        }
        const bool present = count > 0;
        if (first) {
            result = present ? 0 : 2;
            first = false;
        } else if ((!present && result == 0) || (present && result == 2)) {
            result = 1;
            break;
        }
    }
    if (result != 0) {
        // The two 64-bit codes have no message of their own.
        message = code < (int)(sizeof kMessages / sizeof kMessages[0]) ? kMessages[code]
                                                                       : kUnsupportedGOS;
    }
    return true;
}

bool PkgInstCustomizer::Customize(const AbortSlot &abort, const CustDoneSlot &done,
                                  const CustProgressSlot &progress, bool preview)
{
    const char *failure = nullptr;
    if (!IsPoweredOff()) {
        failure =
            "@&!*@*@(msg.PkgInstCustomizer.CustomizeNotPoweredOff)Failed to initialize "
            "instance customization: virtual machine is not powered off, cannot continue.";
    } else if (mPendingOps != -1) {
        failure =
            "@&!*@*@(msg.PkgInstCustomizer.CustomizeAlreadyInitialized)Failed to "
            "initialize instance customization: Instance customization has already been "
            "initialized.";
    } else if (!mFilePath) {
        failure =
            "@&!*@*@(msg.PkgInstCustomizer.CustomizeNoMemory)Failed to initialize instance "
            "customization: No memory.";
    } else if (mHostBundleDir.empty()) {
        failure =
            "@&!*@*@(msg.PkgInstCustomizer.CustomizeNoMasterDirectoryName)Failed to "
            "initialize instance customization: Failed to retrieve KORU master directory "
            "name.";
    } else if (!File_Exists(mHostBundleDir.c_str()) &&
               !File_CreateDirectory(mHostBundleDir.c_str())) {
        Warning("PkgInstCustomizer.Customize - could not create directory %s\n",
                mHostBundleDir.c_str());
        failure =
            "@&!*@*@(msg.PkgInstCustomizer.CustomizeUnableToCreateDirectory)Failed to "
            "initialize instance customization: Could not create directory for "
            "customization bundle.";
    }
    if (failure != nullptr) {
        abort(false, Error(failure));
        return false;
    }
    mPendingOps = 0;
    mPreview = preview;
    mAbortSlot = abort;
    mDoneSlot = done;
    mProgressSlot = progress;
    int status = mTimers->Add(kProgressPeriodUs, &PkgInstCustomizer::ProgressTimerCb, this);
    if (status != 0) {
        Warning("Could not register progress timer cb with Poll. Status: %d\n", status);
        abort(false, Error("@&!*@*@(msg.PkgInstCustomizer.Customize)Internal error while starting "
                           "instance customization."));
        return false;
    }
    EnterStage("@&!*@*@(msg.PkgInstCustomizer.CustomizePoweringOn)Powering on virtual machine", 0,
               40);
    mCancellable = false;
    Warning("PkgICustomizer: Powering on VM.\n");
    GetVM()->PowerOp(VMPower::OP_POWER_ON, 2,
                     sigc::mem_fun(*this, &PkgInstCustomizer::OnMVMTPowerOnAbort),
                     sigc::mem_fun(*this, &PkgInstCustomizer::OnPowerOnDone));
    return true;
}

void PkgInstCustomizer::EnterStage(const char *text, int percent, int limit)
{
    mProgressText = GetLocalString(text);
    mProgress = percent;
    mProgressLimit = limit;
    mProgressSlot(mProgress, mProgressText);
}

void PkgInstCustomizer::ProgressTimerCb(void *data)
{
    static_cast<PkgInstCustomizer *>(data)->OnProgressTimer();
}

void PkgInstCustomizer::TimeoutCb(void *data)
{
    static_cast<PkgInstCustomizer *>(data)->OnTimeout();
}

void PkgInstCustomizer::OnProgressTimer()
{
    mProgress = mProgress + 6 < mProgressLimit ? mProgress + 6 : mProgressLimit - 1;
    mProgressSlot(mProgress, mProgressText);
}

void PkgInstCustomizer::OnTimeout()
{
    OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnTimeout)The virtual machine failed to "
                         "shutdown in a timely fashion. Make sure the latest Ombrix Tools version "
                         "is installed in the VM and that the sysprep files for the VM's OS and "
                         "service pack are available in the appropriate directory."));
}

void PkgInstCustomizer::Cancel()
{
    mCancelRequested = true;
    // Before Customize there is nothing to stop.
    if (mCancellable && mPendingOps != -1) {
        OnAbort(true, Error(kCancelText));
    }
}

void PkgInstCustomizer::Cleanup()
{
    mTimers->Remove(&PkgInstCustomizer::ProgressTimerCb, this);
    mTimers->Remove(&PkgInstCustomizer::TimeoutCb, this);
    mPowerConnection.disconnect();
    if (!mHostBundleDir.empty()) {
        File_DeleteDirectoryTree(mHostBundleDir.c_str());
    }
}

void PkgInstCustomizer::OnMVMTPowerOnAbort(bool, const Error &error)
{
    if (error.what() != nullptr && error.what()[0] != '\0') {
        Warning("PkgInstCustomizer::OnMVMTPowerOnAbort - Failed to power on the guest: %s\n",
                error.what());
    }
    OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnMVMTPowerOnAbort)Failed to power on the "
                         "virtual machine."));
}

void PkgInstCustomizer::OnPowerOnDone()
{
    mPowerConnection = GetVM()->powerStateChanged.connect(
        sigc::mem_fun(*this, &PkgInstCustomizer::OnGuestPowerStateChange));
    mCancellable = true;
    if (mCancelRequested) {
        OnAbort(true, Error(kCancelText));
        return;
    }
    Warning("Power on done. Opening VM via Castrel.\n");
    OnCastrelOpen();
}

castrel::Callback *PkgInstCustomizer::NewJob(void (PkgInstCustomizer::*next)(castrel::Callback *),
                                             const char *errorText)
{
    auto *job = new castrel::Callback();
    job->ConnectDone(sigc::bind(sigc::mem_fun(*this, &PkgInstCustomizer::OnJobDone), next, job));
    job->ConnectAbort(
        sigc::bind(sigc::mem_fun(*this, &PkgInstCustomizer::OnCastrelCbError), errorText));
    return job;
}

// A job the library did not start never completes: its callback goes and the step fails.
void PkgInstCustomizer::CheckStarted(castrel::Callback *job, QuibHandle started,
                                     const char *errorText)
{
    if (started == 0) {
        delete job;
        OnAbort(false, Error(errorText));
    }
}

void PkgInstCustomizer::OnJobDone(void (PkgInstCustomizer::*next)(castrel::Callback *),
                                  castrel::Callback *job)
{
    // A job that ends after the customisation failed starts no further step.
    if (!mAborting) {
        (this->*next)(job);
    }
}

void PkgInstCustomizer::OnCastrelOpen()
{
    const QuibHandle handle = GetVM()->GetHandle().Get();
    int32 state = 0;
    QuibError err = Quib_GetProperties(handle, kPowerStateProperty, &state, 0);
    if (err != QUIB_OK) {
        Warning(
            "PkgInstCustomizer::OnCastrelOpen - Failed to get the VM's power state. quibRet: "
            "%llu\n",
            (unsigned long long)err);
        OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnCastrelOpenRetrieve)Failed to "
                             "retrieve the virtual machine power-state."));
        return;
    }
    if ((state & (0x8 | 0x4)) == 0) {
        Warning(
            "PkgInstCustomizer::OnCastrelOpen - VM appeared not to be powered on. even after %d "
            "retries. Powerstate: %d.\n",
            mCompletedOps, state);
        err = QuibVM_InsistIsPoweredOn(handle);
        if (err != QUIB_OK) {
            Warning(
                "PkgInstCustomizer::OnCastrelOpen - Failed to set the VM's power state. "
                "quibRet: %llu\n",
                (unsigned long long)err);
            OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnCastrelOpenSetState)Failed to "
                                 "set the virtual machine power-state."));
            return;
        }
    }
    castrel::Callback *job = NewJob(&PkgInstCustomizer::OnGuestTools, kToolsText);
    Warning("PkgICustomizer: Waiting for Tools service in VM.\n");
    CheckStarted(job, QuibVM_WaitForToolsInGuest(handle, 300, &castrel::Callback::EventProc, job),
                 kToolsText);
}

void PkgInstCustomizer::OnCastrelCbError(bool cancelled, const Error &error, const char *stepText)
{
    if (error.what() != nullptr && error.what()[0] != '\0') {
        Warning("PkgInstCustomizer::OnCastrelCbError - A castrel cb has failed: %s\n",
                error.what());
    }
    OnAbort(cancelled, Error(stepText));
}

void PkgInstCustomizer::OnGuestTools(castrel::Callback *)
{
    Warning("PkgICustomizer: Tools service started.\n");
    const QuibHandle handle = GetVM()->GetHandle().Get();
    int32 toolsState = 0;
    QuibError err = Quib_GetProperties(handle, kToolsStateProperty, &toolsState, 0);
    if (err != QUIB_OK || toolsState != 2) {
        Warning(
            "PkgInstCustomizer::OnGuestTools - Tools service is not running in the guest, "
            "quibRet: %llu, tools state: %d\n",
            (unsigned long long)err, toolsState);
        OnAbort(false, Error(kToolsText));
        return;
    }
    static const char kAuthText[] =
        "@&!*@*@(msg.PkgInstCustomizer.OnMasterReadyAuth)Failed to authenticate instance "
        "customization process in virtual machine. Make sure the latest Ombrix Tools version is "
        "installed in the VM and the guest login credentials are correct.";
    utf::string user;
    utf::string password;
    try {
        const utf::string login = kCustSettingsPath + "gosLoginData/";
        user = mVMCtx[login + "gosUsername/"];
        password = mVMCtx[login + "gosPassword/"];
    } catch (const dudo::Error &e) {
        OnAbort(false, e);
        return;
    }
    castrel::Callback *job = NewJob(&PkgInstCustomizer::OnMasterReady, kAuthText);
    Warning("PkgICustomizer: Logging in to VM.\n");
    QuibHandle started = QuibVM_LoginInGuest(handle, user.c_str(), password.c_str(), 0,
                                             &castrel::Callback::EventProc, job);
    CheckStarted(job, started, kAuthText);
}

void PkgInstCustomizer::OnMasterReady(castrel::Callback *)
{
    Warning("PkgICustomizer: Logged in to VM.\n");
    const QuibHandle handle = GetVM()->GetHandle().Get();
    QuibText version;
    QuibText temp;
    QuibError err = Quib_GetProperties(handle, kOSVersionProperty, &version.text, kTempDirProperty,
                                       &temp.text, 0);
    if (err != QUIB_OK || version.Empty() || temp.Empty()) {
        Warning(
            "PkgInstCustomizer::OnMasterReady - Could not get OS version and tmp directory "
            "string property. quibRet: %llu\n",
            (unsigned long long)err);
        OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnMasterReadyRetrieve)Failed to "
                             "retrieve OS version and TEMP directory. Make sure the latest Ombrix "
                             "Tools version is installed in the virtual machine."));
        return;
    }
    mGuestTempDir = WithTrailing(temp.text, "\\");
    utf::string parseError;
    if (!ParseOSVersion(version.text, mOSType, parseError)) {
        OnAbort(false, Error(parseError));
        return;
    }
    bool useHostTimeZone = false;
    try {
        // A work area without the option reads as the guest's own zone.
        dudo::ProxyContext option =
            mWorkCtx["pkgSettings/imgCustSettings/options/useHostTimeZone/"];
        useHostTimeZone = option.IsSet() && bool(option);
    } catch (const dudo::Error &e) {
        OnAbort(false, e);
        return;
    }
    if (useHostTimeZone) {
        GenerateBundle();
        return;
    }
    static const char kZoneText[] =
        "@&!*@*@(msg.PkgInstCustomizer.OnMasterReady)Failed to retrieve guest's time zone.";
    const utf::string &key = kTimeZoneKey;
    castrel::Callback *job = NewJob(&PkgInstCustomizer::OnTimeZoneRead, kZoneText);
    QuibHandle started =
        IsVista(mOSType)
            ? QuibVM_ReadRegistryStringInGuest(handle, (key + kTimeZoneKeyName).c_str(),
                                               &castrel::Callback::EventProc, job)
            : QuibVM_ReadRegistryIntegerInGuest(handle, (key + kBias).c_str(),
                                                &castrel::Callback::EventProc, job);
    CheckStarted(job, started, kZoneText);
}

void PkgInstCustomizer::OnTimeZoneRead(castrel::Callback *job)
{
    bool found = false;
    if (IsVista(mOSType)) {
        QuibText zone;
        QuibError err = Quib_GetProperties(job->GetJob(), QUIB_PROPERTY_JOB_RESULT_REGISTRY_STRING,
                                           &zone.text, 0);
        if (err == QUIB_OK && !zone.Empty()) {
            mGuestTimeZone = zone.text;
            found = true;
        } else {
            Warning(
                "PkgInstCustomizer::OnTimeZoneRead - Could not get guest's timezone. quibRet: "
                "%llu\n",
                (unsigned long long)err);
        }
    } else {
        int32 bias = 0;
        QuibError err =
            Quib_GetProperties(job->GetJob(), QUIB_PROPERTY_JOB_RESULT_REGISTRY_INTEGER, &bias, 0);
        if (err == QUIB_OK) {
            // A guest's Bias outside a day would overflow the seconds: it has no zone.
            const int64_t seconds = (int64_t)bias * 60;
            int index = 0;
            if (seconds >= -43200 && seconds <= 43200 &&
                Policy_ImcGetWindowsTimeZoneIndex((int)seconds, &index)) {
                mGuestTimeZone = utf::IntToStr(index);
                found = true;
            } else {
                Warning(
                    "PkgInstCustomizer::OnTimeZoneRead - Could not get guest's timezone. Bias: "
                    "%lld",
                    (long long)seconds);
            }
        }
    }
    if (!found) {
        OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnTimeZoneRead)Failed to retrieve "
                             "guest's time zone. Make sure the latest Ombrix Tools version is "
                             "installed in the virtual machine."));
        return;
    }
    GenerateBundle();
}

void PkgInstCustomizer::GenerateBundle()
{
    const utf::string installDir = GetInstallDir();
    if (installDir.empty()) {
        OnAbort(false, Error(kInstallPathText));
        return;
    }
    VM *vm = GetVM();
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(vm->GetDUDOPath() + "cmd/##/", "generateCustBundle");
        if (!cmd.get()) {
            OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnMasterReadyAllocCmd)Failed to "
                                 "allocate command."));
            return;
        }
        cmd->mDoneSignal.connect(sigc::mem_fun(*this, &PkgInstCustomizer::OnGenPkgBundleDone));
        cmd->mErrorSignal.connect(
            MakeCmdErrorSlot(sigc::mem_fun(*this, &PkgInstCustomizer::OnAbort)));
        VMKoru *koru = vm->GetKoru();
        cmd.In("osType/") = mOSType;
        cmd.In("binPath/") = installDir;
        cmd.In("outputPath/") = mHostBundleDir;
        cmd.In("masterPath") = mFilePath->GetParent(vm->GetCfgPath());
        cmd.In("serverFul/") = koru != nullptr && koru->GetUseServer();
        cmd.In("guestTimeZone/") = mGuestTimeZone;
        cmd.In("filesToDeleteDirName/") = mGuestTempDir;
        for (const utf::string *name : kFilesToDelete) {
            AddFileToDelete(cmd, name->c_str());
        }
        EnterStage(
            "@&!*@*@(msg.PkgInstCustomizer.OnMasterReadyPrepare)Preparing customization "
            "bundle",
            40, 45);
        mCancellable = false;
        cmd->Invoke();
    } catch (const Error &e) {
        mCancellable = true;
        OnAbort(false, e);
    }
}

void PkgInstCustomizer::AddFileToDelete(dudoLayout::rpc::Cmd &cmd, const char *name)
{
    const utf::string element = cmd.In("filesToDelete/#/").NewArrayIndex();
    cmd->GetInCtx()[element + "fileName/"] = name;
}

void PkgInstCustomizer::OnGenPkgBundleDone(dudoLayout::rpc::CmdImpl::Ref cmd)
{
    if (mAborting) {
        return;
    }
    Warning("PkgICustomizer: Customization bundle generated.\n");
    EnterStage("@&!*@*@(msg.PkgInstCustomizer.OnGenPkgBundleDone)Copying customization bundle", 45,
               55);
    mCancellable = true;
    if (mCancelRequested) {
        OnAbort(true, Error(kCancelText));
        return;
    }
    utf::string error;
    if (!ExtractCmdOutput(cmd, error)) {
        OnAbort(false, Error(error));
        return;
    }
    mVistaDomainJoin = false;
    VMKoru *koru = GetVM()->GetKoru();
    if ((koru != nullptr && koru->GetUseServer()) || mDomainName.empty()) {
        OnDomainJoinConfigDone();
    } else if (IsVista(mOSType)) {
        mVistaDomainJoin = true;
        OnDomainJoinConfigDone();
    } else {
        mPendingOps = 0;
        mCompletedOps = 0;
        WriteDomainJoinValues(false);
    }
}

bool PkgInstCustomizer::ExtractCmdOutput(dudoLayout::rpc::CmdImpl::Ref cmd, utf::string &error)
{
    try {
        const utf::string dj = "domainJoinData/DJCredential/";
        mBundlePath = cmd->Out("bundlePath/");
        mDJUsername = cmd->Out(dj + "username/");
        mDJPassword = cmd->Out(dj + "password/");
        mDomainName = cmd->Out(dj + "domainName/");
        mOUFullPath = cmd->Out(dj + "ouFullPath/");
        mRemoteDJCmdLine = cmd->Out("domainJoinData/remoteDJCmdLine/");
        const dudo::Ctx &out = cmd->GetOutCtx();
        for (dudo::ChildIterator it = cmd->Out("imgCustFiles/#/").Iterate(); it.IsValid(); ++it) {
            std::string name = utf::string(out[*it + "fileName/"]).c_str();
            for (char &c : name) {
                c = c == '/' ? '\\' : c;
            }
            mImgCustFiles.push_back(name.c_str());
        }
        const utf::string metadata = "metadata/imgCustData/domainJoinData/DJCredential/";
        if (!mDomainName.empty()) {
            mWorkCtx[metadata + "domainName/"] = mDomainName;
        }
        if (!mOUFullPath.empty()) {
            mWorkCtx[metadata + "ouFullPath/"] = mOUFullPath;
        }
        VMKoru *koru = GetVM()->GetKoru();
        if (koru != nullptr && koru->GetUseServer()) {
            const std::pair<const char *, const utf::string *> values[] = {
                {"dj_username", &mDJUsername},
                {"dj_password", &mDJPassword},
                {"rdj_vpnclientcmd", &mRemoteDJCmdLine},
            };
            for (const auto &[name, value] : values) {
                if (!value->empty()) {
                    mInstCustData.push_back({name, *value, 0});
                }
            }
        }
    } catch (const dudo::Error &e) {
        Warning(
            "PkgInstCustomizer::ExtractCmdOutput - Could not set output parameters in dudo: "
            "%s\n",
            e.what());
        error =
            "@&!*@*@(msg.PkgInstCustomizer.OnDoneOutputParams)Failed to set output parameters "
            "in DUDO.";
        return false;
    }
    return true;
}

void PkgInstCustomizer::WriteDomainJoinValues(bool vista)
{
    auto write = vista ? &PkgInstCustomizer::WriteRegValueVista : &PkgInstCustomizer::WriteRegValue;
    (this->*write)("_instCustDomainUser", mDJUsername);
    if (mAborting) {
        return;
    }
    (this->*write)("_instCustDomainUserPwd", mDJPassword);
    if (mAborting || mRemoteDJCmdLine.empty()) {
        return;
    }
    (this->*write)("_instCustRdjCmdline", mRemoteDJCmdLine);
}

void PkgInstCustomizer::WriteRegValue(const char *name, const utf::string &value)
{
    static const char kRegText[] =
        "@&!*@*@(msg.PkgInstCustomizer.OnRegKeyWritten)Failed to update the virtual machine's "
        "registry. Make sure the latest Ombrix Tools version is installed in the VM.";
    mPendingOps++;
    castrel::Callback *job = NewJob(&PkgInstCustomizer::OnRegValWritten, kRegText);
    const utf::string path = GetRegistryRoot(mOSType) + name;
    QuibHandle started =
        QuibVM_WriteRegistryStringInGuest(GetVM()->GetHandle().Get(), path.c_str(), value.c_str(),
                                          &castrel::Callback::EventProc, job);
    CheckStarted(job, started, kRegText);
}

void PkgInstCustomizer::OnRegValWritten(castrel::Callback *)
{
    if (++mCompletedOps == mPendingOps) {
        OnDomainJoinConfigDone();
    }
}

void PkgInstCustomizer::WriteRegValueVista(const char *name, const utf::string &value)
{
    static const char kRegText[] =
        "@&!*@*@(msg.PkgInstCustomizer.OnRegKeyWrittenVista)Failed to update the virtual "
        "machine's registry. Make sure the latest Ombrix Tools version is installed in the VM and "
        "the guest login user has administrative privileges.";
    mPendingOps++;
    castrel::Callback *job = NewJob(&PkgInstCustomizer::OnRegValWrittenVista, kRegText);
    const utf::string program = mGuestTempDir + kFinalizationExe;
    const utf::string args = "-writeRegVal " + GetRegistryRoot(mOSType) + name + " " + value;
    QuibHandle started =
        QuibVM_RunProgramInGuest(GetVM()->GetHandle().Get(), program.c_str(), args.c_str(),
                                 kRunOptions, 0, &castrel::Callback::EventProc, job);
    CheckStarted(job, started, kRegText);
}

void PkgInstCustomizer::OnRegValWrittenVista(castrel::Callback *)
{
    if (++mCompletedOps == mPendingOps) {
        mVistaDomainJoin = false;
        DeployPkg();
    }
}

void PkgInstCustomizer::OnDomainJoinConfigDone()
{
    mPendingOps = 0;
    mCompletedOps = 0;
    const utf::string installDir = GetInstallDir();
    if (installDir.empty()) {
        Warning(
            "Failed to retrieve Ombrix Trestle KORU Edition installation path. "
            "(OnDomainJoinConfigDone)\n");
        OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnDomainJoinConfigDoneInstallDir)"
                             "Failed to retrieve Ombrix Trestle KORU Edition installation "
                             "path."));
        return;
    }
    const utf::string resources = mFilePath->Join(installDir, "Resources");
    std::vector<std::pair<utf::string, utf::string>> copies;
    copies.emplace_back(mFilePath->Join(installDir, kDeployPkgDll), kDeployPkgDll);
    for (const utf::string *name : kResourceFiles) {
        copies.emplace_back(mFilePath->Join(resources, *name), *name);
    }
    copies.emplace_back(mBundlePath, mFilePath->GetLastComponent(mBundlePath));
    if (IsVista(mOSType)) {
        try {
            mWorkCtx["metadata/imgCustData/finalizationExe/"] = mGuestTempDir + kFinalizationExe;
        } catch (const dudo::Error &e) {
            OnAbort(false, e);
            return;
        }
        copies.emplace_back(mFilePath->Join(resources, kFinalizationExe), kFinalizationExe);
    }
    // Every copy is counted before the first can complete.
    mPendingOps = (int)copies.size();
    for (const auto &[host, name] : copies) {
        CopyFileIntoGuest(host, mGuestTempDir + name);
        if (mAborting) {
            return;
        }
    }
}

void PkgInstCustomizer::CopyFileIntoGuest(const utf::string &hostPath, const utf::string &guestPath)
{
    static const char kCopyText[] =
        "@&!*@*@(msg.PkgInstCustomizer.OnCopyFileIntoGuest)Failed to copy some customization "
        "related file into the virtual machine. Make sure the latest Ombrix Tools version is "
        "installed in the VM.";
    const QuibHandle handle = GetVM()->GetHandle().Get();
    // Whatever the delete ends with, the copy decides.
    auto *removal = new castrel::Callback();
    if (QuibVM_DeleteFileInGuest(handle, guestPath.c_str(), &castrel::Callback::EventProc,
                                 removal) == 0) {
        delete removal;
    }
    castrel::Callback *job = NewJob(&PkgInstCustomizer::OnFileCopied, kCopyText);
    QuibHandle started = QuibVM_CopyFileFromHostToGuest(handle, hostPath.c_str(), guestPath.c_str(),
                                                        0, 0, &castrel::Callback::EventProc, job);
    CheckStarted(job, started, kCopyText);
}

void PkgInstCustomizer::OnFileCopied(castrel::Callback *)
{
    mCompletedOps++;
    Warning("PkgICustomizer: Copied %d of %d files in VM.\n", mCompletedOps, mPendingOps);
    if (mCompletedOps < mPendingOps) {
        return;
    }
    if (mVistaDomainJoin) {
        mPendingOps = 0;
        mCompletedOps = 0;
        WriteDomainJoinValues(true);
    } else {
        DeployPkg();
    }
}

void PkgInstCustomizer::DeployPkg()
{
    int status = mTimers->Add(kTimeoutPeriodUs, &PkgInstCustomizer::TimeoutCb, this);
    if (status != 0) {
        Warning("Could not register timer cb with Poll. Status: %d\n", status);
        OnAbort(false, Error("@&!*@*@(msg.PkgInstCustomizer.OnCopyFileDone)Failed to register "
                             "timer callback."));
        return;
    }
    static const char kDeployText[] =
        "@&!*@*@(msg.PkgInstCustomizer.OnDeployPkgExecuted)Failed to deploy customization bundle "
        "in the virtual machine. Make sure the latest Ombrix Tools version is installed in the VM "
        "and the guest login user has administrative privileges.";
    const utf::string dir = WithTrailing(mGuestTempDir, "\\");
    EnterStage(
        "@&!*@*@(msg.PkgInstCustomizer.CustomizeDeployingAndSealing)Deploying "
        "customization bundle",
        55, 99);
    Warning("PkgICustomizer: Launching deployPkg.exe in VM.\n");
    castrel::Callback *job = NewJob(&PkgInstCustomizer::OnDeployPkgLaunched, kDeployText);
    const utf::string program = dir + kDeployPkgExe;
    const utf::string args = kDeployArg + dir + "imgCustBundle.cab";
    QuibHandle started =
        QuibVM_RunProgramInGuest(GetVM()->GetHandle().Get(), program.c_str(), args.c_str(),
                                 kRunOptions, 0, &castrel::Callback::EventProc, job);
    CheckStarted(job, started, kDeployText);
}

void PkgInstCustomizer::OnDeployPkgLaunched(castrel::Callback *)
{
    mPowerOffIsFailure = false;
    Warning("PkgICustomizer: deployPkg.exe launched.\n");
}

void PkgInstCustomizer::OnGuestPowerStateChange()
{
    VMPower *power = GetVM()->GetPower();
    if (power != nullptr && power->GetState() == VMPower::STATE_ON) {
        Warning("PkgICustomizer: VM power state changed to ON.\n");
        return;
    }
    // The power-off's completion and the power-state signal both arrive here; the end is
    // chosen once.
    if (mOffHandled) {
        return;
    }
    mOffHandled = true;
    mCancellable = false;
    Warning("PkgICustomizer: VM power state changed to OFF.\n");
    Cleanup();
    const bool failure = mPowerOffIsFailure;
    if (failure) {
        mAborting = true;
        if (mErrorText.empty()) {
            Warning(
                "PkgInstCustomizer::OnGuestPowerStateChange - VM seem to have been powered "
                "off\n");
            mErrorText = GetLocalString(
                "@&!*@*@(msg.PkgInstCustomizer.suddenOff)The virtual "
                "machine was powered off unexpectedly.");
        }
    }
    try {
        if (mVMCtx["vmstate/"] == "offline") {
            Finish(failure);
            return;
        }
        mVMStateWatch = mVMCtx["vmstate/"].Register(
            sigc::bind(sigc::mem_fun(*this, &PkgInstCustomizer::OnVMStateChanged), failure), false);
    } catch (const dudo::Error &e) {
        Warning("PkgInstCustomizer::OnGuestPowerStateChange - Could not watch the VM's state: %s\n",
                e.what());
        Finish(failure);
    }
}

void PkgInstCustomizer::OnVMStateChanged(bool failure)
{
    try {
        if (mVMCtx["vmstate/"] != "offline") {
            return;
        }
    } catch (const dudo::Error &) {
        return;
    }
    mVMCtx["vmstate/"].Unregister(mVMStateWatch);
    mVMStateWatch = nullptr;
    Finish(failure);
}

void PkgInstCustomizer::Finish(bool failure)
{
    if (failure) {
        mAbortSlot(false, Error(mErrorText));
    } else {
        OnDone();
    }
}

void PkgInstCustomizer::OnDone()
{
    try {
        const utf::string data = "metadata/imgCustData/";
        mWorkCtx[data + "requiredFlag/"] = true;
        mWorkCtx[data + "vistaGuest/"] = IsVista(mOSType);
        bool interactive = true;
        bool hide = false;
        if (!mPreview) {
            const utf::string mode =
                mVMCtx["mvmt/mvmtConfig/mvmtConfigState/val/instanceCustomizationInteractivity/"];
            interactive = mode == "interactive";
            hide = mode == "progressBar";
        }
        mWorkCtx[data + "hideGuestDuringCust/"] = hide;
        mWorkCtx[data + "interactiveCust/"] = interactive;
        for (const utf::string &name : mImgCustFiles) {
            const utf::string element = mWorkCtx[data + "imgCustFiles/#/"].NewArrayIndex();
            mWorkCtx[element + "fileName/"] = name;
        }
    } catch (const dudo::Error &e) {
        Warning("PkgInstCustomizer::OnDone - Could not set required flag in dudo: %s\n", e.what());
        // The VM is already off: the failure goes straight to the owner.
        mAborting = true;
        Cleanup();
        mAbortSlot(false, Error(GetLocalString(
                              "@&!*@*@(msg.PkgInstCustomizer.OnDone)Failed to set required flag "
                              "in DUDO.")));
        return;
    }
    Cleanup();
    mDoneSlot(this);
}

void PkgInstCustomizer::OnAbort(bool, const Error &error)
{
    if (mAborting) {
        return;
    }
    mAborting = true;
    const char *text = error.what();
    if (text != nullptr && strncmp(text, kMarker, strlen(kMarker)) == 0) {
        mErrorText = GetLocalString(text);
        Warning("Instance customization failed: %s\n", mErrorText.c_str());
    } else {
        if (text != nullptr && text[0] != '\0') {
            Warning("Instance customization failed: %s\n", text);
        } else {
            Warning("Instance customization failed\n");
        }
        mErrorText =
            GetLocalString("@&!*@*@(msg.PkgInstCustomizer.OnAbort)Instance customization failed.");
    }
    mPowerOffIsFailure = true;
    if (IsPoweredOff()) {
        OnGuestPowerStateChange();
        return;
    }
    GetVM()->ConfirmPowerOp(VMPower::OPTION_HARD, false,
                            sigc::mem_fun(*this, &PkgInstCustomizer::OnPowerOffAbort),
                            sigc::mem_fun(*this, &PkgInstCustomizer::OnGuestPowerStateChange));
}

void PkgInstCustomizer::OnPowerOffAbort(bool, const Error &)
{
    if (IsPoweredOff()) {
        return;
    }
    mAborting = true;
    Cleanup();
    VMPower *power = GetVM()->GetPower();
    Warning(
        "PkgInstCustomizer::OnPowerOffAbort - Failed to power off the VM, current power "
        "state: %d\n",
        power != nullptr ? power->GetState() : -1);
    mAbortSlot(false, Error(mErrorText));
}

}  // namespace cui
