#include "hwversionTables.h"

#define HOSTED HWVERSION_PRODUCT_HOSTED
#define SERVER HWVERSION_PRODUCT_SERVER
#define BOTH (HWVERSION_PRODUCT_HOSTED | HWVERSION_PRODUCT_SERVER)
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

const HWVersionOption hwVersionOptions[] = {
    {{1, BOTH}, "virtualHW.atLeastTRQ20"},
    {{1, BOTH}, "ethernet.vlance.available"},
    {{1, BOTH}, "sound.sb16.available"},
    {{1, BOTH}, "ide.available"},
    {{1, HOSTED}, "ide.disk.available"},

    {{2, BOTH}, "vga.unified"},
    {{2, BOTH}, "virtualHW.wasVersioned"},
    {{2, BOTH}, "virtualHW.atLeastTRQ30"},
    {{2, BOTH}, "scsi.buslogic.available"},

    {{3, BOTH}, "rux.alwaysUseSubsysID"},
    {{3, BOTH}, "usb.available"},
    {{3, BOTH}, "sound.useES1371"},
    {{3, BOTH}, "sound.defaultPresent"},
    {{3, BOTH}, "virtualHW.atLeastTRQ40"},
    {{3, BOTH}, "sound.es1371.available"},

    {{4, BOTH}, "checkpoint.format.64bit"},
    {{4, BOTH}, "disk.newFindRedo"},
    {{4, BOTH}, "disk.canShrinkRedo"},
    {{4, HOSTED}, "hosted.SMPGuests"},
    {{4, BOTH}, "usb.notAlwaysPresent"},
    {{4, BOTH}, "ethernet.morphNICs"},
    {{4, BOTH}, "uuid.newScheme"},
    {{4, BOTH}, "virtualHW.atLeastTRQ50"},
    {{4, BOTH}, "ethernet.e1000.available"},
    {{4, BOTH}, "scsi.lsilogic.available"},

    {{5, BOTH}, "vmi.available"},
    {{5, BOTH}, "virtualHW.atLeastTarn31"},

    {{6, BOTH}, "ehci.available"},
    {{6, BOTH}, "pciHole.use512MB"},
    {{6, BOTH}, "pciBridge.available"},
    {{6, BOTH}, "pci.persistentSlots"},
    {{6, BOTH}, "vmci.available"},
    {{6, BOTH}, "mainMem.allow8GB"},
    {{6, BOTH}, "virtualHW.atLeastTRQ60"},
    {{6, HOSTED}, "ieee1394.available"},
    {{6, HOSTED}, "multimon.available"},

    {{7, BOTH}, "lsilogic.useSubsysID"},
    {{7, BOTH}, "lsilogic.iobar256"},
    {{7, BOTH}, "uhci.pciSlot"},
    {{7, BOTH}, "usb.devicePersistent"},
    {{7, SERVER}, "ruxnet.alwaysEnhanced"},
    {{7, BOTH}, "pciHole.remap"},
    {{7, BOTH}, "pciHole.use1GB"},
    {{7, BOTH}, "pcieRootPort.available"},
    {{7, BOTH}, "pciBridge.noMMIO"},
    {{7, BOTH}, "svga.enableIRQ"},
    {{7, BOTH}, "svga.enableGMR"},
    {{7, HOSTED}, "svga.hwVersion7Cheats"},
    {{7, BOTH}, "virtualHW.latest"},
    {{7, BOTH}, "virtualHW.atLeast7"},
    {{7, BOTH}, "scsi.lsisas1068.available"},
    {{7, BOTH}, "sleepButton.available"},
    {{7, BOTH}, "hypervisor.cpuid.v0"},
    {{7, BOTH}, "mmu.pa40"},
    {{7, BOTH}, "vmci.onChipset"},
    {{7, BOTH}, "cpuid.supportsMulticore"},
    {{7, BOTH}, "wwn.disableSupported"},
    {{7, BOTH}, "disk.uuidPossible"},

    {{8, BOTH}, "pcie.reportDataLink"},
    {{8, BOTH}, "virtualHW.future"},

    {{HWVERSION_NONE, BOTH}, "svga.enableTracesReg"},
    {{HWVERSION_NONE, BOTH}, "svga.enableScreenObject"},
};
const int hwVersionNumOptions = COUNT(hwVersionOptions);

