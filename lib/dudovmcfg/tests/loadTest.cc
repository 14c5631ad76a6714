// Ids and roots, and loading a VM configuration: versions, the verbatim list, the typed tree
// with its device elements and general keys, and idempotence of a second load.
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dictionaryCrypt.h"
#include "logCapture.h"
#include "snapshot.h"
#include "snapshotCreate.h"
#include "rwCfgTables.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;
using namespace dudovmcfg_rw;
using ombrix::test::RunToolLine;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

// The id as sha1sum computes it: digest bytes 7 down to 0.
std::string IdBySha1sum(const std::string &input)
{
    TempDir dir;
    // The input goes through a file rather than onto the command line, so quotes, spaces or an
    // empty input reach sha1sum unchanged by the shell.
    std::string file = dir.write("in", input);
    // The first 16 hex digits are the first 8 digest bytes, the only part the id uses.
    std::string hex = RunToolLine("sha1sum < '" + file + "' | cut -c1-16");
    std::string id;
    // Takes the two-digit pairs from the last to the first. For "abc" the digest starts
    // a9993e364706816a, so the id becomes 6a810647363e99a9.
    for (int i = 7; i >= 0; i--) {
        id += hex.substr(i * 2, 2);
    }
    return id;
}

// The two strings are hashed as one run of bytes with no separator, so "ab" with "c" gives the
// same id as "abc" alone, and a NULL on either side adds nothing. Each row compares the library's
// result with sha1sum's for the joined input.
TEST(VmCfgIdTest, IdsAreTheLittleEndianHeadOfTheSha1)
{
    const struct {
        const char *first;
        const char *second;
        std::string input;
    } cases[] = {
        {"abc", NULL, "abc"},
        {"ab", "c", "abc"},
        {NULL, "abc", "abc"},
        {NULL, NULL, ""},
        {"/Users/someone/VMs/a b/vm.rux", "host-uuid-1",
         "/Users/someone/VMs/a b/vm.rux"
         "host-uuid-1"},
    };
    for (const auto &c : cases) {
        char id[DUDOVMCFG_ID_SIZE];
        // Filling the buffer first makes every byte the function leaves alone show up as 'x' in
        // the checks below.
        memset(id, 'x', sizeof id);
        DudoVmCfgHashString(c.first, c.second, id);
        EXPECT_EQ(IdBySha1sum(c.input), id) << c.input;
        // The 16 digits are followed by zeros, not just by one terminator: bytes 16 to 31 must
        // have been cleared. Code that compares or copies ids as whole buffers can then rely on
        // equal ids being equal in each of these bytes.
        EXPECT_EQ(std::string(16, '\0'), std::string(id + 16, 16));
        EXPECT_EQ(IdBySha1sum(c.input), TakeString(DudoVmCfgHashToString(c.first, c.second)));
    }
    // A fixed value, so that a mistake shared by the helper and the library in the byte order
    // would still fail here.
    EXPECT_EQ("6a810647363e99a9", TakeString(DudoVmCfgHashToString("abc", NULL)));

    char root[DUDOVMCFG_ROOT_SIZE];
    // A NULL host identity is accepted and still gives a complete root, whereas the roots made
    // from a configuration path refuse a NULL path.
    EXPECT_EQ(DUDO_S_OK, DudoVmCfg_GetHost2Root(NULL, root));
    EXPECT_STREQ("/host2/#0d4b6b5eeea339da/", root);
    EXPECT_EQ(DUDO_S_OK, DudoVmCfg_GetHost2Root("abc", root));
    EXPECT_STREQ("/host2/#6a810647363e99a9/", root);
}

