// The device kinds of the interface and their model device types.
#pragma once

enum DUIVMDeviceType : int {
    DUIVMDeviceTypeNIC = 0,
    DUIVMDeviceTypeSound = 1,
    DUIVMDeviceTypeCDROM = 2,
    DUIVMDeviceTypeFloppy = 3,
    DUIVMDeviceTypeHardDisk = 4,
    DUIVMDeviceTypeIDEDevice = 5,
    DUIVMDeviceTypeMouse = 6,
    DUIVMDeviceTypeParallel = 7,
    DUIVMDeviceTypeSCSIDevice = 8,
    DUIVMDeviceTypeSerial = 9,
    DUIVMDeviceTypeIDEController = 10,
    DUIVMDeviceTypeSCSIController = 11,
    DUIVMDeviceTypeUSBController = 12,
    DUIVMDeviceTypeMemory = 13,
    DUIVMDeviceTypeCPU = 14,
    DUIVMDeviceTypeDisplay = 15,
    DUIVMDeviceTypeRTC = 16,
    DUIVMDeviceTypePrinters = 17,  // a virtual entry without a model type
};

// A kind or type outside the table stops the program.
int DUIDeviceTypeToCUI(int duiType);
int DUIDeviceTypeFromCUI(int cuiType);
