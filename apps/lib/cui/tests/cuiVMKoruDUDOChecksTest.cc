// A template's package records given ids, its missing files and its guest tools, on templates
// made by the host services: records stored through the configuration-state request, devices
// and scripts as the configuration and the policy saves give them, disks described on disk.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cuiManagedVMFixture.h"
#include "cuiPackage.h"
#include "cuiVMKoru.h"

namespace {

using cui::Package;

const char kRequests[] = "mvmt/mvmtConfig/mvmtConfigState/req/";
const char kRecords[] = "mvmt/mvmtConfig/mvmtConfigState/val/pkg/";
const char kSet[] = "policyState/val/policySet/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

class CuiVMKoruDUDOChecksTest : public CuiManagedVMTest {
protected:
    cui::VMKoru *Koru() { return vm->GetKoru(); }

    // A configuration-state request filled by fill, invoked; waited for unless told not to.
    void Request(const std::function<void(dudoLayout::rpc::Req &)> &fill, bool wait = true)
    {
        dudoLayout::rpc::Req req = cui::GetRpcMgr()->NewReq((vmRoot + kRequests + "#/").c_str());
        fill(req);
        auto o = std::make_shared<Outcome>();
        req->ConnectAbort(AbortInto(*o));
        req->ConnectDone(DoneInto(*o));
        req->Invoke();
        if (wait) {
            ASSERT_TRUE(RunUntil([&] { return o->Ended(); }));
            ASSERT_EQ(1, o->dones) << o->error;
        }
        pending.push_back(o);
    }
    // Records with these (id, name, creation time).
    void AddRecords(const std::vector<std::vector<std::string>> &records)
    {
        Request([&](dudoLayout::rpc::Req &req) {
            for (const auto &r : records) {
                utf::string e = req.In("val/pkg/#/").NewArrayIndex();
                req.In(e + "pkgid/") = r[0].c_str();
                req.In(e + "name/") = r[1].c_str();
                req.In(e + "createTime/") = r[2].c_str();
            }
        });
    }
    // name -> stored id, in record order.
    std::vector<std::pair<std::string, std::string>> StoredIds()
    {
        std::vector<std::pair<std::string, std::string>> ids;
        for (dudo::ChildIterator it(root, (vmRoot + kRecords + "#/").c_str()); it.IsValid(); ++it) {
            std::string e = S(root->GetAbsPath(*it));
            ids.emplace_back(Get(e + "name"), Get(e + "pkgid"));
        }
        return ids;
    }
    // A submitted request holds the subtree's request slot until the host has taken it.
    bool RequestSent() { return !Get(vmRoot + "mvmt/mvmtConfig/mvmtConfigState/new").empty(); }
    bool Settled()
    {
        return RunUntil([&] { return !RequestSent(); });
    }
    std::vector<std::unique_ptr<Package>> Packages()
    {
        std::vector<Package *> raw = Koru()->GetPackages();
        return std::vector<std::unique_ptr<Package>>(raw.begin(), raw.end());
    }

    std::list<utf::string> MissingFiles()
    {
        std::list<utf::string> missing;
        Outcome o;
        Koru()->CheckMissingFiles(AbortInto(o), [&](const std::list<utf::string> &files) {
            missing = files;
            ++o.dones;
        });
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        EXPECT_EQ(1, o.dones) << o.error;
        return missing;
    }

    // A flat disk beside the template whose database holds the tools version.
    void WriteDisk(const std::string &name, const std::string &toolsVersion)
    {
        std::ofstream(dir + "/" + name + "-flat.vmdk", std::ios::binary)
            << std::string(1 << 20, '\0');
        std::ofstream(dir + "/" + name + ".vmdk")
            << "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
               "createType=\"monolithicFlat\"\n\nRW 2048 FLAT \""
            << name
            << "-flat.vmdk\" 0\n\nddb.virtualHWVersion = \"7\"\n"
               "ddb.adapterType = \"lsilogic\"\nddb.geometry.cylinders = \"2\"\n"
               "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\n"
            << (toolsVersion.empty() ? "" : "ddb.toolsVersion = \"" + toolsVersion + "\"\n");
    }