// The id is taken from the canonical path followed directly by the host identity. Absolute,
// relative and linked spellings of one file must therefore lead to one root, or a VM opened in two
// ways would get two trees.
TEST(VmCfgIdTest, OneFileHasOneIdWhateverPathNamesIt)
{
    TempDir dir;
    std::string file = dir.write("VMs/one/vm.rux", "config.version = \"8\"\n");
    ASSERT_EQ(0, symlink((dir.path() + "/VMs/one").c_str(), dir.file("link").c_str()));
    // The expected path also comes from realpath, because the temporary directory may itself lie
    // behind a symbolic link.
    std::string canonical = RunToolLine("realpath '" + file + "'");
    std::string expected = "/vm/#" + IdBySha1sum(canonical + "hostA") + "/";

    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // The relative forms below resolve against the VMs directory. The working directory belongs to
    // the whole process, so the old one is saved first and restored after the loop. The loop uses
    // EXPECT checks, which do not return early, so a mismatch still reaches the restoring call.
    ASSERT_EQ(0, chdir((dir.path() + "/VMs").c_str()));
    // In order: the plain absolute path, one through the symbolic link, a relative one, and one
    // with dot segments that lead back to the same directory.
    std::vector<std::string> forms = {file, dir.path() + "/link/vm.rux", "one/vm.rux",
                                      "./one/../one/vm.rux"};
    for (const std::string &form : forms) {
        char root[DUDOVMCFG_ROOT_SIZE];
        EXPECT_EQ(DUDO_S_OK, DudoVmCfg_GetVMRoot(form.c_str(), "hostA", root));
        EXPECT_EQ(expected, root) << form;
    }
    ASSERT_EQ(0, chdir(cwd));

    // Another host identity, and a path that cannot be canonicalised, which is hashed as it
    // stands.
    EXPECT_NE(TakeString(DudoVmCfg_HashConfigFile(file.c_str(), "hostA")),
              TakeString(DudoVmCfg_HashConfigFile(file.c_str(), "hostB")));
    // The file does not exist, and the path holds "link/.." on purpose: any tidying of the text
    // before hashing would change the id and fail the next check.
    std::string missing = dir.path() + "/link/../gone/vm.rux";
    EXPECT_EQ(IdBySha1sum(missing), TakeString(DudoVmCfg_HashConfigFile(missing.c_str(), NULL)));

    // The three functions share a signature and differ in the prefix of the root, so one loop can
    // check them against the same id.
    const struct {
        DudoRet (*get)(const char *, const char *, char *);
        const char *form;
    } roots[] = {{DudoVmCfg_GetVMRoot, "/vm/#%s/"},
                 {DudoVmCfg_GetMVMTRoot, "/mvmt/#%s/"},
                 {DudoVmCfg_GetHotFixRoot, "/hotfix/#%s/"}};
    for (const auto &r : roots) {
        char root[DUDOVMCFG_ROOT_SIZE] = "untouched";
        // A NULL path must be refused before the output buffer is written, which the marker text
        // in root proves.
        EXPECT_EQ(DUDO_E_INVALID_ARG, r.get(NULL, "hostA", root));
        EXPECT_STREQ("untouched", root);
        char expectedRoot[DUDOVMCFG_ROOT_SIZE];
        snprintf(expectedRoot, sizeof expectedRoot, r.form,
                 IdBySha1sum(canonical + "hostA").c_str());
        EXPECT_EQ(DUDO_S_OK, r.get(file.c_str(), "hostA", root));
        EXPECT_STREQ(expectedRoot, root);
    }
    EXPECT_EQ(nullptr, DudoVmCfg_HashConfigFile(NULL, "hostA"));
}

// Checks which config.version values are accepted and which hardware version follows when the file
// gives none: 8 leads to 7, 7 to 3, 6 and 5 to 2, and 4 to 1. A file at version 6 with
// snapshot.version 2 counts as version 8 and so gets hardware version 7. A hardware version of 1
// under config version 7 is read as 3, while 4 under version 8 is kept.
TEST_F(VmCfgTest, VersionsAreCheckedAndDerived)
{
    // The rows with ret 0 are accepted files. A refused hardware version may be too large for 32
    // bits (99999999999), not a number, zero or negative; all of these are reported as an
    // unsupported configuration, while a file without config.version is reported as not being a
    // configuration at all.
    const struct {
        std::string text;
        DudoRet ret;
        int32 cfgVersion;
        int32 hwVersion;
        const char *message;
    } cases[] = {
        {"displayName = \"x\"\n", DUDO_E_CONFIG_CORRUPT, 0, 0,
         "is not a valid virtual machine configuration file"},
        {"config.version = \"-1\"\n", DUDO_E_CONFIG_CORRUPT, 0, 0,
         "contains an unsupported virtual machine configuration"},
        {"config.version = \"9\"\n", DUDO_E_CONFIG_CORRUPT, 0, 0,
         "contains an unsupported virtual machine configuration"},
        {"config.version = \"9\"\nconfig.allowUnknownVersion = \"TRUE\"\n", 0, 9, 7, ""},
        {"config.version = \"6\"\nsnapshot.version = \"2\"\n", 0, 8, 7, ""},
        {"config.version = \"8\"\n", 0, 8, 7, ""},
        {"config.version = \"7\"\n", 0, 7, 3, ""},
        {"config.version = \"6\"\n", 0, 6, 2, ""},
        {"config.version = \"5\"\n", 0, 5, 2, ""},
        {"config.version = \"4\"\n", 0, 4, 1, ""},
        {"config.version = \"7\"\nvirtualHW.version = \"1\"\n", 0, 7, 3, ""},
        {"config.version = \"8\"\nvirtualHW.version = \"4\"\n", 0, 8, 4, ""},
        {"config.version = \"8\"\nvirtualHW.version = \"99999999999\"\n", DUDO_E_CONFIG_CORRUPT, 0,
         0, "contains an unsupported virtual machine configuration"},
        {"config.version = \"8\"\nvirtualHW.version = \"seven\"\n", DUDO_E_CONFIG_CORRUPT, 0, 0,
         "contains an unsupported virtual machine configuration"},
        {"config.version = \"8\"\nvirtualHW.version = \"0\"\n", DUDO_E_CONFIG_CORRUPT, 0, 0,
         "contains an unsupported virtual machine configuration"},
        {"config.version = \"8\"\nvirtualHW.version = \"-4\"\n", DUDO_E_CONFIG_CORRUPT, 0, 0,
         "contains an unsupported virtual machine configuration"},
    };
    for (const auto &c : cases) {
        // Each version key is read with its type: no read of another type is logged.
        ombrix::test::LogCapture log;
        // The false argument keeps Load from putting its own config.version line first, since
        // these rows supply or omit that key themselves.
        EXPECT_EQ(c.ret, Load(c.text, false)) << c.text;
        EXPECT_FALSE(log.contains("DICT: ")) << c.text << log.text();
        // Accepted rows have an empty message, which find locates at position 0, so this check has
        // force for the refused rows alone.
        EXPECT_NE(std::string::npos, errorText().find(c.message)) << c.text << errorText();
        if (c.ret == 0) {
            EXPECT_EQ(std::to_string(c.cfgVersion), Get(at("rux/cfgVersion"))) << c.text;
            EXPECT_EQ(std::to_string(c.hwVersion), Get(at("rux/hwVersion"))) << c.text;
        } else {
            // Besides the reason, a refusal has to name the file, so that a user with several VMs
            // can tell which one is meant.
            EXPECT_NE(std::string::npos, errorText().find(configFile())) << errorText();
        }
    }
}

