#include "hwversion.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "guestOS.h"
#include "hwversionTables.h"
#include "log.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

#define LOGPFX "HWVersion: "

namespace {

std::string Key(const std::string &name, const char *suffix)
{
    return name + suffix;
}

const HWVersionOption *FindOption(const char *option)
{
    for (int i = 0; i < hwVersionNumOptions; i++) {
        if (strcasecmp(hwVersionOptions[i].name, option) == 0) {
            return &hwVersionOptions[i];
        }
    }
    return NULL;
}

// A typed read that leaves the configuration alone when the key is not defined: the default
// answers then (NULL for texts).
const void *HWVersionGetTyped(Dictionary *config, int type, const std::string &key,
                              const void *defaultValue)
{
    switch (type) {
    case DICT_STRING:
    case DICT_BOOL:
    case DICT_LONG:
        break;
    default:
        NOT_IMPLEMENTED();
    }
    if (!Dictionary_IsDefined(config, key.c_str())) {
        return defaultValue;
    }
    return Dictionary_Get(config, defaultValue, type, key.c_str());
}

Bool HWVersionGetBool(Dictionary *config, const std::string &key, Bool defaultValue)
{
    return *(const Bool *)HWVersionGetTyped(config, DICT_BOOL, key, &defaultValue);
}

const char *HWVersionGetString(Dictionary *config, const std::string &key)
{
    const char *none = NULL;
    return *(const char *const *)HWVersionGetTyped(config, DICT_STRING, key, &none);
}

// TRUE with *value when the key holds a whole decimal number.
Bool GetNumber(Dictionary *config, const char *key, long *value)
{
    const char *text = Dictionary_GetAsString(config, key);
    if (text == NULL || *text == '\0') {
        return FALSE;
    }
    char *end;
    *value = strtol(text, &end, 10);
    return *end == '\0';
}

// A version-3 configuration without any "usb.present" had USB by default: it gets the key.
Bool HWVersionUsbPresentByDefault(Dictionary *config, uint32 currentVersion, const char *name)
{
    if (strcasecmp(name, "usb") != 0 || Dictionary_IsDefined(config, "usb.present") ||
        currentVersion != 3) {
        return FALSE;
    }
    Bool on = TRUE;
    Dictionary_Set(config, &on, DICT_BOOL, "usb.present");
    return TRUE;
}

typedef std::vector<HWVersionUnsupportedOption> OptionList;

void AddOption(OptionList *list, const std::string &key, int32 reason)
{
    list->push_back({Util_SafeStrdup(key.c_str()), reason, TRUE});
}

struct DeviceCheck {
    Dictionary *config;
    uint32 currentVersion;
    uint32 targetVersion;
    uint32 productMask;
    Bool replayCheck;
    int pciSlots;
    OptionList *list;
};

// The row named by the key's value, else the first row the current version has.
template <typename Row>
const Row *FindRow(const DeviceCheck &c, const Row *rows, int count, const std::string &key)
{
    const char *name = HWVersionGetString(c.config, key);
    for (int i = 0; i < count; i++) {
        if (name != NULL ? strcasecmp(rows[i].name, name) == 0
                         : rows[i].entry.minVersion <= c.currentVersion) {
            return &rows[i];
        }
    }
    return NULL;
}

int32 InstanceReason(DeviceCheck *c, const HWVersionDevice &row, const std::string &instance,
                     int index)
{
    int allowed = 0;
    if (c->targetVersion >= row.minVersion) {
        allowed = strcmp(row.name, "ethernet") == 0 && c->targetVersion <= 5 ? 3
                                                                             : row.maxInstances;
    }
    if (index >= allowed) {
        Log(LOGPFX "Instance #%d of %s is not supported.\n", index, row.name);
        return HWVERSION_REASON_ADAPTER;
    }
    Bool replay = row.replay;
    if (row.models != NULL) {
        const HWVersionModel *model =
            FindRow(*c, row.models, row.numModels, Key(instance, ".virtualDev"));
        if (model == NULL ||
            !HWVersion_EntryApplies(c->targetVersion, c->productMask, &model->entry)) {
            return HWVERSION_REASON_ADAPTER;
        }
        replay = replay || model->replay;
    }
    if (c->replayCheck && !replay) {
        return HWVERSION_REASON_REPLAY;
    }
    if (row.pciSlot) {
        if (c->pciSlots <= 0) {
            return HWVERSION_REASON_PCI_SLOTS;
        }
        c->pciSlots--;
    }
    return 0;
}

void HWVersionCheckDevice(DeviceCheck *c, const HWVersionDevice &row, const std::string &instance,
                          int index)
{
    std::string present = Key(instance, ".present");
    if (index >= row.alwaysPresent && !HWVersionGetBool(c->config, present, FALSE) &&
        !HWVersionUsbPresentByDefault(c->config, c->currentVersion, instance.c_str())) {
        return;
    }
    int32 reason = InstanceReason(c, row, instance, index);
    if (reason != 0) {
        AddOption(c->list, present, reason);
    }
    if (row.types == NULL) {
        return;
    }
    for (int n = 0; n < row.subDevices; n++) {
        std::string sub = instance + ":" + std::to_string(n);
        std::string subPresent = Key(sub, ".present");
        if (!HWVersionGetBool(c->config, subPresent, FALSE)) {
            continue;
        }
        if (reason != 0) {
            AddOption(c->list, subPresent, reason);
            continue;
        }
        const HWVersionSubType *type =
            FindRow(*c, row.types, row.numTypes, Key(sub, ".deviceType"));
        if (type == NULL ||
            !HWVersion_EntryApplies(c->targetVersion, c->productMask, &type->entry)) {
            AddOption(c->list, subPresent, HWVERSION_REASON_DEVICE_BACKEND);
        }
    }
}

void ListUnsupportedSettings(Dictionary *config, uint32 targetVersion, Bool replayCheck,
                             OptionList *list)
{
    if (targetVersion <= 6) {
        for (int i = 0; i < 4; i++) {
            std::string port = "serial" + std::to_string(i);
            const char *fileType = HWVersionGetString(config, Key(port, ".fileType"));
            if (HWVersionGetBool(config, Key(port, ".present"), FALSE) && fileType != NULL &&
                strcasecmp(fileType, "thinprint") == 0) {
                AddOption(list, Key(port, ".present"), HWVERSION_REASON_DEVICE_BACKEND);
            }
        }
    }
    long number;
    if (replayCheck && GetNumber(config, "numvcpus", &number) && number > 1) {
        AddOption(list, "numvcpus", HWVERSION_REASON_REPLAY);
    }
    if (!HWVersion_IsSupported(targetVersion, "virtualHW.atleast7")) {
        for (const char *key : {"vcpu.hotadd", "vcpu.hotremove", "mem.hotadd"}) {
            if (HWVersionGetBool(config, key, FALSE)) {
                AddOption(list, key, HWVERSION_REASON_DEVICE_BACKEND);
            }
        }
    }
    if (!HWVersion_IsSupported(targetVersion, "virtualHW.atLeastTRQ60")) {
        if (HWVersionGetBool(config, "svga.autodetect", FALSE)) {
            AddOption(list, "svga.autodetect", HWVERSION_REASON_DEVICE_BACKEND);
        }
        if (GetNumber(config, "svga.numDisplays", &number)) {
            AddOption(list, "svga.numDisplays", HWVERSION_REASON_DEVICE_BACKEND);
            if (number > 1) {
                for (const char *key : {"svga.maxWidth", "svga.maxHeight", "svga.vramSize"}) {
                    if (Dictionary_IsDefined(config, key)) {
                        AddOption(list, key, HWVERSION_REASON_DEVICE_BACKEND);
                    }
                }
            }
        }
    }
}

typedef std::vector<HWVersionKeyValue> PairList;
typedef std::vector<HWVersionChangeGroup> GroupList;

void HWVersionInitPairs(PairList *pairs)
{
    pairs->clear();
}

void HWVersionAddPair(PairList *pairs, const std::string &key, const char *value)
{
    pairs->push_back({Util_SafeStrdup(key.c_str()), value != NULL ? Util_SafeStrdup(value) : NULL});
}

// Copies the name and takes the pairs.
void HWVersionAddChangeGroup(GroupList *groups, const char *name, PairList *pairs)
{
    HWVersionKeyValue *array =
        (HWVersionKeyValue *)Util_SafeMalloc(pairs->size() * sizeof *array + 1);
    std::copy(pairs->begin(), pairs->end(), array);
    groups->push_back({Util_SafeStrdup(name), array, (int)pairs->size()});
    pairs->clear();
}

template <typename T>
int HandOver(std::vector<T> &items, T **out)
{
    *out = (T *)Util_SafeMalloc(items.size() * sizeof(T) + 1);
    std::copy(items.begin(), items.end(), *out);
    return (int)items.size();
}

void AddPciExpressPorts(Dictionary *config, GroupList *groups)
{
    PairList pairs;
    for (unsigned n = 4; n <= 7; n++) {
        std::string bridge = "pciBridge" + std::to_string(n);
        if (HWVersionGetBool(config, Key(bridge, ".present"), FALSE)) {
            continue;
        }
        HWVersionInitPairs(&pairs);
        HWVersionAddPair(&pairs, Key(bridge, ".present"), "TRUE");
        HWVersionAddPair(&pairs, Key(bridge, ".virtualDev"), "pcieRootPort");
        HWVersionAddPair(&pairs, Key(bridge, ".pciSlotNumber"), std::to_string(n + 17).c_str());
        HWVersionAddPair(&pairs, Key(bridge, ".functions"), "8");
        HWVersionAddChangeGroup(groups, bridge.c_str(), &pairs);
    }
}

}  // namespace

