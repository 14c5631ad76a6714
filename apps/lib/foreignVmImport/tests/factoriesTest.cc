// The reader and converter chosen for each name.
#include <gtest/gtest.h>

#include "bootCampDisk.h"
#include "logCapture.h"
#include "ombrixConfig.h"
#include "para4Config.h"
#include "parallelsDisk.h"
#include "parallelsPvs.h"
#include "scripted.h"
#include "testSupport.h"
#include "trialVhd.h"
#include "vpcConfig.h"
#include "vpcDisk.h"

using namespace ombrix::test;

namespace {

const char *const kPlist =
    "<plist><dict><key>IDE/Drive/0/Location</key><dict><key>_CFURLString</key>"
    "<string>/d.vhdp</string></dict></dict></plist>";
const char *const kRux = "memsize = \"64\"\ndisplayName = \"x\"\nguestOS = \"other\"\n";

enum Kind { kNone, kPara4, kPvs, kVpc, kTrial, kRuxReader };

Kind KindOf(ForeignConfigFile *f)
{
    if (dynamic_cast<Para4Config *>(f)) return kPara4;
    if (dynamic_cast<ParallelsPvs *>(f)) return kPvs;
    if (dynamic_cast<VpcConfig *>(f)) return kVpc;
    if (dynamic_cast<TrialVhdConfig *>(f)) return kTrial;
    if (dynamic_cast<OmbrixConfig *>(f)) return kRuxReader;
    return kNone;
}

}  // namespace

TEST(Factories, ConfigurationsByExtension)
{
    TempDir dir;
    dir.write("VM.PVM/config.pvs",
              "<?xml version='1.0'?><ParallelsVirtualMachine><Hardware>"
              "<Hdd><SystemName>d.hdd</SystemName></Hdd></Hardware>"
              "</ParallelsVirtualMachine>");
    dir.write("x.pvm", "not a bundle");
    dir.write("Config.PVS",
              "[IDE devices]\nDisk 0:0 = 1\nDisk 0:0 enabled = 1\nDisk 0:0 media = 0\n"
              "Disk 0:0 image = a.hdd\n");
    dir.write("x.vpc7/Configuration.plist", kPlist);
    dir.write("Configuration.PLIST", kPlist);
    dir.write("name.rux", kRux);
    dir.write("noextension", kRux);
    dir.write("VMs.old/config", kRux);
    struct Case {
        std::string path;
        Kind kind;
        int32 code;
    } cases[] = {
        {dir.file("VM.PVM"), kPara4, 0},        {dir.file("x.pvm"), kNone, 7},
        {dir.file("Config.PVS"), kPvs, 0},      {dir.file("missing.pvs"), kNone, 7},
        {dir.file("x.vpc7"), kVpc, 0},          {dir.file("Configuration.PLIST"), kVpc, 0},
        {dir.file("name.rux"), kRuxReader, 0},  {dir.file("noextension"), kNone, 7},
        {dir.file("VMs.old/config"), kNone, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        ForeignConfigFile *reader = NULL;
        EXPECT_EQ(ImportCodeOf([&] { reader = ForeignConfigFile_Create(c.path, false); }), c.code)
            << log.text();
        EXPECT_EQ(KindOf(reader), c.kind);
        delete reader;
        if (c.code == 7 && c.path.find("missing") == std::string::npos) {
            EXPECT_TRUE(log.contains("ForeignConfigFile_Create: unrecognized config file " +
                                     c.path + "\n"));
        }
    }
}

TEST(Factories, ATrialArchiveMarksTheImportOnlyWhenOneIsUnderWay)
{
    TempDir dir;
    dir.write("src/d.vhd", "x");
    std::string archive = dir.file("Demo.EXE");
    RunTool("tar -C '" + dir.file("src") + "' -cf '" + archive + "' d.vhd");
    ImportSupportInfo info = {};
    info.pathUnrarTool = UNRAR_PEER;
    {
        ImportUnderWay underWay(NULL, &info);
        std::unique_ptr<ForeignConfigFile> reader(ForeignConfigFile_Create(archive, false));
        EXPECT_EQ(KindOf(reader.get()), kTrial);
        EXPECT_EQ(info.importType, 2);
    }
    info.importType = 0;
    // A listing without an import runs no extractor: the archive lists nothing.
    std::unique_ptr<ForeignConfigFile> reader(ForeignConfigFile_Create(archive, true));
    EXPECT_EQ(info.importType, 0);
}

TEST(Factories, DisksByExtension)
{
    struct Case {
        const char *path;
        std::function<bool(ForeignDisk *)> is;
    } cases[] = {
        {"/a/disk.hdd", [](ForeignDisk *d) { return dynamic_cast<ParallelsDisk *>(d) != NULL; }},
        {"/a/b.VHDP", [](ForeignDisk *d) { return dynamic_cast<VpcDisk *>(d) != NULL; }},
        {"/a/c.VHD", [](ForeignDisk *d) { return dynamic_cast<TrialVhdDisk *>(d) != NULL; }},
        {"/a/p.vmdk", [](ForeignDisk *d) { return dynamic_cast<BootCampDisk *>(d) != NULL; }},
    };
    for (const Case &c : cases) {
        std::unique_ptr<ForeignDisk> disk(ForeignDisk_Create(c.path, NULL));
        EXPECT_TRUE(c.is(disk.get())) << c.path;
    }
    for (const char *path : {"/a/d.img", "/a.b/noext"}) {
        LogCapture log;
        EXPECT_EQ(ImportCodeOf([&] { delete ForeignDisk_Create(path, NULL); }), 9);
        EXPECT_TRUE(log.contains(std::string("ForeignDisk_Create: unrecognized disk format ") +
                                 path + "\n"));
        uint64 capacity = 7, footprint = 8;
        EXPECT_EQ(ImportCodeOf([&] { ForeignDisk_GetSizesByPath(path, &capacity, &footprint); }),
                  9);
        EXPECT_EQ(capacity, 7u);
        EXPECT_EQ(footprint, 8u);
    }
}
