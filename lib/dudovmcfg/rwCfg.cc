// The VM configuration: the main reader with its general keys and CPUID masks, the device
// element model with the readers of the fixed devices, and the other readers and writers of
// the typed tree, called in their fixed order.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dudovmcfgInt.h"
#include "hwversion.h"
#include "log.h"
#include "offRBTree.h"
#include "panic.h"

namespace {

std::string Printf(const char *form, int index)
{
    char text[DUDO_PATH_BUF_SIZE];
    snprintf(text, sizeof text, form, index);
    return text;
}

DudoRet Failed(const char *reader, DudoRet ret)
{
    if (ret < 0) {
        Log("%s failed ret = %s\n", reader, Dudo_GetErrorText(ret));
    }
    return ret;
}

// One device element: the common nodes of the element model.
struct Element {
    std::string path;  // "dev/#_<name>/"
    const char *cls;
    std::string key;
    std::string name;
    int32 ix;
    bool removable = false;
};

// Adds the element to the visited set, makes it current and sets its common nodes.
DudoRet BeginElement(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited, const Element &e)
{
    if (OffRBTree_Find(visited, e.path.c_str()) == NULL) {
        OffRBTree_Insert(visited, e.path.c_str(), 0);
    }
    DudoRet ret = Dudo_SetCurrentPath(ctx, e.path.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "ix", e.ix);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "name", e.name.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "key", e.key.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "class", e.cls);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "media", e.removable ? "removable" : "fixed");
    if (ret >= 0 && e.removable) {
        std::string connected = e.key + ".startConnected";
        std::string guest = e.key + ".allowGuestConnectionControl";
        ret =
            DudoVmCfgReadBool(ctx, "media/removable/startConnected", ops, connected.c_str(), TRUE);
        ret = ret < 0 ? ret
                      : DudoVmCfgReadBool(ctx, "media/removable/allowGuestConnectionControl", ops,
                                          guest.c_str(), TRUE);
    }
    return ret;
}

// One typed class node read from one key.
enum NodeType { NODE_STRING, NODE_INT, NODE_BOOL };

struct ClassNode {
    const char *node;
    const char *key;
    NodeType type;
    const char *def;
};

DudoRet ReadClassNodes(DudoCtxH ctx, DudoVmCfgDictOps *ops, const ClassNode *nodes, size_t n)
{
    DudoRet ret = DUDO_S_OK;
    for (size_t i = 0; ret >= 0 && i < n; i++) {
        const ClassNode &c = nodes[i];
        switch (c.type) {
            case NODE_STRING:
                ret = DudoVmCfgReadString(ctx, c.node, ops, c.key, c.def);
                break;
            case NODE_INT:
                ret = DudoVmCfgReadInt(ctx, c.node, ops, c.key, atoi(c.def));
                break;
            case NODE_BOOL:
                ret = DudoVmCfgReadBool(ctx, c.node, ops, c.key, c.def[0] == '1');
                break;
        }
    }
    return ret;
}

template <size_t N>
DudoRet ReadSingleDevice(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                         const char *reader, const Element &e, const ClassNode (&nodes)[N])
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = BeginElement(ctx, ops, visited, e);
    ret = ret < 0 ? ret : ReadClassNodes(ctx, ops, nodes, N);
    return Failed(reader, ret);
}

// The string value fetched from the source, set as it stands (no type-mismatch fallback).
DudoRet SetFetched(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *node, const std::string &key,
                   const char *def)
{
    char *value = ops->getString(ops->data, def, key.c_str());
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, node, value);
    free(value);
    return ret;
}

// The devices at indexes 0 to count - 1 whose present key is TRUE; fill(index, key, ordinal)
// fills one, and the current path is restored after each.
template <typename Fill>
DudoRet ReadIndexed(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *reader, int count,
                    const char *keyBase, Fill fill)
{
    int ordinal = 0;
    DudoRet ret = DUDO_S_OK;
    for (int i = 0; ret >= 0 && i < count; i++) {
        std::string key = keyBase + std::to_string(i);
        if (!ops->getBool(ops->data, FALSE, (key + ".present").c_str())) {
            continue;
        }
        DudoVmCfgKeepPath keep(ctx);
        ret = fill(i, key, ordinal++);
    }
    return Failed(reader, ret);
}