TEST_F(VmCfgTest, UnreadableFilesAreRefusedWithTheirMessages)
{
    EXPECT_EQ(DUDO_E_CONFIG_CORRUPT, Load("memsize = \"64\"\nthis line has no value\n"));
    EXPECT_NE(std::string::npos, errorText().find("line 3: Syntax error")) << errorText();

    // Both versions start at 1 so that a value left unset can be told from one set to 0. After the
    // failed read of a missing file, cfg has to be 0.
    uint32 cfg = 1;
    uint32 hw = 1;
    std::string missing = home.path() + "/none.rux";
    EXPECT_EQ(DUDO_E_CONFIG_CORRUPT,
              DudoVmCfg_ReadConfigFile(ctx, missing.c_str(), NULL, NULL, val("").c_str(), NULL,
                                       &cfg, &hw, NULL));
    EXPECT_EQ(0u, cfg);
    // A NULL path is a caller's mistake and gets DUDO_E_INVALID_ARG, unlike a path that names no
    // file, which counts as a corrupt configuration.
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoVmCfg_ReadConfigFile(ctx, NULL, NULL, NULL, val("").c_str(),
                                                           NULL, &cfg, &hw, NULL));
}

// The verbatim list holds one element per key line in file order, and its element keys are
// hexadecimal. A second, shorter load must also remove the elements the first one left behind.
TEST_F(VmCfgTest, TheVerbatimListFollowsTheFileWithoutStaleElements)
{
    std::string eleven;
    for (int i = 0; i < 10; i++) {
        eleven += "key" + std::to_string(i) + " = \"v" + std::to_string(i) + "\"\n";
    }
    // Eleven entries result: config.version from Load as #0, then key0 to key9 as #1 to #a. The
    // comment line in the text takes no element, so key0 is not pushed to #2.
    ASSERT_EQ(0, Load("# a comment\n" + eleven));
    std::string raw = at("rux/rawCfgState/val/all/");
    EXPECT_EQ("config.version", Get(raw + "#0/key"));
    EXPECT_EQ("8", Get(raw + "#0/value"));
    EXPECT_EQ("key9", Get(raw + "#a/key"));
    EXPECT_EQ("v9", Get(raw + "#a/value"));
    // Element #b would be a twelfth entry, for instance one made from the comment line.
    EXPECT_FALSE(Exists(raw + "#b"));

    // guestinfo keys are listed like any other.
    ASSERT_EQ(0, Load("guestinfo.note = \"hi\"\nmemsize = \"64\"\n"));
    EXPECT_EQ("guestinfo.note", Get(raw + "#1/key"));
    EXPECT_EQ("memsize", Get(raw + "#2/key"));
    // Starting at -1 keeps a failed call from passing as a valid count.
    int32 count = -1;
    EXPECT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, (raw + "#").c_str(), &count));
    EXPECT_EQ(3, count);
}

