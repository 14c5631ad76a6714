// The entries of foreign VM import: the whole import of a foreign VM or a Boot Camp
// partition, and the listing of a foreign VM's disks.
#pragma once

#include <string>

#include "foreignVmImport.h"
#include "importProgress.h"

// 0 on success, else an ImportException code (3: cancelled by the user). destination may be
// NULL (asked for later), options NULL (split sparse disks).
int32 ForeignVmImport_Import(const char *configPath, const char *destination,
                             const ImportOptions *options, ImportSupportInfo *supportInfo,
                             ImportProgressCallback callback, void *context);

// The disk paths of a configuration: *list (count strings) and every string are malloc'd
// and freed by the caller. A failure returns its code with 0 and NULL.
int32 ParseConfigFile(const char *configPath, int *count, char ***list);
// The disk mounter's name for it: 7 for an unrecognised configuration; each string is freed
// with Unicode_Free, the array with free.
inline int32 ForeignVmImport_ListDisks(const char *configPath, int *count, char ***list)
{
    return ParseConfigFile(configPath, count, list);
}

// Converts every disk of the reader into a VMDK inside destination.
void Hdd_ConvertDisks(ForeignConfigFile *reader, const ImportOptions *options,
                      const std::string &destination, ImportProgressCallback callback,
                      void *context);

void ImportDeleteConfig(ForeignConfigFile *reader);
