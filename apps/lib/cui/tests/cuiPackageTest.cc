// Package records of templates made by the host services: records stored through the
// template's configuration-state request, read back as package objects, their notes and
// enabled flags saved through requests and "registerPkg" against the management-server
// stand-in over TLS.
#include <math.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "cuiKoruServer.h"
#include "cuiManagedVMFixture.h"
#include "cuiPackage.h"
#include "cuiVMKoruDUDO.h"
#include "dudoError.h"
#include "koruServerFixture.h"
#include "logCapture.h"

namespace {

using cui::ManagedPackage;
using cui::Package;
using ombrix::test::LogCapture;

const char kRequests[] = "mvmt/mvmtConfig/mvmtConfigState/req/#/";
const char kRecords[] = "mvmt/mvmtConfig/mvmtConfigState/val/pkg/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

// A server that knows the packages the test names, with the session the host services opened.
class StubServer : public cui::KORUServerImpl {
public:
    StubServer() : KORUServerImpl("localhost", 443, true) {}
    utf::string GetSessionString() override { return session.c_str(); }
    bool PackageExists(const utf::string &id) override { return known.count(S(id)) != 0; }

    std::string session;
    std::set<std::string> known;
};

// The template's own aspect, with the server use and the session the test sets.
class ServedKoru : public cui::VMKoruDUDO {
public:
    ServedKoru(cui::VM *vm, const utf::string &path) : VMKoruDUDO(vm, cui::NewCtx(), path) {}
    bool GetUseServer() override { return useServer; }
    cui::KORUServer *GetServer() override { return withSession ? &server : nullptr; }

    bool useServer = true;
    bool withSession = true;
    StubServer server;
};

using ServedVM = VMWithKoru<ServedKoru>;

class CuiPackageTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
    }

    // The fields of one record over a complete default one.
    static Entries Record(const std::string &id, const Entries &more = {})
    {
        Entries record = {{"pkgid", id},      {"name", "pkg " + id},  {"createTime", "100"},
                          {"notes", "Hello"}, {"pkgComponents", "9"}, {"disabled", "0"}};
        for (const auto &[key, value] : more) {
            record[key] = value;
        }
        return record;
    }
    // One configuration-state request that changes what fill writes into it, run to its end.
    void Request(const std::function<void(dudoLayout::rpc::Req &)> &fill)
    {
        dudoLayout::rpc::Req req = cui::GetRpcMgr()->NewReq((vmRoot + kRequests).c_str());
        fill(req);
        Outcome o;
        req->ConnectAbort(AbortInto(o));
        req->ConnectDone(DoneInto(o));
        req->Invoke();
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.dones) << o.error;
    }
    // New records, as package creation adds them.
    void AddRecords(const std::vector<Entries> &records)
    {
        Request([&](dudoLayout::rpc::Req &req) {
            for (const Entries &record : records) {
                utf::string element = req.In("val/pkg/#/").NewArrayIndex();
                for (const auto &[key, value] : record) {
                    req.In(element + (key + "/").c_str()) = value.c_str();
                }
            }
        });
    }
    // Sets key of the record whose id is id.
    void SetRecordKey(const std::string &id, const std::string &key, const std::string &value)
    {
        Request([&](dudoLayout::rpc::Req &req) {
            for (dudo::ChildIterator it = req.In("val/pkg/#/").Iterate(); it.IsValid(); ++it) {
                if (S(req.In(*it + "pkgid/")) == id) {
                    req.In(*it + (key + "/").c_str()) = value.c_str();
                }
            }
        });
    }
    // The value of key in the stored record whose id is id.
    std::string RecordKey(const std::string &id, const std::string &key)
    {
        for (dudo::ChildIterator it(root, (vmRoot + kRecords + "#/").c_str()); it.IsValid(); ++it) {
            std::string element = S(root->GetAbsPath(*it));
            if (Get(element + "pkgid") == id) {
                return Get(element + key);
            }
        }
        return "<no record " + id + ">";
    }
    std::unique_ptr<Package> PackageOf(const std::string &id)
    {
        return std::unique_ptr<Package>(vm->GetKoru()->GetPackage(id.c_str()));
    }
    // The host services write the template's data file on every request; a folder in its
    // place makes the next request fail.
    void BreakDataFile()
    {
        std::string file = dir + "/koruMaster.dat";
        unlink(file.c_str());
        ASSERT_EQ(0, mkdir(file.c_str(), 0755));
    }
    void MendDataFile() { ASSERT_EQ(0, rmdir((dir + "/koruMaster.dat").c_str())); }
};

