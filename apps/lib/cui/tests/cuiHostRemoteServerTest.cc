// A remote host against the server stand-in (peers/qor-server) over TLS: its host information,
// guest-OS table and file system come from what the server sends (the login's inventory, the
// retrievals of the host and its datastores, the default configuration option and the datastore
// browser's searches), and a host that lists no datastores does not open. The registered
// inventory is built from the same login and follows the server's child-list changes.
#include <algorithm>
#include <string>
#include <vector>

#include "cuiGuestOSTable.h"
#include "cuiHostFS.h"
#include "cuiHostInfo.h"
#include "cuiInventoryTreeText.h"
#include "cuiInventoryVMNode.h"
#include "cuiRegisteredInventory.h"
#include "cuiRemoteHostFixture.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"
#include "cuiQorSession.h"

namespace {

using cui::inventory::FolderNode;
using cui::inventory::Node;
using cui::inventory::RegisteredInventory;
using ombrix::test::QorServer;
using ombrix::test::TestCert;

// "key=Type" and "key.@id=id" lines of an object.
std::string Object(const std::string &key, const std::string &type, const std::string &id = "")
{
    // The key=type line opens an object and the .@id line makes it one that can be referred to.
    // Object("result.0", "T", "x") gives "result.0=T" and "result.0.@id=x"; with an empty id the
    // second line is left out, as for plain data objects. Each line ends in a line break, so the
    // pieces can be joined with + in any number.
    return key + "=" + type + "\n" + (id.empty() ? "" : key + ".@id=" + id + "\n");
}

std::string Line(const std::string &key, const std::string &value)
{
    return key + "=" + value + "\n";
}

// Datastore i of the host's list as the retrieval of their "info" finds it; the login's
// inventory names it only.
std::string Datastore(int i, const std::string &name, long long freeSpace, long long maxFileSize)
{
    // The index i goes into both the result key and the id "datastore-i". DatastoreList builds the
    // same id from the same index, and this is what ties a reference in the login to the object
    // the retrieval returns.
    std::string key = "result." + std::to_string(i);
    return Object(key, "TesselQorDatastore", "datastore-" + std::to_string(i)) +
           Object(key + ".info", "TesselQorDatastoreInfo") + Line(key + ".info.name", name) +
           Line(key + ".info.freeSpace", std::to_string(freeSpace)) +
           Line(key + ".info.maxFileSize", std::to_string(maxFileSize));
}

// The host's list of references to the datastores the retrieval finds.
std::string DatastoreList(const std::string &host, const std::string &datastores)
{
    std::string lines;
    // The number of datastores is found by probing for "result.0=", "result.1=" and so on until
    // one is missing, so the indices must run from 0 without a gap. The "=" keeps "result.1=" from
    // matching "result.10=" or "result.1.info=". An empty text ends the loop at once and yields an
    // empty list.
    for (int i = 0; datastores.find("result." + std::to_string(i) + "=") != std::string::npos;
         i++) {
        lines += Object(host + ".datastore." + std::to_string(i), "TesselQorDatastore",
                        "datastore-" + std::to_string(i));
    }
    return lines;
}

// 4 * 1024 * 1024 * 1024 bytes. The free space test expects a maximum file size of exactly this
// value to count as no large files, and one byte more to count as large files.
const long long kFourGiB = 4294967296LL;

// The default datastores: "exact" at 4 GiB, "above" at 4 GiB + 1, and "shared" twice.
std::string Datastores()
{
    // The two entries called "shared" differ in free space, 1 and 2, so that a lookup by name
    // shows which of them it used; the free space test expects 2, the later one.
    return Datastore(0, "exact", 100, kFourGiB) + Datastore(1, "above", 200, kFourGiB + 1) +
           Datastore(2, "shared", 1, 0) + Datastore(3, "shared", 2, 0);
}

// Only max is sent for an option. The limits the host information reports are compared with these
// numbers.
std::string Count(const std::string &key, int max)
{
    return Object(key, "TesselQorIntOption") + Line(key + ".max", std::to_string(max));
}

// The environment browser's answer: the device options (two serial-and-parallel options, the
// second counting) and three guest-OS descriptors.
std::string ConfigOption()
{
    // Both prefixes are used for every option below. The first serial-and-parallel option says 9
    // for each of its counts and the second says 2, 3 and 4, so a reader that stops at the first
    // option or adds the two up fails the maxima check.
    const std::string hw = "result.hardwareOptions";
    const std::string dev = hw + ".virtualDeviceOption.";
    std::string lines = "[queryConfigOption envbrowser-5 host=host-6]\n" +
                        Object("result", "TesselQorVirtualMachineConfigOption") +
                        Object(hw, "TesselQorVirtualHardwareOption") +
                        Count(hw + ".numUSBControllers", 1) +
                        Object(dev + "0", "TesselQorVmDeviceVirtualPCIControllerOption") +
                        Count(dev + "0.numEthernetCards", 10) + Count(dev + "0.numVideoCards", 1) +
                        Count(dev + "0.numSoundCards", 1) +
                        Object(dev + "1", "TesselQorVmDeviceVirtualSIOControllerOption") +
                        Count(dev + "1.numFloppyDrives", 9) + Count(dev + "1.numParallelPorts", 9) +
                        Count(dev + "1.numSerialPorts", 9) +
                        Object(dev + "2", "TesselQorVmDeviceVirtualSIOControllerOption") +
                        Count(dev + "2.numFloppyDrives", 2) + Count(dev + "2.numParallelPorts", 3) +
                        Count(dev + "2.numSerialPorts", 4) +
                        Object(dev + "3", "TesselQorVmDeviceVirtualIDEControllerOption") +
                        Count(dev + "3.numIDEDisks", 2) +
                        Object(dev + "4", "TesselQorVmDeviceVirtualSCSIControllerOption") +
                        Count(dev + "4.numSCSIDisks", 15);
    // Family, id and full name of each guest. The Linux entry stands between the two Windows ones
    // on purpose: the guest table has to gather three descriptors into two families, with
    // "windows" first and its first guest as the default. The keys the table test looks up lack
    // the "Guest" ending used here.
    const char *guests[][3] = {{"windowsGuest", "winXPProGuest", "Windows XP Professional"},
                               {"linuxGuest", "otherLinuxGuest", "Other Linux"},
                               {"windowsGuest", "winNetStandardGuest", "Windows Server 2003"}};
    for (int i = 0; i < 3; i++) {
        std::string key = "result.guestOSDescriptor." + std::to_string(i);
        // The sizes and counts are the same for each guest, so only the name tells whether a
        // lookup by key found the right descriptor.
        lines += Object(key, "TesselQorGuestOsDescriptor") + Line(key + ".family", guests[i][0]) +
                 Line(key + ".id", guests[i][1]) + Line(key + ".fullName", guests[i][2]) +
                 Line(key + ".recommendedDiskSizeMB", "8192") +
                 Line(key + ".recommendedMemMB", "256") + Line(key + ".supportedMaxCPUs", "2");
    }
    return lines;
}

// The browser's answers: "[exact] vms" holds a folder and two files, "[exact] vms/disk.img" is
// a virtual disk, "[exact] vms/a.rux" a plain file; "[exact] gone" finds nothing.
std::string Searches()
{
    // The section name is left open here; each use appends the path and the closing "]". For
    // "[exact] vms" the header reads "[search dsbrowser-7 [exact] vms]". The id has to be the one
    // Fixture gives to the host's datastoreBrowser.
    const std::string search = "[search dsbrowser-7 ";
    // The folder path is that of the containing folder, also when a single file was searched for:
    // the answer for "[exact] vms/disk.img" names "[exact] vms" and lists disk.img as its file 0.
    auto results = [](const std::string &folder) {
        return Object("result", "TesselQorHostDatastoreBrowserSearchResults") +
               Line("result.folderPath", folder);
    };
    auto file = [](int i, const std::string &type, const std::string &path) {
        std::string key = "result.file." + std::to_string(i);
        return Object(key, type) + Line(key + ".path", path);
    };
    // The object type of each file entry is what DiskInfo's answer depends on: disk.img comes as a
    // disk and a.rux as a plain file. The section for "[exact] gone" has a result without file
    // entries, so the search succeeds and finds nothing, which is not the same as a failing
    // search.
    return search + "[exact] vms]\n" + results("[exact] vms") +
           file(0, "TesselQorFolderFileInfo", "sub") + file(1, "TesselQorFileInfo", "a.rux") +
           file(2, "TesselQorVmDiskFileInfo", "disk.img") + search + "[exact] vms/disk.img]\n" +
           results("[exact] vms") + file(0, "TesselQorVmDiskFileInfo", "disk.img") + search +
           "[exact] vms/a.rux]\n" + results("[exact] vms") + file(0, "TesselQorFileInfo", "a.rux") +
           search + "[exact] gone]\n" + results("[exact] gone");
}

// The login's content: root folder > data centre > host folder > compute resource > one host
// with its product, hardware, datastores and browser; then the calls' answers.
std::string Fixture(const std::string &datastores = Datastores())
{
    // The tree is written into the keys: each prefix extends the one before it, so changing one of
    // them moves everything that lies below it.
    const std::string dc = "content.rootFolder.childEntity.0";
    const std::string compute = dc + ".hostFolder.childEntity.0";
    const std::string host = compute + ".host.0";
    // The host's parent repeats the id "domain-s5" of the compute resource that holds it, and the
    // environment browser is given below that parent. Its id "envbrowser-5" and "host-6" are the
    // ones in the header of the ConfigOption section, so they have to change together. The same
    // datastores text feeds both the host's references and the retrieval's answer, which keeps the
    // two in step.
    return "about.productLineId=tarn\nabout.version=2.5\nabout.apiType=HostAgent\n" +
           Object("content", "TesselQorServiceInstanceContent") +
           Object("content.rootFolder", "TesselQorFolder", "group-d1") +
           Object(dc, "TesselQorDatacenter", "datacenter-2") +
           Object(dc + ".hostFolder", "TesselQorFolder", "group-h4") +
           Object(compute, "TesselQorComputeResource", "domain-s5") +
           Object(host, "TesselQorHostSystem", "host-6") + Line(host + ".name", "server.example") +
           Object(host + ".config", "TesselQorHostConfigInfo") +
           Object(host + ".config.product", "TesselQorAboutInfo") +
           Line(host + ".config.product.productLineId", "tarn") +
           Line(host + ".config.product.osType", "linux-x64") +
           Line(host + ".config.product.version", "4.0") +
           Line(host + ".config.product.build", "1234") +
           Object(host + ".hardware", "TesselQorHostHardwareInfo") +
           Line(host + ".hardware.memorySize", std::to_string(4LL * 1024 * 1024 * 1024 + 1)) +
           Object(host + ".hardware.cpuInfo", "TesselQorHostCpuInfo") +
           Line(host + ".hardware.cpuInfo.numCpuPackages", "2") +
           Line(host + ".hardware.cpuInfo.numCpuCores", "8") +
           Line(host + ".hardware.cpuInfo.numCpuThreads", "16") +
           Object(host + ".datastoreBrowser", "TesselQorHostDatastoreBrowser", "dsbrowser-7") +
           Object(host + ".parent", "TesselQorComputeResource", "domain-s5") +
           Object(host + ".parent.environmentBrowser", "TesselQorEnvironmentBrowser",
                  "envbrowser-5") +
           DatastoreList(host, datastores) + "[load]\n" + ConfigOption() + Searches() +
           kHostsRetrieval + Object("result.0", "TesselQorHostSystem", "host-6") +
           kDatastoresRetrieval + datastores;
}

// Gathers the answer to one file system call. The counters are numbers and not flags so that a
// second answer to the same call shows up as 2.
struct Heard {
    int done = 0, aborted = 0;
    std::string message;
    std::vector<std::string> entries;
    // Starts at -1, which no datastore of the fixture reports, so a call that never answered
    // cannot pass for one that found 0 bytes.
    gint64 freeSpace = -1;
    bool largeFiles = false;
    bool Ended() const { return done + aborted > 0; }
    cui::AbortSlot Abort()
    {
        // The slot keeps a pointer to this object, which therefore has to stay alive until the
        // call has answered. List, DiskInfo and FreeSpace run the main loop until Ended for that
        // reason before they return.
        return [this](bool, const cui::Error &error) {
            aborted++;
            message = error.what();
        };
    }
};

class CuiHostRemoteServerTest : public CuiRemoteHostTest {
protected:
    // A new server with this fixture, and the connection to it in cnx.
    void Serve(const std::string &fixture)
    {
        // The connection from the set-up, or from an earlier call, has to go before the server it
        // may be talking to is replaced below.
        delete cnx;
        cnx = nullptr;
        server = std::make_unique<QorServer>(QOR_SERVER_PEER, cert, fixture);
        // Connect needs the main loop to make progress, so it is handed this fixture's RunUntil.
        // If the login fails, Serve returns here with cnx still null and a fatal failure recorded,
        // which stops callers that wrap the call in ASSERT_NO_FATAL_FAILURE.
        auto *morel = new gmorel::Cnx();
        ASSERT_NO_FATAL_FAILURE(qorsession::Connect(
            *morel, *server, [this](const std::function<bool()> &done) { return RunUntil(done); }));
        cnx = new cui::Cnx(morel);
        // Drops the pointer once the connection reports that it is closed, so that a later delete
        // cnx acts on null and does nothing.
        cnx->closed.connect([this] { cnx = nullptr; });
    }
    // Serves the default fixture and opens the host; use under ASSERT_NO_FATAL_FAILURE.
    void ServeAndOpen()
    {
        // A fatal assertion leaves only the function it stands in. Without this wrapper a failed
        // login would go on to Open with no connection, and the same holds for the tests that call
        // ServeAndOpen.
        ASSERT_NO_FATAL_FAILURE(Serve(Fixture()));
        Opening opening = Open();
        // The server's request log is added to the message because it shows how far the opening
        // got.
        ASSERT_NE(nullptr, opening.host) << opening.message << "\n" << server->Requests();
        host = opening.host;
    }
    Heard List(const std::string &path)
    {
        Heard heard;
        host->GetHostFS()->ListDir(
            path.c_str(), "",
            [&](const std::vector<cui::DirEntry> &entries) {
                heard.done++;
                // Each entry is flattened to its kind and path, such as "2 sub" for a folder and
                // "1 a.rux" for a file, so that a whole listing can be compared in one step.
                for (const auto &entry : entries) {
                    heard.entries.push_back(std::to_string(entry.kind) + " " + entry.path.c_str());
                }
            },
            heard.Abort());
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. After a timeout both counters are still 0 and the caller's own checks fail as
        // well.
        EXPECT_TRUE(RunUntil([&] { return heard.Ended(); }));
        return heard;
    }
    Heard DiskInfo(const std::string &path)
    {
        Heard heard;
        // The disk information itself is not looked at. What counts is whether the path is
        // accepted as a disk or refused, and with which message.
        host->GetHostFS()->GetDiskInfo(path.c_str(), nullptr, heard.Abort(),
                                       [&](const cui::DiskInfo *) { heard.done++; });
        EXPECT_TRUE(RunUntil([&] { return heard.Ended(); }));
        return heard;
    }
    Heard FreeSpace(const std::string &name)
    {
        Heard heard;
        // The second argument tells whether the datastore takes large files; it is kept beside the
        // free space because one call answers both.
        host->GetHostFS()->GetFreeSpace(name.c_str(), heard.Abort(), [&](int64 free, bool large) {
            heard.done++;
            heard.freeSpace = free;
            heard.largeFiles = large;
        });
        EXPECT_TRUE(RunUntil([&] { return heard.Ended(); }));
        return heard;
    }

