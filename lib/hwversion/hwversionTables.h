// The option and device tables of the hardware versions.
#pragma once

#include "hwversion.h"

#define HWVERSION_NONE 255  // the version of a feature no version has

struct HWVersionOption {
    HWVersionEntry entry;
    const char *name;
};

struct HWVersionModel {
    HWVersionEntry entry;
    const char *name;
    Bool replay;  // compatible with record/replay
};

struct HWVersionSubType {
    HWVersionEntry entry;
    const char *name;
};

struct HWVersionDevice {
    const char *name;
    int alwaysPresent;  // instances that count as present without a present key
    Bool pciSlot;
    Bool replay;
    int maxInstances;  // 1: the instance is named by the device name alone
    int subDevices;
    uint32 minVersion;
    const HWVersionModel *models;  // read from "<instance>.virtualDev"
    int numModels;
    const HWVersionSubType *types;  // read from "<sub-device>.deviceType"
    int numTypes;
};

extern const HWVersionOption hwVersionOptions[];
extern const int hwVersionNumOptions;
extern const HWVersionDevice hwVersionDevices[];
extern const int hwVersionNumDevices;