Bool HWVersion_EntryApplies(uint32 version, uint32 productMask, const HWVersionEntry *entry)
{
    return version >= entry->minVersion && (productMask & entry->productMask) != 0;
}

Bool HWVersion_IsSupported(uint32 version, const char *option)
{
    const HWVersionOption *row = FindOption(option);
    if (row == NULL) {
        Warning(LOGPFX "HWVersion: No table entry for option: %s\n", option);
        return FALSE;
    }
    return version >= row->entry.minVersion;
}

Bool HWVersion_IsSupportedByProduct(uint32 productMask, const char *option)
{
    const HWVersionOption *row = FindOption(option);
    if (row == NULL) {
        Warning(LOGPFX "No table entry for option: %s\n", option);
        return FALSE;
    }
    return (productMask & row->entry.productMask) != 0;
}

int HWVersion_GetMaxVCPUs(uint32 version, uint32 productMask)
{
    if (productMask == HWVERSION_PRODUCT_SERVER) {
        return version >= 7 ? 8 : 4;
    }
    return version < 4 ? 1 : version < 7 ? 2 : 4;
}

uint32 HWVersion_GetMaxMemoryMB(uint32 version, uint32 productMask)
{
    if (productMask == HWVERSION_PRODUCT_SERVER) {
        return version <= 3 ? 16384 : version <= 6 ? 65532 : 261120;
    }
    return version <= 4 ? 3600 : version <= 6 ? 8192 : 32768;
}