// Each row loads a small file and looks at one node of the typed tree. Devices such as the vcpu,
// memory, svga and mouse appear without a key, with defaults such as 1 processor and 32 MB. Others
// need their present key, and a number past the supported range, such as scsi4 or pciBridge15,
// gives no element even when marked present.
TEST_F(VmCfgTest, FixedDevicesBecomeElementsWithTheirClassNodes)
{
    // The ix node ends in the element's place among the present devices of its class, not in the
    // device's number: with pciBridge3 and pciBridge7 present, pciBridge7 gets 160002. The number
    // itself is in the class node, as scsiCtlr/ix shows with 1 for scsi1. For sound, the file name
    // "-1" turns autodetect on although the autodetect key says FALSE.
    const struct {
        std::string text;
        std::string path;  // below the typed tree; "-" expects the element to be absent
        std::string value;
    } cases[] = {
        {"", "dev/#_vcpu/ix", "140001"},
        {"", "dev/#_vcpu/class", "vcpu"},
        {"", "dev/#_vcpu/class/vcpu/num", "1"},
        {"numvcpus = \"4\"\n", "dev/#_vcpu/class/vcpu/num", "4"},
        {"", "dev/#_vcpu/media", "fixed"},
        {"memsize = \"2048\"\n", "dev/#_memory/class/memory/sizeMb", "2048"},
        {"", "dev/#_memory/class/memory/sizeMb", "32"},
        {"", "dev/#_memory/name", "Memory"},
        {"", "dev/#_svga/class/svga/vramSize", "16777216"},
        {"", "dev/#_svga/key", "svga"},
        {"", "dev/#_mouse/ix", "110001"},
        {"scsi1.present = \"TRUE\"\n", "dev/#_scsiCtlr1/ix", "150001"},
        {"scsi1.present = \"TRUE\"\n", "dev/#_scsiCtlr1/name", "SCSI Controller 1"},
        {"scsi1.present = \"TRUE\"\n", "dev/#_scsiCtlr1/key", "scsi1"},
        {"scsi1.present = \"TRUE\"\n", "dev/#_scsiCtlr1/class/scsiCtlr/ix", "1"},
        {"scsi1.present = \"TRUE\"\n", "dev/#_scsiCtlr1/class/scsiCtlr/virtualDev", "buslogic"},
        {"scsi0.present = \"FALSE\"\n", "dev/#_scsiCtlr0", "-"},
        {"scsi4.present = \"TRUE\"\n", "dev/#_scsiCtlr4", "-"},
        {"pciBridge15.present = \"TRUE\"\n", "dev/#_pciBridge15", "-"},
        {"pciBridge3.present = \"TRUE\"\npciBridge7.present = \"TRUE\"\n"
         "pciBridge7.functions = \"8\"\n",
         "dev/#_pciBridge7/ix", "160002"},
        {"pciBridge7.present = \"TRUE\"\npciBridge7.functions = \"8\"\n",
         "dev/#_pciBridge7/class/pciBridge/functions", "8"},
        {"pciBridge14.present = \"TRUE\"\n", "dev/#_pciBridge14/class/pciBridge/virtualDev",
         "pciBridge"},
        {"pciPassthru1.present = \"TRUE\"\npciPassthru1.vendorId = \"0x8086\"\n",
         "dev/#_pciPassthru1/class/pciPassthru/vendorId", "0x8086"},
        {"pciPassthru1.present = \"TRUE\"\n", "dev/#_pciPassthru1/name",
         "PCI Passthrough Device 1"},
        {"vmi.present = \"TRUE\"\n", "dev/#_vmi/ix", "170001"},
        {"vmci0.present = \"TRUE\"\nvmci0.unrestricted = \"TRUE\"\n",
         "dev/#_vmci0/class/vmci/unrestricted", "1"},
        {"", "dev/#_vmci0", "-"},
        // USB: the key decides, except at hardware version 3, where an absent key means present.
        {"virtualHW.version = \"3\"\n", "dev/#_usbCtlr/ix", "60001"},
        {"virtualHW.version = \"7\"\n", "dev/#_usbCtlr", "-"},
        {"virtualHW.version = \"2\"\n", "dev/#_usbCtlr", "-"},
        {"virtualHW.version = \"3\"\nusb.present = \"FALSE\"\n", "dev/#_usbCtlr", "-"},
        {"usb.present = \"TRUE\"\n", "dev/#_usbCtlr/class/usbCtlr/uhci", "1"},
        // Sound.
        {"", "dev/#_audio", "-"},
        {"sound.present = \"TRUE\"\n", "dev/#_audio/class/audio/emulation", "es1371"},
        {"sound.present = \"TRUE\"\n", "dev/#_audio/media", "removable"},
        {"sound.present = \"TRUE\"\nsound.startConnected = \"FALSE\"\n",
         "dev/#_audio/media/removable/startConnected", "0"},
        {"sound.present = \"TRUE\"\nvirtualHW.version = \"2\"\n",
         "dev/#_audio/class/audio/emulation", "sb16"},
        {"sound.present = \"TRUE\"\nsound.virtualDev = \"HDAudio\"\n",
         "dev/#_audio/class/audio/emulation", "hdaudio"},
        {"sound.present = \"TRUE\"\nsound.virtualDev = \"hdaudio\"\nsound.fileName = \"-1\"\n"
         "sound.autodetect = \"FALSE\"\n",
         "dev/#_audio/class/audio/emulation/hdaudio/autodetect", "1"},
        {"sound.present = \"TRUE\"\nsound.fileName = \"/dev/snd0\"\n",
         "dev/#_audio/class/audio/emulation/es1371/hostdev", "/dev/snd0"},
        {"sound.present = \"TRUE\"\nsound.virtualDev = \"sb16\"\nsound.device = \"/dev/x\"\n",
         "dev/#_audio/class/audio/emulation/sb16/hostdev", "/dev/x"},
        // Mouse types: the table's texts exactly, anything else the default.
        {"mouse.hostType = \"PS/2\"\n", "dev/#_mouse/class/mouse/hostType", "ps2"},
        {"mouse.hostType = \"ps/2\"\n", "dev/#_mouse/class/mouse/hostType", "autodetect"},
        {"mouse.hostType = \"Mouse Systems\"\n", "dev/#_mouse/class/mouse/hostType", "msc"},
    };
    for (const auto &c : cases) {
        // The rows load into one tree, one after another. A row that expects absence therefore
        // also checks removal: the row with an empty text that looks for vmci0 comes right after
        // one that created it.
        ASSERT_EQ(0, Load(c.text)) << c.text;
        if (c.value == "-") {
            EXPECT_FALSE(Exists(val(c.path))) << c.text << c.path;
        } else {
            EXPECT_EQ(c.value, Get(val(c.path))) << c.text << c.path;
        }
    }
}

