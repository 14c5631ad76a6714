// The VM configuration: the main reader with its general keys and CPUID masks, the device
// element model with the readers of the fixed devices, and the other readers and writers of
// the typed tree, called in their fixed order.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base64.h"
#include "des.h"
#include "dudovmcfgInt.h"
#include "hwversion.h"
#include "log.h"
#include "offRBTree.h"
#include "panic.h"
#include "productState.h"

namespace {

// The form must take exactly one integer: "scsi%d.present" with 2 gives "scsi2.present". A result
// longer than the buffer is cut, not overrun.
std::string Printf(const char *form, int index)
{
    char text[DUDO_PATH_BUF_SIZE];
    snprintf(text, sizeof text, form, index);
    return text;
}

// For names with a controller and a unit: "ide%d:%d.present" with 1 and 0 gives "ide1:0.present".
std::string Printf2(const char *form, int first, int second)
{
    char text[DUDO_PATH_BUF_SIZE];
    snprintf(text, sizeof text, form, first, second);
    return text;
}

// Passes the code through unchanged, so a reader can end with "return Failed(...)". Only negative
// codes are logged; positive ones are successes with a meaning of their own and must reach the
// caller.
DudoRet Failed(const char *reader, DudoRet ret)
{
    if (ret < 0) {
        Log("%s failed ret = %s\n", reader, Dudo_GetErrorText(ret));
    }
    return ret;
}

// One device element: the common nodes of the element model.
struct Element {
    // Relative to the val node that is current when the reader starts, and always with the
    // trailing slash, since PruneDevices compares the text exactly.
    std::string path;  // "dev/#_<name>/"
    // Not owned: the pointer must outlive the element. The readers here pass string literals.
    const char *cls;
    // The device's name in the file, such as "scsi0:1" or "ethernet2"; the connection keys are
    // made by appending to it.
    std::string key;
    std::string name;
    // A base number of the device class plus the count of devices of that class read before it, so
    // the numbers have no gaps even when the slots do.
    int32 ix;
    // Decides the media node and whether the two connection keys are read at all.
    bool removable = false;
};

// Adds the element to the visited set, makes it current and sets its common nodes.
DudoRet BeginElement(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited, const Element &e)
{
    // Recorded before the first store access. What is not in this set when the reading ends is
    // taken for a removed device by PruneDevices.
    if (OffRBTree_Find(visited, e.path.c_str()) == NULL) {
        OffRBTree_Insert(visited, e.path.c_str(), 0);
    }
    // The element stays current after the return. The nodes the callers read next are relative to
    // it, and each caller holds a DudoVmCfgKeepPath that goes back afterwards.
    DudoRet ret = Dudo_SetCurrentPath(ctx, e.path.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "ix", e.ix);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "name", e.name.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "key", e.key.c_str());
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "class", e.cls);
    // Set before the nodes below "media/removable/" are read, since the media node says which
    // branch applies.
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "media", e.removable ? "removable" : "fixed");
    if (ret >= 0 && e.removable) {
        std::string connected = e.key + ".startConnected";
        std::string guest = e.key + ".allowGuestConnectionControl";
        // Both connection keys count as TRUE when the file lacks them.
        ret =
            DudoVmCfgReadBool(ctx, "media/removable/startConnected", ops, connected.c_str(), TRUE);
        ret = ret < 0 ? ret
                      : DudoVmCfgReadBool(ctx, "media/removable/allowGuestConnectionControl", ops,
                                          guest.c_str(), TRUE);
    }
    return ret;
}

// One typed node read from, and written to, one key; the key may follow a prefix that names
// the device or list element. Defaults are texts: NULL for none, "1" or "0" for booleans.
enum NodeType { NODE_STRING, NODE_INT, NODE_BOOL, NODE_ENUM };

struct ClassNode {
    const char *node;
    const char *key;
    NodeType type;
    // Must not be NULL for NODE_INT and NODE_BOOL rows, because atoi and def[0] read it. String
    // and enumeration rows hand it on as it is, NULL included.
    const char *def;
    // Used by NODE_ENUM rows alone; the list ends with the pair whose first text is NULL.
    const DudoVmCfgEnumPair *pairs = NULL;
};

// Reads the rows in table order and stops at the first failure. The prefix is joined to the key
// without a separator, so exactly one side must bring the dot: prefix "scsi0:1" goes with ".mode",
// prefix "sharedFolder3." with "hostPath".
DudoRet ReadClassNodes(DudoCtxH ctx, DudoVmCfgDictOps *ops, const ClassNode *nodes, size_t n,
                       const std::string &prefix = "")
{
    DudoRet ret = DUDO_S_OK;
    for (size_t i = 0; ret >= 0 && i < n; i++) {
        const ClassNode &c = nodes[i];
        std::string key = prefix + c.key;
        switch (c.type) {
            case NODE_STRING:
                ret = DudoVmCfgReadString(ctx, c.node, ops, key.c_str(), c.def);
                break;
            case NODE_INT:
                ret = DudoVmCfgReadInt(ctx, c.node, ops, key.c_str(), atoi(c.def));
                break;
            case NODE_BOOL:
                ret = DudoVmCfgReadBool(ctx, c.node, ops, key.c_str(), c.def[0] == '1');
                break;
            case NODE_ENUM:
                ret = DudoVmCfgReadEnum(ctx, c.node, ops, key.c_str(), c.def, c.pairs);
                break;
        }
    }
    return ret;
}

// The counterpart of ReadClassNodes with the same joining rule. Where one table serves both, a key
// cannot be read with one default and written with another. *changed is only handed on to the
// write calls and never reset here, so one flag can gather a whole pass.
DudoRet WriteClassNodes(DudoCtxH ctx, DudoVmCfgDictOps *ops, const ClassNode *nodes, size_t n,
                        Bool *changed, const std::string &prefix = "")
{
    DudoRet ret = DUDO_S_OK;
    for (size_t i = 0; ret >= 0 && i < n; i++) {
        const ClassNode &c = nodes[i];
        std::string key = prefix + c.key;
        switch (c.type) {
            case NODE_STRING:
                ret = DudoVmCfgWriteString(ctx, c.node, ops, key.c_str(), c.def, changed);
                break;
            case NODE_INT:
                ret = DudoVmCfgWriteInt(ctx, c.node, ops, key.c_str(), atoi(c.def), changed);
                break;
            case NODE_BOOL:
                ret = DudoVmCfgWriteBool(ctx, c.node, ops, key.c_str(), c.def[0] == '1', changed);
                break;
            case NODE_ENUM:
                ret = DudoVmCfgWriteEnum(ctx, c.node, ops, key.c_str(), c.def, c.pairs, changed);
                break;
        }
    }
    return ret;
}

// Takes the row count from the array's type, so a table can grow without a count to keep in step.
// It needs a real array; rows in a vector, or a part of a table, go to ReadClassNodes directly.
template <size_t N>
DudoRet ReadRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, const ClassNode (&nodes)[N],
                 const std::string &prefix = "")
{
    return ReadClassNodes(ctx, ops, nodes, N, prefix);
}

template <size_t N>
DudoRet WriteRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, const ClassNode (&nodes)[N], Bool *changed,
                  const std::string &prefix = "")
{
    return WriteClassNodes(ctx, ops, nodes, N, changed, prefix);
}

// For devices that exist once. The row nodes are relative to the element ("class/vcpu/num"),
// whereas the tables of the writers are relative to the class subtree ("num"). Whether the device
// is present must be settled by the caller.
template <size_t N>
DudoRet ReadSingleDevice(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                         const char *reader, const Element &e, const ClassNode (&nodes)[N])
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = BeginElement(ctx, ops, visited, e);
    ret = ret < 0 ? ret : ReadRows(ctx, ops, nodes);
    return Failed(reader, ret);
}

// The string value fetched from the source, set as it stands (no type-mismatch fallback).
DudoRet SetFetched(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *node, const std::string &key,
                   const char *def)
{
    // The getter's result belongs to the caller, hence the free. It may be NULL when the key is
    // missing and def is NULL; the setter then receives that NULL.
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
    // The slot and the ordinal differ as soon as a slot is empty. With only serial1 and serial3
    // present, fill gets (1, "serial1", 0) and (3, "serial3", 1): slots name the elements,
    // ordinals number them.
    int ordinal = 0;
    DudoRet ret = DUDO_S_OK;
    for (int i = 0; ret >= 0 && i < count; i++) {
        std::string key = keyBase + std::to_string(i);
        // A missing present key means no device. Nothing is recorded for such a slot, so an
        // element left from an earlier reading is pruned at the end.
        if (!ops->getBool(ops->data, FALSE, (key + ".present").c_str())) {
            continue;
        }
        // Lives for one turn of the loop, so each fill may move the current path and the next one
        // still starts from the val node.
        DudoVmCfgKeepPath keep(ctx);
        ret = fill(i, key, ordinal++);
    }
    return Failed(reader, ret);
}

// Several spellings of the file lead to one value of the tree: "ps2" and "PS/2" both give "ps2".
// The reader and the writer of the mouse share the table.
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
// Rows with one of these marks take their own way through ReadSpecialRow. Two of them,
// MISC_BATTERY_APM and MISC_CASTREL_FILE, are never read at their own place in the table but with
// the row they stand in for.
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

// One general key with its node, default and treatment. A row describes both directions, so a
// change here alters the reading and, unless the row is read only, the writing.
struct MiscRow {
    const char *key;
    const char *node;
    MiscType type;
    // Integer and boolean rows need a text here, as atoi and def[0] read it.
    const char *def;  // NULL: none
    const DudoVmCfgEnumPair *pairs = NULL;
    // Selects the "Plain" accessors. It has an effect on string and boolean rows only; integer and
    // enumeration rows ignore it.
    bool plain = false;
    // DudoVmCfgWriteMisc passes over such a row, so its key stays in the file as it is.
    bool readOnly = false;
    MiscSpecial special = MISC_PLAIN_ROW;
};

// In this and the following tables the left text is the file's and the right one the tree's. The
// closing pair has no file text but may still carry a value: here "allow".
const DudoVmCfgEnumPair kE1[] = {
    {"allow", "allow"}, {"off", "off"}, {"require", "require"}, {NULL, "allow"}};
const DudoVmCfgEnumPair kE2[] = {{"automatic", "automatic"},
                                 {"hardware", "hardware"},
                                 {"software", "software"},
                                 {NULL, "automatic"}};
const DudoVmCfgEnumPair kE3[] = {{"go", "go"}, {"prompt", "prompt"}, {NULL, "prompt"}};
const DudoVmCfgEnumPair kE4[] = {
    {"inherit", "inherit"}, {"enabled", "enabled"}, {"disabled", "disabled"}, {NULL, NULL}};
// "true" and "resume" are further file words for "poweron"; the tree knows only the one value.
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

// These small makers keep the table below readable. A string row may go without a default; the
// makers of integer, boolean and enumeration rows ask for one.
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
// This and the next two take a row by value and give back the altered copy, so they can be nested:
// Special(Plain(Str(...)), MISC_DISPLAY_NAME) sets two properties of one row.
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

// Read from top to bottom, and written in the same order. Two nodes are fed by two keys each:
// "virtualBattery" by the ACPI and APM keys, "extendedConfigFile" by its own key and
// "castrelFile". The special marks of those rows settle which key wins. Each special mark stands
// on one row only, which MiscRowOf depends on.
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
    Enum("virtualHW.productCompatibility", "productCompatibility", kDudoVmCfgCompatibilityPairs,
         NULL),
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

// Handles a row without regard to its special mark; ReadSpecialRow calls it too, for the ordinary
// part of its work. The last return is reached only by a type outside the enumeration.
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

// Gives a reference into the static table, so it stays valid. A mark without a row is a mistake in
// the table itself and ends the program.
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
    // Without a file name there is no fallback, and the name node is left untouched, even if the
    // file has a display name.
    if (fileName == NULL) {
        return DUDO_S_OK;
    }
    char *name = ops->getStringPlain(ops->data, NULL, "displayName");
    // A missing name and an empty one are treated alike: both show the file name, so the node
    // never becomes empty through an empty key.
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
    // A missing key becomes the empty text, and anything beyond 256 bytes is cut before the
    // comparison.
    std::string text = value == NULL ? "" : std::string(value).substr(0, 256);
    free(value);
    std::string mapped;
    for (const auto &r : kRenames) {
        // The whole text must match, without regard to case: "WinXP" becomes "winxphome", while
        // "Win2000Pro" matches no entry and is only put in lower case as "win2000pro".
        if (strcasecmp(text.c_str(), r.from) == 0) {
            mapped = r.to;
        }
    }
    if (mapped.empty()) {
        for (char c : text) {
            // The cast matters: tolower is undefined for negative values, which a plain char can
            // have for bytes above 127.
            mapped += (char)tolower((unsigned char)c);
        }
    }
    return DudoVmCfgSetIfChanged(ctx, row.node, mapped.c_str());
}

