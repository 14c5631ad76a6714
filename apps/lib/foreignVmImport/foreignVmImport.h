// Foreign VM import: the records every reader hands out, the reader and converter classes,
// the guest OS code table, the import under way and the exception of every import step.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "vm_basic_types.h"

// The failure of an import step; code is what the import returns (never 0).
class ImportException : public std::runtime_error {
public:
    explicit ImportException(int32 code) : std::runtime_error(""), code(code) {}
    int32 code;
};

struct ImportOptions {
    bool preallocateDisk;
    bool splitDisk;
    bool allowSuspended;
};

struct ImportSupportInfo {
    std::string pathHalvarHelperVm;
    std::string pathToolsIso;
    std::string pathTemplateRux;
    std::string pathImporterVm;
    std::string pathHelperVm;
    std::string pathOmbrixRux;
    const char *pathWindowsCD;  // may be NULL; only logged
    std::string pathCloneBootCamp;
    std::string pathUnrarTool;
    int32 importType;  // 0 foreign VM, 1 Boot Camp partition, 2 trial VHD archive
    bool parallelsIsRunning;
};

struct ForeignDiskEntry {
    int32 controller;
    int32 unit;
    bool connected;
    bool unreachable;
    bool reserved;
    std::string path;
    std::string bus;   // "ide" or "scsi"
    uint64 capacity;   // bytes
    uint64 footprint;  // bytes; 0: ask the converter
};

struct ForeignNetworkEntry {
    uint32 index;
    bool connected;
    int32 connectionType;  // 1 NAT, 2 bridged, 3 host-only
    std::string addressType;
    std::string address;
    std::string generatedAddressOffset;
};

struct ForeignFloppyEntry {
    uint32 index;
    bool connected;
    std::string image;
};

// The reader of one foreign VM configuration. Every list operation hands out a fresh copy.
class ForeignConfigFile {
public:
    virtual ~ForeignConfigFile() {}
    virtual int32 GetMemSize() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual int32 GetGuestOS() = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsSuspended() = 0;
    virtual void GetDisks(std::vector<ForeignDiskEntry> &disks) = 0;
    virtual void GetCdRoms(std::vector<ForeignDiskEntry> &cdRoms) = 0;
    virtual void GetNetworks(std::vector<ForeignNetworkEntry> &networks) = 0;
    virtual void GetFloppies(std::vector<ForeignFloppyEntry> &floppies) = 0;
    virtual int32 GetSound() = 0;  // 0 none, 1 present, 2 connected at power-on
    virtual int32 GetUsb() = 0;    // 0 none, 1 present, 2 new devices connect themselves
    virtual void GetAuxFiles(std::vector<std::string> &files) { files.clear(); }
    virtual void ExtractAuxFiles(const std::string &destination) { (void)destination; }
    virtual std::string GetGuestOSString();
    virtual void SetGuestOS(int32 code) { (void)code; }
    virtual void SetDiskPath(const ForeignDiskEntry &disk, const std::string &path)
    {
        (void)disk;
        (void)path;
    }
};

// Progress of one disk conversion: percent 0 to 100; false stops the conversion.
typedef bool (*ForeignDiskProgressFunc)(unsigned percent, void *data);

#define IMPORT_ADAPTER_IDE 1
#define IMPORT_ADAPTER_BUSLOGIC 2
#define IMPORT_ADAPTER_LSILOGIC 3

// The converter of one foreign disk into a VMDK.
class ForeignDisk {
public:
    virtual ~ForeignDisk() {}
    virtual bool HasUndoDisk() { return false; }
    virtual void GetDiskSizes(uint64 *capacity, uint64 *footprint) = 0;
    virtual void ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options,
                               int32 adapterType, ForeignDiskProgressFunc progress,
                               void *progressData) = 0;
};

// The factories pick the concrete class by the file name; each throws ImportException.
ForeignConfigFile *ForeignConfigFile_Create(const std::string &path, bool listOnly);
ForeignDisk *ForeignDisk_Create(const std::string &path, ForeignConfigFile *reader);
void ForeignDisk_GetSizesByPath(const std::string &path, uint64 *capacity, uint64 *footprint);

// The guest OS code table, both ways.
std::string ConfigFile_OSCodeToGuestOSString(int32 code);
int32 ConfigFile_GuestOSStringToOSCode(const std::string &key);

// The import under way: set for the duration of one import, NULL otherwise.
const ImportSupportInfo *ForeignVmImport_GetSupportInfo(void);
ImportSupportInfo *ForeignVmImport_GetMutableSupportInfo(void);
const char *ForeignVmImport_GetDestination(void);

// Marks an import as under way for its lifetime; only one may exist at a time.
class ImportUnderWay {
public:
    ImportUnderWay(const char *destination, ImportSupportInfo *supportInfo);
    ~ImportUnderWay();
    ImportUnderWay(const ImportUnderWay &) = delete;
    ImportUnderWay &operator=(const ImportUnderWay &) = delete;
};

// The VMDK path a disk entry converts to: its file name with the extension ".vmdk", inside
// folder when folder is not empty.
std::string ForeignDiskEntry_VmdkPath(const ForeignDiskEntry &entry, const std::string &folder);
// A hard disk whose file is not there: unreachable, so the user is asked for it.
void ForeignDiskEntry_MarkMissing(ForeignDiskEntry &entry);
// SetDiskPath of the readers: the first entry equal to disk (position, flags and path; bus
// and sizes are not compared) gets path and loses its unreachable flag; that entry, or NULL.
ForeignDiskEntry *ForeignDiskEntry_Relocate(std::vector<ForeignDiskEntry> &disks,
                                            const ForeignDiskEntry &disk, const std::string &path);

// The last path component of path.
std::string ImportBaseName(const std::string &path);