// These keys do not map one to one onto a node. Some have two sources, some translate their text,
// and some fall back when the text is not known.
TEST_F(VmCfgTest, GeneralKeysAreReadWithTheirSpecialRules)
{
    // Guest names match without regard to case and old ones are translated: "WINXP" becomes
    // winxphome, and a name outside the table is just put in lower case. Either battery key alone
    // turns virtualBattery on. castrelFile is used while extendedConfigFile is absent. The
    // virtual_mmu text, by contrast, must match in case, or the result is automatic. A delay that
    // is not a number reads as -1.
    const struct {
        std::string text;
        std::string node;
        std::string value;
    } cases[] = {
        {"", "name", "<file>"},
        {"displayName = \"\"\n", "name", "<file>"},
        {"displayName = \"My VM\"\n", "name", "My VM"},
        {"guestOS = \"WINXP\"\n", "guestOS", "winxphome"},
        {"guestOS = \"Nt4\"\n", "guestOS", "winnt"},
        {"guestOS = \"Ubuntu-64\"\n", "guestOS", "ubuntu-64"},
        {"chipset.useApmBattery = \"TRUE\"\n", "virtualBattery", "1"},
        {"chipset.useAcpiBattery = \"TRUE\"\nchipset.useApmBattery = \"FALSE\"\n", "virtualBattery",
         "1"},
        {"", "virtualBattery", "0"},
        {"autostart = \"resume\"\n", "autostart", "poweron"},
        {"autostart = \"TRUE\"\n", "autostart", "none"},
        {"", "productCompatibility", "hosted"},
        {"castrelFile = \"x.cfg\"\n", "extendedConfigFile", "x.cfg"},
        {"castrelFile = \"x.cfg\"\nextendedConfigFile = \"y.cfg\"\n", "extendedConfigFile",
         "y.cfg"},
        {"policy.vm.managedVM = \"TRUE\"\n", "policy/vm/managedVM", "TRUE"},
        {"policy.vm.managedVM = \"maybe\"\n", "policy/vm/managedVM", "UNKNOWN"},
        {"monitor.virtual_mmu = \"Hardware\"\n", "useVirtualMmu", "automatic"},
        {"monitor.virtual_mmu = \"hardware\"\n", "useVirtualMmu", "hardware"},
        {"nvram = \"x.nvram\"\n", "nvramFileName", "x.nvram"},
        {"", "nvramFileName", "nvram"},
        {"autostart.delay = \"abc\"\n", "autostartDelay", "-1"},
        {"qel.uuid = \"q\"\n", "qel/uuid", "q"},
        {"cpuid.80000008.edx.amd = \"----\"\n", "cpuid/cpuid_88_edx_amd", "----"},
        {"nvramFileExists = \"TRUE\"\n", "nvramFileExists", "1"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, Load(c.text)) << c.text << errorText();
        EXPECT_EQ(c.value == "<file>" ? configFile() : c.value, Get(val(c.node))) << c.text;
    }
}

// A value of a row's type that differs from its default, as the file gives it and as the node
// then reads; the enumeration's first tag that is not the default's.
struct RowValue {
    std::string text, node;
};

// The row number goes into numbers and texts, so each row gets a value of its own and a key stored
// in a neighbour's node is noticed. Row 5 gives 12 as an integer and "text5" as a string. The
// pairs are needed for MISC_ENUM alone and may be NULL for other types.
RowValue ValueOtherThanDefault(MiscType type, const char *def, const DudoVmCfgEnumPair *pairs,
                               size_t row)
{
    switch (type) {
        case MISC_BOOL:
            // A default that starts with '1' means on, so the row gets FALSE. A missing default
            // counts as off.
            return def != NULL && def[0] == '1' ? RowValue{"FALSE", "0"} : RowValue{"TRUE", "1"};
        case MISC_INT:
            return {std::to_string(row + 7), std::to_string(row + 7)};
        case MISC_ENUM:
            // The list of pairs ends at a NULL dictText. The comparison ignores case, so a default
            // written in another case is still recognised and skipped. Without a default the first
            // pair is taken.
            for (const DudoVmCfgEnumPair *p = pairs; p->dictText != NULL; p++) {
                if (def == NULL || strcasecmp(p->dictText, def) != 0) {
                    return {p->dictText, p->dudoTag};
                }
            }
            // Reached when no pair differs from the default; the row then gets a plain text as a
            // string row does.
            break;
        case MISC_STRING:
            break;
    }
    return {"text" + std::to_string(row), "text" + std::to_string(row)};
}

MiscType TypeOfNode(NodeType type)
{
    // Node types other than boolean and integer are handled as strings, so no isolation row asks
    // for an enumeration and passing NULL for the pairs is valid.
    return type == NODE_BOOL ? MISC_BOOL : type == NODE_INT ? MISC_INT : MISC_STRING;
}