DudoRet ReadManagedVM(DudoCtxH ctx, DudoVmCfgDictOps *ops, const MiscRow &row)
{
    // The list is ended by NULL and gives the words the source's enumeration getter may answer
    // with.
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
            // The APM key is consulted only when the ACPI key is missing or FALSE, and its result
            // then replaces the node's value. With ACPI missing and APM TRUE the node ends as
            // TRUE; with ACPI TRUE the APM key is not looked at.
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
            // Asks whether the key exists, not whether it is empty: an empty "extendedConfigFile"
            // still keeps "castrelFile" from being used.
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
    // The elements are collected first and unset afterwards, because the walk finds each sibling
    // from the one before it and must not lose its place.
    std::vector<std::string> stale;
    // In and out parameter of the walk: "dev/#" asks for the first element, and each answer is the
    // start of the next step.
    char element[DUDO_PATH_BUF_SIZE] = "dev/#";
    while (Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        std::string key = element;
        // The visited set holds paths with a trailing slash, so the slash is added before the
        // lookup; without it a device just read could look stale.
        if (key.back() != '/') {
            key += "/";
        }
        // The lookup compares relative paths, so the current path must be the same val node as
        // when the device readers ran.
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
    // The nodes here start at the element. DudoVmCfgWriteVcpu has its own table with the same keys
    // and defaults; the two must be changed together, or an untouched value would be read one way
    // and written another.
    static const ClassNode kNodes[] = {
        {"class/vcpu/num", "numvcpus", NODE_INT, "1"},
        {"class/vcpu/coresPerSocket", "cpuid.coresPerSocket", NODE_INT, "1"},
        {"class/vcpu/hotAdd", "vcpu.hotadd", NODE_BOOL, "0"},
        {"class/vcpu/hotRemove", "vcpu.hotremove", NODE_BOOL, "0"},
        {"class/vcpu/max", "maxvcpus", NODE_INT, "8"},
    };
    // There is no present key to ask, so this element exists after every successful reading.
    return ReadSingleDevice(ctx, ops, visited, "DudoVmCfgReadVcpu",
                            {"dev/#_vcpu/", "vcpu", "vcpu", "Processors", 140001}, kNodes);
}

DudoRet DudoVmCfgReadVmi(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    if (!ops->getBool(ops->data, FALSE, "vmi.present")) {
        // Returns without touching the visited set; that is what lets PruneDevices remove the
        // element when the key has gone from the file.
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
            // The element is named after the slot, but numbered by the ordinal. If scsi2 is the
            // only controller present, its path is "dev/#_scsiCtlr2/", its ix 150001 and its class
            // ix 2.
            Element e = {Printf("dev/#_scsiCtlr%d/", i), "scsiCtlr", key,
                         Printf("SCSI Controller %d", i), 150001 + ordinal};
            DudoRet ret = BeginElement(ctx, ops, visited, e);
            // A missing virtualDev is stored as "buslogic", the same default
            // DudoVmCfgWriteScsiCtlr passes when it puts the key. The shared bus has no default.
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
    // Same keys and defaults as the table in DudoVmCfgWriteMemory, with nodes that start at the
    // element.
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
    // "usb.uhci.present" is read here, but DudoVmCfgWriteUsbCtlr has no row for it.
    static const ClassNode kNodes[] = {
        {"class/usbCtlr/autoconnectDevices", "usb.generic.autoconnect", NODE_BOOL, "1"},
        {"class/usbCtlr/uhci", "usb.uhci.present", NODE_BOOL, "1"},
        {"class/usbCtlr/allowHID", "usb.generic.allowHID", NODE_BOOL, "0"},
        {"class/usbCtlr/ehci", "ehci.present", NODE_BOOL, "0"},
    };
    // A key in the file decides by itself. Without one the hardware version does: a version with
    // "usb.available" and without "usb.notAlwaysPresent" has a controller. DudoVmCfgWriteUsbCtlr
    // repeats this test to know when a missing key would be read as TRUE.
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
    // Runs with "class/audio/" current. "hdaudio" and "es1371" are matched without regard to case;
    // everything else, the empty text included, becomes "sb16".
    bool hdaudio = strcasecmp(kind, "hdaudio") == 0;
    if (!hdaudio && strcasecmp(kind, "es1371") != 0) {
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, "emulation", "sb16");
        // The sb16 branch takes its host device from "sound.device", the other two take theirs
        // from "sound.fileName".
        ret = ret < 0 ? ret
                      : DudoVmCfgReadBool(ctx, "emulation/sb16/autodetect", ops, "sound.autodetect",
                                          FALSE);
        return ret < 0 ? ret
                       : DudoVmCfgReadString(ctx, "emulation/sb16/hostdev", ops, "sound.device",
                                             "/dev/dsp");
    }
    // The branch path and the value of the emulation node use the same word, so the nodes set
    // below always belong to the chosen branch.
    std::string branch = std::string("emulation/") + (hdaudio ? "hdaudio" : "es1371");
    char *hostdev = ops->getString(ops->data, "/dev/dsp", "sound.fileName");
    // The file name "-1" is another way to ask for detection. DudoVmCfgWriteAudio writes just that
    // for an es1371 card with autodetect on, so the setting survives a round trip.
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
    // Both ways give memory that has to be freed: strdup for the choice by hardware version, the
    // getter for the file's text. A NULL from either is passed on below as the empty text.
    char *kind =
        ops->notSet(ops->data, "sound.virtualDev")
            ? strdup(HWVersion_IsSupported(hwVersion, "sound.useES1371") ? "es1371" : "sb16")
            : ops->getString(ops->data, "es1371", "sound.virtualDev");
    DudoVmCfgKeepPath keep(ctx);
    // The file's prefix is "sound" although the class is "audio", so the connection keys read are
    // "sound.startConnected" and "sound.allowGuestConnectionControl".
    Element e = {"dev/#_audio/", "audio", "sound", "Audio", 70001, true};
    DudoRet ret = BeginElement(ctx, ops, visited, e);
    // ReadAudioEmulation names its nodes relative to the class, so the path moves down only after
    // BeginElement has set the common nodes.
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/audio/");
    ret = ret < 0 ? ret : ReadAudioEmulation(ctx, ops, kind == NULL ? "" : kind);
    free(kind);
    return Failed("DudoVmCfgReadAudio", ret);
}

DudoRet DudoVmCfgReadSVGA(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    // All sizes are read whatever autodetect says. The writer is stricter: it writes them only
    // when autodetect is off.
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
    // The table gives the tree's spelling, so "PS/2" in the file becomes "ps2" in the node; a
    // missing key gives "autodetect".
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
                           // A bridge is not removable, so no connection keys are read for it.
                           DudoRet ret = BeginElement(ctx, ops, visited, e);
                           ret = ret < 0 ? ret
                                         : DudoVmCfgSetIntIfChanged(ctx, "class/pciBridge/ix", i);
                           // Fetched and set directly; the writer puts "pciBridge" again when this
                           // node is empty.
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
            // One pass per identifying key, such as "pciPassthru0.deviceId" for
            // "class/pciPassthru/deviceId". After a failure the remaining turns do nothing but
            // carry the code along.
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
    // Only index 0 exists for this device, so the key is a fixed text and no loop is needed.
    if (!ops->getBool(ops->data, FALSE, "vmci0.present")) {
        return DUDO_S_OK;
    }
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret =
        BeginElement(ctx, ops, visited, {"dev/#_vmci0/", "vmci", "vmci0", "VMCI", 180001});
    // The writer looks this device up by unit index 0. Without the node it would not be found
    // again.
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
    // The table's order is the reading order. A row with a special mark goes to ReadSpecialRow,
    // which may read a second row's key in the same step or do nothing.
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
    // Five leaves, four registers and two variants give forty masks. For leaf "80000001", register
    // "edx" and the second variant the node is "cpuid/cpuid_81_edx_amd" and the key
    // "cpuid.80000001.edx.amd". ForEachCpuidMask makes the same names for the writer, so a new
    // leaf must be added in both places.
    for (const auto &leaf : kLeaves) {
        for (const char *reg : {"eax", "ebx", "ecx", "edx"}) {
            for (const char *amd : {"", "_amd"}) {
                std::string node = std::string("cpuid/cpuid_") + leaf.shortName + "_" + reg + amd;
                std::string key =
                    std::string("cpuid.") + leaf.leaf + "." + reg + (*amd ? ".amd" : "");
                // A mask without a key gets no default, as NULL is passed.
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
    // Ends with DUDO_S_FALSE when it succeeds. The steps below therefore test for a negative code
    // and not for equality with DUDO_S_OK.
    DudoRet ret = DudoVmCfgReadRollingTiers(ctx, ops);
    ret = ret < 0 ? ret : DudoVmCfgReadUndopoint(ctx, ops, cfgVersion);
    ret = ret < 0 ? ret : DudoVmCfgReadOpt(ctx, ops, cfgVersion);
    typedef DudoRet (*GroupReader)(DudoCtxH, DudoVmCfgDictOps *);
    // The readers are split into two lists only because "nvramFileExists" is read between them and
    // has no reader function of its own.
    const GroupReader kMiddle[] = {DudoVmCfgReadPriority,      DudoVmCfgReadVNC,
                                   DudoVmCfgReadApplianceView, DudoVmCfgReadHgfsUsability,
                                   DudoVmCfgReadSeamwork,      DudoVmCfgReadNotificationArea,
                                   DudoVmCfgReadReadme,        DudoVmCfgReadManagedUpdate};
    const GroupReader kLast[] = {DudoVmCfgReadToolScripts,           DudoVmCfgReadToolPolicies,
                                 DudoVmCfgReadToolsPendingDeployPkg, DudoVmCfgReadPowerType,
                                 DudoVmCfgReadGuestIsolation,        DudoVmCfgReadSharedFolders};
    // After a failure the loop runs on but calls nothing more, so the first error is the one
    // returned.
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
    // Collects the path of every device element filled in this reading. It must be passed to each
    // device reader and outlive them all, because PruneDevices removes whatever is missing from
    // it.
    OffRBTree *visited = OffRBTree_Create();
    if (visited == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    typedef DudoRet (*DeviceReader)(DudoCtxH, DudoVmCfgDictOps *, OffRBTree *);
    // The device readers are called through tables where they share one signature; the storage,
    // USB and audio readers need more arguments and are called by name in between.
    const DeviceReader kBefore[] = {DudoVmCfgReadVcpu, DudoVmCfgReadVmi, DudoVmCfgReadScsiCtlr,
                                    DudoVmCfgReadMemory};
    const DeviceReader kAfterUnits[] = {DudoVmCfgReadFloppy, DudoVmCfgReadNic};
    const DeviceReader kAfter[] = {DudoVmCfgReadSVGA,  DudoVmCfgReadSerial, DudoVmCfgReadParallel,
                                   DudoVmCfgReadMouse, DudoVmCfgPciBridge,  DudoVmCfgPciPassthru,
                                   DudoVmCfgReadVMCI};
    DudoRet ret = DUDO_S_OK;
    for (DeviceReader read : kBefore) {
        ret = ret < 0 ? ret : read(ctx, ops, visited);
    }
    // IDE first: its disks and CD-ROMs take the low numbers.
    int disks = 0;
    // Both counters run through the IDE and the SCSI reader. With two IDE disks the first SCSI
    // disk becomes "Hard Disk 3" with ix 20003, so names and numbers stay unique across the buses.
    int cdroms = 0;
    ret = ret < 0 ? ret : DudoVmCfgReadIde(ctx, ops, &disks, &cdroms, visited);
    ret = ret < 0 ? ret : DudoVmCfgReadScsi(ctx, ops, &disks, &cdroms, visited);
    for (DeviceReader read : kAfterUnits) {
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
    // Must follow every device reader, and runs only if all went well: after a failure the set is
    // incomplete, and pruning by it would remove devices that are still in the file.
    ret = ret < 0 ? ret : PruneDevices(ctx, visited);
    if (ret < 0) {
        Log("DudoVmCfg_CfgRead failed ret = %s\n", Dudo_GetErrorText(ret));
    }
    // Reached on success and failure alike, as no step above returns early.
    OffRBTree_Destroy(visited);
    return ret;
}

// Storage, port and network readers.

namespace {

// The host's floppy device of a drive. Stands in for the floppy library's answer until that
// library is linked here; only the name is needed, nothing is opened.
std::string DudoVmCfgFloppyHostDeviceName(int index)
{
    return "/dev/fd/" + std::to_string(index);
}

// The index goes into the element's key in hexadecimal, while the file's keys count in decimal:
// ListElement("item", 10) gives "item/#a/" for the file's item10. ElementNumber turns the key back
// into a number.
std::string ListElement(const char *list, int32 index)
{
    char text[64];
    snprintf(text, sizeof text, "%s/#%x/", list, (unsigned)index);
    return text;
}

// A text fetched from the source; NULL stays apart from "".
struct Fetched {
    // Owned, and NULL when the key is missing and no default was given. Some callers need that
    // difference: SetIfFetched sets an empty text but leaves the node alone for a missing one.
    char *text;
    Fetched(DudoVmCfgDictOps *ops, const std::string &key, const char *def)
        : text(ops->getString(ops->data, def, key.c_str()))
    {
    }
    ~Fetched() { free(text); }
    // A copy would free the same text a second time.
    Fetched(const Fetched &) = delete;
    Fetched &operator=(const Fetched &) = delete;
    const char *c_str() const { return text; }
    bool empty() const { return text == NULL || text[0] == '\0'; }
    // Ignores case, and a missing text equals nothing.
    bool is(const char *other) const { return text != NULL && strcasecmp(text, other) == 0; }
};

// A node's text, at most 256 characters; "" when it has none.
DudoRet GetText(DudoCtxH ctx, const std::string &path, std::string *text)
{
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path.c_str(), &value);
    // The text is replaced even when the read fails, so no old content stays behind; the code
    // returned still has to be checked.
    text->assign(value == NULL ? "" : value);
    free(value);
    if (text->size() > 256) {
        text->resize(256);
    }
    return ret;
}

// Shared by ReadDisk and WriteDiskUnit. Both pass "persistent" as the default, the same value the
// closing pair holds.
const DudoVmCfgEnumPair kDiskModes[] = {
    {"persistent", "persistent"},
    {"nonpersistent", "nonpersistent"},
    {"undoable", "undoable"},
    {"append", "append"},
    {"independent-persistent", "independent-persistent"},
    {"independent-nonpersistent", "independent-nonpersistent"},
    {NULL, "persistent"},
};

const DudoVmCfgEnumPair kEndPoints[] = {
    {"client", "client"}, {"server", "server"}, {"named", "named"}, {NULL, "server"}};
// A network port has no named end: a file's "named" reads as the server end and stays in the
// file until the end is changed.
const DudoVmCfgEnumPair kNetworkEndPoints[] = {
    {"client", "client"}, {"server", "server"}, {"named", "server"}, {NULL, "server"}};

// What a unit of either bus can be. Only a SCSI unit is ever classed as UNIT_PASSTHRU.
enum UnitKind { UNIT_DISK, UNIT_CDROM, UNIT_PASSTHRU };

// The numbering shared by the IDE and SCSI readers of one reading.
struct UnitCounters {
    // Points to the counter in DudoVmCfg_CfgRead, so the numbers go on from one bus to the next.
    int *disks;
    int *cdroms;
    // Not shared between the readers: only SCSI units are passed through, so each reader may start
    // at 0.
    int passthru = 0;
};

// Compares without regard to case; a NULL text is in no list.
bool IsOneOf(const char *text, std::initializer_list<const char *> choices)
{
    for (const char *choice : choices) {
        if (text != NULL && strcasecmp(text, choice) == 0) {
            return true;
        }
    }
    return false;
}

// The table's own spelling of a type matched without regard to case.
const char *RawDiskType(const char *type)
{
    // The type must not be NULL. ReadDisk fulfils this, since it is only called for a type that
    // KindOfUnit matched with a disk word. The result is one of these literals and need not be
    // freed.
    for (const char *t : {"rawDisk", "scsi-passthru-rdm", "scsi-nonpassthru-rdm"}) {
        if (strcasecmp(type, t) == 0) {
            return t;
        }
    }
    return NULL;
}

// Runs with the unit's "subclass/disk/" current; the key comes without a trailing dot, so the rows
// in the table bring their own.
DudoRet ReadDisk(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &key, bool scsi,
                 const Fetched &type, const Fetched &file)
{
    static const ClassNode kCaches[] = {
        {"baseUrl", ".baseUrl", NODE_STRING, NULL},
        {"writethru", ".writeThrough", NODE_BOOL, "0"},
        {"rcFileName", ".rcFileName", NODE_STRING, NULL},
        {"wcFileName", ".wcFileName", NODE_STRING, NULL},
        {"bcFileName", ".bcFileName", NODE_STRING, NULL},
        {"bcUrl", ".bcUrl", NODE_STRING, NULL},
    };
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "file", file.c_str());
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kCaches, key);
    const char *raw = RawDiskType(type.c_str());
    // On SCSI all three raw types mean a host device and the exact one is kept in the type node.
    // On IDE only "rawDisk" does, and no type node is set. Any other type is a disk file.
    if (raw != NULL && (scsi || strcmp(raw, "rawDisk") == 0)) {
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif", "device");
        if (scsi) {
            ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/device/type", raw);
        }
    } else {
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif", "file");
        // Of the file types only "plainDisk" is marked flat. WriteDiskUnit needs the flag to give
        // an old configuration version its type word back.
        ret = ret < 0 ? ret
                      : DudoVmCfgSetBoolIfChanged(ctx, "hostif/file/flat", type.is("plainDisk"));
    }
    ret = (ret < 0 ? ret
                   : DudoVmCfgReadEnum(ctx, "mode", ops, (key + ".mode").c_str(), "persistent",
                                       kDiskModes));
    return (ret < 0
                ? ret
                : DudoVmCfgReadBool(ctx, "ctkEnabled", ops, (key + ".ctkEnabled").c_str(), FALSE));
}

DudoRet ReadCdrom(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &key, bool scsi,
                  const Fetched &type, const Fetched &file)
{
    // An image has only its path; none of the drive keys below is read for it.
    if (type.is("cdrom-image")) {
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, "hostif", "image");
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/image/filePath", file.c_str());
    }
    Bool client = ops->getBool(ops->data, FALSE, (key + ".clientDevice").c_str());
    Bool autodetect = ops->getBool(ops->data, FALSE, (key + ".autodetect").c_str());
    // This holds for IDE only, and not for a client's drive. A missing file name and the text
    // "auto detect" count the same, whatever the autodetect key says; WriteCdromUnit writes that
    // text for such a drive.
    if (!scsi && !client && (file.text == NULL || file.is("auto detect"))) {
        // An IDE drive without a host device follows the host's drive.
        autodetect = TRUE;
    }
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "hostif", "device");
    ret = ret < 0 ? ret : DudoVmCfgSetBoolIfChanged(ctx, "hostif/device/clientDevice", client);
    // Set from the value settled above and not read from the key again, because the rule for IDE
    // drives may have turned it on.
    ret = ret < 0 ? ret : DudoVmCfgSetBoolIfChanged(ctx, "hostif/device/autodetect", autodetect);
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/device/hostdev", file.c_str());
    // The raw flag is all that is left of the type word; the writer makes "cdrom-raw" from it
    // again.
    ret = ret < 0 ? ret : DudoVmCfgSetBoolIfChanged(ctx, "hostif/device/raw", type.is("cdrom-raw"));
    return (ret < 0 ? ret
                    : DudoVmCfgReadBool(ctx, "hostif/device/exclusive", ops,
                                        (key + ".exclusive").c_str(), FALSE));
}

UnitKind KindOfUnit(const Fetched &type, bool scsi)
{
    // The disk words depend on the bus: "ata-hardDisk" counts on IDE alone, "scsi-hardDisk" and
    // the two rdm types on SCSI alone. Whatever is no disk falls through to the line below, where
    // unknown words and a missing type end as a CD-ROM.
    if (IsOneOf(type.c_str(), {"disk", "rawDisk", "plainDisk"}) ||
        (!scsi && type.is("ata-hardDisk")) ||
        (scsi &&
         IsOneOf(type.c_str(), {"scsi-hardDisk", "scsi-passthru-rdm", "scsi-nonpassthru-rdm"}))) {
        return UNIT_DISK;
    }
    return scsi && type.is("scsi-passthru") ? UNIT_PASSTHRU : UNIT_CDROM;
}

// One IDE or SCSI unit that is present.
DudoRet ReadUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited, bool scsi, int ctlr,
                 int unit, UnitCounters *counters)
{
    const char *cls = scsi ? "scsiDev" : "ideDev";
    char key[32];
    snprintf(key, sizeof key, "%s%d:%d", scsi ? "scsi" : "ide", ctlr, unit);
    // A unit without a device type is a disk.
    Fetched type(ops, std::string(key) + ".deviceType", "disk");
    Fetched file(ops, std::string(key) + ".fileName", NULL);
    UnitKind kind = KindOfUnit(type, scsi);
    // Path, name and number are filled in below, once the kind is known. Everything but a disk
    // counts as removable.
    Element e = {"", cls, key, "", 0, kind != UNIT_DISK};
    // Skips the bus name at the start of the key, four letters for "scsi" and three for "ide":
    // "scsi0:1" gives "dev/#_scsiDev0:1/" and "ide1:0" gives "dev/#_ideDev1:0/".
    e.path = std::string("dev/#_") + cls + (key + (scsi ? 4 : 3)) + "/";
    const char *subclass = "cdrom";
    if (kind == UNIT_DISK) {
        // Takes the current number and advances the shared counter. The name counts from 1 and ix
        // from 20001, so the first disk is "Hard Disk 1" with ix 20001.
        int ordinal = (*counters->disks)++;
        e.name = Printf("Hard Disk %d", ordinal + 1);
        e.ix = 20001 + ordinal;
        subclass = "disk";
    } else if (kind == UNIT_CDROM) {
        int ordinal = (*counters->cdroms)++;
        e.name = Printf("CD-ROM %d", ordinal + 1);
        e.ix = 30001 + ordinal;
    } else {
        e.name = "Generic SCSI";
        e.ix = 100001 + counters->passthru++;
        subclass = "passthru";
    }
    std::string base = std::string("class/") + cls + "/";
    DudoRet ret = BeginElement(ctx, ops, visited, e);
    // The writer finds a unit by these two indexes and the class, not by the element's name, so
    // both must be set for every unit.
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, (base + "ctlrIx").c_str(), ctlr);
    ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, (base + "ix").c_str(), unit);
    // The subclass is chosen before the path moves into its branch. From the next line on the
    // nodes are relative to that branch, which is why "mode" or "hostif" suffice in the readers
    // called below.
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, (base + "subclass").c_str(), subclass);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, (base + "subclass/" + subclass + "/").c_str());
    if (ret < 0) {
        return ret;
    }
    switch (kind) {
        case UNIT_DISK:
            return ReadDisk(ctx, ops, key, scsi, type, file);
        case UNIT_CDROM:
            return ReadCdrom(ctx, ops, key, scsi, type, file);
        case UNIT_PASSTHRU:
            return DudoVmCfgSetIfChanged(ctx, "hostdev", file.c_str());
    }
    return DUDO_E_INVALID_ARG;
}

}  // namespace

DudoRet DudoVmCfgReadIde(DudoCtxH ctx, DudoVmCfgDictOps *ops, int *diskCount, int *cdromCount,
                         OffRBTree *visited)
{
    UnitCounters counters = {diskCount, cdromCount};
    DudoRet ret = DUDO_S_OK;
    for (int c = 0; ret >= 0 && c < 2; c++) {
        for (int u = 0; ret >= 0 && u < 2; u++) {
            // The four possible units are ide0:0, ide0:1, ide1:0 and ide1:1; each is asked for its
            // own present key, as IDE has no controller key.
            if (ops->getBool(ops->data, FALSE, Printf2("ide%d:%d.present", c, u).c_str())) {
                // ReadUnit leaves the path deep inside the unit, so it has to be restored before
                // the next unit's relative path is used.
                DudoVmCfgKeepPath keep(ctx);
                ret = ReadUnit(ctx, ops, visited, false, c, u, &counters);
            }
        }
    }
    return Failed("DudoVmCfgReadIde", ret);
}

DudoRet DudoVmCfgReadScsi(DudoCtxH ctx, DudoVmCfgDictOps *ops, int *diskCount, int *cdromCount,
                          OffRBTree *visited)
{
    // The pointers lead to the counters the IDE reader has already advanced, so the numbering
    // simply goes on.
    UnitCounters counters = {diskCount, cdromCount};
    DudoRet ret = DUDO_S_OK;
    for (int c = 0; ret >= 0 && c < 4; c++) {
        // Units of a controller that is not present are not read, whatever their own keys say.
        // PutNeededController keeps the writer in line with this: it makes the controller present
        // whenever one of its units is.
        if (!ops->getBool(ops->data, FALSE, Printf("scsi%d.present", c).c_str())) {
            continue;
        }
        for (int u = 0; ret >= 0 && u < 16; u++) {
            if (ops->getBool(ops->data, FALSE, Printf2("scsi%d:%d.present", c, u).c_str())) {
                DudoVmCfgKeepPath keep(ctx);
                ret = ReadUnit(ctx, ops, visited, true, c, u, &counters);
            }
        }
    }
    return Failed("DudoVmCfgReadScsi", ret);
}

DudoRet DudoVmCfgReadFloppy(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    int ordinal = 0;
    DudoRet ret = DUDO_S_OK;
    for (int i = 0; ret >= 0 && i < 2; i++) {
        std::string key = Printf("floppy%d", i);
        // The first drive exists unless the file denies it; the second needs its key.
        // WriteNumbered knows the same exception.
        if (!ops->getBool(ops->data, i == 0, (key + ".present").c_str())) {
            continue;
        }
        DudoVmCfgKeepPath keep(ctx);
        Fetched type(ops, key + ".fileType", "device");
        // Without a file name drive 0 gets "/dev/fd/0" and drive 1 "/dev/fd/1".
        // DudoVmCfgWriteFloppy passes the same default when it writes the key.
        Fetched file(ops, key + ".fileName", DudoVmCfgFloppyHostDeviceName(i).c_str());
        // The name counts the slot from 1 while ix counts the drives present. With floppy0 denied,
        // floppy1 is "Floppy 2" with ix 40001.
        Element e = {Printf("dev/#_floppy%d/", i), "floppy",          key,
                     Printf("Floppy %d", i + 1),   40001 + ordinal++, true};
        ret = BeginElement(ctx, ops, visited, e);
        ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "class/floppy/ix", i);
        ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/floppy/");
        // The file's word "file" corresponds to the tree's "image". A type that is neither
        // "device" nor "file" sets no backing at all.
        if (ret >= 0 && type.is("device")) {
            static const ClassNode kDevice[] = {
                {"hostif/device/autodetect", ".autodetect", NODE_BOOL, "0"},
                {"hostif/device/clientDevice", ".clientDevice", NODE_BOOL, "0"},
            };
            ret = DudoVmCfgSetIfChanged(ctx, "hostif", "device");
            ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/device/hostdev", file.c_str());
            ret = ret < 0 ? ret : ReadRows(ctx, ops, kDevice, key);
        } else if (ret >= 0 && type.is("file")) {
            ret = DudoVmCfgSetIfChanged(ctx, "hostif", "image");
            ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/image/filePath", file.c_str());
            ret = (ret < 0 ? ret
                           : DudoVmCfgReadBool(ctx, "hostif/image/readonly", ops,
                                               (key + ".readonly").c_str(), FALSE));
        }
    }
    return Failed("DudoVmCfgReadFloppy", ret);
}