TEST_F(CuiPackageTest, APackageReadsEveryFieldOfItsRecordOnce)
{
    AddRecords({{{"pkgid", "p1"},
                 {"name", "Spring"},
                 {"outputDir", "/out/spring"},
                 {"createTime", "18446744073709551615"},
                 {"notes", "first"},
                 {"cfgPath", "/vms/t/t.rux"},
                 {"compress", "0"},
                 {"mediaSize", "4700000000"},
                 {"pkgSize", "9000000000"},
                 {"diskLabel", "SPRING"},
                 {"pkgType", "3"},
                 {"mediaType", "1"},
                 {"pkgComponents", "488"},
                 {"instCust", "1"},
                 {"reimage", "1"},
                 {"eula", "1"},
                 {"overrides", "partial,encrypted"},
                 {"platform", "windows"}}});
    std::unique_ptr<Package> p = PackageOf("p1");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(nullptr, dynamic_cast<ManagedPackage *>(p.get()));
    EXPECT_EQ("Spring", S(p->GetName()));
    EXPECT_EQ("/out/spring", S(p->GetOutputDir()));
    EXPECT_EQ(UINT64_MAX, p->GetCreateTime());
    EXPECT_EQ("first", S(p->GetNotes()));
    EXPECT_EQ("/vms/t/t.rux", S(p->GetCfgPath()));
    EXPECT_FALSE(p->GetCompress());
    EXPECT_EQ(4700000000u, p->GetMediaSize());
    EXPECT_EQ(9000000000u, p->GetPkgSize());
    EXPECT_EQ("SPRING", S(p->GetDiskLabel()));
    EXPECT_EQ(3, p->GetPkgType());
    EXPECT_EQ(1, p->GetMediaType());
    EXPECT_EQ(488, p->GetPkgComponents());
    EXPECT_TRUE(p->HasComponent(8));
    EXPECT_TRUE(p->HasHostPolicy());
    EXPECT_FALSE(p->HasComponent(1 | 2 | 4 | 16));
    EXPECT_TRUE(p->GetInstCust());
    EXPECT_TRUE(p->GetReimage());
    EXPECT_TRUE(p->GetEula());
    EXPECT_EQ("partial,encrypted", S(p->GetOverrides()));
    EXPECT_EQ("windows", S(p->GetPlatform()));
    EXPECT_FALSE(p->IsNotesDirty());
    ASSERT_EQ(0u, S(p->GetPath()).find(vmRoot + kRecords));
    // A snapshot: later changes of the record are not seen.
    SetRecordKey("p1", "name", "Summer");
    EXPECT_EQ("Spring", S(p->GetName()));
    EXPECT_EQ("Summer", S(PackageOf("p1")->GetName()));
    EXPECT_EQ(nullptr, PackageOf("p2"));
}

TEST_F(CuiPackageTest, PackagesComeInCreationOrderAndArePlainWithoutAServer)
{
    EXPECT_TRUE(vm->GetKoru()->GetPackages().empty());
    AddRecords({Record("late", {{"createTime", "9300000000000000000"}}),
                Record("first", {{"createTime", "10"}}), Record("mid", {{"createTime", "20"}})});
    std::vector<Package *> packages = vm->GetKoru()->GetPackages();
    std::vector<std::unique_ptr<Package>> owned(packages.begin(), packages.end());
    std::vector<std::string> ids;
    for (const auto &p : owned) {
        ids.push_back(S(p->GetPkgId()));
        EXPECT_EQ(nullptr, dynamic_cast<ManagedPackage *>(p.get()));
    }
    EXPECT_EQ((std::vector<std::string>{"first", "mid", "late"}), ids);
}

