// The typed and raw writers: a full configuration round trip, single tree edits and what each
// changes in the file, and the device, network adapter and group writers' own rules.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dudoReadView.h"
#include "fullConfig.h"
#include "logCapture.h"
#include "rwCfgTables.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;
using ombrix::test::ReadFile;

namespace {

class WriterTest : public VmCfgTest {
protected:
    // Loads the full configuration into the VM root.
    void LoadFull() { ASSERT_EQ(0, Load(kFullConfig, false)) << errorText(); }

    // Writes the typed tree back into the configuration file.
    DudoRet WriteBack(uint32 cfgVersion = 8)
    {
        return DudoVmCfg_WriteConfigFile(ctx, configFile().c_str(), TRUE, NULL, NULL,
                                         val("").c_str(), NULL, cfgVersion, 7, NULL);
    }

    // Runs the typed writer over the loaded tree into a dictionary of the given text.
    std::string WriteInto(const std::string &text, Bool *changed, uint32 cfgVersion = 8)
    {
        Source src(text);
        *changed = FALSE;
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, val("").c_str()));
        EXPECT_EQ(0, DudoVmCfgWriteCfgState(ctx, &src.ops, cfgVersion, 7, changed));
        return src.text();
    }

    void Set(const std::string &rel, const char *value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, val(rel).c_str(), value)) << rel;
    }
};

TEST_F(WriterTest, TheFullConfigurationIsWrittenBackUnchanged)
{
    LoadFull();
    Bool changed = TRUE;
    std::string written = WriteInto(kFullConfig, &changed);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(written == kFullConfig) << Joined(Changes(kFullConfig, written));

    // Through the write-back of a request the file is left as it was, byte for byte.
    ASSERT_EQ(0, WriteBack());
    EXPECT_EQ(kFullConfig, ReadFile(configFile()));

    // The raw writer always rewrites the file: the same entries again (booleans that the
    // typed reading converted come back in lower case, and '#' in a value is escaped).
    ASSERT_EQ(0, DudoVmCfg_WriteConfigFile(ctx, configFile().c_str(), TRUE, NULL, NULL, NULL,
                                           at("rux/rawCfgState/val/").c_str(), 8, 7, NULL));
    Source rewritten(ReadFile(configFile()));
    std::map<std::string, std::string> before = Entries(kFullConfig);
    EXPECT_EQ(before.size(), Entries(rewritten.text()).size());
    for (const auto &[key, value] : before) {
        char *now = rewritten.ops.getString(rewritten.ops.data, NULL, key.c_str());
        EXPECT_EQ(0, strcasecmp(value.c_str(), now == NULL ? "" : now)) << key;
        free(now);
    }
}

// Each edit of the tree changes exactly its own keys in the file (one test per edit: each
// loads the whole fixture, which is slow under ThreadSanitizer). A null value removes the node.
struct TreeEdit {
    std::vector<std::pair<const char *, const char *>> edits;
    std::vector<std::string> changes;
};

