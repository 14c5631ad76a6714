#include "configWriter.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <initializer_list>

#include "diskLib.h"
#include "dictll.h"
#include "file.h"
#include "guestOsInfo.h"
#include "log.h"
#include "posix.h"

namespace {

bool InSet(int32 code, std::initializer_list<int32> set)
{
    return std::find(set.begin(), set.end(), code) != set.end();
}

const char *TrueFalse(bool value)
{
    return value ? "TRUE" : "FALSE";
}

std::string DevicePrefix(const ForeignDiskEntry &entry)
{
    return entry.bus + std::to_string(entry.controller) + ":" + std::to_string(entry.unit);
}

bool LookupGuestInfo(int32 guestOS, GuestOsInfo *info)
{
    return GuestOsInfo_Lookup(0, ConfigFile_OSCodeToGuestOSString(guestOS).c_str(), 1024, info);
}

// The name of the new VM: the destination's last component without ".ombrixvm".
std::string VmName(const std::string &destination)
{
    std::string folder = destination;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();  // "/x/VM.ombrixvm/" names the VM "VM" too
    }
    std::string name = ImportBaseName(folder);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".ombrixvm") == 0) {
        name.erase(dot);
    }
    return name;
}

std::string TemplatePath(int32 guestOS, const ImportSupportInfo *supportInfo)
{
    if (!ConfigUsesVistaTemplate(guestOS)) {
        return supportInfo->pathTemplateRux;
    }
    const std::string &base = supportInfo->pathTemplateRux;
    size_t slash = base.rfind('/');
    std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    return folder + "template-vista.rux";
}

void WriteHardwareKeys(FILE *file, const std::string &name, int32 code,
                       const std::string &destination, ForeignConfigFile *reader)
{
    ConfigFile_Append(file, "displayName", name);
    ConfigFile_Append(file, "nvram", name + ".nvram");
    ConfigFile_Append(file, "memsize", std::to_string(reader->GetMemSize()));
    ConfigFile_Append(file, "guestOS", ConfigFile_OSCodeToGuestOSString(code));
    ConfigWriteSound(file, reader->GetSound());
    ConfigWriteUsb(file, reader->GetUsb());

    std::vector<ForeignDiskEntry> disks;
    std::vector<ForeignDiskEntry> cdRoms;
    reader->GetDisks(disks);
    reader->GetCdRoms(cdRoms);
    ConfigFixIdeSlaves(disks, cdRoms);
    if (ConfigFileAdjustScsiDisks(code, destination, disks) == "lsilogic") {
        ConfigFile_Append(file, "scsi0.virtualDev", "lsilogic");
    }
    ConfigWriteDisks(file, disks, "");
    ConfigWriteCdRoms(file, cdRoms);

    std::vector<ForeignNetworkEntry> networks;
    reader->GetNetworks(networks);
    ConfigWriteNetworks(file, networks, ConfigUsesE1000(code));
    std::vector<ForeignFloppyEntry> floppies;
    reader->GetFloppies(floppies);
    ConfigWriteFloppies(file, floppies);

    if (ConfigIsMacGuest(code)) {
        ConfigFile_Append(file, "smc.present", "TRUE");
        ConfigFile_Append(file, "ich7m.present", "TRUE");
        ConfigFile_Append(file, "firmware", "efi");
        ConfigFile_Append(file, "keyboardAndMouseProfile", "macProfile");
    }

    std::vector<std::string> auxFiles;
    reader->GetAuxFiles(auxFiles);
    if (!auxFiles.empty()) {
        ConfigFile_Append(file, "readme.numFiles", std::to_string(auxFiles.size()));
    }
    for (size_t i = 0; i < auxFiles.size(); i++) {
        ConfigFile_Append(file, "readme" + std::to_string(i) + ".fileName",
                          ImportBaseName(auxFiles[i]));
    }

    GuestOsInfo info;
    if (LookupGuestInfo(code, &info) && (info.flags & GUEST_OS_INFO_THINPRINT) != 0) {
        ConfigFile_Append(file, "serial0.present", "TRUE");
        ConfigFile_Append(file, "serial0.fileType", "thinprint");
        ConfigFile_Append(file, "printers.enabled", "TRUE");
    }
}

}  // namespace

bool ConfigUsesVistaTemplate(int32 guestOS)
{
    return InSet(guestOS, {137, 138, 139, 504, 511, 512, 513});
}

bool ConfigUsesE1000(int32 guestOS)
{
    return InSet(guestOS, {137, 138, 139, 243, 244, 503, 504, 507, 511, 512, 513});
}