namespace {

// A port's file type through the source's enumeration getter.
char *PortType(DudoVmCfgDictOps *ops, const std::string &key, const char **choices)
{
    // Gives "device" for a missing key. The result is allocated by the source and the caller frees
    // it.
    return ops->getStringEnum(ops->data, "device", choices, (key + ".fileType").c_str());
}

DudoRet ReadSerialBacking(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &key,
                          const char *type, const Fetched &file)
{
    // The type word serves twice: as the value of the choice and as the name of the branch below
    // it. All further nodes are named through that branch.
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "hostif", type);
    std::string branch = std::string("hostif/") + type + "/";
    auto node = [&](const char *name) { return branch + name; };
    if (strcmp(type, "device") == 0) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgReadBool(ctx, node("autodetect").c_str(), ops,
                                           (key + ".autodetect").c_str(), FALSE));
        // A device and a file need no end point, so both cases are finished here; the rest of the
        // function is for pipes and network ports.
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, node("hostdev").c_str(), file.c_str());
    }
    if (strcmp(type, "file") == 0) {
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, node("filePath").c_str(), file.c_str());
    }
    bool pipe = strcmp(type, "pipe") == 0;
    if (!pipe && strcmp(type, "network") != 0) {
        return ret;  // thinprint has no further nodes
    }
    // The file name key means something different for each: the path of a pipe, but the URL of a
    // network port.
    ret = (ret < 0
               ? ret
               : DudoVmCfgSetIfChanged(ctx, node(pipe ? "filePath" : "url").c_str(), file.c_str()));
    std::string endPoint = key + (pipe ? ".pipe.endPoint" : ".network.endPoint");
    // The same words are read through different tables because "named" is an end of its own for a
    // pipe only.
    ret = (ret < 0 ? ret
                   : DudoVmCfgReadEnum(ctx, node("endPoint").c_str(), ops, endPoint.c_str(),
                                       "server", pipe ? kEndPoints : kNetworkEndPoints));
    ret = (ret < 0 ? ret
                   : DudoVmCfgReadBool(ctx, node("tryNoRxLoss").c_str(), ops,
                                       (key + ".tryNoRxLoss").c_str(), FALSE));
    // Only a network port has the "vspc" key.
    if (!pipe) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgReadString(ctx, node("vspcPath").c_str(), ops,
                                             (key + ".vspc").c_str(), NULL));
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgReadSerial(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(
        ctx, ops, "DudoVmCfgReadSerial", 4, "serial",
        [&](int i, const std::string &key, int ordinal) {
            // The words the source may answer with. Each is also the name of a branch below
            // "hostif/", which ReadSerialBacking relies on.
            static const char *kTypes[] = {"device", "file", "thinprint", "pipe", "network", NULL};
            char *type = PortType(ops, key, kTypes);
            Fetched file(ops, key + ".fileName", NULL);
            Element e = {Printf("dev/#_serial%d/", i), "serial",        key,
                         Printf("Serial %d", i + 1),   90001 + ordinal, true};
            DudoRet ret = BeginElement(ctx, ops, visited, e);
            // Set while the element is current. The path then moves into the class, and the
            // backing's nodes are relative to that.
            ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "class/serial/ix", i);
            ret = (ret < 0 ? ret
                           : DudoVmCfgReadBool(ctx, "class/serial/yieldCpuOnPoll", ops,
                                               (key + ".yieldOnMsrRead").c_str(), FALSE));
            ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/serial/");
            // The type is used up before it is freed on the next line; should the source give
            // none, the port is a device.
            ret = ret < 0 ? ret
                          : ReadSerialBacking(ctx, ops, key, type == NULL ? "device" : type, file);
            free(type);
            return ret;
        });
}

DudoRet DudoVmCfgReadParallel(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(
        ctx, ops, "DudoVmCfgReadParallel", 3, "parallel",
        [&](int i, const std::string &key, int ordinal) {
            static const char *kTypes[] = {"device", "file", NULL};
            char *type = PortType(ops, key, kTypes);
            // Everything but "file" is a device, a missing answer included, so one flag is enough
            // and the text can be freed at once.
            bool device = type == NULL || strcmp(type, "file") != 0;
            free(type);
            Fetched file(ops, key + ".fileName", NULL);
            Element e = {Printf("dev/#_parallel%d/", i), "parallel",      key,
                         Printf("Parallel %d", i + 1),   80001 + ordinal, true};
            DudoRet ret = BeginElement(ctx, ops, visited, e);
            ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "class/parallel/ix", i);
            ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/parallel/");
            if (!device) {
                ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif", "file");
                return ret < 0 ? ret
                               : DudoVmCfgSetIfChanged(ctx, "hostif/file/filePath", file.c_str());
            }
            static const ClassNode kDevice[] = {
                {"hostif/device/autodetect", ".autodetect", NODE_BOOL, "0"},
                {"hostif/device/bidirectional", ".bidirectional", NODE_BOOL, "1"},
            };
            // Here the backing's nodes hang below the class with their full "hostif/device/" path;
            // unlike in the writer the path is not moved into "hostif/".
            ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif", "device");
            ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/device/hostdev", file.c_str());
            return ret < 0 ? ret : ReadRows(ctx, ops, kDevice, key);
        });
}

namespace {

// Host devices of a "monitor_dev" backing: anything else counts as none.
bool IsHostNicName(const std::string &name)
{
    for (const char *prefix : {"vmnic", "ziriz", "bond"}) {
        // A prefix test with regard to case: "vmnic0" and "bond1" pass, "eth0" does not.
        if (name.compare(0, strlen(prefix), prefix) == 0) {
            return true;
        }
    }
    return false;
}

DudoRet SetIfFetched(DudoCtxH ctx, const char *node, const Fetched &value)
{
    // A key the file does not have leaves its node as it is, while an empty one sets it to the
    // empty text.
    return value.text == NULL ? DUDO_S_OK : DudoVmCfgSetIfChanged(ctx, node, value.c_str());
}

DudoRet ReadNicBacking(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &key,
                       const Fetched &switchId, const Fetched &networkName,
                       const std::string &devName)
{
    Fetched connection(ops, key + ".connectionType", "bridged");
    // The identifying values go before the connection type: a switch id first, then a network
    // name, then a host device. So an adapter with connection type "nat" and a network name "lab"
    // gets the backing "networkName". CheckNicBacking tries them in the same order.
    if (!switchId.empty()) {
        return DudoVmCfgSetIfChanged(ctx, "hostif", "dvs");
    }
    if (!networkName.empty()) {
        return DudoVmCfgSetIfChanged(ctx, "hostif", "networkName");
    }
    // Needs both the type and a device name that passed IsHostNicName. With the type alone the
    // adapter ends up as bridged at the bottom.
    if (!devName.empty() && connection.is("monitor_dev")) {
        return DudoVmCfgSetIfChanged(ctx, "hostif", "monitor_dev");
    }
    if (connection.is("custom")) {
        Fetched vnet(ops, key + ".vnet", NULL);
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, "hostif", "custom");
        // The virtual network is stored twice: as the general backing name, and in the custom
        // branch, from which the writer takes the "vnet" key.
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "backingName", vnet.c_str());
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/custom/ziriz", vnet.c_str());
        ret = ret < 0 ? ret
                      : DudoVmCfgReadString(ctx, "bsdName", ops, (key + ".bsdName").c_str(), NULL);
        return (ret < 0 ? ret
                        : DudoVmCfgReadString(ctx, "displayName", ops,
                                              (key + ".displayName").c_str(), NULL));
    }
    if (connection.is("pvn")) {
        Fetched pvn(ops, key + ".pvnID", NULL);
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, "hostif", "pvn");
        ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "backingName", pvn.c_str());
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "hostif/pvn/pvnID", pvn.c_str());
    }
    // The values for every type not handled above, unknown words included; "hostonly" and "nat"
    // replace them below. The tree's spelling is "hostOnly", and SettleNicBacking turns it back
    // into the file's.
    const char *hostif = "bridged";
    const char *backing = "/dev/ziriz0";
    if (connection.is("hostonly")) {
        hostif = "hostOnly";
        backing = "/dev/ziriz1";
    } else if (connection.is("nat")) {
        hostif = "nat";
        backing = "/dev/ziriz8";
    }
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "hostif", hostif);
    return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "backingName", backing);
}

// The MAC address: a static one from ".address", a generated one from ".generatedAddress".
DudoRet ReadNicAddress(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &key)
{
    Fetched type(ops, key + ".addressType", NULL);
    const char *tag = NULL;
    const char *addressKey = NULL;
    if (type.text != NULL && strcmp(type.text, "static") == 0) {
        tag = "static";
        addressKey = ".address";
    } else if (type.is("generated") || type.is("zorv")) {
        // The tree takes the table's spelling.
        tag = type.is("zorv") ? "zorv" : "generated";
        addressKey = ".generatedAddress";
    }
    // Without a known address type the address is cleared as well, so that none from an earlier
    // reading remains.
    if (tag == NULL) {
        DudoRet ret = DudoVmCfgSetIfChanged(ctx, "addressType", "none");
        return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "address", "");
    }
    // The key depends on the type: "ethernet0.address" for a static address,
    // "ethernet0.generatedAddress" for the two generated kinds.
    Fetched address(ops, key + addressKey, NULL);
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "addressType", tag);
    return ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "address", address.c_str());
}

// An adapter type the tree does not know stays unset, so the writer leaves the file's text.
DudoRet ReadNicEmulation(DudoCtxH ctx, const char *emulation)
{
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "emulation", emulation);
    // Every other result, success or failure, goes straight to the caller; only a refused value
    // gets the special treatment.
    if (ret != DUDO_E_TYPE_MISMATCH) {
        return ret;
    }
    Log("DudoVmCfgReadNic: adapter type \"%s\" kept as the file has it\n", emulation);
    return Dudo_Unset(ctx, "emulation");
}

DudoRet ReadNicClass(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &key)
{
    // All texts are fetched before the first node is set, because ReadNicBacking needs several of
    // them together to choose the backing.
    Fetched emulation(ops, key + ".virtualDev", "vlance");
    Fetched devNameRaw(ops, key + ".devName", NULL);
    // A name that is not one of the host's devices is dropped already here, so it neither reaches
    // the devName node nor counts for the backing.
    std::string devName =
        devNameRaw.text != NULL && IsHostNicName(devNameRaw.text) ? devNameRaw.text : "";
    Fetched networkName(ops, key + ".networkName", NULL);
    Fetched switchId(ops, key + ".dvs.switchId", NULL);
    Fetched portId(ops, key + ".dvs.portId", NULL);
    Fetched portgroupId(ops, key + ".dvs.portgroupId", NULL);
    int32 features = ops->getLong(ops->data, 0, (key + ".features").c_str());

    DudoRet ret = ReadNicEmulation(ctx, emulation.c_str());
    // Always set, even to the empty text, unlike the four names below, which are set only if the
    // file has them.
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "devName", devName.c_str());
    ret = ret < 0 ? ret : SetIfFetched(ctx, "networkName", networkName);
    ret = ret < 0 ? ret : SetIfFetched(ctx, "switchId", switchId);
    ret = ret < 0 ? ret : SetIfFetched(ctx, "portId", portId);
    ret = ret < 0 ? ret : SetIfFetched(ctx, "portgroupId", portgroupId);
    ret =
        ret < 0 ? ret : DudoVmCfgReadInt(ctx, "cnxId", ops, (key + ".dvs.connectionId").c_str(), 0);
    // A value of 0, which is also what a missing key gives, sets nothing.
    if (features != 0) {
        ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "features", features);
    }
    static const ClassNode kFlags[] = {
        {"wakeOnLanEnabled", ".wakeOnPcktRcv", NODE_BOOL, "1"},
        {"noUPT", ".noUPT", NODE_BOOL, "0"},
    };
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kFlags, key);
    ret = ret < 0 ? ret : ReadNicBacking(ctx, ops, key, switchId, networkName, devName);
    ret = ret < 0 ? ret : ReadNicAddress(ctx, ops, key);
    static const ClassNode kLink[] = {
        {"linkStatePropagation/enable", ".linkStatePropagation.enable", NODE_BOOL, "0"},
        {"wifi/enabled", ".wifi.enabled", NODE_BOOL, "0"},
    };
    return ret < 0 ? ret : ReadRows(ctx, ops, kLink, key);
}

}  // namespace

DudoRet DudoVmCfgReadNic(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited)
{
    return ReadIndexed(ctx, ops, "DudoVmCfgReadNic", 10, "ethernet",
                       [&](int i, const std::string &key, int ordinal) {
                           // The element is named after the slot, and the visible name counts from
                           // 1: slot 0 is "dev/#_nic0/" and "Ethernet 1".
                           Element e = {Printf("dev/#_nic%d/", i),    "nic",           key,
                                        Printf("Ethernet %d", i + 1), 50001 + ordinal, true};
                           DudoRet ret = BeginElement(ctx, ops, visited, e);
                           ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "class/nic/ix", i);
                           ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/nic/");
                           return ret < 0 ? ret : ReadNicClass(ctx, ops, key);
                       });
}

// Grouped settings.