    // Declared before server, which is created from it, so the certificate is also destroyed after
    // the server.
    TestCert cert{"127.0.0.1"};
    std::unique_ptr<QorServer> server;
    cui::Host *host = nullptr;
};

TEST_F(CuiHostRemoteServerTest, TheHostInformationIsWhatTheServerSent)
{
    ASSERT_NO_FATAL_FAILURE(ServeAndOpen());
    // The configuration option crossed the session.
    EXPECT_NE(std::string::npos, server->Requests().find(" queryConfigOption\n"));
    cui::HostInfo *info = host->GetHostInfo();
    EXPECT_EQ(2, info->GetProductType());
    EXPECT_EQ("server.example", info->GetHostName());
    // Joined from the product's version "4.0" and build "1234".
    EXPECT_EQ("4.0-1234", info->GetProductVersion(true));
    EXPECT_TRUE(info->Supports64Bit());
    // The server sends 4 GiB + 1 bytes and the answer is in megabytes: 4294967297 / 1048576 gives
    // 4096, and the odd byte is dropped.
    EXPECT_EQ(4096, info->GetMemorySize());
    // Packages, cores and threads are 2, 8 and 16 in the fixture, all different, so a mix-up
    // between the three calls cannot go unnoticed.
    EXPECT_EQ(2, info->GetPhysCPUCount());
    EXPECT_EQ(8, info->GetCPUCount());
    EXPECT_EQ(16, info->GetLogicalCPUCount());
    const struct {
        int type, max;
    } maxima[] = {{cui::HostInfo::DEV_FLOPPY, 2},  {cui::HostInfo::DEV_PARALLEL, 3},
                  {cui::HostInfo::DEV_SERIAL, 4},  {cui::HostInfo::DEV_IDE, 2},
                  {cui::HostInfo::DEV_SCSI, 15},   {cui::HostInfo::DEV_NIC, 10},
                  {cui::HostInfo::DEV_USB_CTLR, 1}};
    for (const auto &m : maxima) {
        EXPECT_EQ(m.max, info->GetMaxDevices(m.type)) << m.type;
    }
    // The same 15 as the overall SCSI maximum above, as both come from the one SCSI controller
    // option.
    EXPECT_EQ(15, info->GetMaxDevicesPerController(cui::HostInfo::DEV_SCSI));
}

TEST_F(CuiHostRemoteServerTest, TheGuestTableIsTheServersDescriptors)
{
    ASSERT_NO_FATAL_FAILURE(ServeAndOpen());
    cui::GuestOSTable *table = host->GetGuestOSTable();
    std::vector<cui::GuestOSFamilyInfo> families = table->GetFamilies(8);
    // Three descriptors, but two of them belong to the Windows family.
    ASSERT_EQ(2u, families.size());
    EXPECT_EQ("windows", families[0].key);
    EXPECT_EQ("winXPPro", families[0].defaultGuest);
    EXPECT_EQ("linux", families[1].key);
    cui::GuestOSInfo info = table->GetGuestOSByKey("winNetStandard", 8);
    EXPECT_EQ("Windows Server 2003", info.name);
    // The descriptor gives the disk size in megabytes and the table in bytes: 8192 * 1048576 =
    // 8589934592, which no longer fits in 32 bits, hence the 64-bit arithmetic.
    EXPECT_EQ(8192LL * 1048576, (long long)info.defaultDiskSize);
    EXPECT_EQ(256, info.memDefaultMb);
    EXPECT_EQ(2, info.maxVcpuNum);
}

TEST_F(CuiHostRemoteServerTest, TheFileSystemBrowsesTheServersDatastores)
{
    ASSERT_NO_FATAL_FAILURE(ServeAndOpen());
    Heard listed = List("[exact] vms");
    EXPECT_EQ(1, listed.done) << listed.message;
    // In the order of the server's answer, without sorting. The virtual disk is listed as an
    // ordinary file of kind 1; only DiskInfo tells it apart from a.rux.
    EXPECT_EQ((std::vector<std::string>{"2 sub", "1 a.rux", "1 disk.img"}), listed.entries);
    EXPECT_NE(std::string::npos, server->Requests().find(" search\n"));
    Heard empty = List("[exact] gone");
    // A search without files is a successful, empty listing here, while DiskInfo below turns the
    // same answer into an error.
    EXPECT_EQ(1, empty.done);
    EXPECT_TRUE(empty.entries.empty());

    EXPECT_EQ(1, DiskInfo("[exact] vms/disk.img").done);
    // Both paths get a successful search from the server, so the refusals are decided on the
    // client: the first by the type of the file found, the second by the lack of any file.
    const struct {
        const char *path, *message;
    } refused[] = {{"[exact] vms/a.rux", "File [exact] vms/a.rux is not a virtual disk"},
                   {"[exact] gone", "Disk file [exact] gone was not found"}};
    for (const auto &r : refused) {
        Heard heard = DiskInfo(r.path);
        EXPECT_EQ(1, heard.aborted) << r.path;
        EXPECT_EQ(r.message, heard.message);
    }

    // A path with a line break would carry a second line: refused before anything is sent.
    size_t sent = server->Requests().size();
    Heard broken = List("[exact] vms\ncall=powerOff");
    EXPECT_EQ(1, broken.aborted);
    EXPECT_EQ("The request cannot carry this text.", broken.message);
    // The search starts at the length the log had before the call, because the listings above have
    // already left " search" lines in it.
    EXPECT_EQ(std::string::npos, server->Requests().find(" search\n", sent));

    // The server refuses a search: its message reaches the caller.
    server->Control("on search fault method The datastore is offline.\n");
    // The same path was listed successfully at the start of this test, so the failure can only
    // come from the server's instruction to fail the search.
    Heard failed = List("[exact] vms");
    EXPECT_EQ(1, failed.aborted);
    EXPECT_EQ("The datastore is offline.", failed.message);
}

TEST_F(CuiHostRemoteServerTest, FreeSpaceByDatastoreNameAsTheServerListedThem)
{
    ASSERT_NO_FATAL_FAILURE(ServeAndOpen());
    const struct {
        const char *name;
        gint64 freeSpace;
        bool large;
    } cases[] = {{"exact", 100, false}, {"above", 200, true}, {"shared", 2, false}};
    // "exact" sits on the 4 GiB limit and is not large, "above" is one byte over it and is, and
    // "shared" answers with the free space of its second entry.
    for (const auto &c : cases) {
        Heard heard = FreeSpace(c.name);
        EXPECT_EQ(1, heard.done) << c.name;
        EXPECT_EQ(c.freeSpace, heard.freeSpace) << c.name;
        EXPECT_EQ(c.large, heard.largeFiles) << c.name;
    }
    // The default fixture has no datastore of this name. The call has to abort with the name in
    // its message and not answer with 0 bytes.
    Heard unknown = FreeSpace("datastore1");
    EXPECT_EQ(1, unknown.aborted);
    EXPECT_EQ("The datastore datastore1 could not be found", unknown.message);
}

TEST_F(CuiHostRemoteServerTest, AHostListingNoDatastoresDoesNotOpen)
{
    // An empty text removes the host's references and the retrieval's results together. Everything
    // else is as in the default fixture, so the missing datastores are the only reason for the
    // failure.
    ASSERT_NO_FATAL_FAILURE(Serve(Fixture("")));
    Opening opening = Open();
    EXPECT_EQ(nullptr, opening.host);
    EXPECT_TRUE(opening.aborted);
    EXPECT_EQ("Unable to load datastores from this host", opening.message);
}

// A host agent's login: its root folder > "ha-datacenter" > "host" > compute resource > one
// host with three VMs, "b" powered on.
std::string HostAgentFixture()
{
    const std::string dc = "content.rootFolder.childEntity.0";
    // The host lies inside the compute resource; neither that resource nor the data centre and
    // folder above it is expected to become a node of the tree.
    const std::string host = dc + ".hostFolder.childEntity.0.host.0";
    std::string lines =
        "about.apiType=HostAgent\nabout.version=2.5\n" +
        Object("content", "TesselQorServiceInstanceContent") +
        Object("content.rootFolder", "TesselQorFolder", "ha-folder-root") +
        Object(dc, "TesselQorDatacenter", "ha-datacenter") + Line(dc + ".name", "ha-datacenter") +
        Object(dc + ".hostFolder", "TesselQorFolder", "ha-folder-host") +
        Line(dc + ".hostFolder.name", "host") +
        Object(dc + ".hostFolder.childEntity.0", "TesselQorComputeResource", "ha-compute-res") +
        Object(host, "TesselQorHostSystem", "ha-host") + Line(host + ".name", "server.example");
    const char *names[] = {"a", "b", "c"};
    // The ids count from 1 and the keys from 0, so the VM "b" is vm.1 with the id 2. Its
    // configuration path comes out as "[datastore1] b/b.rux".
    for (int i = 0; i < 3; i++) {
        std::string vm = host + ".vm." + std::to_string(i);
        lines += Object(vm, "TesselQorVirtualMachine", std::to_string(i + 1)) +
                 Line(vm + ".name", names[i]) +
                 Object(vm + ".config", "TesselQorVirtualMachineConfigInfo") +
                 Object(vm + ".config.files", "TesselQorVirtualMachineFileInfo") +
                 Line(vm + ".config.files.vmPathName",
                      std::string("[datastore1] ") + names[i] + "/" + names[i] + ".rux") +
                 Object(vm + ".runtime", "TesselQorVirtualMachineRuntimeInfo") +
                 Line(vm + ".runtime.powerState", i == 1 ? "1" : "0");
    }
    return lines + "[load]\n";
}

// A management server's login: "Datacenters" > "Outer" > "Inner" > VM "deep"; with fresh,
// the root folder's update lists a folder "Fresh" after "Outer".
std::string ManagementFixture(bool fresh)
{
    const std::string outer = "content.rootFolder.childEntity.0";
    std::string lines =
        "about.apiType=Overseer\nabout.version=2.5\n" +
        Object("content", "TesselQorServiceInstanceContent") +
        Object("content.rootFolder", "TesselQorFolder", "group-d1") +
        Line("content.rootFolder.name", "Datacenters") +
        Object(outer, "TesselQorFolder", "group-v2") + Line(outer + ".name", "Outer") +
        Object(outer + ".childEntity.0", "TesselQorFolder", "group-v3") +
        Line(outer + ".childEntity.0.name", "Inner") +
        Object(outer + ".childEntity.0.childEntity.0", "TesselQorVirtualMachine", "vm-4") +
        Line(outer + ".childEntity.0.childEntity.0.name", "deep") + "[load]\n";
    // The update lists the root folder's complete new child list. "group-v2" comes without name or
    // children, since the login has already sent them; "group-v5" is new and brings its name
    // along.
    if (fresh) {
        lines += "[update group-d1]\n" + Object("result", "TesselQorFolder", "group-d1") +
                 Object("result.childEntity.0", "TesselQorFolder", "group-v2") +
                 Object("result.childEntity.1", "TesselQorFolder", "group-v5") +
                 Line("result.childEntity.1.name", "Fresh");
    }
    return lines;
}

using cuiInventoryTest::CountNodes;
using cuiInventoryTest::Shape;

class CuiRegisteredInventoryServerTest : public CuiHostRemoteServerTest {
protected:
    void TearDown() override
    {
        // The tree was built on the connection and its session, so it has to go before the base
        // class takes the connection down.
        tree.reset();
        CuiHostRemoteServerTest::TearDown();
    }
    void Build()
    {
        tree = std::make_unique<RegisteredInventory>(cnx, cnx->GetMorelCnx()->GetSession());
        // The names are copied while the signal runs, so the record does not depend on the nodes
        // staying alive. An entry reads child>parent, such as "deep>Inner".
        tree->nodeRemoved.connect([this](Node *child, FolderNode *parent) {
            removed.push_back(std::string(child->GetName().c_str()) + ">" +
                              parent->GetName().c_str());
        });
    }
    bool RunUntilNodes(int count)
    {
        // At least count, as several nodes may arrive in one turn of the loop. A test that needs
        // the exact number has to check it afterwards.
        return RunUntil([&] { return CountNodes(tree->GetRoot()) >= count; });
    }

