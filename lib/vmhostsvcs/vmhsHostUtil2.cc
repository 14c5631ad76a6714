// Further host utility commands: a VM's private access, the administrator check, the memory a
// VM may get, printers, the host settings, and the conversion of disks to a hardware version.
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "dudovmcfg.h"
#include "dudovmcfgInt.h"
#include "hwversion.h"
#include "keySafe.h"
#include "log.h"
#include "util.h"
#include "utilMisc.h"
#include "vmhsInt.h"
#include "vmuserSecPolicy.h"

namespace {

// The text for both refusals here, a change of a VM's access and a write of the host settings;
// each goes out with DUDO_E_ACCESS_DENIED.
const char kNotAllowed[] = "The issuing user is not allowed to do this";

// A NULL state counts as single-user, so callers that test this first skip the account checks for
// it.
bool MultiUser(const VMHSState *state)
{
    return state != NULL && (state->flags & VMHS_FLAG_SINGLE_USER) == 0;
}

// The issuer's account; false without one.
bool Issuer(DudoCtxH ctx, const char *opPath, std::string *user)
{
    char *name = NULL;
    int32 uid = 0;
    // A name that is missing or empty counts as no issuer, even when the call itself succeeds. The
    // name is freed on both ways out, since *user takes its own copy.
    if (VMHSCmd_GetUser(ctx, opPath, &name, &uid) < 0 || name == NULL || name[0] == '\0') {
        free(name);
        return false;
    }
    *user = name;
    free(name);
    return true;
}

// In multi-user mode the issuer must own the file or be an administrator.
bool MayChangeAccess(DudoCtxH ctx, const char *opPath, const VMHSState *state,
                     const std::string &cfgPath)
{
    // Single-user mode asks for no issuer at all, so a command without an account still passes
    // here.
    if (!MultiUser(state)) {
        return true;
    }
    std::string user;
    if (!Issuer(ctx, opPath, &user)) {
        return false;
    }
    struct passwd *pw = getpwnam(user.c_str());
    struct stat st;
    // An unknown account or a file that cannot be examined is not a refusal yet: the administrator
    // check below decides. getpwnam hands out shared static storage, so the uid has to be compared
    // before another account look-up.
    if (pw != NULL && stat(cfgPath.c_str(), &st) == 0 && st.st_uid == pw->pw_uid) {
        return true;
    }
    return VMHSUserIsAdmin(user.c_str(), -1) == TRUE;
}

// Owns the key ring for the length of a command, so that each early return destroys it. A copy
// would destroy the same ring twice.
struct Keys {
    KeySafeUserRing *ring = NULL;
    ~Keys() { KeySafeUserRing_Destroy(ring); }
};

}  // namespace

Bool VMHSUserIsAdmin(const char *user, int32 uid)
{
    return VmuserSecPolicy_IsHostAdminAccount(user, uid);
}

void VMHSCbUtilAccessGetVmAccess(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    DudoRet ret;
    std::string cfgPath = VMHSText(ctx, "in/cfgPath", &ret);
    // An unreadable input comes back as "" and ends as an invalid argument, just like a path that
    // has no canonical form.
    char *canonical = cfgPath.empty() ? NULL : Util_GetCanonicalPath(cfgPath.c_str());
    if (canonical == NULL) {
        return VMHSFinishCmd(ctx, opPath, DUDO_E_INVALID_ARG);
    }
    VmuserSecPolicy *policy = VmuserSecPolicy_FromInterface(Dudo_GetSecPolicy(Dudo_GetDb(ctx)));
    // The policy is searched by canonical path, and a VM is private when an owner is recorded for
    // it. Without a policy the answer is "not private".
    char *owner = policy != NULL ? VmuserSecPolicy_FindVM(policy, canonical) : NULL;
    free(canonical);
    ret = Dudo_SetBool(ctx, "out/access/private", owner != NULL);
    free(owner);
    VMHSFinishCmd(ctx, opPath, ret);
}

