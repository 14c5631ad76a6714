// Host information under "<hostRoot>info/": name, system identity, operating system, memory,
// network interfaces and processors.
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include <string>

#include "hostinfo.h"
#include "log.h"
#include "smbios.h"
#include "uuid.h"
#include "vm_assert.h"
#include "vmhsHostDev.h"
#include "vmhsInt.h"

namespace {

// The node name, or the official name a host-name lookup gives for it.
std::string OfficialName(const char *nodeName)
{
    struct addrinfo hints = {};
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *found = NULL;
    std::string name = nodeName;
    if (getaddrinfo(nodeName, NULL, &hints, &found) == 0) {
        if (found != NULL && found->ai_canonname != NULL && found->ai_canonname[0] != '\0') {
            name = found->ai_canonname;
        }
        freeaddrinfo(found);
    }
    return name;
}

DudoRet PopulateHostname(DudoCtxH ctx)
{
    struct utsname uts;
    if (uname(&uts) != 0) {
        Log("VmhsHostInfoPopulateHostname failed: uname returned error '%s'\n", strerror(errno));
        return DUDO_S_OK;
    }
    if (uts.nodename[0] == '\0') {
        Log("VmhsHostInfoPopulateHostname failed: nodename is unset\n");
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_Set(ctx, "hostname", OfficialName(uts.nodename).c_str());
    if (ret < 0) {
        Log("VmhsHostInfoPopulateHostname failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet PopulateSystem(DudoCtxH ctx)
{
    DudoRet ret = DUDO_S_OK;
    SmbiosHostInfo *smbios = Smbios_ReadHostInfo();
    if (smbios == NULL) {
        Log("VmhsHostInfoPopulateSystem:  Could not get information from smbios to populate "
            "DUDO.\n");
    } else {
        ret = Dudo_Set(ctx, "system/vendor", smbios->vendor != NULL ? smbios->vendor : "Unknown");
        if (ret >= 0) {
            ret = Dudo_Set(ctx, "system/model", smbios->model != NULL ? smbios->model : "Unknown");
        }
        Smbios_FreeHostInfo(smbios);
    }
    char *uuid = UUID_GetHostUUID();
    if (uuid == NULL) {
        Log("VmhsHostInfoPopulateSystem: Could not get UUID of host.\n");
    } else if (ret >= 0) {
        ret = Dudo_Set(ctx, "system/uuid", uuid);
    }
    free(uuid);
    return ret;
}

}  // namespace

// Numbers and suffix of a kernel release ("%d.%d.%d%s"): missing numbers are 0.
void VmhsHostInfoParseRelease(const char *release, int32 numbers[3], std::string *servicePack)
{
    numbers[0] = numbers[1] = numbers[2] = 0;
    char rest[256] = "";
    sscanf(release, "%d.%d.%d%255s", &numbers[0], &numbers[1], &numbers[2], rest);
    *servicePack = rest;
}

namespace {

DudoRet PopulateOS(DudoCtxH ctx)
{
    DudoRet ret = Dudo_Set(ctx, "os/type", "linux");
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "os/name", "Linux");
    }
    struct utsname uts;
    if (ret >= 0 && uname(&uts) != 0) {
        ret = DUDO_E_FAIL;
    }
    int32 numbers[3];
    std::string servicePack;
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "os/version/string", uts.release);
        VmhsHostInfoParseRelease(uts.release, numbers, &servicePack);
    }
    const char *names[] = {"os/version/major", "os/version/minor", "os/version/build"};
    for (int i = 0; i < 3 && ret >= 0; i++) {
        ret = Dudo_SetInt(ctx, names[i], numbers[i]);
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "os/servicePack", servicePack.c_str());
    }
    if (ret < 0) {
        Log("VmhsHostInfoPopulateOS failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet PopulateMemory(DudoCtxH ctx)
{
    unsigned int minSize, maxSize, currentSize;
    if (!Hostinfo_GetMemoryInfoInPages(&minSize, &maxSize, &currentSize)) {
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_SetInt(ctx, "memory/sizeMb", (int32)(maxSize >> 8));
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, "memory/sizeAvailMb", (int32)(currentSize >> 8));
    }
    return ret;
}

const char *VendorName(uint32 vendor)
{
    switch (vendor) {
    case CPUID_VENDOR_INTEL:
        return "intel";
    case CPUID_VENDOR_AMD:
        return "amd";
    default:
        return "unknown";
    }
}

DudoRet PopulateCpu(DudoCtxH ctx, const HostinfoCpuRecord &cpu, uint32 n)
{
    char element[32];
    snprintf(element, sizeof element, "cpu/#%.8x/", n);
    char path[DUDO_PATH_BUF_SIZE];
    auto at = [&](const char *node) {
        snprintf(path, sizeof path, "%s%s", element, node);
        return path;
    };
    DudoRet ret = Dudo_SetInt(ctx, at("id"), (int32)n);
    uint32 mhz = 0;
    if (ret >= 0 && Hostinfo_GetRatedCpuMhz((int32)n, &mhz)) {
        ret = Dudo_SetInt(ctx, at("mhz"), (int32)mhz);
    }
    char *desc = Hostinfo_GetCpuDescription(n);
    if (ret >= 0 && desc != NULL) {
        VERIFY(Dudo_Set(ctx, at("desc"), desc) >= 0);
    }
    free(desc);
    const struct {
        const char *node;
        uint32 value;
    } fields[] = {{"family", cpu.family},   {"model", cpu.model},
                  {"stepping", cpu.stepping}, {"type", cpu.type},
                  {"features", cpu.features}, {"extfeatures", cpu.extFeatures}};
    for (const auto &f : fields) {
        if (ret >= 0) {
            ret = Dudo_SetInt(ctx, at(f.node), (int32)f.value);
        }
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, at("vendor"), VendorName(cpu.vendor));
    }
    return ret;
}

DudoRet PopulateCpus(DudoCtxH ctx)
{
    HostinfoCpuRecord cpu;
    if (!Hostinfo_GetCpuid(&cpu)) {
        Log("Failed to get information about CPUs.\n");
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_SetInt(ctx, "cpuNum", (int32)cpu.numCores);
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, "logCpuNum", (int32)cpu.numLogCPUs);
    }
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, "physCpuNum", (int32)cpu.numPhysCPUs);
    }
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, "supports64Bit", HostCPU_Supports64BitGuests());
    }
    if (ret >= 0) {
        ret = Dudo_Unset(ctx, "cpu");
    }
    for (uint32 n = 0; n < cpu.numCores && ret >= 0; n++) {
        ret = PopulateCpu(ctx, cpu, n);
    }
    return ret;
}

}  // namespace