TEST_F(CuiPackageTest, NotesAreSavedOnlyWhenTheyChanged)
{
    const struct {
        const char *id;
        const char *text;
        bool dirty;
        const char *stored;
    } rows[] = {
        {"same", "Hello", false, "Hello"},
        {"case", "hello", true, "hello"},
        {"other", "Goodbye", true, "Goodbye"},
        {"cleared", "", true, ""},
    };
    for (const auto &row : rows) {
        AddRecords({Record(row.id)});
    }
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        std::unique_ptr<Package> p = PackageOf(row.id);
        ASSERT_NE(nullptr, p);
        int notified = 0;
        p->changed.connect([&] { ++notified; });
        p->SetNotes(row.text);
        EXPECT_EQ(row.dirty, p->IsNotesDirty());
        Outcome o;
        p->SaveAndNotify(AbortInto(o), DoneInto(o));
        // Unchanged notes complete inside the call; a request clears the flag when issued.
        EXPECT_EQ(!row.dirty, o.Ended());
        EXPECT_FALSE(p->IsNotesDirty());
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        EXPECT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(1, notified);
        EXPECT_EQ(row.stored, RecordKey(row.id, "notes"));
        EXPECT_EQ(row.stored, S(PackageOf(row.id)->GetNotes()));
    }
    // The other records keep their notes.
    AddRecords({Record("untouched")});
    EXPECT_EQ("Hello", RecordKey("untouched", "notes"));
}

