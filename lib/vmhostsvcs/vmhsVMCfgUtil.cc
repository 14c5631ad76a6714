// Configuration utilities: reading a configuration into command outputs, writing a new one with
// the default devices of its hardware version, creating a VM with its disks, creating a floppy
// image, and recording a VM's private user.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dudovmcfg.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "utilMisc.h"
#include "vmhsInt.h"
#include "vmuserSecPolicy.h"

namespace {

// One default device element of a new configuration: its key, its index and its class nodes.
struct DefaultDevice {
    int minHw;
    std::string key;
    int32 ix;
    std::string cls;
    std::vector<std::pair<std::string, std::string>> nodes;
};

std::vector<DefaultDevice> DefaultDevices(int32 hwVersion)
{
    std::vector<DefaultDevice> devices = {
        {6, "pciBridge0", 4500, "pciBridge", {{"class/pciBridge/ix", "0"}}},
        {6, "svga", 4501, "svga", {}},
    };
    if (hwVersion >= 7) {
        devices[1].nodes.push_back({"class/svga/accel3D", "1"});
    }
    for (int bridge = 4; bridge <= 7; bridge++) {
        devices.push_back({7, "pciBridge" + std::to_string(bridge), 4498 + bridge, "pciBridge",
                           {{"class/pciBridge/ix", std::to_string(bridge)},
                            {"class/pciBridge/functions", "8"},
                            {"class/pciBridge/virtualDev", "pcieRootPort"}}});
    }
    devices.push_back({7, "vmci0", 4506, "vmci", {{"class/vmci/ix", "0"}}});
    return devices;
}

DudoRet AddDefaultDevices(DudoCtxH ctx, int32 hwVersion)
{
    DudoRet ret = DUDO_S_OK;
    for (const DefaultDevice &dev : DefaultDevices(hwVersion)) {
        if (hwVersion < dev.minHw) {
            continue;
        }
        char rel[DUDO_PATH_BUF_SIZE];
        ret = Dudo_NewArrayIndex(ctx, "in/cfgVal/dev/#", rel);
        std::string el = rel;
        el += el.empty() || el.back() != '/' ? "/" : "";
        std::vector<std::pair<std::string, std::string>> nodes = {
            {"key", dev.key}, {"ix", std::to_string(dev.ix)}, {"media", "fixed"},
            {"present", "1"}, {"class", dev.cls}};
        nodes.insert(nodes.end(), dev.nodes.begin(), dev.nodes.end());
        for (const auto &[node, value] : nodes) {
            ret = ret < 0 ? ret : Dudo_Set(ctx, (el + node).c_str(), value.c_str());
        }
        if (ret < 0) {
            break;
        }
    }
    return ret;
}

DudoRet WriteCfg(DudoCtxH ctx, const std::string &file, int32 cfgVersion, int32 hwVersion,
                 Bool createDir, char **text)
{
    DudoRet ret = DUDO_S_OK;
    if (cfgVersion >= 8) {
        Unicode leaf = NULL;
        File_GetPathName(file.c_str(), NULL, &leaf);
        Unicode nvram = File_ReplaceExtension(leaf, ".nvram", 2, ".rux", ".cfg");
        ret = Dudo_Set(ctx, "in/cfgVal/nvramFileName", nvram != NULL ? nvram : "");
        free(nvram);
        free(leaf);
    }
    if (ret >= 0 && hwVersion >= 6) {
        ret = AddDefaultDevices(ctx, hwVersion);
    }
    if (ret >= 0 && Dudo_IsUnset(ctx, "in/cfgVal/opt/monitorType") == 1) {
        ret = Dudo_Set(ctx, "in/cfgVal/opt/monitorType", "release");
    }
    if (ret >= 0 && createDir) {
        ret = VMHSUtilFileMkParentDir(file.c_str());
    }
    if (ret >= 0) {
        ret = DudoVmCfg_WriteConfigFile(ctx, file.c_str(), FALSE, NULL, NULL, "in/cfgVal", NULL,
                                        cfgVersion, hwVersion, text);
    }
    if (ret >= 0) {
        File_MakeCfgFileExecutable(file.c_str());
    }
    return ret;
}

}  // namespace

void VMHSFinishCmd(DudoCtxH ctx, const char *opPath, DudoRet ret, const char *text)
{
    if (ret >= 0) {
        VMHSCmd_SetDone(ctx, opPath);
        return;
    }
    const char *message = text != NULL ? text : Dudo_GetErrorText(ret);
    Log("Cmd %s failed: %s\n", opPath, message);
    VMHSCmd_SetError(ctx, opPath, ret, "%s", message);
}

void VMHSCbUtilVMReadVMCfg(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    DudoRet ret;
    std::string file = VMHSText(ctx, "in/file", &ret);
    char *text = NULL;
    if (file.empty()) {
        ret = DUDO_E_INVALID_ARG;
    } else {
        uint32 cfgVersion = 0, hwVersion = 0;
        ret = DudoVmCfg_ReadConfigFile(ctx, file.c_str(), NULL, NULL, "out/cfgVal/", NULL,
                                       &cfgVersion, &hwVersion, &text);
    }
    VMHSFinishCmd(ctx, opPath, ret, text);
    free(text);
}