const TreeEdit kTreeEdits[] = {
    {{{"dev/#_vcpu/class/vcpu/num", "4"}}, {"numvcpus=4"}},
    // Sizes are written while the display does not detect them, and left once it does.
    {{{"dev/#_svga/class/svga/maxWidth", "1024"}}, {"svga.maxWidth=1024"}},
    {{{"dev/#_svga/class/svga/autodetect", "1"}, {"dev/#_svga/class/svga/maxWidth", "1024"}},
     {"svga.autodetect=TRUE"}},
    {{{"name", "Renamed"}}, {"displayName=Renamed"}},
    {{{"virtualBattery", "0"}}, {"chipset.useAcpiBattery=FALSE", "chipset.useApmBattery=FALSE"}},
    {{{"productCompatibility", "hosted"}}, {"virtualHW.productCompatibility=hosted"}},
    {{{"keyboardFilter", "allow"}}, {"mks.keyboardFilter=allow"}},
    {{{"dev/#_floppy1/present", "0"}},
     {"floppy1.present=FALSE", "-floppy1.clientDevice", "-floppy1.fileName", "-floppy1.fileType",
      "-floppy1.readonly"}},
    {{{"dev/#_nic1/class/nic/addressType", "static"},
      {"dev/#_nic1/class/nic/address", "00:50:56:aa:bb:cc"}},
     {"ethernet1.address=00:50:56:aa:bb:cc", "ethernet1.addressType=static",
      "-ethernet1.generatedAddress"}},
    {{{"dev/#_nic3/class/nic/addressType", "none"}}, {"-ethernet3.address"}},
    {{{"dev/#_scsiDev1:3/class/scsiDev/subclass/disk/mode", "undoable"}},
     {"scsi1:3.mode=undoable"}},
    {{{"dev/#_audio/class/audio/emulation/hdaudio/autodetect", "1"}}, {"sound.autodetect=TRUE"}},
    {{{"guestIsolation/hgfsDisable", "1"}}, {"isolation.tools.hgfs.disable=TRUE"}},
    {{{"guestIsolation/setGuiOptionsDisable", "0"}},
     {"isolation.tools.setGuiOptions.disable=FALSE"}},
    {{{"undopoint/action", "keep"}}, {"snapshot.action=keep"}},
    {{{"opt/monitorType", "debug"}}, {"monitor=debug"}},
    {{{"priority/ungrabbed", "normal"}}, {"priority.ungrabbed=normal"}},
    {{{"sharedFolder/#1/guestName", "papers"}}, {"sharedFolder1.guestName=papers"}},
    {{{"sharedFolder/#1/shareTags", "work"}}, {"sharedFolder1.shareTags=work"}},
    {{{"sharedFolder/#0/shareTags", "new"}}, {"sharedFolder0.shareTags=new"}},
    // A removed share takes its keys along; the count still covers the share after it.
    {{{"sharedFolder/#0", nullptr}},
     {"-sharedFolder0.enabled", "-sharedFolder0.guestName", "-sharedFolder0.hostPath",
      "-sharedFolder0.present", "-sharedFolder0.readAccess"}},
    {{{"sharedFolder/#1", nullptr}},
     {"sharedFolder.maxNum=1", "-sharedFolder1.enabled", "-sharedFolder1.expiration",
      "-sharedFolder1.followSymlinks", "-sharedFolder1.guestName", "-sharedFolder1.hostDefaultCase",
      "-sharedFolder1.hostPath", "-sharedFolder1.present", "-sharedFolder1.readAccess",
      "-sharedFolder1.shareTags", "-sharedFolder1.writeAccess"}},
    {{{"vnc/port", "5905"}}, {"RemoteDisplay.vnc.port=5905"}},
    {{{"cpuid/cpuid_0_eax", ""}}, {"cpuid.0.eax="}},
    {{{"powerType/reset", "hard"}}, {"powerType.reset=hard"}},
    {{{"snapshot/rollingTier/#1/maximum", "3"}}, {"rollingTier1.maximum=3"}},
    {{{"managedUpdate/custom/value", "other"}}, {"managedUpdate.custom.value=other"}},
};

class WriterEditTest : public WriterTest, public testing::WithParamInterface<TreeEdit> {};

TEST_P(WriterEditTest, ChangesExactlyItsKeys)
{
    const TreeEdit &c = GetParam();
    LoadFull();
    for (const auto &[node, value] : c.edits) {
        if (value == nullptr) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val(node).c_str())) << node;
        } else {
            Set(node, value);
        }
    }
    ASSERT_EQ(0, WriteBack());
    EXPECT_EQ(c.changes, Changes(kFullConfig, ReadFile(configFile())));
}

INSTANTIATE_TEST_SUITE_P(EachTreeEdit, WriterEditTest, testing::ValuesIn(kTreeEdits),
                         [](const testing::TestParamInfo<TreeEdit> &info) {
                             return "Edit" + std::to_string(info.index);
                         });