namespace {

// The file says "idle" where the tree says "low", and an empty text is read as "default".
const DudoVmCfgEnumPair kGrabPriorities[] = {{"high", "high"},       {"normal", "normal"},
                                             {"idle", "low"},        {"", "default"},
                                             {"default", "default"}, {NULL, "default"}};
const DudoVmCfgEnumPair kPowerTypes[] = {
    {"hard", "hard"}, {"soft", "soft"}, {"default", "default"}, {NULL, "default"}};
const DudoVmCfgEnumPair kFolderLifetimes[] = {
    {"never", "never"}, {"session", "session"}, {NULL, "never"}};
// The closing pair's "default" is no word of the file: it stands for an action that was not
// stated.
const DudoVmCfgEnumPair kUndoActions[] = {{"keep", "keep"},
                                          {"autoRevert", "autoRevert"},
                                          {"autoCommit", "autoCommit"},
                                          {"prompt", "prompt"},
                                          {NULL, "default"}};
const DudoVmCfgEnumPair kViewModes[] = {{"windowed", "windowed"},
                                        {"fullscreen", "fullscreen"},
                                        {"seamwork", "seamwork"},
                                        {"none", "none"},
                                        {NULL, "windowed"}};
// The tree's own default, which a tree made without a file holds, is the release monitor.
const DudoVmCfgEnumPair kMonitorTypes[] = {{"release", "release"},
                                           {"debug", "debug"},
                                           {"stats", "stats"},
                                           {"release", "default"},
                                           {NULL, "release"}};
const DudoVmCfgEnumPair kHostBuffers[] = {{"automatic", "automatic"},
                                          {"enabled", "enabled"},
                                          {"disabled", "disabled"},
                                          {NULL, "automatic"}};
const DudoVmCfgEnumPair kPageAlignments[] = {
    {"unknown", "unknown"}, {"aligned", "aligned"}, {"unaligned", "unaligned"}, {NULL, "unknown"}};

// The rows of a group name their node relative to the group and their key in full. ReadGroup and
// WriteGroup are given the same table, so reading and writing cannot drift apart.
const ClassNode kPriorityRows[] = {
    {"grabbed", "priority.grabbed", NODE_ENUM, NULL, kGrabPriorities},
    {"ungrabbed", "priority.ungrabbed", NODE_ENUM, NULL, kGrabPriorities},
};

const ClassNode kApplianceViewRows[] = {
    {"enabled", "applianceView.enabled", NODE_BOOL, "0"},
    {"internal", "applianceView.internal", NODE_BOOL, "0"},
    {"port", "applianceView.port", NODE_INT, "80"},
    {"showAtPowerOn", "applianceView.showAtPowerOn", NODE_BOOL, "0"},
    {"coverPage/logo", "applianceView.coverPage.logo", NODE_STRING, ""},
    {"coverPage/name", "applianceView.coverPage.name", NODE_STRING, ""},
    {"coverPage/author", "applianceView.coverPage.author", NODE_STRING, ""},
    {"coverPage/version", "applianceView.coverPage.version", NODE_STRING, ""},
    {"coverPage/text", "applianceView.coverPage.text", NODE_STRING, ""},
};

const ClassNode kSeamworkRows[] = {
    {"showTaskbar", "seamwork.showTaskbar", NODE_BOOL, "0"},
    {"showBorders", "seamwork.showBorders", NODE_BOOL, "1"},
    {"showBadges", "seamwork.showBadges", NODE_BOOL, "1"},
    {"enableLaunchMenu", "seamwork.enableLaunchMenu", NODE_BOOL, "1"},
    {"useCustomColor", "seamwork.useCustomColor", NODE_BOOL, "0"},
    {"customColor", "seamwork.customColor", NODE_STRING, "#c0c0c0"},
    {"wasCapable", "seamwork.wasCapable", NODE_BOOL, "0"},
};

const ClassNode kToolScriptRows[] = {
    {"afterPowerOn", "toolScripts.afterPowerOn", NODE_BOOL, "1"},
    {"afterResume", "toolScripts.afterResume", NODE_BOOL, "1"},
    {"beforeSuspend", "toolScripts.beforeSuspend", NODE_BOOL, "1"},
    {"beforePowerOff", "toolScripts.beforePowerOff", NODE_BOOL, "1"},
};

const ClassNode kToolPolicyRows[] = {
    {"upgrade", "tools.upgrade.policy", NODE_ENUM, "useGlobal", kDudoVmCfgUpgradePolicyPairs},
};

const ClassNode kDeployPkgRows[] = {
    {"pendingPackage", "tools.deployPkg.fileName", NODE_STRING, ""},
};

const ClassNode kPowerTypeRows[] = {
    {"powerOff", "powerType.powerOff", NODE_ENUM, "hard", kPowerTypes},
    {"powerOn", "powerType.powerOn", NODE_ENUM, "hard", kPowerTypes},
    {"suspend", "powerType.suspend", NODE_ENUM, "hard", kPowerTypes},
    {"reset", "powerType.reset", NODE_ENUM, "hard", kPowerTypes},
};

// The first row, present, is only written: the reader reads present elements.
const ClassNode kSharedFolderRows[] = {
    {"present", "present", NODE_BOOL, "0"},
    {"enabled", "enabled", NODE_BOOL, "0"},
    {"readAccess", "readAccess", NODE_BOOL, "0"},
    {"writeAccess", "writeAccess", NODE_BOOL, "0"},
    {"hostPath", "hostPath", NODE_STRING, NULL},
    {"guestName", "guestName", NODE_STRING, NULL},
    {"expiration", "expiration", NODE_ENUM, NULL, kFolderLifetimes},
    {"shareTags", "shareTags", NODE_STRING, NULL},
    {"hostDefaultCase", "hostDefaultCase", NODE_BOOL, "0"},
    {"followSymlinks", "followSymlinks", NODE_BOOL, "0"},
};

// These keys start with a dot because their prefix, "hgfs.redirectShellFolder0", ends in a number
// without one.
const ClassNode kRedirectedFolderRows[] = {
    {"name", ".name", NODE_STRING, NULL},
    {"enabled", ".enabled", NODE_BOOL, "0"},
};

const ClassNode kNotificationItemRows[] = {
    {"id", ".id", NODE_STRING, NULL},
    {"visible", ".visible", NODE_BOOL, "1"},
};

const ClassNode kManagedVersionRows[] = {
    {"value", "managedUpdate.version.value", NODE_INT, "1"},
    {"updateKey", "managedUpdate.version.update.key", NODE_STRING, ""},
};

// The prefix for these rows, "managedUpdate.version.history0.", brings the dot itself, so the keys
// have none.
const ClassNode kHistoryRows[] = {
    {"present", "present", NODE_BOOL, "0"},      {"version", "version", NODE_INT, "1"},
    {"name", "name", NODE_STRING, ""},           {"description", "description", NODE_STRING, ""},
    {"token", "token", NODE_INT, "1"},           {"deployedDate", "deployedDate", NODE_STRING, ""},
    {"deployDate", "deployDate", NODE_INT, "0"}, {"updateDate", "updateDate", NODE_INT, "0"},
};

// The tier's index has no row. The reader sets the index node from its loop, and the writer reads
// that node to find out which "rollingTierN." prefix the tier belongs to.
const ClassNode kRollingTierRows[] = {
    {"uid/", "uid", NODE_INT, "0"},
    {"interval/", "interval", NODE_INT, "0"},
    {"baseTier/", "baseTier", NODE_INT, "0"},
    {"baseTierInterval/", "baseTierInterval", NODE_INT, "0"},
    {"maximum/", "maximum", NODE_INT, "0"},
    {"recording/", "recording", NODE_BOOL, "0"},
    {"replaying/", "replaying", NODE_BOOL, "0"},
    {"live/", "live", NODE_BOOL, "0"},
    {"clientFlags/", "clientFlags", NODE_INT, "0"},
    {"displayName/", "displayName", NODE_STRING, ""},
    {"description/", "description", NODE_STRING, ""},
};

// The password and the key derived from it are left out on purpose: DudoVmCfgReadVNC and
// DudoVmCfgWriteVNC handle them by hand, as one replaces the other.
const ClassNode kVncRows[] = {
    {"enabled", "RemoteDisplay.vnc.enabled", NODE_BOOL, "0"},
    {"port", "RemoteDisplay.vnc.port", NODE_INT, "5900"},
    {"ip", "RemoteDisplay.vnc.ip", NODE_STRING, NULL},
};

// Guest isolation, in writing order.
const ClassNode kIsolationRows[] = {
    {"dndDisable", "isolation.tools.dnd.disable", NODE_BOOL, "0"},
    {"hgfsDisable", "isolation.tools.hgfs.disable", NODE_BOOL, "1"},
    {"getMhzDisable", "isolation.tools.getMhz.disable", NODE_BOOL, "0"},
    {"apmFunctionDisable", "isolation.tools.apmFunction.disable", NODE_BOOL, "0"},
    {"getDiskGeoDisable", "isolation.tools.getDiskGeo.disable", NODE_BOOL, "0"},
    {"getPtrLocationDisable", "isolation.tools.getPtrLocation.disable", NODE_BOOL, "0"},
    {"setPtrLocationDisable", "isolation.tools.setPtrLocation.disable", NODE_BOOL, "0"},
    {"copyDisable", "isolation.tools.copy.disable", NODE_BOOL, "0"},
    {"pasteDisable", "isolation.tools.paste.disable", NODE_BOOL, "0"},
    {"getVersionDisable", "isolation.tools.getVersion.disable", NODE_BOOL, "0"},
    {"getGuiOptionsDisable", "isolation.tools.getGuiOptions.disable", NODE_BOOL, "0"},
    {"setGuiOptionsDisable", "isolation.tools.setGUIOptions.disable", NODE_BOOL, "0"},
    {"getScreenSizeDisable", "isolation.tools.getScreenSize.disable", NODE_BOOL, "0"},
    {"getHWVersionDisable", "isolation.tools.getHWVersion.disable", NODE_BOOL, "0"},
    {"osNotFoundDisable", "isolation.tools.osNotFound.disable", NODE_BOOL, "0"},
    {"osNotMacOSXServerDisable", "isolation.tools.osNotMacOSXServer.disable", NODE_BOOL, "0"},
    {"getUUIdDisable", "isolation.tools.getUUId.disable", NODE_BOOL, "0"},
    {"getMemSizeDisable", "isolation.tools.getMemSize.disable", NODE_BOOL, "0"},
    {"hostCopyDisable", "isolation.tools.hostCopy.disable", NODE_BOOL, "0"},
    {"getTimeDisable", "isolation.tools.getTime.disable", NODE_BOOL, "0"},
    {"getApparentHzDisable", "isolation.tools.getApparentHz.disable", NODE_BOOL, "0"},
    {"stopCatchupDisable", "isolation.tools.stopCatchup.disable", NODE_BOOL, "0"},
    {"lazyTimerEmulationDisable", "isolation.tools.lazyTimerEmulation.disable", NODE_BOOL, "0"},
    {"initScsiIopromDisable", "isolation.tools.initScsiIoprom.disable", NODE_BOOL, "0"},
    {"Int13Disable", "isolation.tools.Int13.disable", NODE_BOOL, "0"},
    {"messageDisable", "isolation.tools.message.disable", NODE_BOOL, "0"},
    {"rsvd0Disable", "isolation.tools.rsvd0.disable", NODE_BOOL, "0"},
    {"rsvd1Disable", "isolation.tools.rsvd1.disable", NODE_BOOL, "0"},
    {"rsvd2Disable", "isolation.tools.rsvd2.disable", NODE_BOOL, "0"},
    {"ACPIDisable", "isolation.tools.ACPI.disable", NODE_BOOL, "0"},
    {"PatchSMBIOS", "isolation.tools.PatchSMBIOS.disable", NODE_BOOL, "0"},
    {"absMouseDataDisable", "isolation.tools.absMouseData.disable", NODE_BOOL, "0"},
    {"absMouseStatusDisable", "isolation.tools.absMouseStatus.disable", NODE_BOOL, "0"},
    {"absMouseCommandDisable", "isolation.tools.absMouseCommand.disable", NODE_BOOL, "0"},
    {"timerSpongeDisable", "isolation.tools.timerSponge.disable", NODE_BOOL, "0"},
    {"PatchACPITables", "isolation.tools.PatchACPITables.disable", NODE_BOOL, "0"},
    {"fakeHardwareDisable", "isolation.tools.fakeHardware.disable", NODE_BOOL, "0"},
    {"diskWiperDisable", "isolation.tools.diskWiper.disable", NODE_BOOL, "0"},
    {"diskShrinkDisable", "isolation.tools.diskShrink.disable", NODE_BOOL, "0"},
    {"removeImageDisable", "isolation.tools.removeImage.disable", NODE_BOOL, "0"},
    {"isToolsImageInsertedDisable", "isolation.tools.isToolsImageInserted.disable", NODE_BOOL, "0"},
    {"logDisable", "isolation.tools.log.disable", NODE_BOOL, "0"},
    {"getMachineIdDisable", "isolation.tools.getMachineId.disable", NODE_BOOL, "0"},
    {"haltRebootDisable", "isolation.tools.haltReboot.disable", NODE_BOOL, "0"},
    {"haltRebootStatusDisable", "isolation.tools.haltRebootStatus.disable", NODE_BOOL, "0"},
    {"setVersionDisable", "isolation.tools.setVersion.disable", NODE_BOOL, "0"},
    {"updateToolsDisable", "isolation.tools.updateTools.disable", NODE_BOOL, "0"},
    {"autoConnectDisable", "isolation.tools.autoConnect.disable", NODE_BOOL, "0"},
    {"getInfoDisable", "isolation.tools.getInfo.disable", NODE_BOOL, "0"},
    {"setInfoDisable", "isolation.tools.setInfo.disable", NODE_BOOL, "0"},
    {"unifiedLoopDisable", "isolation.tools.unifiedLoop.disable", NODE_BOOL, "0"},
    {"setOptionDisable", "isolation.tools.setOption.disable", NODE_BOOL, "0"},
    {"osStateChangeStatusDisable", "isolation.tools.osStateChangeStatus.disable", NODE_BOOL, "0"},
    {"osStateChangeDisable", "isolation.tools.osStateChange.disable", NODE_BOOL, "0"},
    {"guestlibGetInfoDisable", "isolation.tools.guestlibGetInfo.disable", NODE_BOOL, "0"},
    {"vmdebugDisable", "isolation.tools.vmdebug.disable", NODE_BOOL, "0"},
    {"monitorControlDisable", "isolation.monitor.control.disable", NODE_BOOL, "1"},
    {"deviceConnectableDisable", "isolation.device.connectable.disable", NODE_BOOL, "0"},
    {"scriptEditDisable", "isolation.tools.scriptEdit.disable", NODE_BOOL, "0"},
    {"resolutionSetDisable", "isolation.tools.resolutionSet.disable", NODE_BOOL, "0"},
    {"resolutionMinDisable", "isolation.tools.resolutionMin.disable", NODE_BOOL, "0"},
    {"printerSetDisable", "isolation.tools.printerSet.disable", NODE_BOOL, "0"},
    {"openUrlDisable", "isolation.tools.openUrl.disable", NODE_BOOL, "0"},
    {"autoUpgradeDisable", "isolation.tools.autoUpgrade.disable", NODE_BOOL, "0"},
    {"upgraderParametersDisable", "isolation.tools.upgraderParameters.disable", NODE_BOOL, "0"},
    {"memSchedFakeSampleStatsDisable", "isolation.tools.memSchedFakeSampleStats.disable", NODE_BOOL,
     "0"},
    {"ptrGrabDisable", "isolation.tools.ptrGrab.disable", NODE_BOOL, "0"},
    {"toolsRunProgramDone", "isolation.tools.runProgramDone.disable", NODE_BOOL, "0"},
    {"hgfsServerSetDisable", "isolation.tools.hgfsServerSet.disable", NODE_BOOL, "0"},
    {"nqSetDisable", "isolation.tools.nqSet.disable", NODE_BOOL, "0"},
    {"toolsAutoInstallDisable", "isolation.tools.autoInstall.disable", NODE_BOOL, "0"},
    {"quibMessageDisable", "isolation.tools.quibMessage.disable", NODE_BOOL, "0"},
    {"guestDnDVersionSetDisable", "isolation.tools.guestDnDVersionSet.disable", NODE_BOOL, "0"},
    {"ruxDnDVersionGetDisable", "isolation.tools.ruxDnDVersionGet.disable", NODE_BOOL, "0"},
    {"guestCopyPasteVersionSetDisable", "isolation.tools.guestCopyPasteVersionSet.disable",
     NODE_BOOL, "0"},
    {"ruxCopyPasteVersionGetDisable", "isolation.tools.ruxCopyPasteVersionGet.disable", NODE_BOOL,
     "0"},
    {"imgCustDisable", "isolation.tools.imgCust.disable", NODE_BOOL, "0"},
    {"getCredsDisable", "isolation.tools.getCreds.disable", NODE_BOOL, "0"},
    {"displayTopologySetDisable", "isolation.tools.displayTopologySet.disable", NODE_BOOL, "0"},
    {"displayTopologyModesSetDisable", "isolation.tools.displayTopologyModesSet.disable", NODE_BOOL,
     "0"},
    {"displayGlobalOffsetDisable", "isolation.tools.displayGlobalOffset.disable", NODE_BOOL, "0"},
    {"seamworkDisable", "isolation.tools.seamwork.disable", NODE_BOOL, "0"},
    {"seamworkTaskbarDisable", "isolation.tools.seamwork.taskbar.disable", NODE_BOOL, "0"},
    {"guestFeaturesDisable", "isolation.tools.features.disable", NODE_BOOL, "0"},
    {"colorDepthSetDisable", "isolation.tools.set_color_depth.disable", NODE_BOOL, "0"},
    {"seamworkPushUpdateDisable", "isolation.tools.seamwork.push.update.disable", NODE_BOOL, "0"},
    {"launchMenuChangeDisable", "isolation.tools.ghi.launchmenu.change", NODE_BOOL, "0"},
    {"trayIconDisable", "isolation.tools.ghi.trayicon.disable", NODE_BOOL, "0"},
    {"setProtocolHandlerInfoDisable", "isolation.tools.ghi.protocolhandler.info.disable", NODE_BOOL,
     "0"},
    {"setHostShellActionDisable", "isolation.ghi.host.shellAction.disable", NODE_BOOL, "0"},
    {"backupEventDisable", "isolation.tools.backupEvent.disable", NODE_BOOL, "0"},
    {"ruxGetToolsPkgVersionDisable", "isolation.tools.ruxGetToolsPkgVersion.disable", NODE_BOOL,
     "0"},
    {"deviceEditDisable", "isolation.device.edit.disable", NODE_BOOL, "0"},
    {"stateLoggerControlDisable", "isolation.tools.stateLoggerControl.disable", NODE_BOOL, "1"},
    {"vassertDisable", "isolation.tools.vassert.disable", NODE_BOOL, "1"},
    {"checkForceBIOSSetupDisable", "isolation.bios.forceBIOSSetup.disable", NODE_BOOL, "0"},
    {"biosBBSDisable", "isolation.bios.bbs.disable", NODE_BOOL, "0"},
    {"firmwareInitDisable", "isolation.firmware.init.disable", NODE_BOOL, "0"},
    {"biosIsGOSDarwin", "isolation.bios.IsGOS.Darwin", NODE_BOOL, "0"},
    {"xpModeDisable", "isolation.bios.xpmode.disable", NODE_BOOL, "0"},
    {"softPowerOpRetryDisable", "isolation.tools.softPowerOpRetry.disable", NODE_BOOL, "0"},
    {"ruxGetToolsIsUpgradableDisable", "isolation.tools.ruxGetToolsIsUpgradable.disable", NODE_BOOL,
     "0"},
    {"guestTempDirectoryDisable", "isolation.tools.guestTempDirectoryDisable.disable", NODE_BOOL,
     "0"},
    {"guestConfDirectoryDisable", "isolation.tools.guestConfDirectoryDisable.disable", NODE_BOOL,
     "0"},
    {"statsNewPhaseDisable", "isolation.tools.statsNewPhase.disable", NODE_BOOL, "0"},
    {"showWirelessConfigDisable", "isolation.tools.wirelessConfig.disable", NODE_BOOL, "0"},
    {"getRuxTimesDisable", "isolation.tools.getRuxTimes.disable", NODE_BOOL, "0"},
    {"toolsSupportStatusDisable", "isolation.tools.supportStatus.disable", NODE_BOOL, "0"},
    {"getCStResDisable", "isolation.tools.getCStRes.disable", NODE_BOOL, "1"},
};

// Read only: written by no writer.
const ClassNode kIsolationReadOnlyRows[] = {
    {"statusMsgsDisable", "tools.statusMsgs.disable", NODE_BOOL, "0"},
    {"powerPoliciesDisable", "isolation.tools.powerPolicies.disable", NODE_BOOL, "0"},
};

// Reads the rows below the group's node.
template <size_t N>
DudoRet ReadGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                  const ClassNode (&rows)[N])
{
    // Goes back to the val node at the end, since the next group names its path relative to that
    // node again.
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, group);
    return ret < 0 ? ret : ReadRows(ctx, ops, rows);
}

template <size_t N>
DudoRet WriteGroup(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                   const ClassNode (&rows)[N], Bool *changed)
{
    // The group's path is relative, so the val node must be current when this is called.
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, group);
    return ret < 0 ? ret : WriteRows(ctx, ops, rows, changed);
}

}  // namespace

DudoRet DudoVmCfgReadPriority(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadPriority", ReadGroup(ctx, ops, "priority/", kPriorityRows));
}

DudoRet DudoVmCfgWritePriority(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "priority/", kPriorityRows, changed);
}

DudoRet DudoVmCfgReadApplianceView(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadApplianceView",
                  ReadGroup(ctx, ops, "applianceView/", kApplianceViewRows));
}

DudoRet DudoVmCfgWriteApplianceView(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "applianceView/", kApplianceViewRows, changed);
}

DudoRet DudoVmCfgReadSeamwork(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadSeamwork", ReadGroup(ctx, ops, "seamwork/", kSeamworkRows));
}

DudoRet DudoVmCfgWriteSeamwork(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "seamwork/", kSeamworkRows, changed);
}

DudoRet DudoVmCfgReadToolScripts(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadToolScripts", ReadGroup(ctx, ops, "toolScripts/", kToolScriptRows));
}

DudoRet DudoVmCfgWriteToolScripts(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "toolScripts/", kToolScriptRows, changed);
}

DudoRet DudoVmCfgReadToolPolicies(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadToolPolicies",
                  ReadGroup(ctx, ops, "toolPolicies/", kToolPolicyRows));
}

DudoRet DudoVmCfgWriteToolPolicies(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "toolPolicies/", kToolPolicyRows, changed);
}

DudoRet DudoVmCfgReadToolsPendingDeployPkg(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    return Failed("DudoVmCfgReadToolsPendingDeployPkg",
                  ReadGroup(ctx, ops, "toolsDeployPkg/", kDeployPkgRows));
}

DudoRet DudoVmCfgReadGuestIsolation(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "guestIsolation/");
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kIsolationRows);
    // The second table is kept apart so that the writer, which passes only the first, leaves those
    // two keys alone.
    return ret < 0 ? ret : ReadRows(ctx, ops, kIsolationReadOnlyRows);
}

DudoRet DudoVmCfgReadPowerType(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "powerType/");
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kPowerTypeRows);
    return Failed("DudoVmCfgReadPowerType", ret);
}

DudoRet DudoVmCfgWritePowerType(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "powerType/", kPowerTypeRows, changed);
}

DudoRet DudoVmCfgWriteNvramFileExists(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return DudoVmCfgWriteBool(ctx, "nvramFileExists", ops, "nvramFileExists", FALSE, changed);
}

DudoRet DudoVmCfgReadHgfsUsability(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    static const ClassNode kRoots[] = {
        {"mapRootShare", "hgfs.mapRootShare", NODE_BOOL, "0"},
        {"linkRootShare", "hgfs.linkRootShare", NODE_BOOL, "0"},
    };
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "hgfsUsability/");
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kRoots);
    // The whole list goes before it is filled again; folders the file no longer has would
    // otherwise stay in the tree.
    ret = ret < 0 ? ret : Dudo_Unset(ctx, "redirectShellFolder");
    const char *countKey = "hgfs.redirectShellFolder.maxNum";
    // The count comes from the file and steers a loop, so it passes through the bounding helper
    // first; the helper gets the reader's name and the key.
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadHgfsUsability", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        // A second, inner guard: it returns to "hgfsUsability/" after each element, while the
        // outer one returns to where the reader started.
        DudoVmCfgKeepPath element(ctx);
        // Element and key count in different bases: for i = 10 the element is
        // "redirectShellFolder/#a/" and the prefix "hgfs.redirectShellFolder10".
        ret = Dudo_SetCurrentPath(ctx, ListElement("redirectShellFolder", i).c_str());
        ret = (ret < 0 ? ret
                       : ReadRows(ctx, ops, kRedirectedFolderRows,
                                  Printf("hgfs.redirectShellFolder%d", i)));
    }
    return Failed("DudoVmCfgReadHgfsUsability", ret);
}

DudoRet DudoVmCfgReadNotificationArea(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    static const ClassNode kArea[] = {
        {"enabled", "notificationArea.enabled", NODE_BOOL, "1"},
        {"numItems", "notificationArea.numItems", NODE_INT, "0"},
    };
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "notificationArea/");
    // Stores the file's own item count in the numItems node; the loop below runs to the bounded
    // count instead.
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kArea);
    const char *countKey = "notificationArea.numItems";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadNotificationArea", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        DudoVmCfgKeepPath element(ctx);
        ret = Dudo_SetCurrentPath(ctx, ListElement("item", i).c_str());
        ret = (ret < 0 ? ret
                       : ReadRows(ctx, ops, kNotificationItemRows,
                                  Printf("notificationArea.item%d", i)));
    }
    if (ret < 0) {
        Log("%s: failed ret = %s\n", "DudoVmCfgReadNotificationArea", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet DudoVmCfgReadManagedUpdate(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    // A table of its own because its node lies in the neighbouring "custom" branch and not below
    // "version".
    static const ClassNode kCustom[] = {
        {"value", "managedUpdate.custom.value", NODE_STRING, ""},
    };
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "managedUpdate/version/");
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kManagedVersionRows);
    const char *countKey = "managedUpdate.version.history.maxNum";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadManagedUpdate", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        DudoVmCfgKeepPath element(ctx);
        // Relative to "managedUpdate/version/", which the inner guard restores after every entry.
        ret = Dudo_SetCurrentPath(ctx, ListElement("history", i).c_str());
        ret = (ret < 0 ? ret
                       : ReadRows(ctx, ops, kHistoryRows,
                                  Printf("managedUpdate.version.history%d.", i)));
    }
    // Steps sideways from "managedUpdate/version/" to "managedUpdate/custom/". This works only
    // because the loop above has left the path where it found it.
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "../custom/");
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kCustom);
    return Failed("DudoVmCfgReadManagedUpdate", ret);
}

DudoRet DudoVmCfgReadSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    // The list is rebuilt from the file each time, so a share that is no longer present there
    // disappears from the tree.
    DudoRet ret = Dudo_Unset(ctx, "sharedFolder");
    const char *countKey = "sharedFolder.maxNum";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadSharedFolders", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        std::string prefix = Printf("sharedFolder%d.", i);
        if (!ops->getBool(ops->data, FALSE, (prefix + "present").c_str())) {
            continue;  // the list keeps the file's indexes, gaps included
        }
        DudoVmCfgKeepPath element(ctx);
        // The element's key is the file's index: with only sharedFolder0 and sharedFolder2 present
        // the list holds "#0" and "#2". The writer uses these keys to find the right prefix again.
        ret = Dudo_SetCurrentPath(ctx, ListElement("sharedFolder", i).c_str());
        // Starts at the second row. The first one is the present key, which has just been tested.
        ret = ret < 0 ? ret
                      : ReadClassNodes(ctx, ops, kSharedFolderRows + 1,
                                       std::size(kSharedFolderRows) - 1, prefix);
    }
    return Failed("DudoVmCfgReadSharedFolders", ret);
}