bool ConfigIsMacGuest(int32 guestOS)
{
    return InSet(guestOS, {243, 244});
}

void ConfigFile_Append(FILE *file, const std::string &key, const std::string &value)
{
    if (!DictLL_WriteLine(file, key.c_str(), value.c_str())) {
        Warning("ConfigFile_Append: cannot add statement '%s = \"%s\"' to config file\n",
                key.c_str(), value.c_str());
        throw ImportException(11);
    }
}

void ConfigFile_CreateVm(const std::string &destination, const ImportSupportInfo *supportInfo,
                         ForeignConfigFile *reader)
{
    std::string name = VmName(destination);
    std::string path = destination + "/" + name + ".rux";
    int32 code = reader->GetGuestOS();
    std::string templatePath = TemplatePath(code, supportInfo);

    Log("Copying template from %s to %s\n", templatePath.c_str(), path.c_str());
    if (!File_Copy(templatePath.c_str(), path.c_str(), TRUE)) {
        Warning("Unable to copy the template.rux file\n");
        throw ImportException(11);
    }
    FILE *file = Posix_Fopen(path.c_str(), "a");
    if (file == NULL) {
        Warning("Can't open '%s' for update.\n", path.c_str());
        throw ImportException(11);
    }
    try {
        WriteHardwareKeys(file, name, code, destination, reader);
    } catch (...) {
        fclose(file);
        throw;
    }
    // Buffered lines reach the file only here: a failed close is a failed write.
    if (fclose(file) != 0) {
        Warning("ConfigFile_CreateVm: cannot write '%s'\n", path.c_str());
        throw ImportException(11);
    }
}

std::string ConfigFileAdjustScsiDisks(int32 guestOS, const std::string &destination,
                                      const std::vector<ForeignDiskEntry> &disks)
{
    std::string adapter = "lsilogic";
    GuestOsInfo info;
    if (LookupGuestInfo(guestOS, &info)) {
        bool lsi = (info.flags & (GUEST_OS_INFO_LSILOGIC | GUEST_OS_INFO_LSISAS)) != 0;
        adapter = lsi ? "lsilogic" : "buslogic";
    } else {
        Warning("%s: unable to find guestOsInfo for '%s'\n", "ConfigFileAdjustScsiDisks",
                ConfigFile_OSCodeToGuestOSString(guestOS).c_str());
    }
    for (const ForeignDiskEntry &disk : disks) {
        if (disk.bus != "scsi") {
            continue;
        }
        std::string vmdk = ForeignDiskEntry_VmdkPath(disk, destination);
        DiskHandle handle = NULL;
        DiskLibError err =
            DiskLib_Open(vmdk.c_str(), DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_PARENTS, NULL, &handle);
        if (err == 0) {
            err = DiskLib_DBSet(handle, "adapterType", adapter.c_str());
            DiskLib_Close(handle);
        }
        if (err != 0) {
            Warning("%s: failed while updating SCSI adapter type: %s\n",
                    "ConfigFileAdjustScsiDisks", DiskLib_Err2String(err));
            throw ImportException(11);
        }
    }
    return adapter;
}

ForeignDiskEntry *ConfigFindIdeDevice(std::vector<ForeignDiskEntry> &disks,
                                      std::vector<ForeignDiskEntry> &cdRoms, int32 controller,
                                      int32 unit)
{
    for (std::vector<ForeignDiskEntry> *list : {&disks, &cdRoms}) {
        for (ForeignDiskEntry &entry : *list) {
            if (entry.bus == "ide" && entry.controller == controller && entry.unit == unit) {
                return &entry;
            }
        }
    }
    return NULL;
}

void ConfigFixIdeSlaves(std::vector<ForeignDiskEntry> &disks, std::vector<ForeignDiskEntry> &cdRoms)
{
    ForeignDiskEntry *master0 = ConfigFindIdeDevice(disks, cdRoms, 0, 0);
    ForeignDiskEntry *slave0 = ConfigFindIdeDevice(disks, cdRoms, 0, 1);
    ForeignDiskEntry *master1 = ConfigFindIdeDevice(disks, cdRoms, 1, 0);
    ForeignDiskEntry *slave1 = ConfigFindIdeDevice(disks, cdRoms, 1, 1);
    if (master0 == NULL && slave0 != NULL) {
        slave0->unit = 0;
    }
    if (master1 == NULL && slave1 != NULL) {
        slave1->unit = 0;
    }
}

