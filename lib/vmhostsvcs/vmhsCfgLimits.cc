// Configuration limits published at start-up, and typed setting lookups: a dictionary when
// one is given, the preferences otherwise.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dictionary.h"
#include "log.h"
#include "preference.h"
#include "guestOsCatalogue.h"
#include "vmhsInt.h"

#include <algorithm>
#include <string>

int32 VMHSConfigGetLong(Dictionary *dict, int32 defaultValue, const char *key)
{
    return dict != NULL ? Dict_GetLong(dict, defaultValue, "%s", key)
                        : Preference_GetLong(defaultValue, key);
}

Bool VMHSConfigGetBool(Dictionary *dict, Bool defaultValue, const char *key)
{
    return dict != NULL ? Dict_GetBool(dict, defaultValue, "%s", key)
                        : Preference_GetBool(defaultValue, key);
}

char *VMHSConfigGetString(Dictionary *dict, const char *defaultValue, const char *key)
{
    return dict != NULL ? Dict_GetString(dict, defaultValue, "%s", key)
                        : Preference_GetString(defaultValue, key);
}

void VMHSParseMetadataWritePolicy(int32 *policy, const char *value, const char *label)
{
    static const struct {
        const char *name;
        int32 policy;
    } kPolicies[] = {{"noDelay", 0},         {"delayToFlush", 1},    {"delayToGTChange", 2},
                     {"delayToGT", 2},       {"delayToNChanges", 3}, {"periodic", 4}};
    if (value == NULL) {
        return;
    }
    for (const auto &p : kPolicies) {
        if (strcasecmp(value, p.name) == 0) {
            *policy = p.policy;
            return;
        }
    }
    Log("RUX Config: %s metadata write policy '%s' unknown, assume 'noDelay'\n", label, value);
    *policy = 0;
}

namespace {

std::string Lower(const char *text)
{
    std::string out = text;
    for (char &c : out) {
        c = (char)tolower((unsigned char)c);
    }
    return out;
}

std::string GuestName(int32 tableId, const GuestOsGuest &guest)
{
    bool zalcore = (guest.profile->flags & GUEST_OS_ZALCORE) != 0;
    std::string id = zalcore ? "msg.gostable8.guest.0"
                             : "msg.gostable" + std::to_string(tableId) + ".guest." + guest.key;
    return "@&!*@*@(" + id + ")" + guest.name;
}

int32 MinHWVersion(const GuestOsFamily &family, const char *key)
{
    if (family.minHW == NULL) {
        return 0;
    }
    const GuestOsMinHW *entry = family.minHW;
    for (; entry->guest != NULL; entry++) {
        if (strcmp(entry->guest, key) == 0) {
            break;
        }
    }
    return entry->version;
}

// The memory recommendation for a host of hostMb.
struct GuestMemory {
    int32 minHostMb = 0;
    int32 minMb = 0;
    int32 defaultMb = 0;
    Bool warning = FALSE;
};

GuestMemory MemoryFor(const GuestOsMemRow *rows, int32 hostMb)
{
    GuestMemory memory;
    for (const GuestOsMemRow *row = rows; row->minMb != 0; row++) {
        if (row->hostMb > 0 && (memory.minHostMb == 0 || row->hostMb < memory.minHostMb)) {
            memory.minHostMb = row->hostMb;
        }
        if (row->hostMb <= hostMb) {
            memory.minMb = row->minMb;
            memory.defaultMb = row->defaultMb;
            memory.warning = row->warning;
        }
    }
    return memory;
}

const char *ScsiType(uint32 flags)
{
    return (flags & GUEST_OS_SCSI_LSISAS) != 0     ? "lsisas1068"
           : (flags & GUEST_OS_SCSI_LSILOGIC) != 0 ? "lsilogic"
                                                   : "buslogic";
}

const char *VcpuHotPlug(uint32 flags)
{
    return (flags & GUEST_OS_VCPU_ADDREMOVE) != 0 ? "addremove"
           : (flags & GUEST_OS_VCPU_ADD) != 0     ? "add"
                                                  : "none";
}

DudoRet WriteGuest(DudoCtxH ctx, int32 tableId, const GuestOsFamily &family,
                   const GuestOsGuest &guest, int32 hostMb)
{
    static const struct {
        const char *name;
        uint32 bit;
    } kBools[] = {{"supported", GUEST_OS_SUPPORTED},
                  {"defaultScsiDisk", GUEST_OS_SCSI_DISK},
                  {"defaultUsb", GUEST_OS_USB},
                  {"defaultAudio", GUEST_OS_AUDIO},
                  {"is64Bit", GUEST_OS_64BIT},
                  {"defaultSmc", GUEST_OS_SMC},
                  {"defaultIch7m", GUEST_OS_ICH7M},
                  {"defaultEfi", GUEST_OS_EFI},
                  {"multimonSupported", GUEST_OS_MULTIMON},
                  {"mirroredSharedFoldersSupported", GUEST_OS_MIRRORED_SF},
                  {"thinPrintSupported", GUEST_OS_THINPRINT},
                  {"ghiSupported", GUEST_OS_GHI},
                  {"accel3D", GUEST_OS_ACCEL3D},
                  {"memory/defaultHotAdd", GUEST_OS_MEM_HOTADD}};
    const GuestOsProfile &p = *guest.profile;
    DudoRet ret = Dudo_Set(ctx, "key", Lower(guest.key).c_str());
    if (ret >= 0 && tableId <= 7) {
        ret = Dudo_Set(ctx, "rawKey", guest.key);
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "family", Lower(family.key).c_str());
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "name", GuestName(tableId, guest).c_str());
    }
    for (const auto &b : kBools) {
        ret = ret >= 0 ? Dudo_SetBool(ctx, b.name, (p.flags & b.bit) != 0) : ret;
    }
    ret = ret >= 0 ? Dudo_Set(ctx, "defaultScsiType", ScsiType(p.flags)) : ret;
    ret = ret >= 0 ? Dudo_Set(ctx, "defaultVcpuHotPlug", VcpuHotPlug(p.flags)) : ret;
    ret = ret >= 0 ? Dudo_SetInt64(ctx, "defaultDiskSize", p.diskMb * 1024 * 1024) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "defaultColorDepth", p.colorDepth) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "maxVcpuNum", p.maxVcpus) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "maxCPUSockets", p.maxSockets) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "minHWVersion", MinHWVersion(family, guest.key)) : ret;
    GuestMemory memory = MemoryFor(p.memory, hostMb);
    ret = ret >= 0 ? Dudo_SetInt(ctx, "memory/minHostMb", memory.minHostMb) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "memory/minMb", memory.minMb) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "memory/defaultMb", memory.defaultMb) : ret;
    ret = ret >= 0 ? Dudo_SetBool(ctx, "memory/warning", memory.warning) : ret;
    return ret;
}