void VMHSCbUtilAccessSetVmAccess(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSState *state = static_cast<VMHSState *>(data);
    Dudo_SetCurrentPath(ctx, opPath);
    DudoRet ret;
    std::string cfgPath = VMHSText(ctx, "in/cfgPath", &ret);
    Bool makePrivate = FALSE;
    if (cfgPath.empty() || Dudo_GetBool(ctx, "in/access/private", &makePrivate) < 0) {
        return VMHSFinishCmd(ctx, opPath, DUDO_E_INVALID_ARG);
    }
    std::string user;
    // Only making a VM private needs the issuer's name, to record it. Clearing passes NULL on, but
    // in multi-user mode the check below still asks for an issuer.
    if (makePrivate && !Issuer(ctx, opPath, &user)) {
        return VMHSFinishCmd(ctx, opPath, DUDO_E_INVALID_ARG);
    }
    if (!MayChangeAccess(ctx, opPath, state, cfgPath)) {
        return VMHSFinishCmd(ctx, opPath, DUDO_E_ACCESS_DENIED, kNotAllowed);
    }
    const char *text = NULL;
    int result = -1;
    // The policy is changed while acting as the file's owner. The impersonation is ended before
    // the command is answered, and only where it was begun; a NULL state does without it.
    if (state == NULL || VMHSImpersonateOwner(state, cfgPath.c_str())) {
        result = VMHSSetVMPrivateUser(ctx, cfgPath.c_str(), makePrivate ? user.c_str() : NULL,
                                      &text);
        if (state != NULL) {
            VMHSUnimpersonate(state);
        }
    } else {
        text = "Could not determine the canonical path";
    }
    VMHSFinishCmd(ctx, opPath, result < 0 ? DUDO_E_FAIL : DUDO_S_OK, text);
}

void VMHSCbUtilAccessHasAdminPriv(DudoCtxH ctx, const char *opPath)
{
    // The answer has three values: negative is a failure of the check, 1 is yes and 0 is no.
    int admin = Util_HasAdminPriv();
    if (admin < 0) {
        return VMHSFinishCmd(ctx, opPath, DUDO_E_FAIL);
    }
    // The path is made by plain joining, so opPath must end in a slash.
    VMHSFinishCmd(ctx, opPath, Dudo_SetBool(ctx, (std::string(opPath) + "out/admin").c_str(), admin == 1));
}

int32 VMHSVmMaxMb(int32 hostMemForVms, int32 minVmMemPct)
{
    // Rejecting negative input keeps -1 free as the error value and the divisor below positive.
    if (hostMemForVms < 0 || minVmMemPct < 0) {
        return -1;
    }
    int64 maxMb = HWVersion_GetMaxMemoryMB(7, 2);
    if (minVmMemPct > 0) {
        // This is host memory * 100 / percentage, rounded down to a multiple of 4. With 1000 MB
        // and 30 percent, 25000 / 30 gives 833, and times 4 gives 3332. The 64-bit product cannot
        // overflow, and the smaller of limit and hardware maximum is taken. A percentage of 0 sets
        // no limit, which also avoids a division by zero.
        int64 limit = ((int64)hostMemForVms * 25 / minVmMemPct) * 4;
        maxMb = limit < maxMb ? limit : maxMb;
    }
    return (int32)maxMb;
}

void VMHSCbUtilMemoryGetVmMaxMb(DudoCtxH ctx, const char *opPath)
{
    std::string op = opPath;
    int32 host = 0, pct = 0;
    DudoRet ret = Dudo_GetInt(ctx, (op + "in/hostMemForVms").c_str(), &host);
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, (op + "in/minVmMemPct").c_str(), &pct);
    int32 maxMb = ret < 0 ? -1 : VMHSVmMaxMb(host, pct);
    // A failed read keeps its own code; only inputs that were read but are negative become an
    // invalid argument.
    if (ret >= 0 && maxMb < 0) {
        ret = DUDO_E_INVALID_ARG;
    }
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, (op + "out/vmMaxMb").c_str(), maxMb);
    VMHSFinishCmd(ctx, opPath, ret);
}

