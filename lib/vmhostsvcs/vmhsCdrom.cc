// Host CD-ROM commands: whether raw host disks may be used, and the device path of a drive.
#include <stdlib.h>

#include <string>

#include "hostDeviceInfo.h"
#include "log.h"
#include "vmhsInt.h"

namespace {

// The drive name of in/device; an empty or unreadable name fails the command with -6.
bool DriveName(DudoCtxH ctx, const char *opPath, std::string *name)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = Dudo_Get(ctx, "in/device", buf, sizeof buf);
    if (ret >= 0 && buf[0] == '\0') {
        ret = DUDO_E_INVALID_ARG;
    }
    if (ret < 0) {
        Log("Cmd %s failed: %s\n", opPath, Dudo_GetErrorText(ret));
        VMHSCmd_SetError(ctx, opPath, ret, "%s", Dudo_GetErrorText(ret));
        return false;
    }
    *name = buf;
    return true;
}

void Complete(DudoCtxH ctx, const char *opPath, DudoRet ret)
{
    if (ret < 0) {
        Log("Cmd %s failed: %s\n", opPath, Dudo_GetErrorText(ret));
        VMHSCmd_SetError(ctx, opPath, ret, "%s", Dudo_GetErrorText(ret));
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
}

}  // namespace

void VMHSCbUtilCdromGetRawSupport(DudoCtxH ctx, const char *opPath)
{
    std::string name;
    if (DriveName(ctx, opPath, &name)) {
        Complete(ctx, opPath, Dudo_SetBool(ctx, "out/rawSupport",
                                           HostDeviceInfo_IsRawDiskSupported()));
    }
}

// A name that no drive has completes the command with no output.
void VMHSCbUtilCdromGetHostPath(DudoCtxH ctx, const char *opPath)
{
    std::string name;
    if (!DriveName(ctx, opPath, &name)) {
        return;
    }
    char *path = VMHSFindHostCDROM(name.c_str());
    DudoRet ret = path != NULL ? Dudo_Set(ctx, "out/hostPath", path) : DUDO_S_OK;
    free(path);
    Complete(ctx, opPath, ret);
}