    std::vector<std::shared_ptr<Outcome>> pending;
};

TEST_F(CuiVMKoruDUDOChecksTest, RecordsWithoutAnIdGetOneOnceAndNoneIsAskedForWithoutNeed)
{
    MakeTemplate();
    EXPECT_TRUE(Packages().empty());
    EXPECT_FALSE(RequestSent());
    AddRecords({{"", "spring", "30"}, {"kept", "summer", "10"}, {"", "autumn", "20"}});

    std::vector<std::unique_ptr<Package>> packages = Packages();
    ASSERT_EQ(3u, packages.size());
    // By creation time; the new ids are in the objects at once.
    EXPECT_EQ("summer", S(packages[0]->GetName()));
    EXPECT_EQ("kept", S(packages[0]->GetPkgId()));
    const std::string autumn = S(packages[1]->GetPkgId());
    const std::string spring = S(packages[2]->GetPkgId());
    EXPECT_FALSE(autumn.empty());
    EXPECT_FALSE(spring.empty());
    EXPECT_NE(autumn, spring);
    EXPECT_TRUE(RequestSent());
    ASSERT_TRUE(Settled());
    using Ids = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Ids{{"spring", spring}, {"summer", "kept"}, {"autumn", autumn}}), StoredIds());
    EXPECT_EQ("spring", S(std::unique_ptr<Package>(Koru()->GetPackage(spring.c_str()))->GetName()));

    // One assignment per aspect: a later record without an id keeps it empty.
    AddRecords({{"", "winter", "40"}});
    packages = Packages();
    EXPECT_FALSE(RequestSent());
    EXPECT_EQ("", S(packages[3]->GetPkgId()));
    EXPECT_EQ("", StoredIds()[3].second);
    // An empty id finds the first record still without one; an unknown id finds none.
    std::unique_ptr<Package> blank(Koru()->GetPackage(""));
    ASSERT_NE(nullptr, blank);
    EXPECT_EQ("winter", S(blank->GetName()));
    EXPECT_EQ(nullptr, Koru()->GetPackage("nobody"));
}

// Two records of one name and time take one id each, not the same record twice.
TEST_F(CuiVMKoruDUDOChecksTest, TwinRecordsTakeAnIdEach)
{
    MakeTemplate();
    AddRecords({{"", "twin", "7"}, {"", "twin", "7"}});
    std::vector<std::unique_ptr<Package>> packages = Packages();
    ASSERT_TRUE(Settled());
    std::vector<std::pair<std::string, std::string>> stored = StoredIds();
    ASSERT_EQ(2u, stored.size());
    EXPECT_FALSE(stored[0].second.empty());
    EXPECT_FALSE(stored[1].second.empty());
    EXPECT_NE(stored[0].second, stored[1].second);
    for (const auto &p : packages) {
        EXPECT_TRUE(S(p->GetPkgId()) == stored[0].second || S(p->GetPkgId()) == stored[1].second);
    }
}

// The request finds the slot taken and is retried once it is free: by then the caller has
// deleted its packages, and the records still get the ids the objects were given.
TEST_F(CuiVMKoruDUDOChecksTest, TheRetryWorksFromTheRecordsAlone)
{
    MakeTemplate();
    AddRecords({{"", "spring", "30"}, {"", "autumn", "20"}});
    Request([](dudoLayout::rpc::Req &req) { req.In("val/needsPublish/") = true; }, false);
    ASSERT_TRUE(RequestSent());
    std::vector<std::string> given;
    for (const auto &p : Packages()) {
        given.push_back(S(p->GetPkgId()));
    }
    ASSERT_TRUE(RunUntil([&] { return !StoredIds()[0].second.empty(); }));
    ASSERT_TRUE(Settled());
    using Ids = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Ids{{"spring", given[1]}, {"autumn", given[0]}}), StoredIds());
    EXPECT_EQ("1", Get(vmRoot + "mvmt/mvmtConfig/mvmtConfigState/val/needsPublish"));
}