TEST_F(VmCfgTest, EveryPlainGeneralKeyAndGuestIsolationKeyReachesItsNode)
{
    // Each key in one file with a value other than its default, read in one load; a key that
    // two rows read gets one value, and its boolean both nodes.
    std::vector<std::pair<std::string, RowValue>> expected;
    // Keyed by the dictionary key, because a key written twice would make the file ambiguous. The
    // map also puts the lines into key order, so rows are not read in table order.
    std::map<std::string, std::string> file;
    auto add = [&](const std::string &key, const std::string &node, RowValue v) {
        auto [entry, added] = file.insert({key, v.text});
        // The text already chosen for a shared key wins, and the new row's expected node value is
        // derived from it. If the first row chose TRUE and the second, whose default is on, wanted
        // FALSE, both expect "1". This works for boolean rows alone: a shared key of another type
        // would expect "0".
        if (!added) {
            v = {entry->second, entry->second == "TRUE" ? "1" : "0"};
        }
        expected.push_back({node, v});
    };
    for (const MiscRow &row : kMiscRows) {
        // Rows with a special rule are left out, since a value other than the default may not
        // reach their node unchanged.
        if (row.special == MISC_PLAIN_ROW) {
            add(row.key, row.node,
                ValueOtherThanDefault(row.type, row.def, row.pairs, expected.size()));
        }
    }
    std::vector<ClassNode> isolation(std::begin(kIsolationRows), std::end(kIsolationRows));
    // These two rows are added to the table's rows by hand, so that their keys pass through the
    // same check.
    isolation.push_back({"statusMsgsDisable", "tools.statusMsgs.disable", NODE_BOOL, "0"});
    isolation.push_back(
        {"powerPoliciesDisable", "isolation.tools.powerPolicies.disable", NODE_BOOL, "0"});
    for (const ClassNode &row : isolation) {
        add(row.key, std::string("guestIsolation/") + row.node,
            ValueOtherThanDefault(TypeOfNode(row.type), row.def, NULL, expected.size()));
    }
    std::string text;
    for (const auto &[key, value] : file) {
        text += key + " = \"" + value + "\"\n";
    }
    ASSERT_EQ(0, Load(text)) << errorText();
    // Checked after the complete load, so a later key that overwrites an earlier node is caught as
    // well.
    for (const auto &[node, v] : expected) {
        EXPECT_EQ(v.node, Get(val(node))) << node;
    }
}

// Counts the changes another context is told about below the VM root.
struct ChangeCounter {
    int changes = 0;

    // The second argument is the pointer given at registration, here the counter itself. A call
    // without an update list still counts as one change, so a notice cannot slip by because it
    // carries no details.
    static void Trampoline(void *, void *fn, DudoUpdateInfo *updates)
    {
        for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
            ((ChangeCounter *)fn)->changes++;
        }
        if (updates == NULL) {
            ((ChangeCounter *)fn)->changes++;
        }
    }
};

// A reload that rewrote equal values would wake every client that watches the tree. The file has
// devices, a translated guest name, an autostart value that is converted and a key unknown to the
// tables, so each of these paths has to write nothing when the result is the same.
TEST_F(VmCfgTest, ReadingAnUnchangedFileAgainChangesNothing)
{
    const std::string text =
        "displayName = \"A\"\nmemsize = \"512\"\nsound.present = \"TRUE\"\n"
        "scsi0.present = \"TRUE\"\nvmci0.present = \"TRUE\"\nguestOS = \"WinXP\"\n"
        "autostart = \"resume\"\nunknown.key = \"kept\"\n";
    // Loaded before the watcher is registered, so the first filling of the tree is not counted.
    ASSERT_EQ(0, Load(text));

    DudoCtxH watcher = NULL;
    // A second context on the same database stands for another client.
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &watcher));
    ChangeCounter counter;
    ASSERT_EQ(DUDO_S_OK,
              Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_FN, (uintptr_t)ChangeCounter::Trampoline));
    ASSERT_EQ(DUDO_S_OK,
              Dudo_RegisterCallback(watcher, (std::string(root) + "rux/cfgState/").c_str(),
                                    DUDO_CB_SUBTREE | DUDO_CB_LIST, &counter));
    ASSERT_EQ(0, Load(text));
    Dudo_DeliverCallbacks(watcher);
    EXPECT_EQ(0, counter.changes);

    // The watcher does see a real change.
    ASSERT_EQ(0, Load(text + "numvcpus = \"2\"\n"));
    Dudo_DeliverCallbacks(watcher);
    EXPECT_LT(0, counter.changes);
    // The registration holds a pointer to the local counter, so the watcher is freed before the
    // counter goes out of scope.
    Dudo_FreeCtx(watcher);
}