static const HWVersionModel pciBridgeModels[] = {
    {{6, BOTH}, "pciBridge", FALSE},
    {{7, BOTH}, "pcieRootPort", FALSE},
};

static const HWVersionModel scsiModels[] = {
    {{1, BOTH}, "buslogic", TRUE},    {{1, SERVER}, "ruxbuslogic", TRUE},
    {{3, BOTH}, "lsilogic", TRUE},    {{3, SERVER}, "ruxlsilogic", TRUE},
    {{7, BOTH}, "lsisas1068", TRUE},  {{7, BOTH}, "pvscsi", TRUE},
};

static const HWVersionModel pciPassthruModels[] = {
    {{7, SERVER}, "pciExpress", FALSE},
    {{7, SERVER}, "pci", FALSE},
};

static const HWVersionModel ethernetModels[] = {
    {{1, BOTH}, "vlance", TRUE},
    {{4, BOTH}, "e1000", TRUE},
    {{2, BOTH}, "ruxnet", TRUE},
    {{7, BOTH}, "ruxnet3", TRUE},
};

static const HWVersionModel soundModels[] = {
    {{3, BOTH}, "es1371", TRUE},
    {{7, BOTH}, "hdaudio", FALSE},
    {{1, BOTH}, "sb16", FALSE},
};

static const HWVersionSubType ideTypes[] = {
    {{4, HOSTED}, "disk"},       {{1, HOSTED}, "ata-hardDisk"}, {{1, HOSTED}, "rawDisk"},
    {{1, HOSTED}, "plainDisk"},  {{1, BOTH}, "cdrom-raw"},      {{1, BOTH}, "cdrom-image"},
    {{1, BOTH}, "atapi-cdrom"},
};

static const HWVersionSubType scsiTypes[] = {
    {{4, BOTH}, "disk"},
    {{1, BOTH}, "scsi-hardDisk"},
    {{1, BOTH}, "rawDisk"},
    {{1, BOTH}, "plainDisk"},
    {{1, BOTH}, "cdrom-raw"},
    {{1, BOTH}, "cdrom-image"},
    {{1, BOTH}, "scsi-cdrom"},
    {{1, BOTH}, "scsi-passThru"},
    {{3, SERVER}, "scsi-nonpassthru-rdm"},
    {{3, SERVER}, "scsi-passThru-rdm"},
};

static const HWVersionSubType usbTypes[] = {
    {{7, BOTH}, "mouse"},
    {{7, BOTH}, "hub"},
    {{7, BOTH}, "disk"},
    {{7, BOTH}, "cdrom"},
};

#define MODELS(a) a, COUNT(a)
#define TYPES(a) a, COUNT(a)
#define NONE NULL, 0

const HWVersionDevice hwVersionDevices[] = {
    {"pciBridge", 0, TRUE, TRUE, 15, 0, 6, MODELS(pciBridgeModels), NONE},
    {"ide", 2, FALSE, TRUE, 2, 2, 1, NONE, TYPES(ideTypes)},
    {"scsi", 0, FALSE, FALSE, 4, 16, 1, MODELS(scsiModels), TYPES(scsiTypes)},
    {"svga", 1, FALSE, TRUE, 1, 0, 2, NONE, NONE},
    {"usb", 0, FALSE, TRUE, 1, 127, 3, NONE, TYPES(usbTypes)},
    {"ieee1394", 0, TRUE, FALSE, 1, 0, HWVERSION_NONE, NONE, NONE},
    {"pciPassthru", 0, FALSE, FALSE, 2, 0, 7, MODELS(pciPassthruModels), NONE},
    {"ethernet", 0, FALSE, FALSE, 10, 0, 1, MODELS(ethernetModels), NONE},
    {"sound", 0, FALSE, FALSE, 1, 0, 1, MODELS(soundModels), NONE},
    {"vmi", 0, TRUE, FALSE, 1, 0, 6, NONE, NONE},
    {"smc", 0, FALSE, FALSE, 1, 0, 7, NONE, NONE},
    {"ich7m", 0, FALSE, FALSE, 1, 0, 7, NONE, NONE},
    {"heci", 0, TRUE, FALSE, 1, 0, 7, NONE, NONE},
    {"ehci", 0, TRUE, TRUE, 1, 127, 6, NONE, TYPES(usbTypes)},
    {"vmci0", 0, TRUE, TRUE, 1, 0, 7, NONE, NONE},
};
const int hwVersionNumDevices = COUNT(hwVersionDevices);