DudoRet VMHSCreateVMCfg(DudoCtxH ctx, const char *opPath, char **text)
{
    char saved[DUDO_PATH_BUF_SIZE] = "";
    Dudo_GetCurrentPath(ctx, saved);
    DudoRet ret = Dudo_SetCurrentPath(ctx, opPath);
    std::string file;
    int32 cfgVersion = 0, hwVersion = 0;
    Bool createDir = FALSE;
    if (ret >= 0) {
        file = VMHSText(ctx, "in/file", &ret);
    }
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, "in/cfgVal/cfgVersion", &cfgVersion);
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, "in/cfgVal/hwVersion", &hwVersion);
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, "in/createDir", &createDir);
    if (ret >= 0 && file.empty()) {
        ret = DUDO_E_INVALID_ARG;
    }
    char *message = NULL;
    if (ret >= 0) {
        ret = WriteCfg(ctx, file, cfgVersion == 0 ? 8 : cfgVersion,
                       hwVersion == 0 ? 7 : hwVersion, createDir, &message);
    }
    if (ret == DUDO_E_MESSAGE && text != NULL) {
        *text = message;
    } else {
        free(message);
    }
    if (saved[0] != '\0') {
        Dudo_SetCurrentPath(ctx, saved);
    }
    return ret;
}

void VMHSCbUtilVMCreateVMCfg(DudoCtxH ctx, const char *opPath)
{
    char *text = NULL;
    DudoRet ret = VMHSCreateVMCfg(ctx, opPath, &text);
    VMHSFinishCmd(ctx, opPath, ret, text);
    free(text);
}

DudoRet VMHS_CreateVM(DudoCtxH ctx, const char *opPath, void (*progressFn)(void *, int32),
                      void *progressData)
{
    std::string op = opPath;
    int32 flags = 0;
    DudoRet ret = Dudo_GetInt(ctx, (op + "in/flags").c_str(), &flags);
    std::string file = ret < 0 ? "" : VMHSText(ctx, op + "in/file", &ret);
    if (ret < 0) {
        return ret;
    }
    if (file.empty() || !File_IsFullPath(file.c_str())) {
        return DUDO_E_INVALID_ARG;
    }
    if (File_Exists(file.c_str())) {
        return DUDO_E_EXISTS;
    }
    ret = VMHSCreateVMCfg(ctx, opPath, NULL);
    if (ret < 0 || (flags & 2) == 0) {
        return ret;
    }
    std::string disksPath = op + "in/disks/#";
    int32 count = 0;
    ret = Dudo_GetArrayCount(ctx, disksPath.c_str(), &count);
    if (ret < 0) {
        DudoVmCfg_DeleteFile(ctx, file.c_str());
        return ret;
    }
    std::vector<std::string> disks = VMHSListElements(ctx, op + "in/disks");
    for (size_t i = 0; i < disks.size(); i++) {
        VMHSMultiDiskProgress progress = {(int32)disks.size(), (int32)i, progressFn, progressData};
        DiskLibError libErr = 0;
        ret = VMHSCreateDiskFromParams(ctx, disks[i].c_str(), VMHSMultiDiskProgressFunc,
                                       &progress, TRUE, &libErr);
        if (ret >= 0) {
            continue;
        }
        for (size_t made = 0; made < i; made++) {
            DudoRet ignored;
            std::string disk = VMHSText(ctx, disks[made] + "file", &ignored);
            VMHS_DeleteDisk(disk.c_str(), NULL, NULL);
        }
        DudoVmCfg_DeleteFile(ctx, file.c_str());
        return ret;
    }
    return DUDO_S_OK;
}

void VMHSCbUtilFloppyCreateFloppy(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    DudoRet ret;
    std::string file = VMHSText(ctx, "in/file", &ret);
    int64 size = 0;
    if (file.empty()) {
        return VMHSFinishCmd(ctx, opPath, DUDO_E_INVALID_ARG, NULL);
    }
    ret = Dudo_GetInt64(ctx, "in/sizeInBytes", &size);
    size = size == -1 ? VMHS_FLOPPY_DEFAULT_BYTES : size;
    if (ret < 0 || size < 0 || size > VMHS_FLOPPY_MAX_BYTES) {
        return VMHSFinishCmd(ctx, opPath, ret < 0 ? ret : DUDO_E_INVALID_ARG, NULL);
    }
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    int err = 0;
    if (FileIO_Open(&fd, file.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                    FILEIO_OPEN_CREATE_SAFE) != FILEIO_SUCCESS) {
        err = errno;
    } else if (!FileIO_Truncate(&fd, (uint64)size)) {
        err = errno;
        FileIO_Close(&fd);
        File_UnlinkNoFollow(file.c_str());
    } else {
        FileIO_Close(&fd);
    }
    if (err == 0) {
        VMHSCmd_SetDone(ctx, opPath);
        return;
    }
    char *reason = Err_Errno2LocalString(err);
    Log("%s failed = %s (%d).\n", "VMHSCbUtilFloppyCreateFloppy", reason != NULL ? reason : "",
        err);
    VMHSFinishCmd(ctx, opPath, err == EEXIST ? DUDO_E_EXISTS : DUDO_E_FAIL, reason);
    free(reason);
}

int VMHSSetVMPrivateUser(DudoCtxH ctx, const char *cfgPath, const char *user, const char **text)
{
    VmuserSecPolicy *policy = VmuserSecPolicy_FromInterface(Dudo_GetSecPolicy(Dudo_GetDb(ctx)));
    if (policy == NULL) {
        *text = "Failed to set the private user";
        return -1;
    }
    char *canonical = Util_GetCanonicalPath(cfgPath);
    if (canonical == NULL) {
        *text = "Could not determine the canonical path";
        return -1;
    }
    DudoRet ret = VmuserSecPolicy_SetPrivateUser(policy, canonical, user);
    free(canonical);
    if (ret <= 0) {
        *text = "Failed to set the private user for specified vm";
        return -1;
    }
    *text = NULL;
    return 0;
}

int VMHSSetPrivateUser(DudoCtxH ctx, const char *cfgPath, const char *user, const char **text)
{
    return VMHSSetVMPrivateUser(ctx, cfgPath, user, text);
}