uint32 HWVersion_FromConfigVersion(const char *configVersion)
{
    if (Util_CompareDotted(configVersion, "8") >= 0) {
        return 7;
    }
    if (Util_CompareDotted(configVersion, "7") >= 0) {
        return 3;
    }
    if (Util_CompareDotted(configVersion, "5") >= 0) {
        return 2;
    }
    return 1;
}

int HWVersion_ListUnsupportedOptions(Dictionary *config, uint32 currentVersion,
                                     uint32 targetVersion, uint32 productMask, Bool replayCheck,
                                     HWVersionUnsupportedOption **list)
{
    OptionList options;
    DeviceCheck check = {config, currentVersion, targetVersion, productMask, replayCheck,
                         HWVersion_IsSupported(targetVersion, "pciBridge.available") ? 65 : 5,
                         &options};
    for (int d = 0; d < hwVersionNumDevices; d++) {
        const HWVersionDevice &row = hwVersionDevices[d];
        for (int i = 0; i < row.maxInstances; i++) {
            std::string instance = row.maxInstances == 1 ? row.name : row.name + std::to_string(i);
            HWVersionCheckDevice(&check, row, instance, i);
        }
    }
    ListUnsupportedSettings(config, targetVersion, replayCheck, &options);
    return HandOver(options, list);
}