TEST_F(WriterTest, ABackingWithoutItsValueIsRepairedWithWarnings)
{
    LoadFull();
    Set("dev/#_nic5/class/nic/switchId", "");
    Set("dev/#_nic5/class/nic/networkName", "lab");
    ombrix::test::LogCapture log;
    ASSERT_EQ(0, WriteBack());
    EXPECT_TRUE(
        log.contains("WriteNIC: NIC backing for ethernet5 incorrectly reconfigured: "
                     "requested type=dvs, dvs=, name=lab, dev=\n"))
        << log.text();
    EXPECT_TRUE(log.contains("WriteNIC: Selected type=networkName instead.\n")) << log.text();
    EXPECT_EQ((std::vector<std::string>{"ethernet5.dvs.connectionId=0",
                                        "ethernet5.dvs.portId=", "ethernet5.dvs.portgroupId=",
                                        "ethernet5.dvs.switchId=", "ethernet5.networkName=lab"}),
              Changes(kFullConfig, ReadFile(configFile())));

    // A host device outside the known names counts as none: the adapter falls back to bridged.
    ASSERT_EQ(0, Load("ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"nat\"\n"));
    Set("dev/#_nic0/class/nic/hostif", "monitor_dev");
    Set("dev/#_nic0/class/nic/devName", "en0");
    Bool changed = FALSE;
    std::string text = WriteInto("ethernet0.connectionType = \"nat\"\n", &changed);
    EXPECT_NE(std::string::npos, text.find("ethernet0.connectionType = \"bridged\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("devName")) << text;
}

TEST_F(WriterTest, DevicesWithoutElementsWriteTheirPresentKeys)
{
    ASSERT_EQ(0, Load("scsi2.present = \"TRUE\"\nscsi2:0.present = \"TRUE\"\n"
                      "scsi2:0.fileName = \"a.img\"\n"));
    // A drive the client removed, and a controller known only through its units.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("dev/#_floppy0").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("dev/#_scsiCtlr2").c_str()));
    const struct {
        const char *file;
        std::vector<std::string> entries;
    } cases[] = {
        // The bus of controller 0 is the default one: nothing to add for it.
        {"", {"floppy0.present=FALSE", "scsi2.present=TRUE"}},
        {"scsi0.virtualDev = \"lsilogic\"\n",
         {"floppy0.present=FALSE", "scsi2.present=TRUE", "scsi2.virtualDev=lsilogic"}},
    };
    for (const auto &c : cases) {
        Bool changed = FALSE;
        std::vector<std::string> found = Changes(c.file, WriteInto(c.file, &changed));
        EXPECT_TRUE(changed);
        for (const std::string &entry : c.entries) {
            EXPECT_NE(found.end(), std::find(found.begin(), found.end(), entry)) << entry;
        }
        for (const std::string &entry : found) {
            EXPECT_EQ(std::string::npos, entry.find("floppy1")) << entry;
        }
    }
}

// Each present device's media node is made what its kind has, and one that already reads so
// is left: a write-back of an unchanged tree changes nothing in it.
TEST_F(WriterTest, APresentDevicesMediaFollowsItsKind)
{
    LoadFull();
    const struct {
        const char *element;
        const char *media;
    } devices[] = {
        {"floppy1", "removable"}, {"nic1", "removable"},   {"serial1", "removable"},
        {"audio", "removable"},   {"scsiDev1:3", "fixed"}, {"scsiCtlr1", "fixed"},
    };
    Bool changed = FALSE;
    DudoReadViewH view = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, val("").c_str(), &view));
    WriteInto(kFullConfig, &changed);
    EXPECT_TRUE(Dudo_ReadViewUnchanged(view));
    Dudo_CloseReadView(view);
    for (const auto &d : devices) {
        std::string media = "dev/#_" + std::string(d.element) + "/media";
        ASSERT_EQ(d.media, Get(val(media))) << d.element;
        Set(media, strcmp(d.media, "fixed") == 0 ? "removable" : "fixed");
    }
    WriteInto(kFullConfig, &changed);
    for (const auto &d : devices) {
        EXPECT_EQ(d.media, Get(val("dev/#_" + std::string(d.element) + "/media"))) << d.element;
    }
}

TEST_F(WriterTest, UndoPointKeysFollowTheConfigurationVersion)
{
    ASSERT_EQ(0, Load(""));
    Set("undopoint/protected", "1");
    Set("undopoint/action", "keep");
    const struct {
        uint32 cfgVersion;
        const char *protectedKey;
        const char *actionKey;
    } cases[] = {
        {7, "undopoint.protected", "undopoint.action"},
        {8, "snapshot.protected", "snapshot.action"},
    };
    for (const auto &c : cases) {
        Bool changed = FALSE;
        std::map<std::string, std::string> entries = Entries(WriteInto("", &changed, c.cfgVersion));
        EXPECT_EQ("TRUE", entries[c.protectedKey]) << c.cfgVersion;
        EXPECT_EQ("keep", entries[c.actionKey]) << c.cfgVersion;
        EXPECT_EQ(4u, entries.count("snapshot.action") + entries.count("undopoint.action") +
                          entries.count("snapshot.protected") +
                          entries.count("undopoint.protected") + 2);
    }
}