const DudoVmCfgEnumPair kMouseTypes[] = {
    {"autodetect", "autodetect"},
    {"ps2", "ps2"},
    {"PS/2", "ps2"},
    {"mouseman", "mouseman"},
    {"MouseMan serial", "mouseman"},
    {"mss", "mss"},
    {"Microsoft serial", "mss"},
    {"microsoft", "mss"},
    {"imps2", "imps2"},
    {"Intellimouse PS/2", "imps2"},
    {"imps/2", "imps2"},
    {"intellimouseps2", "imps2"},
    {"intellimouseps/2", "imps2"},
    {"mousesystems", "msc"},
    {"Mouse Systems", "msc"},
    {"mousemanplusps/2", "mmanplusps2"},
    {"Logitech MouseMan+ PS/2", "mmanplusps2"},
    {"explorerps/2", "explorerps2"},
    {"Intellimouse Explorer PS/2", "explorerps2"},
    {NULL, NULL},
};

// General keys: one row per key, read here and written back by the typed writer.
enum MiscType { MISC_STRING, MISC_INT, MISC_BOOL, MISC_ENUM };
enum MiscSpecial {
    MISC_PLAIN_ROW,
    MISC_BATTERY_ACPI,
    MISC_BATTERY_APM,
    MISC_DISPLAY_NAME,
    MISC_GUEST_OS,
    MISC_EXTENDED_CONFIG,
    MISC_CASTREL_FILE,
    MISC_MANAGED_VM,
};

struct MiscRow {
    const char *key;
    const char *node;
    MiscType type;
    const char *def;  // NULL: none
    const DudoVmCfgEnumPair *pairs = NULL;
    bool plain = false;
    bool readOnly = false;
    MiscSpecial special = MISC_PLAIN_ROW;
};

const DudoVmCfgEnumPair kE1[] = {
    {"allow", "allow"}, {"off", "off"}, {"require", "require"}, {NULL, "allow"}};
const DudoVmCfgEnumPair kE2[] = {{"automatic", "automatic"},
                                 {"hardware", "hardware"},
                                 {"software", "software"},
                                 {NULL, "automatic"}};
const DudoVmCfgEnumPair kE3[] = {{"go", "go"}, {"prompt", "prompt"}, {NULL, "prompt"}};
const DudoVmCfgEnumPair kE4[] = {
    {"inherit", "inherit"}, {"enabled", "enabled"}, {"disabled", "disabled"}, {NULL, NULL}};
const DudoVmCfgEnumPair kE5[] = {{"poweron", "poweron"},         {"true", "poweron"},
                                 {"resume", "poweron"},          {"none", "none"},
                                 {"softpoweron", "softpoweron"}, {NULL, "none"}};
const DudoVmCfgEnumPair kE6[] = {{"poweroff", "poweroff"},
                                 {"softpoweroff", "softpoweroff"},
                                 {"suspend", "suspend"},
                                 {"softsuspend", "softsuspend"},
                                 {NULL, "poweroff"}};
const DudoVmCfgEnumPair kE7[] = {
    {"both", "both"}, {"windows", "windows"}, {"linux", "linux"}, {NULL, "both"}};
const DudoVmCfgEnumPair kE8[] = {{"hosted", "hosted"}, {"tarn", "tarn"}, {NULL, "hosted"}};

MiscRow Str(const char *key, const char *node, const char *def = NULL)
{
    return {key, node, MISC_STRING, def};
}
MiscRow Int(const char *key, const char *node, const char *def)
{
    return {key, node, MISC_INT, def};
}
MiscRow Bool_(const char *key, const char *node, const char *def)
{
    return {key, node, MISC_BOOL, def};
}
MiscRow Enum(const char *key, const char *node, const DudoVmCfgEnumPair *pairs, const char *def)
{
    return {key, node, MISC_ENUM, def, pairs};
}
MiscRow Plain(MiscRow row)
{
    row.plain = true;
    return row;
}
MiscRow ReadOnly(MiscRow row)
{
    row.readOnly = true;
    return row;
}
MiscRow Special(MiscRow row, MiscSpecial special)
{
    row.special = special;
    return row;
}