void ConfigWriteSound(FILE *file, int32 state)
{
    ConfigFile_Append(file, "sound.present", TrueFalse(state != 0));
    ConfigFile_Append(file, "sound.fileName", "-1");
    ConfigFile_Append(file, "sound.autodetect", "TRUE");
    ConfigFile_Append(file, "sound.startConnected", TrueFalse(state == 2));
}

void ConfigWriteUsb(FILE *file, int32 state)
{
    ConfigFile_Append(file, "usb.present", TrueFalse(state != 0));
    ConfigFile_Append(file, "ehci.present", "TRUE");
    ConfigFile_Append(file, "usb.generic.autoconnect", TrueFalse(state == 2));
}

void ConfigWriteDisks(FILE *file, const std::vector<ForeignDiskEntry> &disks,
                      const std::string &folder)
{
    for (const ForeignDiskEntry &disk : disks) {
        std::string prefix = DevicePrefix(disk);
        ConfigFile_Append(file, prefix + ".present", "TRUE");
        ConfigFile_Append(file, prefix + ".fileName", ForeignDiskEntry_VmdkPath(disk, folder));
    }
}

void ConfigWriteCdRoms(FILE *file, const std::vector<ForeignDiskEntry> &cdRoms)
{
    for (const ForeignDiskEntry &cd : cdRoms) {
        std::string prefix = DevicePrefix(cd);
        ConfigFile_Append(file, prefix + ".present", "TRUE");
        ConfigFile_Append(file, prefix + ".startConnected", TrueFalse(cd.connected));
        if (!cd.path.empty()) {
            ConfigFile_Append(file, prefix + ".deviceType", "cdrom-image");
            ConfigFile_Append(file, prefix + ".fileName", cd.path);
        } else {
            ConfigFile_Append(file, prefix + ".deviceType", "cdrom-raw");
            ConfigFile_Append(file, prefix + ".autodetect", "TRUE");
        }
    }
}

void ConfigWriteNetworks(FILE *file, const std::vector<ForeignNetworkEntry> &networks, bool e1000)
{
    static const char *const kTypes[] = {NULL, "nat", "bridged", "hostonly"};
    for (const ForeignNetworkEntry &net : networks) {
        if (net.connectionType < 1 || net.connectionType > 3) {
            Warning("Skipping network %d with unknown connection type.\n", (int)net.index);
            continue;
        }
        std::string prefix = "ethernet" + std::to_string((int)net.index);
        ConfigFile_Append(file, prefix + ".present", "TRUE");
        ConfigFile_Append(file, prefix + ".connectionType", kTypes[net.connectionType]);
        ConfigFile_Append(file, prefix + ".startConnected", TrueFalse(net.connected));
        ConfigFile_Append(file, prefix + ".wakeOnPcktRcv", "FALSE");
        ConfigFile_Append(file, prefix + ".linkStatePropagation.enable", "TRUE");
        if (e1000) {
            ConfigFile_Append(file, prefix + ".virtualDev", "e1000");
        }
        if (net.addressType.empty() || net.address.empty() || net.generatedAddressOffset.empty()) {
            continue;
        }
        ConfigFile_Append(file, prefix + ".addressType", net.addressType);
        if (strcasecmp(net.addressType.c_str(), "static") != 0) {
            ConfigFile_Append(file, prefix + ".generatedAddress", net.address);
            ConfigFile_Append(file, prefix + ".generatedAddressOffset", net.generatedAddressOffset);
        } else {
            ConfigFile_Append(file, prefix + ".address", net.address);
        }
    }
}

void ConfigWriteFloppies(FILE *file, const std::vector<ForeignFloppyEntry> &floppies)
{
    bool wroteFloppy0 = false;
    for (const ForeignFloppyEntry &floppy : floppies) {
        if (floppy.image.empty()) {
            Warning("Skipping floppy %d with no image name.\n", (int)floppy.index);
            continue;
        }
        std::string prefix = "floppy" + std::to_string((int)floppy.index);
        ConfigFile_Append(file, prefix + ".present", "TRUE");
        ConfigFile_Append(file, prefix + ".startConnected", TrueFalse(floppy.connected));
        ConfigFile_Append(file, prefix + ".fileType", "file");
        ConfigFile_Append(file, prefix + ".fileName", floppy.image);
        ConfigFile_Append(file, prefix + ".clientDevice", "FALSE");
        wroteFloppy0 = wroteFloppy0 || floppy.index == 0;
    }
    if (!wroteFloppy0) {
        ConfigFile_Append(file, "floppy0.present", "FALSE");
    }
}