// Shared-folder element keys are the file's indexes in hexadecimal; the count covers the
// highest.
TEST_F(WriterTest, ListElementKeysAreIndexes)
{
    ASSERT_EQ(0, Load(""));
    Set("sharedFolder/#0/guestName", "zero");
    Set("sharedFolder/#a/guestName", "ten");
    Set("sharedFolder/#zz/guestName", "none");
    Set("managedUpdate/version/history/#_x/name", "first");
    Set("managedUpdate/version/history/#_y/name", "second");
    Bool changed = FALSE;
    std::map<std::string, std::string> entries = Entries(WriteInto("", &changed));
    EXPECT_EQ("zero", entries["sharedFolder0.guestName"]);
    EXPECT_EQ("ten", entries["sharedFolder10.guestName"]);
    EXPECT_EQ("11", entries["sharedFolder.maxNum"]);
    // History elements are numbered by position, whatever their keys.
    EXPECT_EQ("first", entries["managedUpdate.version.history0.name"]);
    EXPECT_EQ("second", entries["managedUpdate.version.history1.name"]);
    EXPECT_EQ("2", entries["managedUpdate.version.history.maxNum"]);
    for (const auto &[key, value] : entries) {
        EXPECT_NE("none", value) << key;
    }
}

// A share past the 4,096 the reader reads is refused with the message; the file is kept.
TEST_F(WriterTest, AShareNumberedPastTheListBoundIsRefused)
{
    LoadFull();
    Set("sharedFolder/#1000/guestName", "one too many");
    EXPECT_EQ(DUDO_E_MESSAGE, DudoVmCfg_WriteConfigFile(ctx, configFile().c_str(), TRUE, NULL, NULL,
                                                        val("").c_str(), NULL, 8, 7, &error));
    EXPECT_NE(std::string::npos,
              errorText().find("The list of shared folders is full: it holds at most 4096 "
                               "entries."))
        << errorText();
    EXPECT_EQ(kFullConfig, ReadFile(configFile()));
}

// Tiers are written by their index nodes, and only below the tier count.
TEST_F(WriterTest, RollingTiersBelowTheCountAreWritten)
{
    ASSERT_EQ(0, Load(""));
    Set("snapshot/numRollingTiers", "2");
    for (const char *index : {"0", "1", "5"}) {
        std::string tier = std::string("snapshot/rollingTier/#t") + index + "/";
        Set(tier + "index", index);
        Set(tier + "uid", (std::string("1") + index).c_str());
    }
    Bool changed = FALSE;
    std::map<std::string, std::string> entries =
        Entries(WriteInto("rollingTier5.uid = \"9\"\n", &changed));
    EXPECT_EQ("10", entries["rollingTier0.uid"]);
    EXPECT_EQ("11", entries["rollingTier1.uid"]);
    EXPECT_EQ("9", entries["rollingTier5.uid"]);  // neither written nor removed
    EXPECT_EQ("2", entries["snapshot.numRollingTiers"]);
}

TEST_F(WriterTest, TheFortyCpuidMasksAreWrittenLeafByLeaf)
{
    ASSERT_EQ(0, Load(""));
    std::vector<std::string> expected;
    for (const auto &[leaf, shortName] : std::vector<std::pair<std::string, std::string>>{
             {"0", "0"}, {"1", "1"}, {"80000000", "80"}, {"80000001", "81"}, {"80000008", "88"}}) {
        for (const char *reg : {"eax", "ebx", "ecx", "edx"}) {
            for (bool amd : {false, true}) {
                std::string node = "cpuid/cpuid_" + shortName + "_" + reg + (amd ? "_amd" : "");
                std::string key = "cpuid." + leaf + "." + reg + (amd ? ".amd" : "");
                Set(node, node.c_str());
                expected.push_back(key + " = \"" + node + "\"");
            }
        }
    }
    Bool changed = FALSE;
    std::string text = WriteInto("", &changed);
    std::vector<std::string> written;
    size_t at = 0;
    while ((at = text.find("cpuid.", at)) != std::string::npos) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.compare(0, 20, "cpuid.coresPerSocket") != 0) {
            written.push_back(line);
        }
        at = end;
    }
    EXPECT_EQ(40u, expected.size());
    EXPECT_EQ(expected, written);
}

