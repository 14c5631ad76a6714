// The writes package creation leaves in the template's tree: the package record, through a
// configuration-state request the host services apply, and the customisation credentials.
#include <stdlib.h>
#include <time.h>

#include "cuiGlobal.h"
#include "cuiInstanceCustomization.h"
#include "cuiPkgEULA.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgRevert.h"
#include "cuiPkgSettings.h"
#include "cuiPkgTaskTimer.h"
#include "cuiSecurityOverrides.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMStatus.h"
#include "dudoLayoutMgr.h"
#include "dudoLayoutReq.h"
#include "uuid.h"

namespace cui {

namespace {

const char kConfigState[] = "mvmt/mvmtConfig/mvmtConfigState/";
const char kPkgSettings[] = "mvmt/policy/policyState/val/pkgSettings/";

utf::string NewUuid()
{
    char *id = UUID_CreateRandom();
    if (id == nullptr) {
        throw Error("Could not create a package id.");
    }
    utf::string text(id);
    free(id);
    return text;
}

}  // namespace

void PkgEditableCreate::WritePkgRecord()
{
    const utf::string base = vm->GetDUDOPath() + kConfigState;
    dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(base + "req/#/");
    // The element path is relative to the current path, which is put back however this ends.
    const utf::string saved = ctx->GetCurrentPath();
    ctx->SetCurrentPath(base);
    utf::string element;
    try {
        element = ctx["val/pkg/#"].NewArrayIndex();
    } catch (...) {
        ctx->SetCurrentPath(saved);
        throw;
    }
    ctx->SetCurrentPath(saved);
    VMKoru *koru = vm->GetKoru();
    policy::PkgSettings *settings = koru->GetPkgSettings();
    const int platform = DeploymentPlatform();

    req.In(element + "pkgid/") = pkgid.empty() ? NewUuid() : pkgid;
    req.In(element + "name/") = name;
    req.In(element + "outputDir/") = outputDir;
    req.In(element + "notes/") = notes;
    req.In(element + "cfgPath/") = vm->GetDUDOPath();
    req.In(element + "compress/") = 0;
    req.In(element + "mediaSize/") = mediaSize;
    req.In(element + "mediaType/") = int(mediaType);
    req.In(element + "pkgSize/") = pkgSize;
    req.In(element + "pkgType/") = int(pkgType);
    req.In(element + "diskLabel/") = diskLabelPrefix;
    req.In(element + "pkgComponents/") = static_cast<unsigned int>(components);
    req.In(element + "createTime/") = static_cast<uint64>(static_cast<int64>(time(nullptr)));
    req.In(element + "instCust/") = settings->GetInstanceCustomization()->IsEnabled();
    req.In(element + "reimage/") = settings->GetPkgRevert()->IsEnabled();
    req.In(element + "eula/") = settings->GetPkgEULA()->IsEnabled();
    req.In(element + "overrides/") = settings->GetSecurityOverrides()->GetOverridesText();
    req.In(element + "platform/") = policy::PkgSettings::GetPlatformText(platform);
    req.In(element + "disabled/") = false;
    if (koru->GetUseServer() && UpdatePublishPolicies()) {
        // The registration of the package had the server publish the policies.
        req.In("val/needsPublish/") = false;
    }
    if (progressEstimator != nullptr) {
        progressEstimator->LogTimes();
    }
    req->ConnectDone(sigc::mem_fun(*this, &PkgEditableCreate::OnPkgRecordWritten));
    req->Invoke();
}

void PkgEditableCreate::OnPkgRecordWritten()
{
    VMKoru *koru = vm->GetKoru();
    koru->packagesChanged.emit();
    koru->SetNeedsPublish(false, AbortSlot(), DoneSlot());
}

void PkgEditableCreate::WriteCustomizationCredentials()
{
    policy::InstanceCustomization *custom = GetInstanceCustomization();
    const bool server = UsesServer();
    const utf::string settingsPath = vm->GetDUDOPath() + kPkgSettings;
    dudo::Ctx c = NewCtx();
    c->SetCurrentPath(settingsPath + "imgCustSettings/gosLoginData/");
    const utf::string user = c["gosUsername/"];
    if (!user.empty() && !server) {
        c["gosPassword/"] = guestPassword;
    }
    if (custom != nullptr && custom->GetJoinDomain()) {
        c->SetCurrentPath(settingsPath + "imgCustSettings/domainJoinData/");
        if (!server) {
            c["domainAdminPassword/"] = domainAdminPassword;
        }
        if (custom->GetRemoteJoinEnabled()) {
            utf::string commandLine = custom->GetRemoteJoinCommandLine(remoteDomainPassword);
            c["remoteDomainCmdLine/"] = commandLine;
            commandLine.wipe();
        }
    }
    guestPassword.wipe();
    domainAdminPassword.wipe();
    remoteDomainPassword.wipe();
}

}  // namespace cui