DudoRet DudoVmCfgReadRollingTiers(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    const char *countKey = "snapshot.numRollingTiers";
    int32 stated = ops->getLong(ops->data, 0, countKey);
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadRollingTiers", countKey, stated);
    // The number is stored as the file states it, not as bounded. The writer takes it as the limit
    // for the tiers it writes and puts it back unchanged.
    DudoRet ret = DudoVmCfgSetIntIfChanged(ctx, "snapshot/numRollingTiers/", stated);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "snapshot/rollingTier/");
    std::set<std::string> kept;
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        DudoVmCfgKeepPath element(ctx);
        char path[DUDO_PATH_BUF_SIZE];
        snprintf(path, sizeof path, "#%x/", (unsigned)i);
        // Made absolute so that the set can be compared with the walk below, where each element is
        // made absolute in the same way.
        ret = Dudo_GetAbsPath(ctx, path, path);
        kept.insert(path);
        ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, path);
        // The element's key is hexadecimal, but this node holds the plain number the writer needs
        // for the file's prefix.
        ret = ret < 0 ? ret : DudoVmCfgSetIntIfChanged(ctx, "index/", i);
        ret = ret < 0 ? ret : ReadRows(ctx, ops, kRollingTierRows, Printf("rollingTier%d.", i));
    }
    // Tiers beyond the new count go.
    std::vector<std::string> stale;
    char element[DUDO_PATH_BUF_SIZE] = "#";
    // The walk is relative to "snapshot/rollingTier/", which is current again by now. The stale
    // elements are only noted here and unset afterwards, so the walk does not lose its place.
    while (ret >= 0 && Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        char abs[DUDO_PATH_BUF_SIZE];
        std::string key = element;
        if (key.back() != '/') {
            key += "/";
        }
        if (Dudo_GetAbsPath(ctx, key.c_str(), abs) >= 0 && kept.count(abs) == 0) {
            stale.push_back(key);
        }
    }
    for (const std::string &path : stale) {
        ret = ret < 0 ? ret : Dudo_Unset(ctx, path.c_str());
    }
    // Success is reported as DUDO_S_FALSE, so a caller has to test for negative codes.
    return ret < 0 ? Failed("DudoVmCfgReadRollingTiers", ret) : DUDO_S_FALSE;
}

namespace {

// Configuration version 8 renamed a few keys.
bool LegacyKeys(uint32 cfgVersion)
{
    // Version 7 still uses "undopoint.protected" and "redoLogDir"; version 8 uses
    // "snapshot.protected" and "workingDir".
    return cfgVersion < 8;
}

std::vector<ClassNode> UndopointRows(uint32 cfgVersion)
{
    // The rows are built for each call because the key names depend on the version. The nodes do
    // not, so a tree read from an old file can be written under the new names.
    bool legacy = LegacyKeys(cfgVersion);
    return {
        {"protected", legacy ? "undopoint.protected" : "snapshot.protected", NODE_BOOL, "0"},
        {"action", legacy ? "undopoint.action" : "snapshot.action", NODE_ENUM, NULL, kUndoActions},
    };
}

// The options the typed writer writes back, in its order; the read-only rows follow.
std::vector<ClassNode> OptRows(uint32 cfgVersion, bool withReadOnly)
{
    static const ClassNode kRows[] = {
        {"fileSearchPath", "fileSearchPath", NODE_STRING, "."},
        {"templateVM", "templateVM", NODE_BOOL, "0"},
        {"exitAtPowerOff", "gui.exitAtPowerOff", NODE_BOOL, "0"},
        {"fullScreenOnAllHostDisplays", "gui.fullScreenOnAllHostDisplays", NODE_BOOL, "0"},
        {"fullScreenAtPowerOn", "gui.fullScreenAtPowerOn", NODE_BOOL, "0"},
        {"viewModeAtPowerOn", "gui.viewModeAtPowerOn", NODE_ENUM, "windowed", kViewModes},
        {"proxyApps/publishToGuest", "proxyApps.publishToGuest", NODE_BOOL, "0"},
        {"proxyApps/publishToHost", "proxyApps.publishToHost", NODE_BOOL, "1"},
        {"proxyApps/hostPublishDirectory", "proxyApps.hostPublishDirectory", NODE_STRING, NULL},
        {"exitOnCliHlt", "gui.exitOnCLIHLT", NODE_BOOL, "0"},  // default: see below
        {"enableLogging", "logging", NODE_BOOL, "1"},
        {"monitorType", "monitor", NODE_ENUM, "release", kMonitorTypes},
        {"hideTypeOfReadOnlyPartitions", "hard-disk.enableIBR", NODE_BOOL, "0"},
        {"disableAcceleration", "disable_acceleration", NODE_BOOL, "0"},
        {"logVmSample", "monitor_control.log_vmsample", NODE_BOOL, "0"},
        {"suspendDirectory", "suspend.Directory", NODE_STRING, "."},
        {"checkpointCptConfigName", "checkpoint.cptConfigName", NODE_STRING, "VMSN"},
        {"guiRestricted", "gui.restricted", NODE_BOOL, "0"},
        {"legacyRepeatableResume", "resume.repeatable", NODE_BOOL, "0"},
        {"memTrimRate", "MemTrimRate", NODE_INT, "30"},
        {"keepGlideStartFloppy", "glideStart.keepFloppy", NODE_BOOL, "0"},
        {"hardDiskHostBuffer", "hard-disk.hostBuffer", NODE_ENUM, "automatic", kHostBuffers},
        {"hardDiskPageAlignment", "hard-disk.pageAlignment", NODE_ENUM, "unknown", kPageAlignments},
    };
    static const ClassNode kReadOnly[] = {
        {"kvmDirectKey", "fullScreenSwitch.directKey", NODE_STRING, NULL},
        {"allowWirelessDialog", "drover.allowWirelessDialog", NODE_BOOL, "0"},
    };
    // The row whose key depends on the version comes first, and the constant rows are copied in
    // behind it. The copies can be altered without touching the static table.
    std::vector<ClassNode> rows = {
        {"redoLogDir", LegacyKeys(cfgVersion) ? "redoLogDir" : "workingDir", NODE_STRING, NULL}};
    rows.insert(rows.end(), std::begin(kRows), std::end(kRows));
    for (ClassNode &row : rows) {
        if (strcmp(row.node, "exitOnCliHlt") == 0) {
            // Filled in at run time, because this default depends on the product that is running.
            // The reader and the writer both pass here and so agree on it.
            row.def = ProductState_GetProduct() == PRODUCT_DROVER ? "1" : "0";
        }
    }
    // Only the reader asks for these two. Leaving them out for the writer keeps their keys in the
    // file as they are.
    if (withReadOnly) {
        rows.insert(rows.end(), std::begin(kReadOnly), std::end(kReadOnly));
    }
    return rows;
}

DudoRet ReadGroupRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                      const std::vector<ClassNode> &rows)
{
    // The same as ReadGroup, but for rows built at run time, whose number no array type can tell.
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, group);
    return ret < 0 ? ret : ReadClassNodes(ctx, ops, rows.data(), rows.size());
}

DudoRet WriteGroupRows(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *group,
                       const std::vector<ClassNode> &rows, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, group);
    return ret < 0 ? ret : WriteClassNodes(ctx, ops, rows.data(), rows.size(), changed);
}

// Overwrites a secret before its memory goes back.
void Wipe(void *data, size_t size)
{
    // The volatile access keeps the compiler from dropping stores to memory that is about to be
    // freed or to go out of scope.
    volatile unsigned char *bytes = (volatile unsigned char *)data;
    for (size_t i = 0; i < size; i++) {
        bytes[i] = 0;
    }
}

void FreeSecret(char *text)
{
    if (text != NULL) {
        // The length must be taken while the text is still there, and the wiping must come before
        // the free. A NULL text is ignored.
        Wipe(text, strlen(text));
        free(text);
    }
}

// The remote-display key of a password: the Base64 text of the encryption key schedule of its
// first 8 bytes, as the display protocol's authentication uses it. NULL when out of memory.
char *VncKeyOfPassword(char *password)
{
    uint8 block[8] = {0};
    if (password != NULL) {
        // A shorter password leaves zero bytes behind it: "abc" gives 61 62 63 and five times 00.
        // Of a longer one only the first eight bytes count, so two passwords that agree in these
        // give the same key.
        memcpy(block, password, std::min<size_t>(strlen(password), sizeof block));
    }
    // The function owns the password it was given: it is wiped and freed here, and the caller must
    // not use it again.
    FreeSecret(password);
    uint32 schedule[DES_SCHEDULE_WORDS];
    Des_SetKey(block, DES_ENCRYPT_MODE, schedule);
    // Both working copies, the block here and the schedule after the encoding, are overwritten as
    // soon as they are no longer needed.
    Wipe(block, sizeof block);
    char *text = NULL;
    // A failed encoding leaves NULL as the result, which the caller reports as lack of memory.
    if (!Base64_EasyEncode((const uint8 *)schedule, sizeof schedule, &text)) {
        text = NULL;
    }
    Wipe(schedule, sizeof schedule);
    return text;
}

const char kVncPasswordKey[] = "RemoteDisplay.vnc.password";
const char kVncKeyKey[] = "RemoteDisplay.vnc.key";

// A readme is read only when it is a plain name in the VM's folder with a document ending.
bool IsSafeReadmeName(const char *name)
{
    // A separator of either kind would lead out of the folder, and "." and ".." name folders
    // themselves.
    if (name == NULL || name[0] == '\0' || strchr(name, '/') != NULL ||
        strchr(name, '\\') != NULL || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    size_t len = strlen(name);
    for (const char *ending : {".txt", ".doc", ".docx", ".htm", ".html", ".rtf"}) {
        size_t n = strlen(ending);
        // Something must stand before the ending: "notes.txt" passes, ".txt" alone does not. Case
        // is ignored, so "README.TXT" passes as well.
        if (len > n && strcasecmp(name + len - n, ending) == 0 &&
            ((unsigned char)name[len - n] & 0xc0) != 0x80) {
            return true;
        }
    }
    return false;
}

// Reads a list element's key after "<list>/#" as a hexadecimal number.
bool ElementNumber(const std::string &element, const char *list, unsigned *number)
{
    std::string marker = std::string(list) + "/#";
    // Searches from the end, so that the number belongs to the innermost list if the marker occurs
    // more than once.
    size_t at = element.rfind(marker);
    if (at == std::string::npos) {
        return false;
    }
    const char *digits = element.c_str() + at + marker.size();
    // Needed because strtoul would also accept leading blanks and a sign; "#-1" must not become a
    // number.
    if (!isxdigit((unsigned char)digits[0])) {
        return false;
    }
    errno = 0;
    char *end = NULL;
    // The key counts in hexadecimal: "sharedFolder/#1f/" gives 31.
    unsigned long value = strtoul(digits, &end, 16);
    // Bounded by INT32_MAX, because the callers go on with the number as an int32.
    if (errno == ERANGE || value > (unsigned long)INT32_MAX) {
        return false;
    }
    *number = (unsigned)value;
    return true;
}

// Walks the elements of an array in order; visit(element, position) runs with the element
// current and the walk's path restored after it.
template <typename Visit>
DudoRet ForEachElement(DudoCtxH ctx, const char *array, int32 *count, Visit visit)
{
    char element[DUDO_PATH_BUF_SIZE];
    // Copied into a buffer of its own, since every step of the walk overwrites the path it started
    // from.
    snprintf(element, sizeof element, "%s", array);
    *count = 0;
    DudoRet ret = DUDO_S_OK;
    while (ret >= 0 && Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        std::string path = element;
        if (path.back() != '/') {
            path += "/";
        }
        // The walk uses relative paths, so whatever the visitor makes current has to be undone
        // before the next sibling is asked for.
        DudoVmCfgKeepPath keep(ctx);
        // The position is handed over before it is advanced: the visitor sees 0, 1, 2, and *count
        // ends as the number of elements visited, a failing one included.
        ret = visit(path, (*count)++);
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgReadUndopoint(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion)
{
    return Failed("DudoVmCfgReadUndopoint",
                  ReadGroupRows(ctx, ops, "undopoint/", UndopointRows(cfgVersion)));
}

DudoRet DudoVmCfgWriteUndopoint(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion,
                                Bool *changed)
{
    return WriteGroupRows(ctx, ops, "undopoint/", UndopointRows(cfgVersion), changed);
}

DudoRet DudoVmCfgReadOpt(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion)
{
    return Failed("DudoVmCfgReadOpt", ReadGroupRows(ctx, ops, "opt/", OptRows(cfgVersion, true)));
}

DudoRet DudoVmCfgWriteOpt(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed)
{
    return WriteGroupRows(ctx, ops, "opt/", OptRows(cfgVersion, false), changed);
}

DudoRet DudoVmCfgReadVNC(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "vnc/");
    ret = ret < 0 ? ret : ReadRows(ctx, ops, kVncRows);
    char *key = NULL;
    // A password in the file goes before a stored key. The key made from it is put back into the
    // source, so that DudoVmCfgWriteVNC finds both there and can remove the password.
    if (ret >= 0 && !ops->notSet(ops->data, kVncPasswordKey)) {
        key = VncKeyOfPassword(ops->getString(ops->data, NULL, kVncPasswordKey));
        if (key == NULL) {
            ret = DUDO_E_NO_MEMORY;
        } else {
            ops->setString(ops->data, key, kVncKeyKey);
        }
    } else if (ret >= 0) {
        key = ops->getString(ops->data, NULL, kVncKeyKey);
    }
    // The tree receives only the key, never the password. Without either in the file the key is
    // NULL here.
    ret = ret < 0 ? ret : DudoVmCfgSetIfChanged(ctx, "key", key);
    free(key);
    return Failed("DudoVmCfgReadVNC", ret);
}

DudoRet DudoVmCfgWriteVNC(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "vnc/");
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kVncRows, changed);
    // The key is written before the decision about the password below, which depends on the file
    // really holding it.
    ret = ret < 0 ? ret : DudoVmCfgWriteString(ctx, "key", ops, kVncKeyKey, NULL, changed);
    if (ret < 0) {
        return ret;
    }
    // The file keeps the key in place of the password once the key is written.
    DudoRet unset = Dudo_IsUnset(ctx, "key");
    // All three must hold: the tree has a key, the file has one too, and the password is still
    // there. If the tree has no key, the password stays, since it would be the only thing left to
    // make one from.
    if (unset == 0 && !ops->notSet(ops->data, kVncKeyKey) &&
        !ops->notSet(ops->data, kVncPasswordKey)) {
        ops->unset(ops->data, kVncPasswordKey);
        *changed = TRUE;
    }
    return unset < 0 ? unset : DUDO_S_OK;
}

DudoRet DudoVmCfgReadReadme(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    const char *countKey = "readme.numFiles";
    int32 count = DudoVmCfgBoundedCount("DudoVmCfgReadReadme", countKey,
                                        ops->getLong(ops->data, 0, countKey));
    DudoRet ret = DUDO_S_OK;
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        DudoVmCfgKeepPath keep(ctx);
        std::string key = Printf("readme%d.fileName", i);
        // The path is entered before the name is judged; the fileName node set below belongs to
        // this element.
        ret = Dudo_SetCurrentPath(ctx, ListElement("readme", i).c_str());
        Fetched name(ops, key, "");
        if (ret >= 0 && IsSafeReadmeName(name.c_str())) {
            // Goes to the source once more, because the reading helper takes a key and not a
            // value; the name fetched above served only for the test.
            ret = DudoVmCfgReadString(ctx, "fileName", ops, key.c_str(), NULL);
        } else if (ret >= 0) {
            // A refused name is no failure: its fileName is not set, and the loop goes on with the
            // next file.
            Log("%s: skipping potentially unsafe readme item %s\n", "DudoVmCfgReadReadme",
                name.c_str());
        }
    }
    return Failed("DudoVmCfgReadReadme", ret);
}

DudoRet DudoVmCfgWriteNotificationArea(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kArea[] = {
        {"enabled", "notificationArea.enabled", NODE_BOOL, "1"},
        {"numItems", "notificationArea.numItems", NODE_INT, "0"},
    };
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "notificationArea/");
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kArea, changed);
    int32 count = 0;
    ret = (ret < 0 ? ret
                   : ForEachElement(ctx, "item/#", &count, [&](const std::string &path, int32 k) {
                         DudoRet r = Dudo_SetCurrentPath(ctx, path.c_str());
                         return (r < 0 ? r
                                       : WriteRows(ctx, ops, kNotificationItemRows, changed,
                                                   Printf("notificationArea.item%u", k)));
                     }));
    return ret < 0 ? ret : DUDO_S_FALSE;
}

DudoRet DudoVmCfgWriteRollingTiers(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    int32 tiers = 0;
    // The tree's own count limits what is written below and is itself written at the end.
    DudoRet ret = Dudo_GetInt(ctx, "snapshot/numRollingTiers/", &tiers);
    int32 count = 0;
    ret = (ret < 0 ? ret
                   : ForEachElement(ctx, "snapshot/rollingTier/#", &count,
                                    [&](const std::string &path, int32) {
                                        int32 index = 0;
                                        DudoRet r = Dudo_SetCurrentPath(ctx, path.c_str());
                                        r = (r < 0 ? r : Dudo_GetInt(ctx, "index", &index));
                                        // The casts let one comparison catch negative indexes too,
                                        // as they become very large numbers. With two tiers
                                        // stated, an element of index 2 is passed over without an
                                        // error.
                                        if (r < 0 || (uint32)index >= (uint32)tiers) {
                                            return r;
                                        }
                                        // The prefix follows the index node. The order of the walk
                                        // plays no part, so a tier keeps its number in the file.
                                        return WriteRows(ctx, ops, kRollingTierRows, changed,
                                                         Printf("rollingTier%d.", index));
                                    }));
    ret = ret < 0 ? ret : DudoVmCfgPutInt(ops, "snapshot.numRollingTiers", 0, tiers, changed);
    if (ret < 0) {
        Log("%s failed ret = %s\n", "DudoVmCfgWriteRollingTiers", Dudo_GetErrorText(ret));
    }
    return ret;
}

namespace {

// Lists whose element keys are the file's indexes in hexadecimal; elements without a number
// are not written. The count covers the highest index written. Gives the indexes written.
template <size_t N>
DudoRet WriteIndexedList(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *list, const char *title,
                         const char *keyForm, const char *countKey, const ClassNode (&rows)[N],
                         Bool *changed, std::set<unsigned> *written = nullptr)
{
    // Unlike the lists numbered by position, this one keeps the element's number: "#0" and "#2"
    // are written under 0 and 2, and the count put at the end is 3, so a reader that runs to the
    // count reaches both.
    std::string array = std::string(list) + "/#";
    int32 count = 0;
    int32 end = 0;
    DudoRet ret =
        ForEachElement(ctx, array.c_str(), &count, [&](const std::string &path, int32) -> DudoRet {
            unsigned n = 0;
            // An element whose key does not start with a hexadecimal digit has no index in the
            // file and is left out without an error.
            if (!ElementNumber(path, list, &n)) {
                return DUDO_S_OK;
            }
            // Checked before the number is used for anything. A refused index ends the whole
            // write.
            DudoRet r = DudoVmCfgCheckListIndex(title, n);
            if (r < 0) {
                return r;
            }
            // The highest index plus one, not the number of elements, because the walk may meet
            // gaps.
            end = std::max(end, (int32)n + 1);
            if (written != nullptr) {
                written->insert(n);
            }
            r = Dudo_SetCurrentPath(ctx, path.c_str());
            return r < 0 ? r : WriteRows(ctx, ops, rows, changed, Printf(keyForm, (int)n));
        });
    return ret < 0 ? ret : DudoVmCfgPutInt(ops, countKey, 0, end, changed);
}

}  // namespace

DudoRet DudoVmCfgWriteSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    const char *countKey = "sharedFolder.maxNum";
    // The shares the reader made elements of; one the tree no longer has was removed.
    int32 before = DudoVmCfgBoundedCount("DudoVmCfgWriteSharedFolders", countKey,
                                         ops->getLong(ops->data, 0, countKey));
    std::set<unsigned> written;
    DudoRet ret = WriteIndexedList(ctx, ops, "sharedFolder", "shared folders", "sharedFolder%d.",
                                   countKey, kSharedFolderRows, changed, &written);
    for (int32 i = 0; ret >= 0 && i < before; i++) {
        std::string prefix = Printf("sharedFolder%d.", i);
        // An index is cleared only if nothing was written for it and the file still calls it
        // present. An entry with present FALSE never became an element, so its absence from the
        // tree does not mean that it was removed.
        if (written.count((unsigned)i) == 0 &&
            ops->getBool(ops->data, FALSE, (prefix + "present").c_str())) {
            // The prefix ends in a dot, so clearing "sharedFolder2." does not touch the keys of
            // "sharedFolder20.".
            ops->unsetWithPrefix(ops->data, prefix.c_str());
            *changed = TRUE;
        }
    }
    return ret;
}