// A mask the tree does not store is unset: it writes nothing and leaves the file's key as it
// is, whether the pass's view or, inside a transaction, the store tells it; a mask stored
// empty empties its key.
TEST_F(WriterTest, OnlyTheStoredCpuidMasksAreWritten)
{
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "through the view");
        ASSERT_EQ(0, Load(""));
        Set("cpuid/cpuid_1_ecx", "----:----");
        Set("cpuid/cpuid_88_edx_amd", "");
        if (inTransaction) {
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        }
        Bool changed = FALSE;
        std::string text =
            WriteInto("cpuid.0.eax = \"kept\"\ncpuid.80000008.edx.amd = \"old\"\n", &changed);
        if (inTransaction) {
            Dudo_EndTransaction(ctx, FALSE);
        }
        std::vector<std::string> masks;
        for (const auto &[key, value] : Entries(text)) {
            if (key.compare(0, 6, "cpuid.") == 0 && key != "cpuid.coresPerSocket") {
                masks.push_back(key + "=" + value);
            }
        }
        EXPECT_EQ(masks, (std::vector<std::string>{"cpuid.0.eax=kept", "cpuid.1.ecx=----:----",
                                                   "cpuid.80000008.edx.amd="}));
    }
}

// The writer reads these texts as empty, or leaves their keys alone, where the tree stores
// none, without asking the store: each must be a text without a default; the flags and
// numbers it takes at defaults must have those defaults, as a device not stored present is
// present.
TEST_F(WriterTest, NodesTakenUnstoredReadAsTheSchemaDeclares)
{
    LoadFull();
    std::vector<std::string> nodes;
    for (const char *text :
         {"devName", "networkName", "switchId", "portId", "portgroupId", "address"}) {
        nodes.push_back(std::string("dev/#_nic1/class/nic/") + text);
    }
    ASSERT_EQ(DUDO_S_OK, dudovmcfg_rw::ForEachCpuidMask([&](const char *node, const char *) {
                  nodes.push_back(node);
                  return DUDO_S_OK;
              }));
    // And the rows the writer passes over where nothing is stored, or takes at their
    // defaults, as the writer takes an adapter's features and address type.
    std::vector<std::pair<std::string, std::string>> defaults = {
        {"dev/#_nic1/class/nic/features", "0"}, {"dev/#_nic1/class/nic/addressType", "none"}};
    const struct {
        const char *below;
        const dudovmcfg_rw::ClassNode *rows;
        size_t count;
    } tables[] = {
        {"dev/#_scsiDev1:3/class/scsiDev/subclass/disk/", dudovmcfg_rw::kDiskFileRows,
         std::size(dudovmcfg_rw::kDiskFileRows)},
        {"dev/#_ideDev1:1/class/ideDev/subclass/disk/", dudovmcfg_rw::kDiskFileRows,
         std::size(dudovmcfg_rw::kDiskFileRows)},
        {"sharedFolder/#0/", dudovmcfg_rw::kSharedFolderRows,
         std::size(dudovmcfg_rw::kSharedFolderRows)},
        {"snapshot/rollingTier/#1/", dudovmcfg_rw::kRollingTierRows,
         std::size(dudovmcfg_rw::kRollingTierRows)},
    };
    for (const auto &t : tables) {
        for (size_t i = 0; i < t.count; i++) {
            if (t.rows[i].unstored != NULL && t.rows[i].type == dudovmcfg_rw::NODE_STRING) {
                EXPECT_STREQ("", t.rows[i].unstored) << t.rows[i].node;
                nodes.push_back(t.below + std::string(t.rows[i].node));
            } else if (t.rows[i].unstored != NULL) {
                defaults.push_back({t.below + std::string(t.rows[i].node), t.rows[i].unstored});
            }
        }
    }
    DudoDbH db = Dudo_GetDb(ctx);
    for (const std::string &node : nodes) {
        DudoSchemaInfo info;
        std::string path = node.back() == '/' ? node : node + "/";
        ASSERT_EQ(DUDO_S_OK, Dudo_GetSchemaInfo(db, val(path).c_str(), &info)) << node;
        EXPECT_EQ(DUDO_TYPE_STR, info.dataType) << node;
        EXPECT_TRUE(info.defaultValue == NULL || info.defaultValue[0] == '\0') << node;
        Dudo_FreeSchemaInfo(db, &info);
    }
    EXPECT_EQ(58u, nodes.size());

    // And a device's present node, not stored, as true, and the nodes taken at their defaults.
    defaults.push_back({"dev/#_nic1/present", "1"});
    for (const auto &[node, value] : defaults) {
        DudoSchemaInfo info;
        ASSERT_EQ(DUDO_S_OK, Dudo_GetSchemaInfo(db, val(node + "/").c_str(), &info)) << node;
        EXPECT_STREQ(value.c_str(), info.defaultValue) << node;
        Dudo_FreeSchemaInfo(db, &info);
    }
    EXPECT_EQ(4u, defaults.size());
}

