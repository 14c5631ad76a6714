// The factories' entry points, kept apart so that tests may put scripted ones in their place.
#include <memory>

#include "factories.h"

ForeignConfigFile *ForeignConfigFile_Create(const std::string &path, bool listOnly)
{
    return ForeignVmImport_MakeConfigFile(path, listOnly);
}

ForeignDisk *ForeignDisk_Create(const std::string &path, ForeignConfigFile *reader)
{
    return ForeignVmImport_MakeDisk(path, reader);
}

void ForeignDisk_GetSizesByPath(const std::string &path, uint64 *capacity, uint64 *footprint)
{
    std::unique_ptr<ForeignDisk> disk(ForeignDisk_Create(path, NULL));
    disk->GetDiskSizes(capacity, footprint);
}