void VMHSCbSetHostSettings(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSState *state = static_cast<VMHSState *>(data);
    if (MultiUser(state)) {
        std::string user;
        if (!Issuer(ctx, opPath, &user) || !VMHSUserIsAdmin(user.c_str(), -1)) {
            return VMHSFinishCmd(ctx, opPath, DUDO_E_ACCESS_DENIED, kNotAllowed);
        }
    }
    char hostRoot[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_ResolvePathPattern(opPath, "/host2/#/", hostRoot);
    // The order matters: "in" is relative, so the op's path must be current first. The write then
    // takes the settings from there.
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, opPath);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "in");
    char *text = NULL;
    ret = ret < 0 ? ret
                  : DudoVmCfg_WriteFileRaw(ctx, hostRoot, NULL, NULL, DUDOVMCFG_KIND_SETTINGS,
                                           &text);
    // After a successful write the file is read back into settingsState/val, so the tree shows
    // what was stored. The write's text is freed first because the read reuses the pointer. A
    // failed write leaves that subtree alone.
    if (ret >= 0) {
        free(text);
        text = NULL;
        std::string val = std::string(hostRoot) + "settingsState/val/";
        ret = DudoVmCfg_ReadFileHere(ctx, val.c_str(), NULL, NULL, DUDOVMCFG_KIND_SETTINGS, &text);
    }
    VMHSFinishCmd(ctx, opPath, ret, text);
    free(text);
}

void VMHSCbUtilDiskConvertHwVersion(DudoCtxH ctx, const char *opPath)
{
    std::string op = opPath;
    DudoRet ret;
    std::string file = VMHSText(ctx, op + "in/file", &ret);
    if (file.empty()) {
        return VMHSFinishCmd(ctx, opPath, DUDO_E_INVALID_ARG);
    }
    std::string vmPath = VMHSText(ctx, op + "in/vmPath", &ret);
    std::string path = file;
    Keys keys;
    if (!vmPath.empty()) {
        char *found = NULL;
        // A name that cannot be resolved through the VM is not an error: the name as given is
        // opened instead. Failing to get the key ring does end the command.
        if (VMHSResolveVMFile(ctx, file.c_str(), vmPath.c_str(), &found) >= 0 && found != NULL) {
            path = found;
        }
        free(found);
        ret = VMHSVMGetKeyRing(ctx, vmPath.c_str(), NULL, &keys.ring);
        if (ret < 0) {
            return VMHSFinishCmd(ctx, opPath, ret);
        }
    }
    int32 hwVersion = 0;
    ret = Dudo_GetInt(ctx, (op + "in/hwVersion").c_str(), &hwVersion);
    if (ret < 0) {
        return VMHSFinishCmd(ctx, opPath, ret);
    }
    // A negative or unsupported version is replaced by 7 instead of failing the command, so -1
    // writes "7" to the disk. The sign is tested before the cast to unsigned.
    if (hwVersion < 0 || !HWVersion_IsSupported((uint32)hwVersion, "virtualHW.wasVersioned")) {
        hwVersion = 7;
    }
    DiskHandle disk = NULL;
    DiskLibError err = VMHSOpenDiskWithRing(path.c_str(), 3, keys.ring, &disk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("VMHS: failed to open '%s' : %s (%d).\n", file.c_str(), DiskLib_Err2String(err), err);
    } else {
        err = DiskLib_DBSet(disk, "virtualHWVersion", std::to_string(hwVersion).c_str());
    }
    // The disk is closed whether or not the version was written, and before keys destroys the ring
    // it was opened with.
    if (disk != NULL) {
        DiskLib_Close(disk);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        return VMHSFinishCmd(ctx, opPath, DUDO_S_OK);
    }
    VMHSFinishCmd(ctx, opPath, DUDO_E_FAIL, DiskLib_Err2MsgString(err));
}