TEST_F(WriterTest, AWrittenRemoteDisplayKeyReplacesThePassword)
{
    ASSERT_EQ(0, Load("RemoteDisplay.vnc.enabled = \"TRUE\"\n"
                      "RemoteDisplay.vnc.password = \"secret\"\n"));
    std::string key = Get(val("vnc/key"));
    ASSERT_EQ(172u, key.size());  // 128 bytes in Base64
    ASSERT_EQ(0, WriteBack());
    std::map<std::string, std::string> entries = Entries(ReadFile(configFile()));
    EXPECT_EQ(key, entries["RemoteDisplay.vnc.key"]);
    EXPECT_EQ(0u, entries.count("RemoteDisplay.vnc.password"));
    EXPECT_EQ(std::string::npos, ReadFile(configFile()).find("secret"));
}

// The raw list goes in as it stands, through the source's key check.
TEST_F(WriterTest, TheRawWriterSetsEveryListedKey)
{
    ASSERT_EQ(0, Load("a = \"1\"\n"));
    std::string raw = at("rux/rawCfgState/val/");
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (raw + "all").c_str()));
    const std::vector<std::pair<const char *, const char *>> elements = {
        {"a", "1"}, {"guestinfo.x", "2"}, {NULL, "3"}, {"b", NULL}};
    for (size_t i = 0; i < elements.size(); i++) {
        std::string element = raw + "all/#" + std::to_string(i) + "/";
        if (elements[i].first != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (element + "key").c_str(), elements[i].first));
        }
        if (elements[i].second != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (element + "value").c_str(), elements[i].second));
        }
    }
    Source src("a = \"1\"\nc = \"kept\"\n");
    Bool changed = FALSE;
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, raw.c_str()));
    EXPECT_EQ(0, DudoVmCfg_CfgWrite(ctx, &src.ops, &changed));
    EXPECT_TRUE(changed);  // even though "a" held its value already
    EXPECT_EQ("a = \"1\"\nc = \"kept\"\nb = \"\"\n", src.text());

    // A key that would break the file's lines fails the write; the file stays as it was.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (raw + "all/#9/key").c_str(), "x = \"y\"\nz"));
    std::string before = ReadFile(configFile());
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoVmCfg_WriteConfigFile(ctx, configFile().c_str(), TRUE, NULL,
                                                            NULL, NULL, raw.c_str(), 8, 7, NULL));
    EXPECT_EQ(before, ReadFile(configFile()));
}

TEST_F(WriterTest, AFailingTypedWriteLeavesTheFileUntouched)
{
    LoadFull();
    Set("dev/#_vcpu/class/vcpu/num", "4");  // written before the failing step
    // A sound card without its kind cannot be written.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("dev/#_audio/class/audio/emulation").c_str()));
    EXPECT_GT(0, WriteBack());
    EXPECT_EQ(kFullConfig, ReadFile(configFile()));
}

// A client's sound card or disk without an emulation or backing cannot be written.
TEST_F(WriterTest, DevicesWithoutTheirKindAreRefused)
{
    const struct {
        const char *cls;
        const char *node;
        const char *value;
    } cases[] = {
        {"audio", NULL, NULL},
        {"ideDev", "class/ideDev/subclass", "disk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cls);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("").c_str()));
        ASSERT_EQ(0, Load(""));
        Set("dev/#new/class", c.cls);
        if (c.node != NULL) {
            Set(std::string("dev/#new/") + c.node, c.value);
        }
        Source src;
        Bool changed = FALSE;
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, val("").c_str()));
        EXPECT_EQ(DUDO_E_INVALID_ARG, DudoVmCfgWriteCfgState(ctx, &src.ops, 8, 7, &changed));
    }
}