void HWVersion_ApplyOptionChanges(Dictionary *config, const HWVersionUnsupportedOption *list,
                                  int count)
{
    for (int i = 0; i < count; i++) {
        const char *key = list[i].key;
        if (!list[i].disable) {
            continue;
        }
        if (!Dictionary_IsDefined(config, key)) {
            Log(LOGPFX "Option '%s' is not present in the dictionary.\n", key);
        } else if (strstr(key, "svga") != NULL || strstr(key, "numvcpus") != NULL) {
            Dictionary_Unset(config, key);
        } else {
            Bool off = FALSE;
            Dictionary_Set(config, &off, DICT_BOOL, key);
        }
    }
}

int HWVersion_GetUpgradeChanges(Dictionary *config, uint32 currentVersion, uint32 targetVersion,
                                uint32 productMask, HWVersionChangeGroup **groups)
{
    (void)productMask;
    const char *guestName = HWVersionGetString(config, "guestOS");
    if (guestName == NULL) {
        guestName = HWVersionGetString(config, "hint.guestOS");
    }
    GuestOSType guest = GuestOS_FromName(guestName);
    GroupList list;
    PairList pairs;

    if (!HWVersion_IsSupported(currentVersion, "virtualHW.atLeastTRQ60") && targetVersion > 5) {
        if (!HWVersionGetBool(config, "pciBridge0.present", FALSE)) {
            HWVersionAddPair(&pairs, "pciBridge0.present", "TRUE");
            HWVersionAddPair(&pairs, "pciBridge0.virtualDev", NULL);
            HWVersionAddChangeGroup(&list, "pciBridge0", &pairs);
        }
        Bool usb = HWVersionGetBool(config, "usb.present", FALSE) ||
                   HWVersionUsbPresentByDefault(config, currentVersion, "usb");
        if (usb && !HWVersionGetBool(config, "ehci.present", FALSE)) {
            HWVersionAddPair(&pairs, "ehci.present", "TRUE");
            HWVersionAddChangeGroup(&list, "ehci", &pairs);
        }
    }
    if (!HWVersion_IsSupported(currentVersion, "virtualHW.atLeast7") && targetVersion > 6) {
        AddPciExpressPorts(config, &list);
        if (!HWVersionGetBool(config, "vmci0.present", FALSE)) {
            HWVersionAddPair(&pairs, "vmci0.present", "TRUE");
            HWVersionAddChangeGroup(&list, "VMCI", &pairs);
        }
        if (GuestOS_IsSolaris(guest) && HWVersionGetBool(config, "lsilogic.useSubsysID", TRUE)) {
            HWVersionAddPair(&pairs, "lsilogic.useSubsysID", "FALSE");
            HWVersionAddChangeGroup(&list, "LSILogic compatibility", &pairs);
        }
    }
    return HandOver(list, groups);
}

void HWVersion_ApplyUpgradeChanges(Dictionary *config, const HWVersionChangeGroup *groups,
                                   int count)
{
    for (int g = 0; g < count; g++) {
        for (int p = 0; p < groups[g].numPairs; p++) {
            const HWVersionKeyValue &pair = groups[g].pairs[p];
            if (pair.value == NULL) {
                Dictionary_Unset(config, pair.key);
            } else {
                Dictionary_Set(config, &pair.value, DICT_ANY, pair.key);
            }
        }
    }
}

void HWVersion_FreeOptionTable(HWVersionChangeGroup *groups, int count)
{
    for (int g = 0; g < count; g++) {
        for (int p = 0; p < groups[g].numPairs; p++) {
            free(groups[g].pairs[p].key);
            free(groups[g].pairs[p].value);
        }
        free(groups[g].pairs);
        free(groups[g].name);
    }
    free(groups);
}