const MiscRow kMiscRows[] = {
    Str("config.baseUrl", "config/baseUrl"),
    Bool_("chipset.onlineStandby", "onlineStandby", "0"),
    Special(Bool_("chipset.useAcpiBattery", "virtualBattery", "0"), MISC_BATTERY_ACPI),
    Bool_("suspend.disabled", "suspendDisabled", "0"),
    Bool_("smc.present", "smcPresent", "0"),
    Bool_("ich7m.present", "ich7mPresent", "0"),
    Str("firmware", "firmware", "bios"),
    Bool_("buslogic.noDriver", "buslogicNeeded", "1"),
    Bool_("lsilogic.noDriver", "lsilogicNeeded", "1"),
    Bool_("disk.EnableUUID", "diskUuidEnabled", "0"),
    Enum("mks.keyboardFilter", "keyboardFilter", kE1, "off"),
    Enum("monitor.virtual_mmu", "useVirtualMmu", kE2, "automatic"),
    Enum("monitor.virtual_exec", "useVirtualExec", kE2, "automatic"),
    Bool_("monitor.needReplay", "needReplay", "0"),
    Bool_("debugStub.allow", "debugStubAllow", "1"),
    Bool_("isolation.tools.vmdebug.disable", "isolationToolsVMdebugDisable", "0"),
    Plain(Bool_("roamingVM.enabled", "roamingVM/enabled", "0")),
    Plain(Bool_("roamingVM.useBackgroundSync", "roamingVM/useBackgroundSync", "0")),
    Enum("roamingVM.exitBehavior", "roamingVM/exitBehavior", kE3, "prompt"),
    Special(Bool_("chipset.useApmBattery", "virtualBattery", "0"), MISC_BATTERY_APM),
    Bool_("tools.syncTime", "toolsSyncTime", "0"),
    Special(Plain(Str("displayName", "name")), MISC_DISPLAY_NAME),
    Str("guestOSAltName", "guestOSAltName"),
    Special(Str("guestOS", "guestOS"), MISC_GUEST_OS),
    Str("annotation", "annotation"),
    Str("uuid.location", "uuid/location"),
    Str("uuid.bios", "uuid/bios"),
    Str("uuid.action", "uuid/action"),
    Str("bios.bootDeviceClasses", "bios/bootDeviceClasses"),
    Str("bios.bootOrder", "bios/bootOrder"),
    Str("bios.hddOrder", "bios/hddOrder"),
    Bool_("bios.forceSetupOnce", "bios/forceSetupOnce", "0"),
    Int("bios.bootRetryDelay", "bios/bootRetryDelay", "0"),
    Int("bios.bootDelay", "bios/bootDelay", "0"),
    Str("qel.uuid", "qel/uuid"),
    Bool_("cleanShutdown", "cleanPowerOff", "1"),
    Str("wwn.node", "wwn/node"),
    Str("wwn.port", "wwn/port"),
    Str("wwn.type", "wwn/type"),
    Bool_("wwn.enabled", "wwn/enabled", "0"),
    Str("log.fileName", "logFileName"),
    Str("nvram", "nvramFileName", "nvram"),
    Str("migrate.hostlog", "migrateHostlog"),
    Enum("sched.swap.hostLocal", "hostLocalSwap", kE4, "inherit"),
    Enum("autostart", "autostart", kE5, "none"),
    Enum("autostop", "autostop", kE6, "poweroff"),
    Int("autostart.order", "autostartOrder", "0"),
    Int("autostop.order", "autostopOrder", "0"),
    Int("autostart.delay", "autostartDelay", "-1"),
    Int("autostop.delay", "autostopDelay", "-1"),
    Bool_("autostartContinueWhenToolsRun", "autostartContinueWhenToolsRun", "1"),
    Int("disklib.dataCacheMaxRAIOSize", "dataCacheMaxRAIOSize", "-1"),
    Special(Str("extendedConfigFile", "extendedConfigFile"), MISC_EXTENDED_CONFIG),
    Bool_("inVMTeam", "inVMTeam", "0"),
    Bool_("policy.vm.setupComplete", "policy/vm/setupComplete", "0"),
    Special(Str("policy.vm.managedVM", "policy/vm/managedVM", "UNKNOWN"), MISC_MANAGED_VM),
    Bool_("policy.vm.managedVMTemplate", "policy/vm/managedVMTemplate", "0"),
    Str("policy.vm.mvmtid", "policy/vm/mvmtid"),
    Str("policy.vm.instanceid", "policy/vm/instanceid"),
    Enum("deploymentPlatform", "deploymentPlatform", kE7, "windows"),
    Enum("virtualHW.productCompatibility", "productCompatibility", kE8, NULL),
    Bool_("replay.supported", "replay/supported", "1"),
    Int("statelog.session.maxMB", "replay/sessionMaxMB", "0"),
    Bool_("replay.allowFT", "ft/enabled", "0"),
    Str("uuid.ft", "ft/uuid"),
    Bool_("vassert.enabled", "vassert/enabled", "0"),
    Str("vassert.logFile", "vassert/logFile", "vlog.txt"),
    Bool_("stream.persistReadCaches", "stream/persistReadCaches", "0"),
    Bool_("stream.deleteAtPowerOff", "stream/deleteAtPowerOff", "0"),
    Bool_("ctkEnabled", "ctkEnabled", "0"),
    Bool_("ctkDisallowed", "ctkDisallowed", "0"),
    Bool_("printers.enabled", "printers/enabled", "0"),
    Bool_("printers.matchDefault", "printers/matchDefault", "1"),
    Int("printers.updateIntervalSecs", "printers/updateIntervalSecs", "60"),
    Str("keyboardAndMouseProfile", "keyboardAndMouseProfile"),
    Bool_("skipAntivirusCheck", "skipAntivirusCheck", "0"),
    Bool_("xpMode.enabled", "xpMode/enabled", "0"),
    ReadOnly(Str("rux.stdin", "stdinfile")),
    ReadOnly(Str("rux.stdout", "stdoutfile")),
    ReadOnly(Str("rux.stderr", "stderrfile")),
    ReadOnly(Bool_("net.toe", "useToe", "0")),
    Special(ReadOnly(Str("castrelFile", "extendedConfigFile")), MISC_CASTREL_FILE),
    ReadOnly(Str("cryptoState", "cryptoState")),
    ReadOnly(Str("dataFileKey", "dataFileKey")),
    ReadOnly(Str("ancestorDataFileKeys", "parentDataFileKeys")),
    ReadOnly(Bool_("vmi.present", "vmi/present", "0")),
};

