// What each virtual hardware version of a VM supports: options by name, vCPU and memory
// maxima, the version implied by an old configuration version, and the configuration changes
// that moving a VM to another hardware version needs (devices and settings the target cannot
// carry, devices an upgrade adds). Configurations are dictionaries.
#pragma once

#include "dictionary.h"
#include "vm_basic_types.h"

#define HWVERSION_PRODUCT_HOSTED 2
#define HWVERSION_PRODUCT_SERVER 4

// The head of every table row: from which version and for which products the row holds.
struct HWVersionEntry {
    uint32 minVersion;
    uint32 productMask;
};

enum {
    HWVERSION_REASON_ADAPTER = 1,         // instance, device or model not in the target
    HWVERSION_REASON_DEVICE_BACKEND = 2,  // setting or sub-device type not in the target
    HWVERSION_REASON_PCI_SLOTS = 3,       // no PCI slot left
    HWVERSION_REASON_REPLAY = 4,          // not compatible with record/replay
};

struct HWVersionUnsupportedOption {
    char *key;  // the configuration key to act on, as "ethernet2.present"
    int32 reason;
    Bool disable;  // switch the key off
};

struct HWVersionKeyValue {
    char *key;
    char *value;  // NULL: remove the key
};

struct HWVersionChangeGroup {
    char *name;
    HWVersionKeyValue *pairs;
    int numPairs;
};

// TRUE when version is at least the entry's minimum and productMask shares a bit with its mask.
Bool HWVersion_EntryApplies(uint32 version, uint32 productMask, const HWVersionEntry *entry);

// Options are matched without regard to case; a name missing from the table warns, FALSE.
Bool HWVersion_IsSupported(uint32 version, const char *option);
Bool HWVersion_IsSupportedByProduct(uint32 productMask, const char *option);

int HWVersion_GetMaxVCPUs(uint32 version, uint32 productMask);
uint32 HWVersion_GetMaxMemoryMB(uint32 version, uint32 productMask);
// The hardware version implied by a "config.version" text.
uint32 HWVersion_FromConfigVersion(const char *configVersion);

// What config has that targetVersion (or record/replay, with replayCheck) does not allow;
// currentVersion only chooses default models and types. *list and its keys are the caller's.
int HWVersion_ListUnsupportedOptions(Dictionary *config, uint32 currentVersion,
                                     uint32 targetVersion, uint32 productMask, Bool replayCheck,
                                     HWVersionUnsupportedOption **list);
// Switches the listed keys off.
void HWVersion_ApplyOptionChanges(Dictionary *config, const HWVersionUnsupportedOption *list,
                                  int count);

// The device additions of an upgrade; productMask is not used. Free with
// HWVersion_FreeOptionTable.
int HWVersion_GetUpgradeChanges(Dictionary *config, uint32 currentVersion, uint32 targetVersion,
                                uint32 productMask, HWVersionChangeGroup **groups);
void HWVersion_ApplyUpgradeChanges(Dictionary *config, const HWVersionChangeGroup *groups,
                                   int count);
void HWVersion_FreeOptionTable(HWVersionChangeGroup *groups, int count);
