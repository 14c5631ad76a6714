#include "cuiGuestOSTableDUDO.h"

#include "cuiDUDOCmdRow.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostSettings.h"
#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "hwversion.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

#include <cstdlib>

namespace cui {

namespace {

// Only "A" to "Z" are mapped.
utf::string LowerASCII(const utf::string &text)
{
    char *copy = Util_SafeStrdup(text.c_str());
    Str_ToLower(copy);
    utf::string lower(copy);
    free(copy);
    return lower;
}

int ScsiTypeOf(const utf::string &text)
{
    if (text == "lsisas1068") {
        return 2;
    }
    if (text == "lsilogic") {
        return 1;
    }
    if (text == "buslogic") {
        return 0;
    }
    NOT_REACHED();
}

int VcpuHotPlugOf(const utf::string &text)
{
    if (text == "none") {
        return 0;
    }
    if (text == "add") {
        return 1;
    }
    if (text == "addremove") {
        return 2;
    }
    NOT_REACHED();
}

// The most memory the host gives a VM, from the host's share for VMs.
const DUDOCmdRow kGetVmMaxMb{"util/memory/cmd/##/", "getVmMaxMb", {"hostMemForVms", "minVmMemPct"}};

// The smaller of the host's and the hardware version's most.
void ReadVMMaxMemory(dudoLayout::rpc::CmdImpl::Ref cmd, GuestOSTable::MaxMemorySlot done,
                     int hwVersion)
{
    uint64 hostMax = cmd->Out("vmMaxMb");
    uint64 hwMax = HWVersion_GetMaxMemoryMB(hwVersion, HWVERSION_PRODUCT_HOSTED);
    if (done && !done.blocked()) {
        done(int(hostMax < hwMax ? hostMax : hwMax));
    }
}

}  // namespace

GuestOSTableDUDO::GuestOSTableDUDO(Host *host, const utf::string &path)
    : GuestOSTable(host), mCtx(NewCtx())
{
    mCtx->SetCurrentPath(path);
}

GuestOSTableDUDO::~GuestOSTableDUDO() = default;

void GuestOSTableDUDO::Load(const AbortSlot &, const DoneSlot &done)
{
    if (done && !done.blocked()) {
        done();
    }
}

utf::string GuestOSTableDUDO::TablePath(int configVersion)
{
    return Format("cfgLimits/gosinfos/#%d/", NormalizeConfigVersion(configVersion));
}

void GuestOSTableDUDO::WalkFamilies(int configVersion, const FamilyVisitor &visit)
{
    for (dudo::ChildIterator f(mCtx, TablePath(configVersion) + "families/#/"); f.IsValid(); ++f) {
        if (visit(*f)) {
            return;
        }
    }
}

void GuestOSTableDUDO::WalkGuests(int configVersion, const GuestVisitor &visit)
{
    WalkFamilies(configVersion, [&](const utf::string &family) {
        for (dudo::ChildIterator g(mCtx, family + "guests/#/"); g.IsValid(); ++g) {
            if (visit(family, *g)) {
                return true;
            }
        }
        return false;
    });
}

GuestOSInfo GuestOSTableDUDO::ReadGuestOSInfo(const utf::string &family, const utf::string &guest)
{
    dudo::Ctx ctx = NewCtx();
    const utf::string g = GetHost()->GetDUDOPath() + guest;
    auto node = [&](const char *name) { return ctx[g + name]; };
    GuestOSInfo info;
    info.key = node("key");
    info.supported = node("supported");
    info.defaultScsiDisk = node("defaultScsiDisk");
    info.name = GetLocalString(utf::string(node("name")).c_str());
    info.defaultScsiType = ScsiTypeOf(node("defaultScsiType"));
    info.defaultUsb = node("defaultUsb");
    info.defaultDiskSize = node("defaultDiskSize");
    info.defaultColorDepth = node("defaultColorDepth");
    info.defaultSmc = node("defaultSmc");
    info.defaultIch7m = node("defaultIch7m");
    info.defaultEfi = node("defaultEfi");
    info.defaultVcpuHotPlug = VcpuHotPlugOf(node("defaultVcpuHotPlug"));
    info.maxVcpuNum = node("maxVcpuNum");
    info.maxCPUSockets = node("maxCPUSockets");
    info.memMinMb = node("memory/minMb");
    info.memMaxMb = node("memory/maxMb");
    info.memDefaultMb = node("memory/defaultMb");
    info.memMinHostMb = node("memory/minHostMb");
    info.memWarning = node("memory/warning");
    info.memDefaultHotAdd = node("memory/defaultHotAdd");
    info.family = ctx[GetHost()->GetDUDOPath() + family + "key"];
    info.defaultAudio = node("defaultAudio");
    info.is64Bit = node("is64Bit");
    info.minHWVersion = node("minHWVersion");
    info.multimonSupported = node("multimonSupported");
    info.mirroredSharedFoldersSupported = node("mirroredSharedFoldersSupported");
    info.thinPrintSupported = node("thinPrintSupported");
    info.ghiSupported = node("ghiSupported");
    info.accel3D = node("accel3D");
    return info;
}

GuestOSInfo GuestOSTableDUDO::GetGuestOSByKey(const utf::string &key, int configVersion)
{
    const utf::string wanted = LowerASCII(key);
    GuestOSInfo info;
    bool found = false;
    WalkGuests(configVersion, [&](const utf::string &family, const utf::string &guest) {
        if (LowerASCII(mCtx[guest + "key"]) != wanted) {
            return false;
        }
        info = ReadGuestOSInfo(family, guest);
        return found = true;
    });
    if (!found) {
        throw Error(Format(GetLocalString("@&!*@*@(msg.cui.Host.unknownGOSKey)No info found for "
                                          "guest Operating System key: '%s'")
                               .c_str(),
                           key.c_str()));
    }
    return info;
}

GuestOSInfo GuestOSTableDUDO::GetGuestOSByName(const utf::string &name, int configVersion)
{
    GuestOSInfo info;
    bool found = false;
    WalkGuests(configVersion, [&](const utf::string &family, const utf::string &guest) {
        if (GetLocalString(utf::string(mCtx[guest + "name"]).c_str()) != name) {
            return false;
        }
        info = ReadGuestOSInfo(family, guest);
        return found = true;
    });
    if (!found) {
        throw Error(Format(GetLocalString("@&!*@*@(msg.cui.Host.unknownGOSName)No info found for "
                                          "guest Operating System name: '%s'")
                               .c_str(),
                           name.c_str()));
    }
    return info;
}

std::vector<GuestOSInfo> GuestOSTableDUDO::GetSupportedGuestOSes(bool supportedOnly,
                                                                 int configVersion)
{
    std::vector<GuestOSInfo> guests;
    WalkGuests(configVersion, [&](const utf::string &family, const utf::string &guest) {
        GuestOSInfo info = ReadGuestOSInfo(family, guest);
        if (info.supported || !supportedOnly) {
            guests.push_back(info);
        }
        return false;
    });
    return guests;
}

std::vector<GuestOSInfo> GuestOSTableDUDO::GetSupportedGuestOSesOfFamily(
    const utf::string &familyKey, bool supportedOnly, int configVersion)
{
    std::vector<GuestOSInfo> guests;
    WalkGuests(configVersion, [&](const utf::string &family, const utf::string &guest) {
        if (utf::string(mCtx[family + "key"]) != familyKey) {
            return false;
        }
        GuestOSInfo info = ReadGuestOSInfo(family, guest);
        if (info.supported || !supportedOnly) {
            guests.push_back(info);
        }
        return false;
    });
    return guests;
}

GuestOSFamilyInfo GuestOSTableDUDO::ReadFamilyInfo(const utf::string &family,
                                                   const utf::string &name)
{
    GuestOSFamilyInfo info;
    info.key = mCtx[family + "key"];
    info.name = name;
    info.defaultGuest = mCtx[family + "defaultGuest"];
    return info;
}

GuestOSFamilyInfo GuestOSTableDUDO::GetFamilyByKey(const utf::string &key, int configVersion)
{
    GuestOSFamilyInfo info;
    bool found = false;
    WalkFamilies(configVersion, [&](const utf::string &family) {
        if (mCtx[family + "key"] != key) {
            return false;
        }
        info = ReadFamilyInfo(family, GetLocalString(utf::string(mCtx[family + "name"]).c_str()));
        return found = true;
    });
    if (!found) {
        throw Error(GetLocalString("@&!*@*@(msg.cui.guestOSTableDUDO.noInfoFoundForGuestFamilyKey)"
                                   "No info found for guest family: ") +
                    key);
    }
    return info;
}

GuestOSFamilyInfo GuestOSTableDUDO::GetFamilyByName(const utf::string &name, int configVersion)
{
    GuestOSFamilyInfo info;
    bool found = false;
    WalkFamilies(configVersion, [&](const utf::string &family) {
        utf::string localName = GetLocalString(utf::string(mCtx[family + "name"]).c_str());
        if (localName != name) {
            return false;
        }
        info = ReadFamilyInfo(family, localName);
        return found = true;
    });
    if (!found) {
        throw Error(GetLocalString("@&!*@*@(msg.cui.guestOSTableDUDO.noInfoFoundForGuestFamilyName)"
                                   "No info found for guest family: ") +
                    name);
    }
    return info;
}

std::vector<GuestOSFamilyInfo> GuestOSTableDUDO::GetFamilies(int configVersion)
{
    std::vector<GuestOSFamilyInfo> families;
    WalkFamilies(configVersion, [&](const utf::string &family) {
        families.push_back(
            ReadFamilyInfo(family, GetLocalString(utf::string(mCtx[family + "name"]).c_str())));
        return false;
    });
    return families;
}

utf::string GuestOSTableDUDO::GetDefaultFamily(int configVersion)
{
    return mCtx[TablePath(configVersion) + "defaultFamily"];
}

void GuestOSTableDUDO::GetVMMaxMemory(int hwVersion, const MaxMemorySlot &done,
                                      const AbortSlot &abort)
{
    int limitMb = 0;
    int minVmMemPct = 0;
    GetHost()->GetHostSettings()->GetMemoryLimit(nullptr, &limitMb, &minVmMemPct, nullptr, nullptr);
    IssueDUDOCmd(mCtx->GetCurrentPath(), kGetVmMaxMb,
                 {IntToString(limitMb), IntToString(minVmMemPct)},
                 sigc::bind(sigc::ptr_fun(&ReadVMMaxMemory), done, hwVersion), abort);
}

}  // namespace cui
