/*
 * Defines the factory functions that the import code under test links against, together with
 * helpers shared by the tests. A disk path found in the registry yields a scripted converter, and
 * other paths and configuration files go on to the real factories. Two counters follow the
 * scripted converters, so a test can tell how many were made and whether all were released.
 */
#include "scripted.h"

#include <gtest/gtest.h>

#include "dictionary.h"
#include "factories.h"

#include <memory>

int gScriptedDisksMade = 0;
int gScriptedDisksAlive = 0;

std::map<std::string, ScriptedDisk> &ScriptedDisks()
{
    // Being local to the function, the map is built on first use, whatever the initialisation
    // order of other files. It then lives until the process ends, so tests clear it themselves.
    static std::map<std::string, ScriptedDisk> disks;
    return disks;
}

namespace {

class ScriptedConverter : public ForeignDisk {
public:
    // The script is copied, so later changes to the registry affect converters made afterwards and
    // not this one.
    explicit ScriptedConverter(const ScriptedDisk &disk) : disk_(disk)
    {
        gScriptedDisksMade++;
        gScriptedDisksAlive++;
    }
    ~ScriptedConverter() override { gScriptedDisksAlive--; }
    bool HasUndoDisk() override { return disk_.undo; }
    void GetDiskSizes(uint64 *capacity, uint64 *footprint) override
    {
        if (capacity != NULL) {
            *capacity = disk_.capacity;
        }
        if (footprint != NULL) {
            *footprint = disk_.footprint;
        }
    }
    void ConvertToVmdk(const std::string &, const ImportOptions *, int32, ForeignDiskProgressFunc,
                       void *) override
    {
        // A scripted disk can report sizes and undo data, but converting it fails with code 9.
        throw ImportException(9);
    }

private:
    ScriptedDisk disk_;
};

}  // namespace

ForeignConfigFile *ForeignConfigFile_Create(const std::string &path, bool listOnly)
{
    return ForeignVmImport_MakeConfigFile(path, listOnly);
}

ForeignDisk *ForeignDisk_Create(const std::string &path, ForeignConfigFile *reader)
{
    auto found = ScriptedDisks().find(path);
    if (found == ScriptedDisks().end()) {
        return ForeignVmImport_MakeDisk(path, reader);
    }
    // The caller owns the returned converter and must delete it, or gScriptedDisksAlive stays
    // above 0.
    return new ScriptedConverter(found->second);
}

void ForeignDisk_GetSizesByPath(const std::string &path, uint64 *capacity, uint64 *footprint)
{
    // The unique_ptr releases the converter even when GetDiskSizes throws.
    std::unique_ptr<ForeignDisk> disk(ForeignDisk_Create(path, NULL));
    disk->GetDiskSizes(capacity, footprint);
}

ForeignDiskEntry Disk(const std::string &path, const std::string &bus, int32 controller, int32 unit,
                      uint64 capacity, uint64 footprint)
{
    ForeignDiskEntry entry = {};
    entry.controller = controller;
    entry.unit = unit;
    entry.connected = true;
    entry.path = path;
    entry.bus = bus;
    entry.capacity = capacity;
    entry.footprint = footprint;
    return entry;
}

ConfigKeys LoadConfigKeys(const std::string &path)
{
    Dictionary *dict = Dictionary_Create();
    EXPECT_TRUE(Dictionary_Load(dict, path.c_str(), 0)) << path;
    ConfigKeys keys;
    Dictionary_Iterate(
        dict,
        [](const char *name, const char *value, int, void *data) {
            (*(ConfigKeys *)data)[name] = value != NULL ? value : "";
        },
        &keys, FALSE);
    Dictionary_Free(dict);
    return keys;
}

void ExpectConfigKeys(const ConfigKeys &keys, const ConfigKeys &expected, const char *label)
{
    // Keys that are in the file but not in expected are not checked; use "<absent>" to insist that
    // one is missing.
    for (const auto &[key, value] : expected) {
        auto found = keys.find(key);
        if (value == "<absent>") {
            EXPECT_EQ(found, keys.end()) << label << ": " << key;
        } else if (found == keys.end()) {
            ADD_FAILURE() << label << ": missing " << key;
        } else {
            EXPECT_EQ(found->second, value) << label << ": " << key;
        }
    }
}

int32 ImportCodeOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const ImportException &e) {
        return e.code;
    }
    return 0;
}