DudoRet DudoVmCfgWriteHgfsUsability(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kRoots[] = {
        {"mapRootShare", "hgfs.mapRootShare", NODE_BOOL, "0"},
        {"linkRootShare", "hgfs.linkRootShare", NODE_BOOL, "0"},
    };
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "hgfsUsability/");
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kRoots, changed);
    // The element numbers are kept, so a folder read from redirectShellFolder10 goes back under
    // the same prefix.
    return (ret < 0
                ? ret
                : WriteIndexedList(ctx, ops, "redirectShellFolder", "redirected folders",
                                   "hgfs.redirectShellFolder%u", "hgfs.redirectShellFolder.maxNum",
                                   kRedirectedFolderRows, changed));
}

DudoRet DudoVmCfgWriteManagedUpdate(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kCustom[] = {
        {"value", "managedUpdate.custom.value", NODE_STRING, ""},
    };
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, "managedUpdate/version/");
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kManagedVersionRows, changed);
    int32 count = 0;
    ret =
        (ret < 0 ? ret
                 : ForEachElement(ctx, "history/#", &count, [&](const std::string &path, int32 k) {
                       // Entries are written under their position in the walk, which closes gaps;
                       // the element's key plays no part.
                       DudoRet r = Dudo_SetCurrentPath(ctx, path.c_str());
                       return (r < 0 ? r
                                     : WriteRows(ctx, ops, kHistoryRows, changed,
                                                 Printf("managedUpdate.version.history%d.", k)));
                   }));
    // Here the count is the number of elements, which fits the numbering by position.
    ret = ret < 0 ? ret
                  : DudoVmCfgPutInt(ops, "managedUpdate.version.history.maxNum", 0, count, changed);
    // The sibling branch again, as in DudoVmCfgReadManagedUpdate; the walk has restored
    // "managedUpdate/version/" by now.
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "../custom/");
    return ret < 0 ? ret : WriteRows(ctx, ops, kCustom, changed);
}

// The typed writer and the device writers.

namespace {

// A node read once: its result code and value.
template <typename T>
struct ReadOnce {
    // Set after the first attempt, whether it succeeded or not: a failed read is remembered with
    // its code and not tried again.
    bool done = false;
    DudoRet ret = DUDO_S_OK;
    T value{};
};

// One device element, with the nodes a lookup reads of it, each read from the store once.
class DeviceElement {
public:
    // The element's path must not be empty, as back() is called on it. It is kept relative, so the
    // element can only be asked while the val node it was listed under is current.
    DeviceElement(DudoCtxH ctx, const char *element) : ctx_(ctx), path_(element)
    {
        if (path_.back() != '/') {
            path_ += "/";
        }
    }
    const std::string &path() const { return path_; }

    DudoRet Class(const std::string **cls)
    {
        // The pointer given out leads into this object and stays valid as long as the element
        // does. The text is valid for a check only if the code returned is not negative.
        if (!class_.done) {
            class_.ret = GetText(ctx_, path_ + "class", &class_.value);
            class_.done = true;
        }
        *cls = &class_.value;
        return class_.ret;
    }

    DudoRet Present(Bool *present)
    {
        return Read(&present_, [this] { return path_ + "present"; }, present);
    }

    // Of the class's own nodes: "ix" or "ctlrIx"; the class has been read.
    DudoRet Index(bool ctlr, int32 *ix)
    {
        // Needs the class text, because the node lies in the class's own branch:
        // "dev/#_scsiDev0:1/class/scsiDev/ctlrIx" for the controller, ".../ix" for the unit.
        return Read(
            ctlr ? &ctlrIx_ : &ix_,
            [&] { return path_ + "class/" + class_.value + (ctlr ? "/ctlrIx" : "/ix"); }, ix);
    }

private:
    // The node's path is made only for the one read.
    template <typename T, typename Node>
    DudoRet Read(ReadOnce<T> *once, Node node, T *value)
    {
        // Calls the node functor only when the store is really read, so a repeated lookup does not
        // even build the path.
        if (!once->done) {
            once->ret = DudoGet(node(), &once->value);
            once->done = true;
        }
        *value = once->value;
        return once->ret;
    }
    // The two overloads let the template pick the typed getter by the type of the value.
    DudoRet DudoGet(const std::string &node, Bool *value)
    {
        return Dudo_GetBool(ctx_, node.c_str(), value);
    }
    DudoRet DudoGet(const std::string &node, int32 *value)
    {
        return Dudo_GetInt(ctx_, node.c_str(), value);
    }

    DudoCtxH ctx_;
    std::string path_;
    // One slot for each node a lookup may need. The nodes a search never asks for are never read.
    ReadOnce<std::string> class_;
    ReadOnce<Bool> present_;
    ReadOnce<int32> ix_;
    ReadOnce<int32> ctlrIx_;
};

// The device elements under one val node, listed as far as a lookup needs them.
class DeviceList {
public:
    explicit DeviceList(DudoCtxH ctx) : ctx_(ctx) {}

    // The i-th element, or NULL past the last one.
    DeviceElement *At(size_t i)
    {
        // Goes on from where the last call stopped and lists only as many elements as asked for. A
        // search that finds its device early leaves the rest unread.
        while (i >= elements_.size() && !ended_) {
            // Anything but DUDO_S_OK ends the list for good, so later calls do not ask the store
            // again.
            ended_ = Dudo_GetNextSibling(ctx_, next_, next_) != DUDO_S_OK;
            if (!ended_) {
                elements_.emplace_back(ctx_, next_);
            }
        }
        // The pointer stays valid while more elements are added; FindDeviceIn keeps one across
        // further calls.
        return i < elements_.size() ? &elements_[i] : NULL;
    }

private:
    DudoCtxH ctx_;
    std::deque<DeviceElement> elements_;  // elements stay put as more are listed
    // The walk's place, relative to the current path. A list must therefore always be used under
    // the val node it was started on.
    char next_[DUDO_PATH_BUF_SIZE] = "dev/#";
    bool ended_ = false;
};

// The device lists of one write pass, by val node. The pass changes no device's class,
// presence or indexes, so each is read once however many slots are looked up; lookups
// outside a pass list the elements anew.
class DevicePass {
public:
    // The object registers itself and remembers the pass that was active before it. It must live
    // on the stack, so that nested passes end in the reverse order and the destructor puts the
    // right one back.
    explicit DevicePass(DudoCtxH ctx) : ctx_(ctx), outer_(current) { current = this; }
    ~DevicePass() { current = outer_; }
    DevicePass(const DevicePass &) = delete;
    DevicePass &operator=(const DevicePass &) = delete;

    // The list under the current path when a pass over ctx runs, else NULL.
    static DeviceList *ListOf(DudoCtxH ctx)
    {
        char path[DUDO_PATH_BUF_SIZE] = "";
        // A pass over another context is of no use here, since its elements belong to that
        // context's tree.
        if (current == NULL || current->ctx_ != ctx || Dudo_GetCurrentPath(ctx, path) < 0) {
            return NULL;
        }
        // Makes the list on the first lookup under this path and gives the same one afterwards.
        // The map never moves its entries, so the pointer stays good for the whole pass.
        return &current->lists_.try_emplace(path, ctx).first->second;
    }

private:
    // One per thread, so that threads writing at the same time do not see each other's lists.
    static thread_local DevicePass *current;
    DudoCtxH ctx_;
    DevicePass *outer_;
    std::map<std::string, DeviceList> lists_;
};

thread_local DevicePass *DevicePass::current = NULL;

// The element DudoVmCfgFindDevice finds, with its present node.
DudoRet FindDeviceIn(DeviceList *list, const char *className, int32 ctlrIx, int32 unitIx,
                     std::string *path, Bool *present)
{
    // The best candidate so far that is not present. It is used only if the walk ends without
    // finding a matching device that is present.
    const std::string *notPresent = NULL;
    for (size_t i = 0; DeviceElement *e = list->At(i); i++) {
        const std::string *cls = NULL;
        DudoRet ret = e->Class(&cls);
        if (ret < 0) {
            return ret;
        }
        // The class is compared first, because the index nodes lie in the class's branch and other
        // classes may not have them.
        if (*cls != className) {
            continue;
        }
        ret = e->Present(present);
        if (ret < 0) {
            return ret;
        }
        int32 ix = 0;
        // A negative unit index accepts every element of the class. The controller index is looked
        // at only together with a unit index, so (-1, 3) means unit 3 whatever the controller, and
        // a controller alone selects nothing.
        if (unitIx >= 0) {
            ret = e->Index(false, &ix);
            if (ret < 0) {
                return ret;
            }
            if (ix != unitIx) {
                continue;
            }
            if (ctlrIx >= 0) {
                ret = e->Index(true, &ix);
                if (ret < 0) {
                    return ret;
                }
                if (ix != ctlrIx) {
                    continue;
                }
            }
        }
        // The first match that is present ends the search, even if one that is not present came
        // before it.
        if (*present) {
            *path = e->path();
            return DUDO_S_OK;
        }
        notPresent = &e->path();  // a later one replaces an earlier one
    }
    if (notPresent == NULL) {
        // Not negative: having no such device is an answer and not a failure. Path and present are
        // not to be used then.
        return DUDOVMCFG_NO_DEVICE;
    }
    *path = *notPresent;
    *present = FALSE;
    return DUDO_S_OK;
}

DudoRet FindDevice(DudoCtxH ctx, const char *className, int32 ctlrIx, int32 unitIx,
                   std::string *path, Bool *present)
{
    // During a write pass the lookup is served from the pass's lists. Without one the list lives
    // only for this call, so it always shows the tree as it is now.
    DeviceList *list = DevicePass::ListOf(ctx);
    if (list != NULL) {
        return FindDeviceIn(list, className, ctlrIx, unitIx, path, present);
    }
    DeviceList fresh(ctx);
    return FindDeviceIn(&fresh, className, ctlrIx, unitIx, path, present);
}

}  // namespace

DudoRet DudoVmCfgFindDevice(DudoCtxH ctx, const char *className, int32 ctlrIx, int32 unitIx,
                            char path[DUDOVMCFG_DEVICE_PATH_SIZE])
{
    std::string element;
    Bool present = FALSE;
    DudoRet ret = FindDevice(ctx, className, ctlrIx, unitIx, &element, &present);
    // The path is filled only for DUDO_S_OK and is cut to the buffer's size. It is relative to the
    // current path, ends in a slash, and may belong to a device that is not present.
    if (ret == DUDO_S_OK) {
        snprintf(path, DUDOVMCFG_DEVICE_PATH_SIZE, "%s", element.c_str());
    }
    return ret;
}

namespace {

// One device of the family: its element (when present) and its present key.
struct DeviceAt {
    std::string element;  // empty when the device is not present
    // Also true for a device the tree has but marks as not present.
    bool found = false;
};

// Turns "no such device" into success with an empty element. Callers can then test the element
// alone and need not tell a missing device from one that is not present.
DudoRet FindPresent(DudoCtxH ctx, const char *cls, int32 ctlr, int32 unit, DeviceAt *device)
{
    std::string path;
    Bool present = FALSE;
    DudoRet ret = FindDevice(ctx, cls, ctlr, unit, &path, &present);
    if (ret < 0) {
        return ret;
    }
    device->found = ret == DUDO_S_OK;
    device->element = device->found && present ? path : "";
    return DUDO_S_OK;
}

// Finds the device and puts its present key; a present device's element becomes current.
DudoRet PutPresent(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *cls, int32 ctlr, int32 unit,
                   const std::string &presentKey, Bool def, Bool *changed, DeviceAt *device)
{
    // The present key is put in both cases, so that a device taken out of the tree is taken out of
    // the file too. The default says what a reader makes of a missing key.
    DudoRet ret = FindPresent(ctx, cls, ctlr, unit, device);
    ret = (ret < 0
               ? ret
               : DudoVmCfgPutBool(ops, presentKey.c_str(), def, !device->element.empty(), changed));
    if (ret >= 0 && !device->element.empty()) {
        // Moves the path only for a present device. The caller needs its own guard, because this
        // function does not go back.
        ret = Dudo_SetCurrentPath(ctx, device->element.c_str());
    }
    return ret;
}

// With the element current: its media, and for removable media the two connection keys.
DudoRet PutMedia(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &prefix, bool removable,
                 Bool *changed)
{
    // Changes the tree, not the file: the media node is brought in line with the kind of device
    // before the keys below it are written.
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "media", removable ? "removable" : "fixed");
    if (removable) {
        static const ClassNode kRemovable[] = {
            {"media/removable/startConnected", "startConnected", NODE_BOOL, "1"},
            {"media/removable/allowGuestConnectionControl", "allowGuestConnectionControl",
             NODE_BOOL, "1"},
        };
        // The prefix must end in a dot, "serial0." for instance, as the rows have none.
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kRemovable, changed, prefix);
    }
    return ret;
}

// The numbered devices of a class: each one's present key, then fill(n, prefix) with the
// element of each present one current. Floppy drive 0 is there unless its key says otherwise.
template <typename Fill>
DudoRet WriteNumbered(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *cls, const char *keyBase,
                      int count, Bool *changed, Fill fill)
{
    DudoRet ret = DUDO_S_OK;
    for (int n = 0; ret >= 0 && n < count; n++) {
        // Covers the lookup as well as fill, so the next slot is again searched from the val node.
        DudoVmCfgKeepPath keep(ctx);
        std::string prefix = keyBase + std::to_string(n) + ".";
        // The same exception as in DudoVmCfgReadFloppy: for drive 0 a missing key already means
        // TRUE, for everything else it means FALSE.
        Bool present = strcmp(cls, "floppy") == 0 && n == 0;
        DeviceAt device;
        // Looked up by the class's ix node, which the readers set to the slot, with no controller
        // involved. The ordinal number of the element is not used.
        ret = PutPresent(ctx, ops, cls, -1, n, prefix + "present", present, changed, &device);
        if (ret >= 0 && !device.element.empty()) {
            ret = fill(n, prefix);
        }
    }
    return ret;
}

// A single device without a present key: 2 when the tree has none.
template <size_t N>
DudoRet WriteSingleDevice(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *cls,
                          const ClassNode (&rows)[N], Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DeviceAt device;
    // Both indexes are negative, so the first present element of the class is taken.
    DudoRet ret = FindPresent(ctx, cls, -1, -1, &device);
    if (ret < 0 || device.element.empty()) {
        return ret < 0 ? ret : DUDOVMCFG_NO_DEVICE;
    }
    // The path goes down to the class subtree. That is why the writers' tables say "num" where the
    // readers' say "class/vcpu/num".
    ret = Dudo_SetCurrentPath(ctx, (device.element + "class/" + cls + "/").c_str());
    return ret < 0 ? ret : WriteRows(ctx, ops, rows, changed);
}

}  // namespace

DudoRet DudoVmCfgWriteVcpu(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    // Keys and defaults repeat those in DudoVmCfgReadVcpu.
    static const ClassNode kRows[] = {
        {"num", "numvcpus", NODE_INT, "1"},
        {"coresPerSocket", "cpuid.coresPerSocket", NODE_INT, "1"},
        {"hotAdd", "vcpu.hotadd", NODE_BOOL, "0"},
        {"hotRemove", "vcpu.hotremove", NODE_BOOL, "0"},
        {"max", "maxvcpus", NODE_INT, "8"},
    };
    return WriteSingleDevice(ctx, ops, "vcpu", kRows, changed);
}

DudoRet DudoVmCfgWriteMemory(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    // Must stay in step with the table in DudoVmCfgReadMemory, where the same rows carry longer
    // node paths.
    static const ClassNode kRows[] = {
        {"sizeMb", "memsize", NODE_INT, "32"},
        {"hotAdd", "mem.hotadd", NODE_BOOL, "0"},
        {"maxSizeMb", "memory.maxsize", NODE_INT, "0"},
        {"maxGrow", "memory.maxgrow", NODE_INT, "16"},
    };
    return WriteSingleDevice(ctx, ops, "memory", kRows, changed);
}

DudoRet DudoVmCfgWriteSVGA(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kAutodetect[] = {
        {"autodetect", "svga.autodetect", NODE_BOOL, "1"},
    };
    static const ClassNode kSize[] = {
        {"numDisplays", "svga.numDisplays", NODE_INT, "1"},
        {"maxWidth", "svga.maxWidth", NODE_INT, "2560"},
        {"maxHeight", "svga.maxHeight", NODE_INT, "1600"},
        {"vramSize", "svga.vramSize", NODE_INT, "16777216"},
    };
    static const ClassNode kAccel[] = {
        {"accel3D", "mks.enable3d", NODE_BOOL, "0"},
    };
    DudoRet ret = WriteSingleDevice(ctx, ops, "svga", kAutodetect, changed);
    // Also leaves when the tree has no display: that code is positive, so a test for negative
    // values alone would let the function go on without an element.
    if (ret != DUDO_S_OK) {
        return ret;
    }
    DudoVmCfgKeepPath keep(ctx);
    DeviceAt device;
    Bool autodetect = TRUE;
    // The element is looked up a second time because WriteSingleDevice has restored the path.
    // Within a write pass this costs no further reads of the store.
    ret = FindPresent(ctx, "svga", -1, -1, &device);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, (device.element + "class/svga/").c_str());
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, "autodetect", &autodetect);
    // With autodetect on, the sizes are left out and the file's size keys stay as they are; the 3D
    // setting below is written either way.
    if (ret >= 0 && !autodetect) {
        ret = WriteRows(ctx, ops, kSize, changed);
    }
    return ret < 0 ? ret : WriteRows(ctx, ops, kAccel, changed);
}

DudoRet DudoVmCfgWriteMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    // Shares the enumeration table with the reader, so the host type has the same words in both
    // directions.
    static const ClassNode kRows[] = {
        {"hostType", "mouse.hostType", NODE_ENUM, "autodetect", kMouseTypes},
        {"hostdev", "mouse.fileName", NODE_STRING, ""},
    };
    return WriteSingleDevice(ctx, ops, "mouse", kRows, changed);
}

DudoRet DudoVmCfgWriteVmi(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DeviceAt device;
    // The present key is all this device has in the file, so nothing follows for a present one.
    return PutPresent(ctx, ops, "vmi", -1, -1, "vmi.present", FALSE, changed, &device);
}

DudoRet DudoVmCfgWriteVMCI(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DeviceAt device;
    // Asks for unit 0, which the reader stored for this device. The element is current afterwards,
    // hence the "class/vmci/" in the node below.
    DudoRet ret = PutPresent(ctx, ops, "vmci", -1, 0, "vmci0.present", FALSE, changed, &device);
    if (ret < 0 || device.element.empty()) {
        return ret;
    }
    return DudoVmCfgWriteBool(ctx, "class/vmci/unrestricted", ops, "vmci0.unrestricted", FALSE,
                              changed);
}

DudoRet DudoVmCfgWriteUsbCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 hwVersion, Bool *changed)
{
    static const ClassNode kRows[] = {
        {"autoconnectDevices", "usb.generic.autoconnect", NODE_BOOL, "1"},
        {"allowHID", "usb.generic.allowHID", NODE_BOOL, "0"},
        {"ehci", "ehci.present", NODE_BOOL, "0"},
    };
    DudoVmCfgKeepPath keep(ctx);
    DeviceAt device;
    DudoRet ret = FindPresent(ctx, "usbCtlr", -1, -1, &device);
    if (ret < 0) {
        return ret;
    }
    Bool present = !device.element.empty();
    // The same condition as in DudoVmCfgReadUsbCtlr. If it holds, a missing key is read as TRUE,
    // and the usual default of FALSE would be the wrong one to compare with.
    bool alwaysPresent = HWVersion_IsSupported(hwVersion, "usb.available") &&
                         !HWVersion_IsSupported(hwVersion, "usb.notAlwaysPresent");
    // Set directly for both values. If the tree has no controller and the key were left out, the
    // next reading would bring the controller back.
    if (alwaysPresent && ops->notSet(ops->data, "usb.present")) {
        // Without the key this version reads a controller: the key says what the tree has.
        ops->setBool(ops->data, present, "usb.present");
        *changed = TRUE;
    } else {
        ret = DudoVmCfgPutBool(ops, "usb.present", FALSE, present, changed);
    }
    // Without a controller only the present key is written; its other keys stay in the file.
    if (ret < 0 || !present) {
        return ret;
    }
    ret = Dudo_SetCurrentPath(ctx, (device.element + "class/usbCtlr/").c_str());
    return ret < 0 ? ret : WriteRows(ctx, ops, kRows, changed);
}