DudoRet ReadMiscRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, const MiscRow &row)
{
    switch (row.type) {
        case MISC_STRING:
            return row.plain ? DudoVmCfgReadStringPlain(ctx, row.node, ops, row.key, row.def)
                             : DudoVmCfgReadString(ctx, row.node, ops, row.key, row.def);
        case MISC_INT:
            return DudoVmCfgReadInt(ctx, row.node, ops, row.key, atoi(row.def));
        case MISC_BOOL:
            return row.plain
                       ? DudoVmCfgReadBoolPlain(ctx, row.node, ops, row.key, row.def[0] == '1')
                       : DudoVmCfgReadBool(ctx, row.node, ops, row.key, row.def[0] == '1');
        case MISC_ENUM:
            return DudoVmCfgReadEnum(ctx, row.node, ops, row.key, row.def, row.pairs);
    }
    return DUDO_E_INVALID_ARG;
}

const MiscRow &MiscRowOf(MiscSpecial special)
{
    for (const MiscRow &row : kMiscRows) {
        if (row.special == special) {
            return row;
        }
    }
    abort();
}

DudoRet ReadDisplayName(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *fileName)
{
    if (fileName == NULL) {
        return DUDO_S_OK;
    }
    char *name = ops->getStringPlain(ops->data, NULL, "displayName");
    DudoRet ret =
        DudoVmCfgSetIfChanged(ctx, "name", name == NULL || name[0] == '\0' ? fileName : name);
    free(name);
    return ret;
}

// Old guest names move to their current form; the rest is kept in lower case. The text is
// mapped before it is set, so that reading an unchanged file sets nothing.
DudoRet ReadGuestOS(DudoCtxH ctx, DudoVmCfgDictOps *ops, const MiscRow &row)
{
    static const struct {
        const char *from;
        const char *to;
    } kRenames[] = {{"nt4", "winnt"},
                    {"win2000", "win2000pro"},
                    {"winxp", "winxphome"},
                    {"whistler", "winxphome"}};
    char *value = ops->getString(ops->data, row.def, row.key);
    std::string text = value == NULL ? "" : std::string(value).substr(0, 256);
    free(value);
    std::string mapped;
    for (const auto &r : kRenames) {
        if (strcasecmp(text.c_str(), r.from) == 0) {
            mapped = r.to;
        }
    }
    if (mapped.empty()) {
        for (char c : text) {
            mapped += (char)tolower((unsigned char)c);
        }
    }
    return DudoVmCfgSetIfChanged(ctx, row.node, mapped.c_str());
}

DudoRet ReadManagedVM(DudoCtxH ctx, DudoVmCfgDictOps *ops, const MiscRow &row)
{
    const char *choices[] = {"UNKNOWN", "TRUE", "FALSE", NULL};
    char *value = ops->getStringEnum(ops->data, row.def, choices, row.key);
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, row.node, value);
    free(value);
    return ret;
}