TEST_F(WriterTest, TheDeviceLookupPrefersAPresentElement)
{
    ASSERT_EQ(0, Load("floppy0.present = \"FALSE\"\n"));
    char path[DUDOVMCFG_DEVICE_PATH_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, val("").c_str()));
    EXPECT_EQ(DUDOVMCFG_NO_DEVICE, DudoVmCfgFindDevice(ctx, "floppy", -1, 0, path));
    for (const char *element : {"dev/#a/", "dev/#b/"}) {
        Set(std::string(element) + "class", "floppy");
        Set(std::string(element) + "class/floppy/ix", "0");
    }
    Set("dev/#a/present", "0");
    ASSERT_EQ(DUDO_S_OK, DudoVmCfgFindDevice(ctx, "floppy", -1, 0, path));
    EXPECT_STREQ("dev/#b/", strstr(path, "dev/#"));
    Set("dev/#b/present", "0");
    ASSERT_EQ(DUDO_S_OK, DudoVmCfgFindDevice(ctx, "floppy", -1, 0, path));
    EXPECT_STREQ("dev/#b/", strstr(path, "dev/#"));
    EXPECT_EQ(DUDOVMCFG_NO_DEVICE, DudoVmCfgFindDevice(ctx, "floppy", -1, 1, path));
}

TEST_F(WriterTest, UsbPresenceFollowsTheHardwareVersion)
{
    const struct {
        uint32 hwVersion;
        bool controller;
        const char *written;  // "usb.present", or NULL when nothing is added
    } cases[] = {
        {3, true, "TRUE"},
        {3, false, "FALSE"},
        {4, false, NULL},
        {4, true, "TRUE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hwVersion);
        ASSERT_EQ(0, Load("usb.present = \"TRUE\"\n"));
        if (!c.controller) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("dev/#_usbCtlr").c_str()));
        }
        Source src;
        Bool changed = FALSE;
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, val("").c_str()));
        ASSERT_EQ(0, DudoVmCfgWriteUsbCtlr(ctx, &src.ops, c.hwVersion, &changed));
        std::map<std::string, std::string> entries = Entries(src.text());
        if (c.written == NULL) {
            EXPECT_EQ(0u, entries.count("usb.present"));
        } else {
            EXPECT_EQ(c.written, entries["usb.present"]);
        }
    }
}

TEST_F(WriterTest, DiskAndDriveKeysFollowVersionAndBacking)
{
    ASSERT_EQ(0, Load("ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"plainDisk\"\n"
                      "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"atapi-cdrom\"\n"
                      "ide0:1.fileName = \"/dev/sr0\"\n"
                      "sound.present = \"TRUE\"\nsound.virtualDev = \"sb16\"\n"
                      "sound.autodetect = \"TRUE\"\n"));
    Set("dev/#_ideDev0:1/class/ideDev/subclass/cdrom/hostif/device/autodetect", "1");
    const struct {
        uint32 cfgVersion;
        const char *file;
        std::vector<std::string> entries;
    } cases[] = {
        {7, "", {"ide0:0.deviceType=plainDisk"}},
        {8, "ide0:0.deviceType = \"plainDisk\"\n", {"ide0:0.deviceType=disk"}},
        // A host drive that follows the host replaces a file name it finds.
        {8, "ide0:1.fileName = \"/dev/sr0\"\n", {"ide0:1.fileName=auto detect"}},
        // An autodetecting sb16 card adds nothing the defaults give.
        {8, "sound.device = \"/dev/dsp3\"\n", {"sound.device=/dev/dsp"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Bool changed = FALSE;
        std::vector<std::string> found = Changes(c.file, WriteInto(c.file, &changed, c.cfgVersion));
        for (const std::string &entry : c.entries) {
            EXPECT_NE(found.end(), std::find(found.begin(), found.end(), entry)) << entry;
        }
        for (const std::string &entry : found) {
            EXPECT_NE(0u, entry.find("sound.deviceNr")) << entry;
            EXPECT_NE(0u, entry.find("ide0:1.fileName=/dev/sr0")) << entry;
        }
    }
}

}  // namespace