DudoRet DudoVmCfgWriteAudio(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DeviceAt device;
    DudoRet ret = PutPresent(ctx, ops, "audio", -1, -1, "sound.present", FALSE, changed, &device);
    if (ret < 0 || device.element.empty()) {
        return ret;
    }
    // The prefix is "sound.", the file's name for this device, and not the class name.
    ret = PutMedia(ctx, ops, "sound.", true, changed);
    std::string emulation;
    ret = ret < 0 ? ret : GetText(ctx, "class/audio/emulation", &emulation);
    if (ret < 0) {
        return ret;
    }
    // The emulation names the branch that is read next, so an unknown one cannot be written and is
    // reported as an error.
    if (emulation != "es1371" && emulation != "hdaudio" && emulation != "sb16") {
        return DUDO_E_INVALID_ARG;
    }
    std::string branch = "class/audio/emulation/" + emulation + "/";
    Bool autodetect = FALSE;
    ret = Dudo_GetBool(ctx, (branch + "autodetect").c_str(), &autodetect);
    ret = (ret < 0
               ? ret
               : DudoVmCfgPutString(ops, "sound.virtualDev", "es1371", emulation.c_str(), changed));
    std::string hostdev = branch + "hostdev";
    if (emulation == "sb16") {
        // With autodetect the sb16 card gets fixed values, device number -1 and "/dev/dsp",
        // whatever host device the tree holds. Without it the tree's device is written to the same
        // key the reader takes it from.
        if (autodetect) {
            ret = ret < 0 ? ret : DudoVmCfgPutInt(ops, "sound.deviceNr", -1, -1, changed);
            ret = (ret < 0
                       ? ret
                       : DudoVmCfgPutString(ops, "sound.device", "/dev/dsp", "/dev/dsp", changed));
        } else {
            ret = (ret < 0 ? ret
                           : DudoVmCfgWriteString(ctx, hostdev.c_str(), ops, "sound.device",
                                                  "/dev/dsp", changed));
        }
    } else if (!autodetect) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgWriteString(ctx, hostdev.c_str(), ops, "sound.fileName",
                                              "/dev/dsp", changed));
    } else if (emulation == "es1371") {
        // "-1" is the file's sign for detection, which ReadAudioEmulation turns back into the
        // flag. For hdaudio with autodetect the file name is left alone and the key below carries
        // the setting.
        ret = ret < 0 ? ret : DudoVmCfgPutString(ops, "sound.fileName", "/dev/dsp", "-1", changed);
    }
    return ret < 0 ? ret : DudoVmCfgPutBool(ops, "sound.autodetect", FALSE, autodetect, changed);
}

DudoRet DudoVmCfgWriteScsiCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteNumbered(
        ctx, ops, "scsiCtlr", "scsi", 4, changed, [&](int, const std::string &prefix) {
            std::string sharedBus;
            std::string virtualDev;
            // Controllers are fixed, so this sets the media node and writes no connection keys.
            DudoRet ret = PutMedia(ctx, ops, prefix, false, changed);
            ret = ret < 0 ? ret : GetText(ctx, "class/scsiCtlr/sharedBus", &sharedBus);
            ret = ret < 0 ? ret : GetText(ctx, "class/scsiCtlr/virtualDev", &virtualDev);
            // Only these three words reach the file; for any other text the key stays as it is.
            if (ret >= 0 &&
                (sharedBus == "physical" || sharedBus == "virtual" || sharedBus == "none")) {
                ret = DudoVmCfgPutString(ops, (prefix + "sharedBus").c_str(), NULL,
                                         sharedBus.c_str(), changed);
            }
            // An empty type is not written either, so it cannot replace what the file says.
            if (ret >= 0 && !virtualDev.empty()) {
                ret = DudoVmCfgPutString(ops, (prefix + "virtualDev").c_str(), "buslogic",
                                         virtualDev.c_str(), changed);
            }
            return ret;
        });
}

namespace {

// The keys of one SCSI or IDE unit, named by the bus.
struct UnitKeys {
    bool scsi;
    std::string prefix;  // "scsi0:1." or "ide0:1."
    // "scsi0:1." and "mode" give "scsi0:1.mode".
    std::string key(const char *name) const { return prefix + name; }
};

DudoRet WriteDiskUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, const UnitKeys &unit, uint32 cfgVersion,
                      Bool *changed)
{
    static const ClassNode kFiles[] = {
        {"file", "fileName", NODE_STRING, NULL},
        {"baseUrl", "baseUrl", NODE_STRING, NULL},
        {"writethru", "writeThrough", NODE_BOOL, "0"},
        {"rcFileName", "rcFileName", NODE_STRING, NULL},
        {"wcFileName", "wcFileName", NODE_STRING, NULL},
        {"bcFileName", "bcFileName", NODE_STRING, NULL},
        {"bcUrl", "bcUrl", NODE_STRING, NULL},
    };
    static const ClassNode kMode[] = {
        {"mode", "mode", NODE_ENUM, "persistent", kDiskModes},
    };
    static const ClassNode kCtk[] = {
        {"ctkEnabled", "ctkEnabled", NODE_BOOL, "0"},
    };
    // The files and caches come first and do not depend on the backing. The path is at the unit's
    // "subclass/disk/", so the nodes are short.
    DudoRet ret = WriteRows(ctx, ops, kFiles, changed, unit.prefix);
    std::string hostif;
    ret = ret < 0 ? ret : GetText(ctx, "hostif", &hostif);
    std::string type;
    if (ret >= 0 && hostif == "file") {
        Bool flat = FALSE;
        ret = Dudo_GetBool(ctx, "hostif/file/flat", &flat);
        // From version 8 on every disk file is just "disk". Below that the word tells the kinds
        // apart: "plainDisk" for a flat one, otherwise "scsi-hardDisk" or "ata-hardDisk" by the
        // bus. KindOfUnit accepts all four on their bus.
        type = !LegacyKeys(cfgVersion) ? "disk"
               : flat                  ? "plainDisk"
               : unit.scsi             ? "scsi-hardDisk"
                                       : "ata-hardDisk";
    } else if (ret >= 0 && hostif == "device") {
        type = "rawDisk";
        // On IDE "rawDisk" is the only word for a host device; on SCSI the tree remembers which of
        // the three it was.
        if (unit.scsi) {
            ret = GetText(ctx, "hostif/device/type", &type);
        }
    } else if (ret >= 0) {
        // A disk must lie on a file or a device. Any other backing, an empty one included, cannot
        // be expressed in the file.
        return DUDO_E_INVALID_ARG;
    }
    // For this type the mode is always "persistent", whatever the mode node holds.
    if (ret >= 0 && unit.scsi && type == "scsi-passthru-rdm") {
        ret =
            DudoVmCfgPutString(ops, unit.key("mode").c_str(), "persistent", "persistent", changed);
    } else {
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kMode, changed, unit.prefix);
    }
    std::string deviceTypeKey = unit.key("deviceType");
    // The two branches put the same keys in a different order: SCSI writes ctkEnabled before the
    // device type, IDE after it.
    if (unit.scsi) {
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kCtk, changed, unit.prefix);
        ret = (ret < 0
                   ? ret
                   : DudoVmCfgPutString(ops, deviceTypeKey.c_str(), "disk", type.c_str(), changed));
    } else {
        ret = (ret < 0
                   ? ret
                   : DudoVmCfgPutString(ops, deviceTypeKey.c_str(), "disk", type.c_str(), changed));
        ret = ret < 0 ? ret : WriteRows(ctx, ops, kCtk, changed, unit.prefix);
    }
    return ret;
}

// A CD-ROM on an image or a host drive, with its subclass current; gives its device type.
DudoRet WriteCdromUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, const UnitKeys &unit, std::string *type,
                       Bool *changed)
{
    std::string hostif;
    DudoRet ret = GetText(ctx, "hostif", &hostif);
    // The path stays at "hostif/" on return. WriteUnit puts it back to the element before it goes
    // on.
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "hostif/");
    if (ret < 0) {
        return ret;
    }
    std::string fileName = unit.key("fileName");
    if (hostif == "image") {
        *type = "cdrom-image";
        // An image has a path and is never the client's device; the drive keys are not written for
        // it.
        ret = DudoVmCfgWriteString(ctx, "image/filePath", ops, fileName.c_str(), NULL, changed);
        return (ret < 0 ? ret
                        : DudoVmCfgPutBool(ops, unit.key("clientDevice").c_str(), FALSE, FALSE,
                                           changed));
    }
    static const ClassNode kDrive[] = {
        {"device/exclusive", "exclusive", NODE_BOOL, "0"},
        {"device/clientDevice", "clientDevice", NODE_BOOL, "0"},
    };
    static const ClassNode kAutodetect[] = {
        {"device/autodetect", "autodetect", NODE_BOOL, "0"},
    };
    Bool raw = FALSE;
    Bool autodetect = FALSE;
    ret = Dudo_GetBool(ctx, "device/raw", &raw);
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, "device/autodetect", &autodetect);
    *type = raw ? "cdrom-raw" : unit.scsi ? "scsi-cdrom" : "atapi-cdrom";
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kDrive, changed, unit.prefix);
    // Only an existing file name is replaced. If the file has none it stays that way, which
    // ReadCdrom takes for autodetect on an IDE drive as well.
    if (ret >= 0 && autodetect && !ops->notSet(ops->data, fileName.c_str())) {
        // The drive follows the host: the file names none.
        ops->setString(ops->data, "auto detect", fileName.c_str());
    } else if (ret >= 0 && !autodetect) {
        // Without autodetect the drive is named by the tree's host device.
        ret = DudoVmCfgWriteString(ctx, "device/hostdev", ops, fileName.c_str(), NULL, changed);
    }
    // Written after the file name; the autodetect key states outright what the name above only
    // implies.
    return ret < 0 ? ret : WriteRows(ctx, ops, kAutodetect, changed, unit.prefix);
}

DudoRet WriteUnit(DudoCtxH ctx, DudoVmCfgDictOps *ops, const UnitKeys &unit, const char *cls,
                  uint32 cfgVersion, Bool *changed)
{
    std::string base = std::string("class/") + cls + "/subclass";
    std::string subclass;
    // Read while the element is current; the subclass decides which of the three branches the path
    // enters.
    DudoRet ret = GetText(ctx, base, &subclass);
    if (ret < 0) {
        return ret;
    }
    // Remembers the device element and not the val node. Its path is also used directly, because
    // PutMedia needs the element to be current again after the branch was written.
    DudoVmCfgKeepPath element(ctx);
    std::string deviceType = unit.key("deviceType");
    if (subclass == "disk") {
        ret = Dudo_SetCurrentPath(ctx, (base + "/disk/").c_str());
        ret = ret < 0 ? ret : WriteDiskUnit(ctx, ops, unit, cfgVersion, changed);
        ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, element.path());
        // Disks are fixed and so get no connection keys; every other unit is removable and gets
        // them at the end.
        return ret < 0 ? ret : PutMedia(ctx, ops, unit.prefix, false, changed);
    }
    if (subclass == "cdrom") {
        std::string type;
        ret = Dudo_SetCurrentPath(ctx, (base + "/cdrom/").c_str());
        ret = ret < 0 ? ret : WriteCdromUnit(ctx, ops, unit, &type, changed);
        // The type comes out of WriteCdromUnit because it depends on the backing and the raw flag,
        // which are read there.
        ret = ret < 0 ? ret
                      : DudoVmCfgPutString(ops, deviceType.c_str(), "disk", type.c_str(), changed);
    } else if (subclass == "passthru" && unit.scsi) {
        ret = DudoVmCfgPutString(ops, deviceType.c_str(), "disk", "scsi-passthru", changed);
        ret = (ret < 0 ? ret
                       : DudoVmCfgWriteString(ctx, (base + "/passthru/hostdev").c_str(), ops,
                                              unit.key("fileName").c_str(), NULL, changed));
    }
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, element.path());
    return ret < 0 ? ret : PutMedia(ctx, ops, unit.prefix, true, changed);
}

// SCSI units that are present make their controller present, with the bus of controller 0.
DudoRet PutNeededController(DudoVmCfgDictOps *ops, int ctlr, bool needed, Bool *changed)
{
    // A flag of its own, because *changed may already be TRUE from an earlier step. Here it
    // matters whether this very put altered the file.
    Bool putChanged = FALSE;
    DudoRet ret =
        DudoVmCfgPutBool(ops, Printf("scsi%d.present", ctlr).c_str(), FALSE, needed, &putChanged);
    // If the file already agreed, nothing more is to do, and an existing controller keeps its own
    // virtualDev.
    if (ret < 0 || !putChanged) {
        return ret;
    }
    *changed = TRUE;
    if (needed) {
        // Example: a disk at scsi1:0 in a tree without controller 1 turns scsi1.present on, and
        // scsi1.virtualDev then takes the text of scsi0.virtualDev, or "buslogic" if there is
        // none.
        Fetched bus(ops, "scsi0.virtualDev", "buslogic");
        ret = DudoVmCfgPutString(ops, Printf("scsi%d.virtualDev", ctlr).c_str(), "buslogic",
                                 bus.c_str(), changed);
    }
    return ret;
}

DudoRet WriteUnits(DudoCtxH ctx, DudoVmCfgDictOps *ops, bool scsi, uint32 cfgVersion, Bool *changed)
{
    const char *cls = scsi ? "scsiDev" : "ideDev";
    int controllers = scsi ? 4 : 2;
    int units = scsi ? 16 : 2;
    DudoRet ret = DUDO_S_OK;
    for (int c = 0; ret >= 0 && c < controllers; c++) {
        bool needed = false;
        if (scsi) {
            DeviceAt controller;
            ret = FindPresent(ctx, "scsiCtlr", -1, c, &controller);
            // A controller in the tree counts as needed even without units. Otherwise the step at
            // the end would switch off what DudoVmCfgWriteScsiCtlr has just written.
            needed = !controller.element.empty();
        }
        for (int u = 0; ret >= 0 && u < units; u++) {
            DudoVmCfgKeepPath keep(ctx);
            UnitKeys unit = {scsi, Printf2(scsi ? "scsi%d:%d." : "ide%d:%d.", c, u)};
            DeviceAt device;
            // The present key is put for every possible slot, sixty-four on SCSI and four on IDE,
            // so that removed units are switched off in the file.
            ret = PutPresent(ctx, ops, cls, c, u, unit.key("present"), FALSE, changed, &device);
            if (ret < 0 || device.element.empty()) {
                // After a failure this goes back to the loop's condition, which then ends both
                // loops.
                continue;
            }
            needed = true;
            ret = WriteUnit(ctx, ops, unit, cls, cfgVersion, changed);
        }
        if (ret >= 0 && scsi) {
            // Has to wait until all units of the controller are through, because any one of them
            // can make it needed.
            ret = PutNeededController(ops, c, needed, changed);
        }
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgWriteScsi(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed)
{
    return WriteUnits(ctx, ops, true, cfgVersion, changed);
}

DudoRet DudoVmCfgWriteIde(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed)
{
    return WriteUnits(ctx, ops, false, cfgVersion, changed);
}

namespace {

// With the class subtree current: its backing's text, then the backing is made current.
DudoRet EnterBacking(DudoCtxH ctx, std::string *hostif)
{
    DudoRet ret = GetText(ctx, "hostif", hostif);
    // The nodes the callers name next start with the backing's own name, such as "device/hostdev",
    // because the path now ends at "hostif/".
    return ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "hostif/");
}

// Puts the device's "<prefix>fileType" and, when a node is named, "<prefix>fileName" from it.
DudoRet PutPortFile(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &prefix,
                    const char *fileType, const char *fileNode, Bool *changed)
{
    DudoRet ret =
        DudoVmCfgPutString(ops, (prefix + "fileType").c_str(), "device", fileType, changed);
    // A NULL node leaves the file name to the caller: thinprint has none, and the floppy writer
    // needs a different default.
    if (fileNode != NULL) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgWriteString(ctx, fileNode, ops, (prefix + "fileName").c_str(),
                                              NULL, changed));
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgWriteFloppy(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteNumbered(
        ctx, ops, "floppy", "floppy", 2, changed, [&](int n, const std::string &prefix) {
            DudoRet ret = DUDO_S_OK;
            std::string hostif;
            ret = PutMedia(ctx, ops, prefix, true, changed);
            // The media had to be put before this, as its nodes are relative to the element and
            // not to the class.
            ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/floppy/");
            ret = ret < 0 ? ret : EnterBacking(ctx, &hostif);
            if (ret < 0) {
                return ret;
            }
            // The tree's "image" is the file's "file". Every other backing is written as a device.
            if (hostif == "image") {
                static const ClassNode kImage[] = {
                    {"image/readonly", "readonly", NODE_BOOL, "0"},
                };
                ret = PutPortFile(ctx, ops, prefix, "file", "image/filePath", changed);
                // An image is never the client's drive.
                ret = (ret < 0 ? ret
                               : DudoVmCfgPutBool(ops, (prefix + "clientDevice").c_str(), FALSE,
                                                  FALSE, changed));
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kImage, changed, prefix);
            } else {
                static const ClassNode kDevice[] = {
                    {"device/autodetect", "autodetect", NODE_BOOL, "0"},
                    {"device/clientDevice", "clientDevice", NODE_BOOL, "0"},
                };
                // The name is written separately below, because its default is the host's own
                // device for this drive and not NULL.
                ret = PutPortFile(ctx, ops, prefix, "device", NULL, changed);
                // The same default as in the reader, so a drive on its usual device, "/dev/fd/0"
                // for drive 0, is compared with the value a missing key would give.
                ret = (ret < 0 ? ret
                               : DudoVmCfgWriteString(
                                     ctx, "device/hostdev", ops, (prefix + "fileName").c_str(),
                                     DudoVmCfgFloppyHostDeviceName(n).c_str(), changed));
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kDevice, changed, prefix);
            }
            return ret;
        });
}

DudoRet DudoVmCfgWriteSerial(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    // These rows are relative to "hostif/", whereas kYield is relative to the class; the two
    // levels must not be mixed up when rows are added.
    static const ClassNode kPipe[] = {
        {"pipe/endPoint", "pipe.endPoint", NODE_ENUM, "server", kEndPoints},
        {"pipe/tryNoRxLoss", "tryNoRxLoss", NODE_BOOL, "0"},
    };
    static const ClassNode kNetwork[] = {
        {"network/endPoint", "network.endPoint", NODE_ENUM, "server", kNetworkEndPoints},
        {"network/tryNoRxLoss", "tryNoRxLoss", NODE_BOOL, "0"},
        {"network/vspcPath", "vspc", NODE_STRING, NULL},
    };
    static const ClassNode kDevice[] = {
        {"device/autodetect", "autodetect", NODE_BOOL, "0"},
    };
    static const ClassNode kYield[] = {
        {"yieldCpuOnPoll", "yieldOnMsrRead", NODE_BOOL, "0"},
    };
    return WriteNumbered(
        ctx, ops, "serial", "serial", 4, changed, [&](int, const std::string &prefix) {
            DudoRet ret = DUDO_S_OK;
            std::string hostif;
            ret = PutMedia(ctx, ops, prefix, true, changed);
            ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/serial/");
            // Has to come before EnterBacking, which moves the path below the class where this
            // node lives.
            ret = ret < 0 ? ret : WriteRows(ctx, ops, kYield, changed, prefix);
            ret = ret < 0 ? ret : EnterBacking(ctx, &hostif);
            if (ret < 0) {
                return ret;
            }
            // Each backing writes its type word and, where it has one, its name, then its own
            // keys. A backing that is none of the five writes neither.
            if (hostif == "file") {
                ret = PutPortFile(ctx, ops, prefix, "file", "file/filePath", changed);
            } else if (hostif == "thinprint") {
                // This type has no name, so an old "fileName" in the file is not touched.
                ret = PutPortFile(ctx, ops, prefix, "thinprint", NULL, changed);
            } else if (hostif == "pipe") {
                ret = PutPortFile(ctx, ops, prefix, "pipe", "pipe/filePath", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kPipe, changed, prefix);
            } else if (hostif == "network") {
                ret = PutPortFile(ctx, ops, prefix, "network", "network/url", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kNetwork, changed, prefix);
            } else if (hostif == "device") {
                ret = PutPortFile(ctx, ops, prefix, "device", "device/hostdev", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kDevice, changed, prefix);
            }
            return ret;
        });
}