DudoRet ReadSpecialRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *fileName,
                       const MiscRow &row)
{
    DudoRet ret;
    switch (row.special) {
        case MISC_BATTERY_ACPI:
            ret = ReadMiscRow(ctx, ops, row);
            if (ret >= 0 && !ops->getBool(ops->data, FALSE, row.key)) {
                ret = ReadMiscRow(ctx, ops, MiscRowOf(MISC_BATTERY_APM));
            }
            return ret;
        case MISC_DISPLAY_NAME:
            return ReadDisplayName(ctx, ops, fileName);
        case MISC_GUEST_OS:
            return ReadGuestOS(ctx, ops, row);
        case MISC_EXTENDED_CONFIG:
            ret = ReadMiscRow(ctx, ops, row);
            if (ret >= 0 && ops->notSet(ops->data, row.key)) {
                ret = ReadMiscRow(ctx, ops, MiscRowOf(MISC_CASTREL_FILE));
            }
            return ret;
        case MISC_MANAGED_VM:
            return ReadManagedVM(ctx, ops, row);
        default:
            // Read with the row that names them.
            return DUDO_S_OK;
    }
}

// Removes the dev/# elements that no device reader filled in this reading.
DudoRet PruneDevices(DudoCtxH ctx, OffRBTree *visited)
{
    std::vector<std::string> stale;
    char element[DUDO_PATH_BUF_SIZE] = "dev/#";
    while (Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        std::string key = element;
        if (key.back() != '/') {
            key += "/";
        }
        if (OffRBTree_Find(visited, key.c_str()) == NULL) {
            stale.push_back(element);
        }
    }
    for (const std::string &path : stale) {
        DudoRet ret = Dudo_Unset(ctx, path.c_str());
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

}  // namespace

DudoRet DudoVmCfgReadVcpu(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    static const ClassNode kNodes[] = {
        {"class/vcpu/num", "numvcpus", NODE_INT, "1"},
        {"class/vcpu/coresPerSocket", "cpuid.coresPerSocket", NODE_INT, "1"},
        {"class/vcpu/hotAdd", "vcpu.hotadd", NODE_BOOL, "0"},
        {"class/vcpu/hotRemove", "vcpu.hotremove", NODE_BOOL, "0"},
        {"class/vcpu/max", "maxvcpus", NODE_INT, "8"},
    };
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadVcpu",
                            {"dev/#_vcpu/", "vcpu", "vcpu", "Processors", 140001}, kNodes);
}

DudoRet DudoVmCfgReadVmi(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    if (!ops->getBool(ops->data, FALSE, "vmi.present")) {
        return DUDO_S_OK;
    }
    DudoVmCfgKeepPath keep(ctx);
    return Failed("DudoVmCfgReadVmi",
                  BeginElement(ctx, ops, visited, {"dev/#_vmi/", "vmi", "vmi", "VMI ROM", 170001}));
}

DudoRet DudoVmCfgReadScsiCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(
        ctx, ops, "DudoVmCfgReadScsiCtlr", 4, "scsi",
        [&](int i, const std::string &key, int ordinal) {
            Element e = {Printf("dev/#_scsiCtlr%d/", i), "scsiCtlr", key,
                         Printf("SCSI Controller %d", i), 150001 + ordinal};
            DudoRet ret = BeginElement(ctx, ops, visited, e);
            ret = ret < 0 ? ret
                          : SetFetched(ctx, ops, "class/scsiCtlr/virtualDev", key + ".virtualDev",
                                       "buslogic");
            ret = ret < 0
                      ? ret
                      : SetFetched(ctx, ops, "class/scsiCtlr/sharedBus", key + ".sharedBus", NULL);
            return ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "class/scsiCtlr/ix", i);
        });
}

DudoRet DudoVmCfgReadMemory(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    static const ClassNode kNodes[] = {
        {"class/memory/sizeMb", "memsize", NODE_INT, "32"},
        {"class/memory/hotAdd", "mem.hotadd", NODE_BOOL, "0"},
        {"class/memory/maxSizeMb", "memory.maxsize", NODE_INT, "0"},
        {"class/memory/maxGrow", "memory.maxgrow", NODE_INT, "16"},
    };
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadMemory",
                            {"dev/#_memory/", "memory", "memory", "Memory", 10001}, kNodes);
}

DudoRet DudoVmCfgReadUsbCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                             uint32 hwVersion)
{
    static const ClassNode kNodes[] = {
        {"class/usbCtlr/autoconnectDevices", "usb.generic.autoconnect", NODE_BOOL, "1"},
        {"class/usbCtlr/uhci", "usb.uhci.present", NODE_BOOL, "1"},
        {"class/usbCtlr/allowHID", "usb.generic.allowHID", NODE_BOOL, "0"},
        {"class/usbCtlr/ehci", "ehci.present", NODE_BOOL, "0"},
    };
    bool present = ops->notSet(ops->data, "usb.present")
                       ? HWVersion_IsSupported(hwVersion, "usb.available") &&
                             !HWVersion_IsSupported(hwVersion, "usb.notAlwaysPresent")
                       : ops->getBool(ops->data, FALSE, "usb.present");
    if (!present) {
        return DUDO_S_OK;
    }
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadUsbCtlr",
                            {"dev/#_usbCtlr/", "usbCtlr", "usb", "USB Controller", 60001}, kNodes);
}

namespace {

// The sound card's emulation branch.
DudoRet ReadAudioEmulation(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *kind)
{
    bool hdaudio = strcasecmp(kind, "hdaudio") == 0;
    if (!hdaudio && strcasecmp(kind, "es1371") != 0) {
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, "emulation", "sb16");
        ret = ret < 0 ? ret
                      : DudoVmCfgReadBool(ctx, "emulation/sb16/autodetect", ops, "sound.autodetect",
                                          FALSE);
        return ret < 0 ? ret
                       : DudoVmCfgReadString(ctx, "emulation/sb16/hostdev", ops, "sound.device",
                                             "/dev/dsp");
    }
    std::string branch = std::string("emulation/") + (hdaudio ? "hdaudio" : "es1371");
    char *hostdev = ops->getString(ops->data, "/dev/dsp", "sound.fileName");
    bool autodetect = (hostdev != NULL && strcmp(hostdev, "-1") == 0) ||
                      ops->getBool(ops->data, FALSE, "sound.autodetect");
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "emulation", hdaudio ? "hdaudio" : "es1371");
    ret = ret < 0 ? ret
                  : DudoVmCfgSetBoolIfChanged(ctx, (branch + "/autodetect").c_str(), autodetect);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, (branch + "/hostdev").c_str(), hostdev);
    free(hostdev);
    return ret;
}

}  // namespace

DudoRet DudoVmCfgReadAudio(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                           uint32 hwVersion)
{
    if (!ops->getBool(ops->data, FALSE, "sound.present")) {
        return DUDO_S_OK;
    }
    char *kind =
        ops->notSet(ops->data, "sound.virtualDev")
            ? strdup(HWVersion_IsSupported(hwVersion, "sound.useES1371") ? "es1371" : "sb16")
            : ops->getString(ops->data, "es1371", "sound.virtualDev");
    DudoVmCfgKeepPath keep(ctx);
    Element e = {"dev/#_audio/", "audio", "sound", "Audio", 70001, true};
    DudoRet ret = BeginElement(ctx, ops, visited, e);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/audio/");
    ret = ret < 0 ? ret : ReadAudioEmulation(ctx, ops, kind == NULL ? "" : kind);
    free(kind);
    return Failed("DudoVmCfgReadAudio", ret);
}

DudoRet DudoVmCfgReadSVGA(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    static const ClassNode kNodes[] = {
        {"class/svga/autodetect", "svga.autodetect", NODE_BOOL, "1"},
        {"class/svga/numDisplays", "svga.numDisplays", NODE_INT, "1"},
        {"class/svga/maxWidth", "svga.maxWidth", NODE_INT, "2560"},
        {"class/svga/maxHeight", "svga.maxHeight", NODE_INT, "1600"},
        {"class/svga/vramSize", "svga.vramSize", NODE_INT, "16777216"},
        {"class/svga/accel3D", "mks.enable3d", NODE_BOOL, "0"},
    };
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadSVGA",
                            {"dev/#_svga/", "svga", "svga", "Display", 120001}, kNodes);
}

DudoRet DudoVmCfgReadMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret =
        BeginElement(ctx, ops, visited, {"dev/#_mouse/", "mouse", "mouse", "Mouse", 110001});
    ret = ret < 0 ? ret
                  : DudoVmCfgReadEnum(ctx, "class/mouse/hostType", ops, "mouse.hostType",
                                      "autodetect", kMouseTypes);
    ret =
        ret < 0 ? ret : DudoVmCfgReadString(ctx, "class/mouse/hostdev", ops, "mouse.fileName", "");
    return Failed("DudoVmCfgReadMouse", ret);
}