    std::unique_ptr<RegisteredInventory> tree;
    std::vector<std::string> removed;
};

TEST_F(CuiRegisteredInventoryServerTest, AHostAgentGivesOneRootAndThreeVMNodes)
{
    ASSERT_NO_FATAL_FAILURE(Serve(HostAgentFixture()));
    Build();
    EXPECT_EQ(RegisteredInventory::SERVER_HOST_AGENT, tree->GetServerKind());
    // Four nodes are the root and the VMs "a", "b" and "c".
    ASSERT_TRUE(RunUntilNodes(4)) << Shape(tree->GetRoot()) << "\n" << server->Requests();
    std::vector<std::string> vms;
    for (const Node *child : tree->GetRoot()->GetChildren()) {
        // The cast also proves that each child of the root is a VM node, with no folder or
        // resource in between.
        auto *vm = dynamic_cast<const cui::inventory::VMNode *>(child);
        ASSERT_NE(nullptr, vm) << Shape(tree->GetRoot());
        vms.push_back(std::string(vm->GetName().c_str()) + " " + vm->GetCfgPath().c_str() + " " +
                      std::to_string(vm->GetPowerState()));
    }
    // Sorted because the order in which the nodes arrive is not part of what is tested.
    std::sort(vms.begin(), vms.end());
    EXPECT_EQ((std::vector<std::string>{"a [datastore1] a/a.rux 0", "b [datastore1] b/b.rux 1",
                                        "c [datastore1] c/c.rux 0"}),
              vms);
    EXPECT_EQ(cui::inventory::NODE_HOST, tree->GetRoot()->GetType());
    // The wait above is satisfied by more than four nodes too, so the exact number is checked
    // here.
    EXPECT_EQ(4, CountNodes(tree->GetRoot()));
}

TEST_F(CuiRegisteredInventoryServerTest, TheServersChildListChangeRemovesBottomUpAndAddsAgain)
{
    ASSERT_NO_FATAL_FAILURE(Serve(ManagementFixture(false)));
    Build();
    // The root "Datacenters", "Outer", "Inner" and "deep" make four.
    ASSERT_TRUE(RunUntilNodes(4)) << Shape(tree->GetRoot()) << "\n" << server->Requests();
    // Shape writes a node as name(type) with its children in brackets: the folders have type 4 and
    // the VM type 0.
    EXPECT_EQ("Outer(4)[Inner(4)[deep(0)]]", Shape(tree->GetRoot()->GetChildren().front()));

    // Changing the fixture of the running server is what makes it report the new child list to the
    // tree.
    server->Fixture(ManagementFixture(true));
    // The wait ends with the first removal, and the check below expects the whole list without
    // running the loop again, so the subtree has to be removed in one go.
    ASSERT_TRUE(RunUntil([&] { return !removed.empty(); })) << server->Requests();
    EXPECT_EQ(
        (std::vector<std::string>{"deep>Inner", "Inner>Outer",
                                  "Outer>" + std::string(tree->GetRoot()->GetName().c_str())}),
        removed);
    // The four nodes from before, added again, and the new "Fresh".
    ASSERT_TRUE(RunUntilNodes(5)) << Shape(tree->GetRoot());
    std::string shape = Shape(tree->GetRoot());
    // "Outer" has to come back with its whole subtree although the update did not repeat it. The
    // parts are searched for separately, so their order under the root does not matter.
    EXPECT_NE(std::string::npos, shape.find("Outer(4)[Inner(4)[deep(0)]]")) << shape;
    EXPECT_NE(std::string::npos, shape.find("Fresh(4)[]")) << shape;
}

}  // namespace