// What the list holds, in order: the host's missing disk as it names it, devices (relative paths
// taken in the VM's folder, absolute ones as they are), the data file, then the scripts of the
// deployment platforms (a path in "KORU Resources", or the script's name when it has none).
TEST_F(CuiVMKoruDUDOChecksTest, MissingFilesAreListedInCheckOrder)
{
    const std::string kAuthScript = std::string(kSet) + "authentication/auth/";
    const struct Case {
        const char *name;
        Entries config;
        Entries policies;
        // Files made in the VM's folder before the check.
        std::vector<std::string> present;
        bool dropDataFile;
        // "@" stands for the VM's folder.
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing missing", {}, {}, {}, false, {}},
        {"devices and the data file",
         {{"scsi0.present", "TRUE"},
          {"scsi0:0.present", "TRUE"},
          {"scsi0:0.fileName", "gone.vmdk"},
          {"serial0.present", "TRUE"},
          {"serial0.fileType", "file"},
          {"serial0.fileName", "s0.txt"},
          {"serial1.present", "TRUE"},
          {"serial1.fileType", "file"},
          {"serial1.fileName", "here.txt"},
          {"parallel0.present", "TRUE"},
          {"parallel0.fileType", "file"},
          {"parallel0.fileName", "/nowhere/p0.txt"},
          {"floppy0.present", "TRUE"},
          {"floppy0.fileType", "file"},
          {"floppy0.fileName", "fd.flp"}},
         {},
         {"here.txt"},
         true,
         {"gone.vmdk", "@/fd.flp", "/nowhere/p0.txt", "@/s0.txt", "@/koru.dat"}},
        {"scripts of both platforms",
         {{"deploymentPlatform", "both"}},
         {{kAuthScript, "script"},
          {std::string(kSet) + "authentication/auth/script/windows/path/", "auth.bat"},
          {std::string(kSet) + "poweronHook/enabled/", "1"},
          {std::string(kSet) + "poweronHook/windows/path/", "on.bat"},
          {std::string(kSet) + "poweronHook/linux/path/", "on.sh"},
          {std::string(kSet) + "poweroffHook/linux/path/", "off.sh"},
          {std::string(kSet) + "guestinfoScript/enabled/", "1"},
          {std::string(kSet) + "guestinfoScript/windows/path/", "data.bat"}},
         {"KORU Resources/auth.bat", "KORU Resources/on.sh"},
         false,
         {"Authentication script (Linux hosts)", "@/KORU Resources/data.bat",
          "Host-guest data script (Linux hosts)", "@/KORU Resources/on.bat"}},
        {"a Windows-only template and an authentication of another type",
         {{"deploymentPlatform", "windows"}},
         {{kAuthScript, "none"},
          {std::string(kSet) + "poweroffHook/enabled/", "1"},
          {std::string(kSet) + "poweroffHook/windows/path/", ""},
          {std::string(kSet) + "poweroffHook/linux/path/", "off.sh"}},
         {},
         false,
         {"Power-off script (Windows hosts)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeTemplate(c.config);
        mkdir((dir + "/KORU Resources").c_str(), 0755);
        for (const std::string &file : c.present) {
            std::ofstream(dir + "/" + file) << "x";
        }
        if (c.dropDataFile) {
            ASSERT_EQ(0, unlink((dir + "/koru.dat").c_str()));
        }
        if (!c.policies.empty()) {
            ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                          for (const auto &[key, value] : c.policies) {
                              cmd.In(key.c_str()) = value.c_str();
                          }
                      }));
        }
        std::vector<std::string> expected;
        for (const std::string &e : c.expected) {
            expected.push_back(e[0] == '@' ? dir + e.substr(1) : e);
        }
        std::vector<std::string> listed;
        for (const utf::string &f : MissingFiles()) {
            listed.push_back(S(f));
        }
        EXPECT_EQ(expected, listed);
    }
}

// Templates the tools status accepts are not looked at further; otherwise the highest tools
// version of the file-backed disks decides.
TEST_F(CuiVMKoruDUDOChecksTest, GuestToolsAreRecentEnoughByStatusOrByDisk)
{
    const struct Case {
        const char *status;
        // Tools versions of the disks; "" for a disk without one.
        std::vector<std::string> disks;
        bool accepted;
    } cases[] = {
        {"ok", {"100"}, true},
        {"unmanaged", {}, true},
        {"noTools", {"8259"}, true},
        {"noTools", {"8258"}, false},
        {"oldTools", {"", "8258", "9000"}, true},
        {"noTools", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.disks.size()));
        Entries config = {{"scsi0.present", "TRUE"}};
        for (size_t i = 0; i < c.disks.size(); i++) {
            const std::string unit = "scsi0:" + std::to_string(i);
            config[unit + ".present"] = "TRUE";
            config[unit + ".fileName"] = "d" + std::to_string(i) + ".vmdk";
        }
        MakeTemplate(config);
        for (size_t i = 0; i < c.disks.size(); i++) {
            WriteDisk("d" + std::to_string(i), c.disks[i]);
        }
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (vmRoot + "rux/guestTools/versionStatus").c_str(), c.status));
        Outcome o;
        bool answer = !c.accepted;
        Koru()->CheckGuestToolsVersion(AbortInto(o), [&](bool recent) {
            answer = recent;
            ++o.dones;
        });
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(c.accepted, answer);
    }
}

// A disk whose information cannot be read ends the walk through abort.
TEST_F(CuiVMKoruDUDOChecksTest, AnUnreadableDiskEndsTheToolsCheck)
{
    MakeTemplate({{"scsi0.present", "TRUE"},
                  {"scsi0:0.present", "TRUE"},
                  {"scsi0:0.fileName", "missing.vmdk"}});
    ASSERT_EQ(DUDO_S_OK,
              Dudo_Set(ctx, (vmRoot + "rux/guestTools/versionStatus").c_str(), "noTools"));
    Outcome o;
    Koru()->CheckGuestToolsVersion(AbortInto(o), [&](bool) { ++o.dones; });
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    EXPECT_EQ(1, o.aborts);
    EXPECT_EQ(0, o.dones);
}

}  // namespace