DudoRet DudoVmCfgPciBridge(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    // Fifteen slots, 0 to 14.
    return ReadIndexed(ctx, ops, "DudoVmCfgPciBridge", 15, "pciBridge",
                       [&](int i, const std::string &key, int ordinal) {
                           Element e = {Printf("dev/#_pciBridge%d/", i), "pciBridge", key,
                                        Printf("PCI Bridge %d", i), 160001 + ordinal};
                           DudoRet ret = BeginElement(ctx, ops, visited, e);
                           ret = ret < 0 ? ret
                                         : DudoVmCfgSetIntIfChanged(ctx, "class/pciBridge/ix", i);
                           ret = ret < 0 ? ret
                                         : SetFetched(ctx, ops, "class/pciBridge/virtualDev",
                                                      key + ".virtualDev", "pciBridge");
                           return ret < 0 ? ret
                                          : DudoVmCfgReadInt(ctx, "class/pciBridge/functions", ops,
                                                             (key + ".functions").c_str(), 1);
                       });
}

DudoRet DudoVmCfgPciPassthru(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(
        ctx, ops, "DudoVmCfgPciPassthru", 2, "pciPassthru",
        [&](int i, const std::string &key, int ordinal) {
            Element e = {Printf("dev/#_pciPassthru%d/", i), "pciPassthru", key,
                         Printf("PCI Passthrough Device %d", i), 190001 + ordinal};
            DudoRet ret = BeginElement(ctx, ops, visited, e);
            ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "class/pciPassthru/ix", i);
            for (const char *field : {"deviceId", "vendorId", "systemId", "id"}) {
                std::string node = std::string("class/pciPassthru/") + field;
                ret = ret < 0 ? ret
                              : DudoVmCfgReadString(ctx, node.c_str(), ops,
                                                    (key + "." + field).c_str(), NULL);
            }
            return ret;
        });
}

DudoRet DudoVmCfgReadVMCI(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    if (!ops->getBool(ops->data, FALSE, "vmci0.present")) {
        return DUDO_S_OK;
    }
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret =
        BeginElement(ctx, ops, visited, {"dev/#_vmci0/", "vmci", "vmci0", "VMCI", 180001});
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "class/vmci/ix", 0);
    ret = ret < 0
              ? ret
              : DudoVmCfgReadBool(ctx, "class/vmci/unrestricted", ops, "vmci0.unrestricted", FALSE);
    return Failed("DudoVmCfgReadVMCI", ret);
}

DudoRet DudoVmCfgReadMisc(DudoCtxH ctx, const char *fileName, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = DUDO_S_OK;
    for (const MiscRow &row : kMiscRows) {
        ret = row.special == MISC_PLAIN_ROW ? ReadMiscRow(ctx, ops, row)
                                            : ReadSpecialRow(ctx, ops, fileName, row);
        if (ret < 0) {
            break;
        }
    }
    return Failed("DudoVmCfgReadMisc", ret);
}

DudoRet DudoVmCfgReadCpuid(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    static const struct {
        const char *leaf;
        const char *shortName;
    } kLeaves[] = {
        {"0", "0"}, {"1", "1"}, {"80000000", "80"}, {"80000001", "81"}, {"80000008", "88"}};
    DudoRet ret = DUDO_S_OK;
    for (const auto &leaf : kLeaves) {
        for (const char *reg : {"eax", "ebx", "ecx", "edx"}) {
            for (const char *amd : {"", "_amd"}) {
                std::string node = std::string("cpuid/cpuid_") + leaf.shortName + "_" + reg + amd;
                std::string key =
                    std::string("cpuid.") + leaf.leaf + "." + reg + (*amd ? ".amd" : "");
                ret = DudoVmCfgReadString(ctx, node.c_str(), ops, key.c_str(), NULL);
                if (ret < 0) {
                    return Failed("DudoVmCfgReadCpuid", ret);
                }
            }
        }
    }
    return ret;
}