DudoRet DudoVmCfgWriteParallel(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kDevice[] = {
        {"device/autodetect", "autodetect", NODE_BOOL, "0"},
        {"device/bidirectional", "bidirectional", NODE_BOOL, "1"},
    };
    return WriteNumbered(
        ctx, ops, "parallel", "parallel", 3, changed, [&](int, const std::string &prefix) {
            DudoRet ret = DUDO_S_OK;
            std::string hostif;
            ret = PutMedia(ctx, ops, prefix, true, changed);
            ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/parallel/");
            ret = ret < 0 ? ret : EnterBacking(ctx, &hostif);
            // The file backing needs no rows beyond its name; only a device has the autodetect and
            // bidirectional keys.
            if (ret >= 0 && hostif == "file") {
                ret = PutPortFile(ctx, ops, prefix, "file", "file/filePath", changed);
            } else if (ret >= 0 && hostif == "device") {
                ret = PutPortFile(ctx, ops, prefix, "device", "device/hostdev", changed);
                ret = ret < 0 ? ret : WriteRows(ctx, ops, kDevice, changed, prefix);
            }
            return ret;
        });
}

DudoRet DudoVmCfgWritePciBridge(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kFunctions[] = {
        {"class/pciBridge/functions", "functions", NODE_INT, "1"},
    };
    return WriteNumbered(
        ctx, ops, "pciBridge", "pciBridge", 15, changed, [&](int, const std::string &prefix) {
            DudoRet ret = DUDO_S_OK;
            std::string virtualDev;
            ret = GetText(ctx, "class/pciBridge/virtualDev", &virtualDev);
            // An empty node is written as "pciBridge", the value the reader would give to a
            // missing key.
            ret = (ret < 0 ? ret
                           : DudoVmCfgPutString(
                                 ops, (prefix + "virtualDev").c_str(), "pciBridge",
                                 virtualDev.empty() ? "pciBridge" : virtualDev.c_str(), changed));
            ret = ret < 0 ? ret : WriteRows(ctx, ops, kFunctions, changed, prefix);
            return ret;
        });
}

DudoRet DudoVmCfgWritePciPassthru(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    static const ClassNode kIds[] = {
        {"class/pciPassthru/deviceId", "deviceId", NODE_STRING, NULL},
        {"class/pciPassthru/vendorId", "vendorId", NODE_STRING, NULL},
        {"class/pciPassthru/systemId", "systemId", NODE_STRING, NULL},
        {"class/pciPassthru/id", "id", NODE_STRING, NULL},
    };
    return WriteNumbered(
        ctx, ops, "pciPassthru", "pciPassthru", 2, changed,
        [&](int, const std::string &prefix) { return WriteRows(ctx, ops, kIds, changed, prefix); });
}

namespace {

// What a network adapter's backing needs, read from its class subtree.
struct NicBacking {
    // The tree's word for the backing. CheckNicBacking may replace it, and SettleNicBacking
    // translates it for the file.
    std::string hostif;
    std::string devName;
    std::string networkName;
    std::string switchId;
    std::string portId;
    std::string portgroupId;
    int32 cnxId = 0;
};

// A backing type whose identifying value is empty gives way to the first that has one.
void CheckNicBacking(int n, NicBacking *b)
{
    // Only three backings need a value that names them: "dvs" a switch id, "networkName" a name,
    // "monitor_dev" a device. The others pass as they are.
    bool missing = (b->hostif == "dvs" && b->switchId.empty()) ||
                   (b->hostif == "networkName" && b->networkName.empty()) ||
                   (b->hostif == "monitor_dev" && b->devName.empty());
    if (!missing) {
        return;
    }
    Warning(
        "WriteNIC: NIC backing for ethernet%d incorrectly reconfigured: requested type=%s, "
        "dvs=%s, name=%s, dev=%s\n",
        n, b->hostif.c_str(), b->switchId.c_str(), b->networkName.c_str(), b->devName.c_str());
    // The same order of preference as in ReadNicBacking. Example: "dvs" without a switch id but
    // with the network name "lab" becomes "networkName"; with no value at all it becomes
    // "bridged".
    b->hostif = !b->switchId.empty()      ? "dvs"
                : !b->networkName.empty() ? "networkName"
                : !b->devName.empty()     ? "monitor_dev"
                                          : "bridged";
    Warning("WriteNIC: Selected type=%s instead.\n", b->hostif.c_str());
}

// Clears what the backing does not use and gives the connection type.
const char *SettleNicBacking(NicBacking *b)
{
    bool dvs = b->hostif == "dvs";
    // The cleared values are not skipped later: PutNicClass puts them as empty texts and 0, so the
    // file does not keep a switch id beside a different backing, which the reader would prefer.
    if (!dvs) {
        b->switchId.clear();
        b->portId.clear();
        b->portgroupId.clear();
        b->cnxId = 0;
    }
    if (b->hostif != "networkName") {
        b->networkName.clear();
    }
    if (b->hostif != "monitor_dev") {
        b->devName.clear();
    }
    // For these four the tree and the file use the same word.
    for (const char *type : {"monitor_dev", "nat", "custom", "pvn"}) {
        if (b->hostif == type) {
            return type;
        }
    }
    // "hostOnly" has its own spelling in the file. "dvs" and "networkName" are written as
    // "bridged": the reader recognises them by their values and not by the connection type.
    return b->hostif == "hostOnly" ? "hostonly" : "bridged";
}

DudoRet ReadNicBackingNodes(DudoCtxH ctx, NicBacking *b)
{
    DudoRet ret = GetText(ctx, "devName", &b->devName);
    ret = ret < 0 ? ret : GetText(ctx, "networkName", &b->networkName);
    ret = ret < 0 ? ret : GetText(ctx, "switchId", &b->switchId);
    ret = ret < 0 ? ret : GetText(ctx, "portId", &b->portId);
    ret = ret < 0 ? ret : GetText(ctx, "portgroupId", &b->portgroupId);
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, "cnxId", &b->cnxId);
    ret = ret < 0 ? ret : GetText(ctx, "hostif", &b->hostif);
    // The same filter as in ReadNicClass, so a name the reader would drop is not written either.
    if (!IsHostNicName(b->devName)) {
        b->devName.clear();
    }
    return ret;
}

// Removes a key the file holds.
void RemoveKey(DudoVmCfgDictOps *ops, const std::string &key, Bool *changed)
{
    // Asks first, so that *changed is raised only if a key really goes.
    if (!ops->notSet(ops->data, key.c_str())) {
        ops->unset(ops->data, key.c_str());
        *changed = TRUE;
    }
}

// Address keys follow the address type; keys of the other kind are removed.
DudoRet PutNicAddress(DudoCtxH ctx, DudoVmCfgDictOps *ops, const std::string &prefix, Bool *changed)
{
    std::string type;
    std::string address;
    DudoRet ret = GetText(ctx, "addressType", &type);
    ret = ret < 0 ? ret : GetText(ctx, "address", &address);
    if (ret < 0) {
        return ret;
    }
    // "none" is a word of the tree only and is not put into the file.
    if (type != "none") {
        ret =
            DudoVmCfgPutString(ops, (prefix + "addressType").c_str(), NULL, type.c_str(), changed);
    }
    bool generated = type == "generated" || type == "zorv";
    struct {
        const char *key;
        bool used;
    } keys[] = {{"address", type == "static"}, {"generatedAddress", generated}};
    // With "static" the address key is put and the generated one removed, with "generated" or
    // "zorv" the other way round, and with "none" both are removed. An empty type removes nothing.
    for (const auto &k : keys) {
        std::string key = prefix + k.key;
        if (k.used) {
            ret = ret < 0 ? ret
                          : DudoVmCfgPutString(ops, key.c_str(), NULL, address.c_str(), changed);
        } else if (!type.empty()) {
            RemoveKey(ops, key, changed);
        }
    }
    return ret;
}

DudoRet PutNicClass(DudoCtxH ctx, DudoVmCfgDictOps *ops, int n, const std::string &prefix,
                    Bool *changed)
{
    NicBacking b;
    std::string emulation;
    int32 features = 0;
    // Start values in case a read fails; they are not used then, as the function returns before
    // the first put.
    Bool wakeOnLan = TRUE;
    // Everything is read before the first key is put, so a node that cannot be read leaves the
    // adapter's own keys untouched.
    DudoRet ret = ReadNicBackingNodes(ctx, &b);
    ret = ret < 0 ? ret : GetText(ctx, "emulation", &emulation);
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, "features", &features);
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, "wakeOnLanEnabled", &wakeOnLan);
    if (ret < 0) {
        return ret;
    }
    // The order matters: the check picks a backing from the values that are there, and the
    // settling then clears those the chosen backing does not use. The other way round the check
    // would find nothing to fall back on.
    CheckNicBacking(n, &b);
    const char *connection = SettleNicBacking(&b);
    auto key = [&](const char *name) { return prefix + name; };
    static const ClassNode kCustom[] = {
        {"hostif/custom/ziriz", "vnet", NODE_STRING, NULL},
        {"bsdName", "bsdName", NODE_STRING, NULL},
        {"displayName", "displayName", NODE_STRING, NULL},
    };
    if (b.hostif == "custom") {
        // The three keys are written for a custom connection and removed for every other one.
        ret = WriteRows(ctx, ops, kCustom, changed, prefix);
    } else {
        // A bridge to a chosen interface names it only while the connection is custom.
        for (const ClassNode &row : kCustom) {
            RemoveKey(ops, prefix + row.key, changed);
        }
    }
    if (b.hostif == "pvn") {
        static const ClassNode kPvn[] = {
            {"hostif/pvn/pvnID", "pvnID", NODE_STRING, NULL},
        };
        ret = WriteRows(ctx, ops, kPvn, changed, prefix);
    }
    static const ClassNode kNoUPT[] = {
        {"noUPT", "noUPT", NODE_BOOL, "0"},
    };
    ret = (ret < 0 ? ret
                   : DudoVmCfgPutString(ops, key("connectionType").c_str(), "bridged", connection,
                                        changed));
    // The reader leaves the node unset for an adapter type the tree does not know. Writing nothing
    // here keeps the file's own word.
    if (!emulation.empty()) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgPutString(ops, key("virtualDev").c_str(), "vlance",
                                            emulation.c_str(), changed));
    }
    ret = ret < 0 ? ret : DudoVmCfgPutInt(ops, key("features").c_str(), 0, features, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgPutBool(ops, key("wakeOnPcktRcv").c_str(), TRUE, wakeOnLan, changed);
    ret = ret < 0 ? ret : WriteRows(ctx, ops, kNoUPT, changed, prefix);
    // Pointers to the settled texts in b, not to the tree's nodes, so what the backing does not
    // use goes out empty.
    const std::pair<const char *, const std::string *> texts[] = {
        {"devName", &b.devName},
        {"networkName", &b.networkName},
        {"dvs.switchId", &b.switchId},
        {"dvs.portId", &b.portId},
        {"dvs.portgroupId", &b.portgroupId},
    };
    for (const auto &t : texts) {
        ret = (ret < 0 ? ret
                       : DudoVmCfgPutString(ops, key(t.first).c_str(), NULL, t.second->c_str(),
                                            changed));
    }
    ret =
        ret < 0 ? ret : DudoVmCfgPutInt(ops, key("dvs.connectionId").c_str(), 0, b.cnxId, changed);
    // Comes after the backing, as the address does not depend on it, and reads its own two nodes.
    ret = ret < 0 ? ret : PutNicAddress(ctx, ops, prefix, changed);
    static const ClassNode kLink[] = {
        {"linkStatePropagation/enable", "linkStatePropagation.enable", NODE_BOOL, "0"},
        {"wifi/enabled", "wifi.enabled", NODE_BOOL, "0"},
    };
    return ret < 0 ? ret : WriteRows(ctx, ops, kLink, changed, prefix);
}

}  // namespace

DudoRet DudoVmCfgWriteNic(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteNumbered(ctx, ops, "nic", "ethernet", 10, changed,
                         [&](int n, const std::string &prefix) {
                             DudoRet ret = PutMedia(ctx, ops, prefix, true, changed);
                             ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "class/nic/");
                             // The slot number is passed along only for the message
                             // CheckNicBacking prints.
                             ret = ret < 0 ? ret : PutNicClass(ctx, ops, n, prefix, changed);
                             return ret;
                         });
}

namespace {

DudoRet WriteMiscRow(DudoCtxH ctx, DudoVmCfgDictOps *ops, const MiscRow &row, Bool *changed)
{
    // Matches the node with the three allowed words and writes the table's own spelling. A value
    // that is none of them leaves the key alone.
    if (row.special == MISC_MANAGED_VM) {
        std::string value;
        DudoRet ret = GetText(ctx, row.node, &value);
        for (const char *word : {"UNKNOWN", "TRUE", "FALSE"}) {
            if (ret >= 0 && strcasecmp(value.c_str(), word) == 0) {
                return DudoVmCfgPutString(ops, row.key, row.def, word, changed);
            }
        }
        return ret;
    }
    switch (row.type) {
        case MISC_STRING:
            // The choice between the plain and the usual accessors must be the same as in
            // ReadMiscRow, or a text would be written in another form than it is read.
            return row.plain
                       ? DudoVmCfgWriteStringPlain(ctx, row.node, ops, row.key, row.def, changed)
                       : DudoVmCfgWriteString(ctx, row.node, ops, row.key, row.def, changed);
        case MISC_INT:
            return DudoVmCfgWriteInt(ctx, row.node, ops, row.key, atoi(row.def), changed);
        case MISC_BOOL:
            return row.plain ? DudoVmCfgWriteBoolPlain(ctx, row.node, ops, row.key,
                                                       row.def[0] == '1', changed)
                             : DudoVmCfgWriteBool(ctx, row.node, ops, row.key, row.def[0] == '1',
                                                  changed);
        case MISC_ENUM:
            return DudoVmCfgWriteEnum(ctx, row.node, ops, row.key, row.def, row.pairs, changed);
    }
    // Reached only by a type outside the enumeration.
    return DUDO_E_INVALID_ARG;
}

// The forty CPUID mask keys and their nodes, leaf by leaf.
template <typename Each>
DudoRet ForEachCpuidMask(Each each)
{
    // Repeats the leaves of DudoVmCfgReadCpuid; both lists have to be changed together.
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
                // The texts live for this one call; the callback must not keep the pointers.
                ret = each(node.c_str(), key.c_str());
                if (ret < 0) {
                    return ret;
                }
            }
        }
    }
    return ret;
}

}  // namespace

DudoRet DudoVmCfgWriteMisc(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = DUDO_S_OK;
    // The two battery rows share one node, so both keys get the same value. "castrelFile" is read
    // only, so the external configuration file is written under "extendedConfigFile" alone.
    for (const MiscRow &row : kMiscRows) {
        if (!row.readOnly) {
            ret = ret < 0 ? ret : WriteMiscRow(ctx, ops, row, changed);
        }
    }
    return ret;
}

DudoRet DudoVmCfgWriteCpuid(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = ForEachCpuidMask([&](const char *node, const char *key) {
        // Masks have no default, so NULL is passed for each.
        return DudoVmCfgWriteString(ctx, node, ops, key, NULL, changed);
    });
    if (ret < 0) {
        Log("DudoVmCfgWriteCpuid failed ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet DudoVmCfgWriteGuestIsolation(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "guestIsolation/", kIsolationRows, changed);
}

DudoRet DudoVmCfgWriteToolsPendingDeployPkg(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    return WriteGroup(ctx, ops, "toolsDeployPkg/", kDeployPkgRows, changed);
}

DudoRet DudoVmCfgWriteCfgState(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion,
                               uint32 hwVersion, Bool *changed)
{
    typedef DudoRet (*Step)(DudoCtxH, DudoVmCfgDictOps *, Bool *);
    // Lets the four writers that depend on the configuration version be called in the same short
    // form; version and flag are taken from the enclosing call.
    auto withCfg = [&](DudoRet (*step)(DudoCtxH, DudoVmCfgDictOps *, uint32, Bool *)) {
        return step(ctx, ops, cfgVersion, changed);
    };
    // The controllers are written ahead of the units. PutNeededController then works on the final
    // controller keys, and the scsi0.virtualDev it copies is the one the tree asked for.
    const Step kDevicesFirst[] = {DudoVmCfgWriteVcpu, DudoVmCfgWriteVmi, DudoVmCfgWriteScsiCtlr,
                                  DudoVmCfgWriteMemory};
    const Step kDevicesLast[] = {DudoVmCfgWriteFloppy, DudoVmCfgWriteNic};
    // Not only devices: the isolation keys, the general keys and the rolling tiers are written in
    // this stretch too. The list gives the order of the calls.
    const Step kDevicesAfterUsb[] = {
        DudoVmCfgWriteAudio,       DudoVmCfgWriteSVGA,        DudoVmCfgWriteSerial,
        DudoVmCfgWriteParallel,    DudoVmCfgWriteMouse,       DudoVmCfgWritePciBridge,
        DudoVmCfgWritePciPassthru, DudoVmCfgWriteVMCI,        DudoVmCfgWriteGuestIsolation,
        DudoVmCfgWriteMisc,        DudoVmCfgWriteRollingTiers};
    const Step kGroups[] = {DudoVmCfgWritePriority,
                            DudoVmCfgWriteSharedFolders,
                            DudoVmCfgWriteVNC,
                            DudoVmCfgWriteApplianceView,
                            DudoVmCfgWriteHgfsUsability,
                            DudoVmCfgWriteSeamwork,
                            DudoVmCfgWriteNotificationArea,
                            DudoVmCfgWriteManagedUpdate,
                            DudoVmCfgWriteNvramFileExists,
                            DudoVmCfgWriteToolScripts,
                            DudoVmCfgWriteToolPolicies,
                            DudoVmCfgWriteToolsPendingDeployPkg,
                            DudoVmCfgWritePowerType};
    // Must stand before the first writer. While it lives, every lookup under the same val node
    // shares one list, so the many empty slots cost no repeated reads. It also means that no step
    // may add or remove a device element.
    DevicePass devices(ctx);
    DudoRet ret = DUDO_S_OK;
    for (Step step : kDevicesFirst) {
        // Only negative codes stop the pass. Some steps end with a positive one, for a device the
        // tree does not have or with DUDO_S_FALSE.
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteScsi);
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteIde);
    for (Step step : kDevicesLast) {
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    // Takes the hardware version instead of the configuration version, because that decides what a
    // missing "usb.present" means.
    ret = ret < 0 ? ret : DudoVmCfgWriteUsbCtlr(ctx, ops, hwVersion, changed);
    for (Step step : kDevicesAfterUsb) {
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteUndopoint);
    ret = ret < 0 ? ret : withCfg(DudoVmCfgWriteOpt);
    for (Step step : kGroups) {
        ret = ret < 0 ? ret : step(ctx, ops, changed);
    }
    ret = ret < 0 ? ret : DudoVmCfgWriteCpuid(ctx, ops, changed);
    if (ret < 0) {
        Log("DudoVmCfg_CfgWrite failed ret = %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    // Whatever positive code the last step gave is evened out to plain success here.
    return DUDO_S_OK;
}

DudoRet DudoVmCfg_CfgWrite(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    // The list of raw entries below the current node, each with a "key" and a "value" node. The
    // same buffer is start and result of every step of the walk.
    char element[DUDO_PATH_BUF_SIZE] = "all/#";
    DudoRet ret = DUDO_S_OK;
    while (ret >= 0 && Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        std::string e = element;
        if (e.back() != '/') {
            e += "/";
        }
        char *key = NULL;
        char *value = NULL;
        ret = Dudo_AllocGet(ctx, NULL, (e + "key").c_str(), &key);
        // An entry without a key, or with an empty one, names nothing in the file and is passed
        // over; the walk goes on.
        if (ret >= 0 && key != NULL && key[0] != '\0') {
            ret = Dudo_AllocGet(ctx, NULL, (e + "value").c_str(), &value);
            // The source refuses names that would break the file's lines.
            ret = ret < 0 ? ret : ops->setAny(ops->data, value == NULL ? "" : value, key);
        }
        // Both pointers start as NULL in every turn, so these calls are right on all paths,
        // whether or not the value was fetched.
        free(key);
        free(value);
    }
    *changed = TRUE;
    if (ret < 0) {
        Log("DudoVmCfg_CfgWrite failed ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}