const char *FamilyDefaultGuest(const GuestOsFamily &family)
{
    if (family.defaultGuest != NULL) {
        return family.defaultGuest;
    }
    for (int32 j = 0; j < family.guestCount; j++) {
        if ((family.guests[j].profile->flags & GUEST_OS_SUPPORTED) != 0) {
            return family.guests[j].key;
        }
    }
    return "";
}

DudoRet WriteFamily(DudoCtxH ctx, int32 tableId, const GuestOsFamily &family, int32 hostMb)
{
    std::string name = std::string("@&!*@*@(msg.gostable.family.") + family.key + ")" + family.name;
    DudoRet ret = Dudo_Set(ctx, "key", Lower(family.key).c_str());
    ret = ret >= 0 ? Dudo_Set(ctx, "name", name.c_str()) : ret;
    ret = ret >= 0 ? Dudo_Set(ctx, "defaultGuest", Lower(FamilyDefaultGuest(family)).c_str())
                   : ret;
    for (int32 j = 0; ret >= 0 && j < family.guestCount; j++) {
        char element[32];
        snprintf(element, sizeof element, "guests/#%.4x/", (unsigned)j);
        ret = Dudo_SetCurrentPath(ctx, element);
        ret = ret >= 0 ? WriteGuest(ctx, tableId, family, family.guests[j], hostMb) : ret;
        ret = ret >= 0 ? Dudo_SetCurrentPath(ctx, "../..") : ret;
    }
    return ret;
}

DudoRet WriteTable(DudoCtxH ctx, const char *hostRoot, const GuestOsTable &table, int32 hostMb)
{
    std::string element = "cfgLimits/gosinfos/#" + std::to_string(table.id) + "/";
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_Unset(ctx, element.c_str());
    ret = ret >= 0 ? Dudo_SetCurrentPath(ctx, element.c_str()) : ret;
    ret = ret >= 0 ? Dudo_Set(ctx, "defaultFamily", table.defaultFamily) : ret;
    for (int32 i = 0; ret >= 0 && i < table.familyCount; i++) {
        std::string family = "families/#" + std::to_string(i) + "/";
        ret = Dudo_SetCurrentPath(ctx, family.c_str());
        ret = ret >= 0 ? WriteFamily(ctx, table.id, table.families[i], hostMb) : ret;
        ret = ret >= 0 ? Dudo_SetCurrentPath(ctx, "../..") : ret;
    }
    Dudo_SetCurrentPath(ctx, hostRoot);
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

}  // namespace

int32 VMHSAllVMMaxMemoryMb(int32 hostMb)
{
    int32 bounded = std::min(hostMb - 128, (int32)(9LL * hostMb / 10));
    double threeQuarters = 0.75 * hostMb;
    return threeQuarters > bounded ? (int32)threeQuarters : bounded;
}

DudoRet VMHSCfgLimitsPopulate(DudoCtxH ctx)
{
    char hostRoot[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, hostRoot);
    int32 hostMb = 0;
    ret = ret >= 0 ? Dudo_GetInt(ctx, "info/memory/sizeMb", &hostMb) : ret;
    if (ret != DUDO_S_OK) {
        return ret;  // without the host's memory nothing is published
    }
    int32 count = 0;
    const GuestOsTable *tables = GuestOsCatalogue_Tables(&count);
    for (int32 t = 0; ret >= 0 && t < count; t++) {
        ret = WriteTable(ctx, hostRoot, tables[t], hostMb);
    }
    int32 maxMb = VMHSAllVMMaxMemoryMb(hostMb);
    ret = ret >= 0 ? Dudo_SetInt(ctx, "cfgLimits/allVMMemoryLimit/hostLimitMb", -1) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "cfgLimits/allVMMemoryLimit/minMb", 16) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "cfgLimits/allVMMemoryLimit/maxMb", maxMb) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "cfgLimits/allVMMemoryLimit/defaultMb", maxMb) : ret;
    ret = ret >= 0 ? Dudo_SetInt(ctx, "cfgLimits/perVMMemoryLimit/vmLimitMb", -1) : ret;
    char product[64] = "";
    if (ret >= 0) {
        ret = Dudo_Get(ctx, "setup/product/type", product, sizeof product);
    }
    if (ret >= 0 && (strcmp(product, "trestle") == 0 || strcmp(product, "hollin-server") == 0 ||
                     strcmp(product, "tarn-server") == 0)) {
        ret = Dudo_SetInt(ctx, "cfgLimits/dev/nic/max", 10);
    }
    if (ret < 0) {
        Dudo_SetCurrentPath(ctx, hostRoot);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}