namespace {

// The grouped settings, in their fixed order.
DudoRet ReadGroups(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion)
{
    DudoRet ret = DudoVmCfgReadRollingTiers(ctx, ops);
    ret = ret < 0 ? ret : DudoVmCfgReadUndopoint(ctx, ops, cfgVersion);
    ret = ret < 0 ? ret : DudoVmCfgReadOpt(ctx, ops, cfgVersion);
    typedef DudoRet (*GroupReader)(DudoCtxH, DudoVmCfgDictOps *);
    const GroupReader kMiddle[] = {DudoVmCfgReadPriority,      DudoVmCfgReadVNC,
                                   DudoVmCfgReadApplianceView, DudoVmCfgReadHgfsUsability,
                                   DudoVmCfgReadSeamwork,      DudoVmCfgReadNotificationArea,
                                   DudoVmCfgReadReadme,        DudoVmCfgReadManagedUpdate};
    const GroupReader kLast[] = {DudoVmCfgReadToolScripts,           DudoVmCfgReadToolPolicies,
                                 DudoVmCfgReadToolsPendingDeployPkg, DudoVmCfgReadPowerType,
                                 DudoVmCfgReadGuestIsolation,        DudoVmCfgReadSharedFolders};
    for (GroupReader read : kMiddle) {
        ret = ret < 0 ? ret : read(ctx, ops);
    }
    ret = ret < 0 ? ret : DudoVmCfgReadBool(ctx, "nvramFileExists", ops, "nvramFileExists", FALSE);
    for (GroupReader read : kLast) {
        ret = ret < 0 ? ret : read(ctx, ops);
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfg_CfgRead(DudoCtxH ctx, const char *fileName, DudoVmCfgDictOps *ops,
                          uint32 cfgVersion, uint32 hwVersion)
{
    OffRBTree *visited = OffRBTree_Create();
    if (visited == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    typedef DudoRet (*DeviceReader)(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *);
    const DeviceReader kBefore[] = {DudoVmCfgReadVcpu,   DudoVmCfgReadVmi, DudoVmCfgReadScsiCtlr,
                                    DudoVmCfgReadMemory, DudoVmCfgReadIde, DudoVmCfgReadScsi,
                                    DudoVmCfgReadFloppy, DudoVmCfgReadNic};
    const DeviceReader kAfter[] = {DudoVmCfgReadSVGA,  DudoVmCfgReadSerial, DudoVmCfgReadParallel,
                                   DudoVmCfgReadMouse, DudoVmCfgPciBridge,  DudoVmCfgPciPassthru,
                                   DudoVmCfgReadVMCI};
    DudoRet ret = DUDO_S_OK;
    for (DeviceReader read : kBefore) {
        ret = ret < 0 ? ret : read(ctx, ops, visited);
    }
    ret = ret < 0 ? ret : DudoVmCfgReadUsbCtlr(ctx, ops, visited, hwVersion);
    ret = ret < 0 ? ret : DudoVmCfgReadAudio(ctx, ops, visited, hwVersion);
    for (DeviceReader read : kAfter) {
        ret = ret < 0 ? ret : read(ctx, ops, visited);
    }
    ret = ret < 0 ? ret : DudoVmCfgReadMisc(ctx, fileName, ops);
    ret = ret < 0 ? ret : ReadGroups(ctx, ops, cfgVersion);
    ret = ret < 0 ? ret : DudoVmCfgReadCpuid(ctx, ops);
    ret = ret < 0 ? ret : PruneDevices(ctx, visited);
    if (ret < 0) {
        Log("DudoVmCfg_CfgRead failed ret = %s\n", Dudo_GetErrorText(ret));
    }
    OffRBTree_Destroy(visited);
    return ret;
}

// Readers and writers that the storage, network, grouped-settings and writer work fills in;
// until then the readers read nothing and the writers refuse.

DudoRet DudoVmCfgReadIde(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadScsi(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadFloppy(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadNic(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadSerial(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadParallel(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadRollingTiers(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadPriority(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadVNC(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadApplianceView(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadHgfsUsability(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadSeamwork(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadNotificationArea(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadReadme(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadManagedUpdate(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadToolScripts(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadToolPolicies(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadToolsPendingDeployPkg(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadPowerType(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadGuestIsolation(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadSharedFolders(DudoCtxH, DudoVmCfgDictOps *)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadUndopoint(DudoCtxH, DudoVmCfgDictOps *, uint32)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfgReadOpt(DudoCtxH, DudoVmCfgDictOps *, uint32)
{
    return DUDO_S_OK;
}

DudoRet DudoVmCfg_CfgWrite(DudoCtxH, DudoVmCfgDictOps *, Bool *)
{
    return DUDO_E_NOT_IMPLEMENTED;
}

DudoRet DudoVmCfgWriteCfgState(DudoCtxH, DudoVmCfgDictOps *, uint32, uint32, Bool *)
{
    return DUDO_E_NOT_IMPLEMENTED;
}