// A load makes the device list match the file. Elements with no device behind them go, whether an
// earlier load or a client made them, and those that stay are updated in place.
TEST_F(VmCfgTest, ElementsOfDevicesGoneFromTheFileArePruned)
{
    ASSERT_EQ(0, Load("vmci0.present = \"TRUE\"\nscsi2.present = \"TRUE\"\n"));
    ASSERT_TRUE(Exists(val("dev/#_vmci0")));
    // An element a client added for a new device, under a key of its own.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, val("dev/#client/class").c_str(), "floppy"));
    ASSERT_TRUE(Exists(val("dev/#client")));

    // vmci0 is no longer in the file and #client never was. scsi2 stays but changes its
    // virtualDev, so pruning and updating are both checked in one load.
    ASSERT_EQ(0, Load("scsi2.present = \"TRUE\"\nscsi2.virtualDev = \"lsilogic\"\n"));
    EXPECT_FALSE(Exists(val("dev/#_vmci0")));
    EXPECT_FALSE(Exists(val("dev/#client")));
    EXPECT_EQ("lsilogic", Get(val("dev/#_scsiCtlr2/class/scsiCtlr/virtualDev")));
    EXPECT_TRUE(Exists(val("dev/#_vcpu")));
    int32 count = -1;
    EXPECT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, val("dev/#").c_str(), &count));
    EXPECT_EQ(6, count);  // vcpu, scsiCtlr2, memory, floppy0, svga, mouse
}

// The load works with paths of its own inside the context. A caller that uses relative paths
// afterwards depends on the current path being put back.
TEST_F(VmCfgTest, TheCurrentPathIsKept)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/user/"));
    ASSERT_EQ(0, Load(""));
    char path[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, path);
    EXPECT_STREQ("/user/", path);
}

}  // namespace

namespace {

TEST_F(VmCfgTest, EncryptedFilesNeedTheirKeys)
{
    Ring ring;
    Dictionary *dict = Dictionary_Create();
    const char *version = "8";
    // DICT_VERSIONSPEC marks the keys that stay readable without a key. memsize is set without it
    // and so ends up in the encrypted part.
    Dictionary_Set(dict, &version, DICT_STRING | DICT_VERSIONSPEC, "config.version");
    const char *hardware = "4";
    Dictionary_Set(dict, &hardware, DICT_STRING | DICT_VERSIONSPEC, "virtualHW.version");
    Dict_SetString(dict, "4096", "memsize");
    ASSERT_TRUE(Dictionary_Rekey(dict, ring.ring));
    ASSERT_TRUE(Dictionary_Write(dict, configFile().c_str()));
    Dictionary_Free(dict);
    // Confirms that the memory size is not readable in the file; otherwise the load below could
    // succeed without using the ring.
    ASSERT_EQ(std::string::npos, ombrix::test::ReadFile(configFile()).find("4096"));

    // Reading and writing must both report the missing key, not a corrupt file, so that a caller
    // knows to ask for one.
    EXPECT_EQ(DUDO_E_KEY_MISSING,
              DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(), NULL, NULL, NULL));
    EXPECT_EQ(DUDO_E_KEY_MISSING,
              DudoVmCfg_WriteConfigFile(ctx, configFile().c_str(), TRUE, NULL, NULL,
                                        val("").c_str(), NULL, 8, 7, NULL));
    // Opened after the two refusals, so the final check covers the successful load alone.
    ombrix::test::LogCapture log;
    EXPECT_EQ(0,
              DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(), NULL, ring.ring, &error))
        << errorText() << ombrix::test::ReadFile(configFile());
    EXPECT_EQ("4096", Get(val("dev/#_memory/class/memory/sizeMb")));
    // The version keys, kept outside the encrypted part, are read there with their type.
    EXPECT_EQ("8", Get(at("rux/cfgVersion")));
    EXPECT_EQ("4", Get(at("rux/hwVersion")));
    EXPECT_FALSE(log.contains("DICT: ")) << log.text();
}

// A configuration locked only by a password: opened once with the password and the VM's key
// locator, it opens again with the key locator alone, as a reload does.
TEST_F(VmCfgTest, APasswordLockedFileReloadsThroughItsKeyLocator)
{
    // The password is the sole way into this file, since the ring holds nothing else when the
    // dictionary is rekeyed.
    KeySafeUserRing *locking = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&locking));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(locking, "open sesame", "AES-128"));
    Dictionary *dict = Dictionary_Create();
    const char *version = "8";
    Dictionary_Set(dict, &version, DICT_STRING | DICT_VERSIONSPEC, "config.version");
    Dict_SetString(dict, "4096", "memsize");
    ASSERT_TRUE(Dictionary_Rekey(dict, locking));
    ASSERT_TRUE(Dictionary_Write(dict, configFile().c_str()));
    Dictionary_Free(dict);
    // The ring is not needed once the file is written: the loads below build new rings from the
    // password text.
    KeySafeUserRing_Destroy(locking);

    KeyLocatorState *vmKeys = NULL;
    ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &vmKeys));
    // The locator alone cannot open the file at first. With its cache enabled, it can after one
    // load that had the right password.
    ASSERT_EQ(KEYLOC_SUCCESS, KeyLocator_EnableKeyCache(vmKeys));
    // Holds a ring with one password and destroys it on leaving the test, even when an ASSERT
    // returns early.
    struct Password {
        KeySafeUserRing *ring = NULL;
        explicit Password(const char *text)
        {
            EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
            EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring, text, "AES-128"));
        }
        ~Password() { KeySafeUserRing_Destroy(ring); }
    } wrong("open barley"), right("open sesame");

    // A wrong password and no password both fail with the same code, and neither may leave
    // anything in the locator that would let a later load pass.
    EXPECT_EQ(DUDO_E_KEY_MISSING, DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(),
                                                            vmKeys, wrong.ring, NULL));
    EXPECT_EQ(DUDO_E_KEY_MISSING,
              DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(), vmKeys, NULL, NULL));
    EXPECT_EQ(0, DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(), vmKeys, right.ring,
                                           &error))
        << errorText();
    // Clears the typed tree, so the 4096 checked below must come from the reload and not from the
    // load with the password.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("").c_str()));
    EXPECT_EQ(0, DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(), vmKeys, NULL, &error))
        << errorText();
    EXPECT_EQ("4096", Get(val("dev/#_memory/class/memory/sizeMb")));
    KeyLocator_FreeState(vmKeys);
}

