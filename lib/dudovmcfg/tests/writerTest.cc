// The typed and raw writers: a full configuration round trip, single tree edits and what each
// changes in the file, and the device, network adapter and group writers' own rules.
#include <map>
#include <string>
#include <vector>

#include "fullConfig.h"
#include "logCapture.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;
using ombrix::test::ReadFile;

namespace {

// The file's entries, key to value text, comments and the encoding line left out.
std::map<std::string, std::string> Entries(const std::string &text)
{
    std::map<std::string, std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t eq = line.find(" = ");
        if (line.empty() || line[0] == '#' || line[0] == '.' || eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 3);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        entries[line.substr(0, eq)] = value;
    }
    return entries;
}

// What changed from before to after: "key=value" for a new or changed entry, "-key" for one
// that went.
std::vector<std::string> Changes(const std::string &before, const std::string &after)
{
    std::map<std::string, std::string> a = Entries(before);
    std::map<std::string, std::string> b = Entries(after);
    std::vector<std::string> changes;
    for (const auto &[key, value] : b) {
        auto old = a.find(key);
        if (old == a.end() || old->second != value) {
            changes.push_back(key + "=" + value);
        }
    }
    for (const auto &[key, value] : a) {
        if (b.count(key) == 0) {
            changes.push_back("-" + key);
        }
    }
    return changes;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines) {
        all += line + "\n";
    }
    return all;
}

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
}

// Each edit of the tree changes exactly its own keys in the file.
TEST_F(WriterTest, EachTreeEditChangesExactlyItsKeys)
{
    const struct {
        std::vector<std::pair<const char *, const char *>> edits;
        std::vector<std::string> changes;
    } cases[] = {
        {{{"dev/#_vcpu/class/vcpu/num", "4"}}, {"numvcpus=4"}},
        {{{"name", "Renamed"}}, {"displayName=Renamed"}},
        {{{"virtualBattery", "0"}},
         {"chipset.useAcpiBattery=FALSE", "chipset.useApmBattery=FALSE"}},
        {{{"productCompatibility", "hosted"}}, {"virtualHW.productCompatibility=hosted"}},
        {{{"keyboardFilter", "allow"}}, {"mks.keyboardFilter=allow"}},
        {{{"dev/#_floppy1/present", "0"}},
         {"floppy1.present=FALSE", "-floppy1.clientDevice", "-floppy1.fileName",
          "-floppy1.fileType", "-floppy1.readonly"}},
        {{{"dev/#_nic1/class/nic/addressType", "static"},
          {"dev/#_nic1/class/nic/address", "00:50:56:aa:bb:cc"}},
         {"ethernet1.address=00:50:56:aa:bb:cc", "ethernet1.addressType=static",
          "-ethernet1.generatedAddress"}},
        {{{"dev/#_nic3/class/nic/addressType", "none"}},
         {"-ethernet3.address"}},
        {{{"dev/#_scsiDev1:3/class/scsiDev/subclass/disk/mode", "undoable"}},
         {"scsi1:3.mode=undoable"}},
        {{{"dev/#_audio/class/audio/emulation/hdaudio/autodetect", "1"}},
         {"sound.autodetect=TRUE"}},
        {{{"guestIsolation/hgfsDisable", "1"}}, {"isolation.tools.hgfs.disable=TRUE"}},
        {{{"guestIsolation/setGuiOptionsDisable", "0"}},
         {"isolation.tools.setGuiOptions.disable=FALSE"}},
        {{{"undopoint/action", "keep"}}, {"snapshot.action=keep"}},
        {{{"opt/monitorType", "debug"}}, {"monitor=debug"}},
        {{{"priority/ungrabbed", "normal"}}, {"priority.ungrabbed=normal"}},
        {{{"sharedFolder/#1/guestName", "papers"}}, {"sharedFolder1.guestName=papers"}},
        {{{"vnc/port", "5905"}}, {"RemoteDisplay.vnc.port=5905"}},
        {{{"cpuid/cpuid_0_eax", ""}}, {"cpuid.0.eax="}},
        {{{"powerType/reset", "hard"}}, {"powerType.reset=hard"}},
        {{{"snapshot/rollingTier/#1/maximum", "3"}}, {"rollingTier1.maximum=3"}},
        {{{"managedUpdate/custom/value", "other"}}, {"managedUpdate.custom.value=other"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edits[0].first);
        // Clients edit a copy; here the loaded tree itself is edited, so start afresh.
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("").c_str()));
        LoadFull();
        for (const auto &[node, value] : c.edits) {
            Set(node, value);
        }
        ASSERT_EQ(0, WriteBack());
        EXPECT_EQ(c.changes, Changes(kFullConfig, ReadFile(configFile())));
    }
}

}  // namespace