// Runs the conversion command directly on a cloned context, inside a transaction that is then
// dropped. The result covers only the setting up of the command: the conversion's own outcome is
// recorded below the op and goes with the transaction, so a disk that fails to convert does not
// stop the caller's loop.
DudoRet VMHSUtilDiskConvertOneDisk(DudoCtxH ctx, const char *hostRoot, const char *vmRoot,
                                   int32 hwVersion, const char *file)
{
    DudoCtxH clone = NULL;
    DudoRet ret = Dudo_CloneCtx(ctx, 1, &clone);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_SetCurrentPath(clone, hostRoot);
    ret = ret < 0 ? ret : Dudo_BeginTransaction(clone);
    // Up to here no transaction is open, so the clone is just freed. Later failures must pass
    // through the end of the transaction below.
    if (ret < 0) {
        Dudo_FreeCtx(clone);
        return ret;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char opPath[DUDO_PATH_BUF_SIZE];
    ret = Dudo_NewArrayIndex(clone, "util/disk/cmd/##", rel);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(clone, rel);
    ret = ret < 0 ? ret : Dudo_Set(clone, "op", "convertHwVersion");
    ret = ret < 0 ? ret : Dudo_Set(clone, "op/convertHwVersion/in/file/", file);
    ret = ret < 0 ? ret : Dudo_SetInt(clone, "op/convertHwVersion/in/hwVersion/", hwVersion);
    ret = ret < 0 ? ret : Dudo_Set(clone, "op/convertHwVersion/in/vmPath/", vmRoot);
    // The command joins its input names to an absolute op path, which is read back from the
    // context once the op node is current.
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(clone, "op/convertHwVersion/");
    ret = ret < 0 ? ret : Dudo_GetCurrentPath(clone, opPath);
    if (ret >= 0) {
        VMHSCbUtilDiskConvertHwVersion(clone, opPath);
    }
    // Nothing of the command reaches the tree; only the disk changed.
    Dudo_EndTransaction(clone, FALSE);
    Dudo_FreeCtx(clone);
    return ret;
}

// Walks the fixed IDE and SCSI places of the VM's configuration and converts each present disk.
// vmRoot must end in a slash.
DudoRet VMHSUtilDiskConvertHwVersion(DudoCtxH ctx, const char *hostRoot, const char *vmRoot,
                                     int32 hwVersion)
{
    char saved[DUDO_PATH_BUF_SIZE] = "";
    Dudo_GetCurrentPath(ctx, saved);
    std::string val = std::string(vmRoot) + "rux/cfgState/val/";
    // The device searches below are given no tree path, so the context must stand in the VM's
    // configuration. If this fails, both loops are skipped.
    DudoRet ret = Dudo_SetCurrentPath(ctx, val.c_str());
    auto convert = [&](const char *cls, int32 ctlr, int32 unit) -> DudoRet {
        char dev[DUDOVMCFG_DEVICE_PATH_SIZE];
        // An empty place counts as success, so that the walk goes on to the next one.
        if (DudoVmCfgFindDevice(ctx, cls, ctlr, unit, dev) != DUDO_S_OK) {
            return DUDO_S_OK;
        }
        std::string el = val + dev;
        el += el.back() == '/' ? "" : "/";
        Bool present = FALSE;
        DudoRet r = Dudo_GetBool(ctx, (el + "present").c_str(), &present);
        std::string sub = el + "class/" + cls + "/subclass/";
        // An element that is not present yields "" and so is passed over as no disk. The
        // comparison ignores case.
        std::string subclass = r < 0 || !present ? "" : VMHSText(ctx, sub, &r);
        if (r < 0 || strcasecmp(subclass.c_str(), "disk") != 0) {
            return DUDO_S_OK;  // an element that cannot be read is no disk to convert
        }
        std::string file = VMHSText(ctx, sub + "disk/file/", &r);
        Log("%s: %s converting '%s' to hwVersion %d.\n", "VMHSUtilDiskConvertHwVersion",
            el.c_str(), file.c_str(), hwVersion);
        return VMHSUtilDiskConvertOneDisk(ctx, hostRoot, vmRoot, hwVersion, file.c_str());
    };
    for (int32 bus = 0; bus < 2 && ret >= 0; bus++) {
        for (int32 unit = 0; unit < 2 && ret >= 0; unit++) {
            ret = convert("ideDev", bus, unit);
        }
    }
    for (int32 ctlr = 0; ctlr < 4 && ret >= 0; ctlr++) {
        char dev[DUDOVMCFG_DEVICE_PATH_SIZE];
        Bool present = FALSE;
        // A controller that is missing, unreadable or not present is skipped with its 16 units.
        if (DudoVmCfgFindDevice(ctx, "scsiCtlr", -1, ctlr, dev) != DUDO_S_OK ||
            Dudo_GetBool(ctx, (val + dev + (dev[strlen(dev) - 1] == '/' ? "" : "/") + "present")
                                  .c_str(),
                         &present) < 0 ||
            !present) {
            continue;
        }
        for (int32 unit = 0; unit < 16 && ret >= 0; unit++) {
            ret = convert("scsiDev", ctlr, unit);
        }
    }
    // The caller's path is put back after a failure too, and ret keeps the result of the walk. An
    // empty saved path means it could not be read at the start.
    if (saved[0] != '\0') {
        Dudo_SetCurrentPath(ctx, saved);
    }
    return ret;
}