// Counts the physical network interfaces now and after every change of their list.
DudoRet VmhsHostInfoPopulateHardwareNics(DudoCtxH ctx)
{
    char nics[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, "../../zirizState/val/nic/", nics);
    if (ret >= 0) {
        Dudo_UnregisterCallback(ctx, nics, (void *)VmhsHostInfoPopulateHardwareNicCB);
        ret = Dudo_RegisterCallback(ctx, nics, DUDO_CB_SUBTREE | DUDO_CB_LIST,
                                    (void *)VmhsHostInfoPopulateHardwareNicCB);
    }
    return ret < 0 ? ret : VmhsHostInfoCountHardwareNics(ctx);
}

DudoRet VmhsHostInfoPopulateSystem(DudoCtxH ctx)
{
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, saved);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, "info");
    }
    if (ret >= 0) {
        ret = PopulateHostname(ctx);
    }
    if (ret >= 0) {
        ret = PopulateSystem(ctx);
    }
    if (ret >= 0) {
        ret = PopulateOS(ctx);
    }
    if (ret >= 0) {
        ret = PopulateMemory(ctx);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, "nic");
        if (ret >= 0) {
            ret = VmhsHostInfoPopulateHardwareNics(ctx);
            Dudo_SetCurrentPath(ctx, "..");
        }
    }
    if (ret >= 0) {
        ret = PopulateCpus(ctx);
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet VMHS_PopulateHostInfo(VMHSState *state)
{
    DudoRet ret = Dudo_SetCurrentPath(state->ctx, state->hostRoot);
    return ret < 0 ? ret : VmhsHostInfoPopulateSystem(state->ctx);
}