TEST_F(CuiPackageTest, ANotesSaveWhoseRecordIsGoneStillCompletes)
{
    AddRecords({Record("p1")});
    std::unique_ptr<Package> p = PackageOf("p1");
    SetRecordKey("p1", "pkgid", "p9");
    p->SetNotes("lost");
    Outcome o;
    p->Save(AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("Hello", RecordKey("p9", "notes"));
}

// A request that fails leaves the notes marked, so that the next save sends them again.
TEST_F(CuiPackageTest, AFailedNotesSaveSendsTheNotesAgainOnTheNextSave)
{
    AddRecords({Record("p1")});
    std::unique_ptr<Package> p = PackageOf("p1");
    p->SetNotes("retried");
    BreakDataFile();
    Outcome failed;
    p->SaveAndNotify(AbortInto(failed), DoneInto(failed));
    ASSERT_TRUE(RunUntil([&] { return failed.Ended(); }));
    EXPECT_EQ(1, failed.aborts);
    EXPECT_FALSE(failed.cancelled);
    EXPECT_TRUE(p->IsNotesDirty());
    MendDataFile();
    Outcome o;
    p->Save(AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("retried", RecordKey("p1", "notes"));
}

// Values the schema lets through but a field cannot hold: the record makes no object, and
// the walk over all records leaves it out (with a warning) and hands out the others.
TEST_F(CuiPackageTest, ARecordWhoseNumbersDoNotFitMakesNoPackage)
{
    const struct {
        const char *key;
        const char *value;
    } rows[] = {
        {"createTime", "-5"},
        {"mediaSize", "-1"},
        {"pkgSize", "18446744073709551616"},
        {"pkgComponents", "4294967296"},
        {"pkgType", "-2147483649"},
    };
    size_t mended = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        AddRecords({Record("bad", {{row.key, row.value}})});
        ASSERT_EQ(row.value, RecordKey("bad", row.key));
        ombrix::test::LogCapture log;
        std::unique_ptr<Package> none;
        EXPECT_NO_THROW(none = PackageOf("bad"));
        EXPECT_EQ(nullptr, none);
        std::vector<Package *> packages;
        EXPECT_NO_THROW(packages = vm->GetKoru()->GetPackages());
        std::vector<std::unique_ptr<Package>> owned(packages.begin(), packages.end());
        EXPECT_EQ(mended, owned.size()) << "the records read before";
        EXPECT_TRUE(log.contains(row.value)) << log.text();
        SetRecordKey("bad", row.key, "0");
        SetRecordKey("bad", "pkgid", "mended");
        mended++;
    }
    std::vector<Package *> packages = vm->GetKoru()->GetPackages();
    std::vector<std::unique_ptr<Package>> owned(packages.begin(), packages.end());
    EXPECT_EQ(std::size(rows), owned.size());
}

TEST_F(CuiPackageTest, NewPackageIdsAreFreshAndStayInTheObject)
{
    AddRecords({Record("")});
    std::unique_ptr<Package> p = PackageOf("");
    ASSERT_NE(nullptr, p);
    std::set<std::string> ids;
    for (int i = 0; i < 4; i++) {
        std::string id = S(p->NewPackageId());
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(id, S(p->GetPkgId()));
        ids.insert(id);
    }
    EXPECT_EQ(4u, ids.size());
    EXPECT_EQ("", RecordKey("", "pkgid"));
}

// A server-managed template whose server knows "p1"; the session is one the host services
// opened with the stand-in.
class CuiManagedPackageTest : public CuiPackageTest {
protected:
    void SetUp() override
    {
        CuiPackageTest::SetUp();
        korutest::MakeCertificate(home.dir(), "server");
        using korutest::IntMember;
        using korutest::Member;
        server = std::make_unique<korutest::KoruServer>(
            home.dir(),
            "<fixture>" + korutest::ServerInfo() + "<koru><value><struct>" + Member("uuid", "m1") +
                Member("name", "master") + "</struct></value></koru><package><value><struct>" +
                Member("uuid", "p1") + Member("koru_uuid", "m1") + Member("name", "kept name") +
                Member("key", "kept key") + IntMember("disabled", 0) + IntMember("preview", 0) +
                "</struct></value></package></fixture>",
            std::vector<std::string>{"--tls", home.dir().file("server.pem"),
                                     home.dir().file("server.key")});
        std::string cmd = Command(hostRoot + "util/KORU/", "openSession",
                                  {{"hostname", "localhost"},
                                   {"port", std::to_string(server->port())},
                                   {"secure", "1"},
                                   {"certFilename", home.dir().file("pin.pem")}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        koru = UseVMWithKoru<ServedKoru>();
        koru->server.session = Get(cmd + "op/openSession/out/session");
        koru->server.known = {"p1"};
    }
    void TearDown() override
    {
        vm.reset();
        server.reset();
        CuiPackageTest::TearDown();
    }
    std::unique_ptr<ManagedPackage> ManagedOf(const std::string &id)
    {
        std::unique_ptr<Package> p = PackageOf(id);
        auto *managed = dynamic_cast<ManagedPackage *>(p.get());
        EXPECT_NE(nullptr, managed) << id;
        p.release();
        return std::unique_ptr<ManagedPackage>(managed);
    }
    Outcome SaveToEnd(ManagedPackage &p)
    {
        Outcome o;
        p.Save(AbortInto(o), DoneInto(o));
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }
    size_t Updates() const
    {
        size_t n = 0;
        for (const std::string &request : server->Requests()) {
            n += ombrix::test::ReadFile(request).find("PackageUpdate") != std::string::npos;
        }
        return n;
    }
    std::string ServerDump() { return ombrix::test::ReadFile(home.dir().file("dump.xml")); }

    std::unique_ptr<korutest::KoruServer> server;
    ServedKoru *koru = nullptr;
};

TEST_F(CuiManagedPackageTest, PackagesTheServerKnowsAreManaged)
{
    AddRecords({Record("p1", {{"disabled", "1"}}), Record("p2", {{"createTime", "50"}})});
    std::vector<Package *> packages = vm->GetKoru()->GetPackages();
    std::vector<std::unique_ptr<Package>> owned(packages.begin(), packages.end());
    ASSERT_EQ(2u, owned.size());
    EXPECT_EQ("p2", S(owned[0]->GetPkgId()));
    EXPECT_EQ(nullptr, dynamic_cast<ManagedPackage *>(owned[0].get()));
    auto *managed = dynamic_cast<ManagedPackage *>(owned[1].get());
    ASSERT_NE(nullptr, managed);
    EXPECT_FALSE(managed->IsEnabled());
    EXPECT_FALSE(managed->IsDirty());
    // Without a session, or without server use, every package is plain.
    for (bool useServer : {false, true}) {
        koru->useServer = useServer;
        koru->withSession = !useServer;
        std::unique_ptr<Package> p = PackageOf("p1");
        EXPECT_EQ(nullptr, dynamic_cast<ManagedPackage *>(p.get())) << useServer;
    }
}

// An unchanged package only reads its flag back, with or without server use.
TEST_F(CuiManagedPackageTest, AnUnchangedSaveRereadsTheFlagAndSendsNothing)
{
    AddRecords({Record("p1")});
    std::unique_ptr<ManagedPackage> p = ManagedOf("p1");
    ASSERT_TRUE(p->IsEnabled());
    SetRecordKey("p1", "disabled", "1");
    koru->useServer = false;
    Outcome o;
    p->Save(AbortInto(o), DoneInto(o));
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_FALSE(p->IsEnabled());
    EXPECT_EQ(0u, Updates());
}

TEST_F(CuiManagedPackageTest, EnablingAnEnabledPackageStillRegistersIt)
{
    AddRecords({Record("p1")});
    std::unique_ptr<ManagedPackage> p = ManagedOf("p1");
    p->SetEnabled(true);
    EXPECT_TRUE(p->IsDirty());
    Outcome o = SaveToEnd(*p);
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(1u, Updates());
    EXPECT_FALSE(p->IsDirty());
    EXPECT_TRUE(p->IsEnabled());
    EXPECT_EQ("0", RecordKey("p1", "disabled"));
}

TEST_F(CuiManagedPackageTest, DisablingSavesNotesRegistersAndRecordsTheFlag)
{
    AddRecords({Record("p1")});
    std::unique_ptr<ManagedPackage> p = ManagedOf("p1");
    int notified = 0;
    p->changed.connect([&] { ++notified; });
    p->SetNotes("withdrawn");
    p->SetEnabled(false);
    Outcome o;
    p->SaveAndNotify(AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(1, notified);
    EXPECT_EQ("withdrawn", RecordKey("p1", "notes"));
    EXPECT_EQ("1", RecordKey("p1", "disabled"));
    EXPECT_FALSE(p->IsEnabled());
    EXPECT_EQ(1u, Updates());
    std::string dump = ServerDump();
    EXPECT_NE(std::string::npos, dump.find("kept name")) << dump;
}

TEST_F(CuiManagedPackageTest, RefusedSavesNameTheirCauseAndSendNothing)
{
    const struct {
        const char *name;
        bool useServer;
        bool withSession;
        const char *components;
        const char *error;
        const char *logLine;
    } rows[] = {
        {"no server use", false, true, "9", "Internal error. Failed to save package properties.",
         "ManagedPackage::Save: not a serverful template"},
        {"no VM in the package", true, true, "1", "Internal error.",
         "ManagedPackage::Save: Only packages with the VM can be updated."},
        {"no session", true, false, "9", "Not connected to the management server.",
         "not connected"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        AddRecords({Record("p1", {{"pkgComponents", row.components}})});
        std::unique_ptr<ManagedPackage> p = ManagedOf("p1");
        koru->useServer = row.useServer;
        koru->withSession = row.withSession;
        p->SetEnabled(false);
        LogCapture log;
        Outcome o = SaveToEnd(*p);
        EXPECT_EQ(1, o.aborts);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ(row.error, o.error);
        EXPECT_TRUE(log.contains(row.logLine)) << log.text();
        EXPECT_TRUE(p->IsDirty());
        EXPECT_EQ(0u, Updates());
        EXPECT_EQ("0", RecordKey("p1", "disabled"));
        koru->useServer = true;
        koru->withSession = true;
        SetRecordKey("p1", "pkgid", "done");
    }
}

// A refused registration leaves the record and the flag as they were; a failed record
// update marks the flag again. Either way the next save sends the change.
TEST_F(CuiManagedPackageTest, AFailedStepLeavesTheChangeForTheNextSave)
{
    AddRecords({Record("p1")});
    std::unique_ptr<ManagedPackage> p = ManagedOf("p1");
    p->SetEnabled(false);
    server->Control("PackageUpdate status 1\n");
    Outcome refused = SaveToEnd(*p);
    EXPECT_EQ(1, refused.aborts);
    EXPECT_TRUE(p->IsDirty());
    EXPECT_EQ("0", RecordKey("p1", "disabled"));
    server->Control("");
    BreakDataFile();
    Outcome unrecorded = SaveToEnd(*p);
    EXPECT_EQ(1, unrecorded.aborts);
    EXPECT_TRUE(p->IsDirty());
    EXPECT_EQ("0", RecordKey("p1", "disabled"));
    MendDataFile();
    Outcome o = SaveToEnd(*p);
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_EQ("1", RecordKey("p1", "disabled"));
    EXPECT_FALSE(p->IsEnabled());
    EXPECT_FALSE(p->IsDirty());
}

// A package destroyed while its save runs: the save goes on, nothing reaches the object.
TEST_F(CuiManagedPackageTest, APackageDestroyedDuringItsSaveIsNotCalled)
{
    AddRecords({Record("p1")});
    std::unique_ptr<ManagedPackage> p = ManagedOf("p1");
    p->SetNotes("gone");
    p->SetEnabled(false);
    Outcome o;
    p->Save(AbortInto(o), DoneInto(o));
    p.reset();
    ASSERT_TRUE(RunUntil([&] { return RecordKey("p1", "notes") == "gone"; }));
    AwaitLoopPasses(20);
    EXPECT_FALSE(o.Ended());
    EXPECT_EQ(0u, Updates());
}

TEST(CuiPackageTextTest, TypeAndMediaTexts)
{
    const struct {
        int value;
        const char *type;
        const char *media;
    } rows[] = {
        {0, "Full", "CD"},
        {1, "Pocket KORU", "DVD"},
        {2, "Policy Update", "Custom"},
        {3, "Upgrade", "Network"},
        {4, "Custom", ""},
        {5, "", ""},
        {-1, "", ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.type, S(Package::GetTypeText(row.value))) << row.value;
        EXPECT_EQ(row.media, S(Package::GetMediaText(row.value))) << row.value;
    }
}

TEST(CuiPackageTextTest, ComponentsTextListsOneLinePerComponentInTableOrder)
{
    const struct {
        int mask;
        int suffix;
        int indent;
        const char *text;
    } rows[] = {
        {0, 1, 2, "\t\tNone\r\n"},
        {0, 0, -3, "None\r\n"},
        {9, 1, 0, "Template\r\nWindows Drover Installer\r\n"},
        {9, 0, 1, "\tTemplate\r\n\tWindows Drover\r\n"},
        {6, 2, 0, "Linux 32-bit Drover\r\nLinux 64-bit Drover\r\n"},
        {511, 1, 0,
         "Template\r\nKORU-enabled virtual machine Policy File\r\nHost Policy File\r\n"
         "KORU-enabled virtual machine Resources\r\nWindows Installer\r\nLinux Installer\r\n"
         "Windows Drover Installer\r\nLinux 32-bit Drover Installer\r\n"
         "Linux 64-bit Drover Installer\r\n"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.text,
                  S(Package::GetComponentsText(row.mask, row.suffix, "Template", row.indent)))
            << row.mask << " " << row.indent;
    }
}

TEST(CuiPackageTextTest, SizeUnitsConvertBothWaysAndClampOutOfRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int unit;
        uint64_t bytes;
    } rows[] = {
        {1.5, 0, 1610612736ull},
        {1.0, 1, 1048576ull},
        {2.75, 2, 2816ull},
        {7.9, 3, 7ull},
        {0.0, 0, 0},
        {-1.0, 0, 0},
        {-0.4, 3, 0},
        {nan, 0, 0},
        {-inf, 1, 0},
        {inf, 1, UINT64_MAX},
        {1e30, 0, UINT64_MAX},
        // 2^63 and above convert without a sign.
        {9223372036854775808.0, 3, 9223372036854775808ull},
        {12.0e9, 0, 12884901888000000000ull},
        {18446744073709551616.0, 3, UINT64_MAX},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.bytes, Package::ToBytes(row.value, row.unit)) << row.value << " " << row.unit;
    }
    EXPECT_EQ(1073741824u, Package::GetUnitFactor(0));
    EXPECT_EQ(1u, Package::GetUnitFactor(3));
    EXPECT_DOUBLE_EQ(1.0, Package::FromBytes(1048576, 1));
    EXPECT_DOUBLE_EQ(1.5, Package::FromBytes(1610612736ull, 0));
    EXPECT_DOUBLE_EQ(0.5, Package::FromBytes(512, 2));
}

}  // namespace