TEST_F(VmCfgTest, MissingPreferencesReadAsDefaults)
{
    // No preferences file exists here. Reading must succeed all the same and fill the tree with
    // defaults, because a new user has no such file.
    EXPECT_EQ(0, DudoVmCfg_ReadFileHere(ctx, "/user/prefState/val/", NULL, NULL,
                                        DUDOVMCFG_KIND_USER_CONFIG, NULL));
    EXPECT_EQ(0, DudoVmCfg_ReadFileHere(ctx, "/user/hintsState/val/", NULL, NULL,
                                        DUDOVMCFG_KIND_HINTS, NULL));
    int32 count = -1;
    EXPECT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, "/user/hintsState/val/hint/#", &count));
    // The hint list exists as an array with no elements, so clients can ask for its count before
    // the first hint is stored.
    EXPECT_EQ(0, count);
    EXPECT_EQ("0", Get("/user/hintsState/val/hideAll"));
}

// A snapshot's saved configuration replaces the loaded one in the VM's tree; a snapshot that
// does not exist fails with the file's name and the library's reason, and changes nothing.
TEST_F(VmCfgTest, ASnapshotsSavedConfigurationLoadsIntoTheTree)
{
    Snapshot_Init(FALSE);
    ASSERT_EQ(0, Load("memsize = \"1024\"\nguestOS = \"other\"\n")) << errorText();
    int uid = 0;
    // The snapshot is taken while the file still says 1024, and uid receives the number used to
    // read it back.
    ASSERT_TRUE(SNAPSHOT_IS_SUCCESS(
        SnapshotCreate(configFile().c_str(), NULL, NULL, "first", "", 0, FALSE, &uid)));
    // The file is read back and edited in one place, so the rest of its content stays as it is
    // after the snapshot. The live configuration then says 4096 and the snapshot 1024.
    std::string text = ombrix::test::ReadFile(configFile());
    size_t where = text.find("memsize = \"1024\"");
    ASSERT_NE(std::string::npos, where);
    text.replace(where, strlen("memsize = \"1024\""), "memsize = \"4096\"");
    home.dir().write("vm.rux", text);
    // Called directly, since the Load helper would write the file anew from a text.
    ASSERT_EQ(0, DudoVmCfg_LoadConfigState(ctx, root, configFile().c_str(), NULL, NULL, NULL));
    ASSERT_EQ("4096", Get(val("dev/#_memory/class/memory/sizeMb")));
    // A wrong version is planted so that the 8 checked later must have been written by the
    // snapshot read.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, at("rux/cfgVersion").c_str(), 0));

    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/user/"));
    EXPECT_EQ(
        0, DudoVmCfg_ReadSnapshotConfig(ctx, root, configFile().c_str(), uid, NULL, NULL, &error))
        << errorText();
    EXPECT_EQ("1024", Get(val("dev/#_memory/class/memory/sizeMb")));
    EXPECT_EQ("8", Get(at("rux/cfgVersion")));
    bool listed = false;
    // The place of memsize in the list depends on what else the saved file holds, so the first 16
    // elements are searched, with their keys in hexadecimal.
    for (int i = 0; i < 16; i++) {
        char element[32];
        snprintf(element, sizeof element, "#%x/", i);
        std::string entry = at("rux/rawCfgState/val/all/") + element;
        listed |=
            Exists(entry) && Get(entry + "key") == "memsize" && Get(entry + "value") == "1024";
    }
    EXPECT_TRUE(listed);
    char path[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, path);
    EXPECT_STREQ("/user/", path);

    // Drops the earlier text, so that errorText below can show nothing but the message of the
    // failing call.
    free(error);
    error = NULL;
    EXPECT_EQ(DUDO_E_CONFIG_CORRUPT, DudoVmCfg_ReadSnapshotConfig(ctx, root, configFile().c_str(),
                                                                  uid + 6, NULL, NULL, &error));
    // The message has to start with this text, hence position 0. The library's reason that follows
    // the colon is not compared.
    EXPECT_EQ(0u, errorText().find("@&!*@*@(msg.dudovmcfg.snapshotReadFailure)Could not read "
                                   "snapshot (UID " +
                                   std::to_string(uid + 6) + ") from configuration file \"" +
                                   configFile() + "\": "))
        << errorText();
    // The failed read happens after a good one, so this value shows that the tree was left as it
    // was.
    EXPECT_EQ("1024", Get(val("dev/#_memory/class/memory/sizeMb")));
    Snapshot_Exit();
}

}  // namespace
