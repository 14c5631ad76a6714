// The configuration file of an imported VM: a copy of a template with the keys of the
// imported hardware appended, and the chosen SCSI adapter stamped into the converted disks.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "foreignVmImport.h"

// Appends key = "value" (escaped); throws ImportException 11 on failure.
void ConfigFile_Append(FILE *file, const std::string &key, const std::string &value);

// Writes <destination>/<name>.rux for the reader's VM.
void ConfigFile_CreateVm(const std::string &destination, const ImportSupportInfo *supportInfo,
                         ForeignConfigFile *reader);

// Chooses the SCSI adapter for the guest, stamps it into the converted SCSI disks and returns
// "lsilogic" or "buslogic".
std::string ConfigFileAdjustScsiDisks(int32 guestOS, const std::string &destination,
                                      const std::vector<ForeignDiskEntry> &disks);

ForeignDiskEntry *ConfigFindIdeDevice(std::vector<ForeignDiskEntry> &disks,
                                      std::vector<ForeignDiskEntry> &cdRoms, int32 controller,
                                      int32 unit);
// Moves a lone IDE slave to the master position.
void ConfigFixIdeSlaves(std::vector<ForeignDiskEntry> &disks,
                        std::vector<ForeignDiskEntry> &cdRoms);

void ConfigWriteSound(FILE *file, int32 state);
void ConfigWriteUsb(FILE *file, int32 state);
void ConfigWriteDisks(FILE *file, const std::vector<ForeignDiskEntry> &disks,
                      const std::string &folder);
void ConfigWriteCdRoms(FILE *file, const std::vector<ForeignDiskEntry> &cdRoms);
void ConfigWriteNetworks(FILE *file, const std::vector<ForeignNetworkEntry> &networks, bool e1000);
void ConfigWriteFloppies(FILE *file, const std::vector<ForeignFloppyEntry> &floppies);

// Guest OS code sets.
bool ConfigUsesVistaTemplate(int32 guestOS);
bool ConfigUsesE1000(int32 guestOS);
bool ConfigIsMacGuest(int32 guestOS);
