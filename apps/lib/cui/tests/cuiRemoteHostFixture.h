// A remote connection over the managed-object stand-in's inventory, and the host model's
// remote host opened on it: root folder > data centre > host folder > compute resources, each
// with one host system on one datastore, the resources' environment browser answering a default
// configuration option (two floppy drives, two IDE disks, fifteen SCSI disks, ten network
// adapters).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiCnx.h"
#include "cuiHostFixture.h"
#include "cuiHostMgr.h"
#include "cuiRemoteVMFixture.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "libgmorel.h"
#include "libgmorelHost.h"
#include "pollRegistry.h"

// The section headers of a server stand-in's fixture answering a remote host's opening as the
// server sees its retrievals: the host systems below the root folder "group-d1", and the
// datastores of the host "host-6".
inline const char kHostsRetrieval[] =
    "[retrieveContents propertyCollector "
    "HostSystem(name,config,datastore,datastoreBrowser,hardware,parent) from "
    "group-d1[recurseFolders=Folder.childEntity[@recurseFolders,Datacenter.hostFolder[@"
    "recurseFolders],ComputeResource.host]]]\n";
inline const char kDatastoresRetrieval[] =
    "[retrieveContents propertyCollector Datastore(info) from host-6[HostSystem.datastore]]\n";

// A GPtrArray value holding references to objects.
inline GPtrArray *Objects(std::initializer_list<GObject *> objects)
{
    GPtrArray *array = g_ptr_array_new_with_free_func(g_object_unref);
    for (GObject *object : objects) {
        g_ptr_array_add(array, g_object_ref(object));
    }
    return array;
}

inline GObject *IntOption(int max)
{
    return (GObject *)g_object_new(tessel_qor_int_option_get_type(), "max", max, nullptr);
}

using remotevm::SetTaking;

inline void SetArray(GObject *object, const char *name, std::initializer_list<GObject *> objects)
{
    GPtrArray *array = Objects(objects);
    g_object_set(object, name, array, nullptr);
    g_ptr_array_unref(array);
}

// The server's inventory: root folder > data centre > host folder > compute resources, each
// with one host system, and the compute resources' environment browser answering a default
// configuration option.
struct Inventory {
    Inventory()
    {
        content = (GObject *)g_object_new(tessel_qor_service_instance_content_get_type(), nullptr);
        root = (GObject *)g_object_new(tessel_qor_folder_get_type(), "name", "root", nullptr);
        datacenter = (GObject *)g_object_new(tessel_qor_datacenter_get_type(), nullptr);
        hostFolder = (GObject *)g_object_new(tessel_qor_folder_get_type(), nullptr);
        browser = (GObject *)g_object_new(tessel_qor_environment_browser_get_type(), nullptr);
        option = NewConfigOption();
        GObject *info = (GObject *)g_object_new(tessel_qor_datastore_info_get_type(), "name",
                                                "datastore1", "freeSpace", (gint64)1 << 40,
                                                "maxFileSize", (gint64)1 << 41, nullptr);
        datastore = (GObject *)g_object_new(tessel_qor_datastore_get_type(), "name", "datastore1",
                                            "info", info, nullptr);
        g_object_unref(info);
        datastoreBrowser =
            (GObject *)g_object_new(tessel_qor_host_datastore_browser_get_type(), nullptr);
        g_object_set(content, "rootFolder", root, nullptr);
        SetArray(root, "childEntity", {datacenter});
        g_object_set(datacenter, "hostFolder", hostFolder, nullptr);
        gmorel_test_environment_browser_set_config_option(browser, option);
        AddHost("server.example", "win32-x64");
    }
    ~Inventory()
    {
        for (GObject *object : resources) {
            g_object_unref(object);
        }
        for (GObject *object : hostSystems) {
            g_object_unref(object);
        }
        for (GObject *object : {datastoreBrowser, datastore, option, browser, hostFolder,
                                datacenter, root, content}) {
            g_object_unref(object);
        }
    }

    // A compute resource holding one host of that name and system; its host system.
    GObject *AddHost(const char *name, const char *osType)
    {
        GObject *product =
            (GObject *)g_object_new(tessel_qor_about_info_get_type(), "osType", osType, nullptr);
        GObject *config = (GObject *)g_object_new(tessel_qor_host_config_info_get_type(), "product",
                                                  product, nullptr);
        g_object_unref(product);
        GObject *compute = (GObject *)g_object_new(tessel_qor_compute_resource_get_type(),
                                                   "environmentBrowser", browser, nullptr);
        GObject *host = (GObject *)g_object_new(tessel_qor_host_system_get_type(), "name", name,
                                                "config", config, "parent", compute,
                                                "datastoreBrowser", datastoreBrowser, nullptr);
        g_object_unref(config);
        SetArray(host, "datastore", {datastore});
        SetArray(compute, "host", {host});
        resources.push_back(compute);
        hostSystems.push_back(host);
        GPtrArray *children = g_ptr_array_new_with_free_func(g_object_unref);
        for (GObject *r : resources) {
            g_ptr_array_add(children, g_object_ref(r));
        }
        g_object_set(hostFolder, "childEntity", children, nullptr);
        g_ptr_array_unref(children);
        return host;
    }

    static GObject *NewConfigOption()
    {
        GObject *pci = (GObject *)g_object_new(
            tessel_qor_vm_device_virtual_pcicontroller_option_get_type(), "numEthernetCards",
            IntOption(10), "numVideoCards", IntOption(1), "numSoundCards", IntOption(1), nullptr);
        // Two serial-and-parallel options: the second one counts.
        GObject *sioOld =
            (GObject *)g_object_new(tessel_qor_vm_device_virtual_siocontroller_option_get_type(),
                                    "numFloppyDrives", IntOption(9), "numParallelPorts",
                                    IntOption(9), "numSerialPorts", IntOption(9), nullptr);
        GObject *sio =
            (GObject *)g_object_new(tessel_qor_vm_device_virtual_siocontroller_option_get_type(),
                                    "numFloppyDrives", IntOption(2), "numParallelPorts",
                                    IntOption(3), "numSerialPorts", IntOption(4), nullptr);
        GObject *ide =
            (GObject *)g_object_new(tessel_qor_vm_device_virtual_idecontroller_option_get_type(),
                                    "numIDEDisks", IntOption(2), nullptr);
        GObject *scsi =
            (GObject *)g_object_new(tessel_qor_vm_device_virtual_scsicontroller_option_get_type(),
                                    "numSCSIDisks", IntOption(15), nullptr);
        GObject *hardware = (GObject *)g_object_new(tessel_qor_virtual_hardware_option_get_type(),
                                                    "numUSBControllers", IntOption(1), nullptr);
        SetArray(hardware, "virtualDeviceOption", {pci, sioOld, sio, ide, scsi});
        for (GObject *o : {pci, sioOld, sio, ide, scsi}) {
            g_object_unref(o);
        }
        GObject *option =
            (GObject *)g_object_new(tessel_qor_virtual_machine_config_option_get_type(), nullptr);
        SetTaking(option, "hardwareOptions", hardware);
        return option;
    }

    GObject *content, *root, *datacenter, *hostFolder, *browser, *option;
    // Every host's one datastore, "datastore1", and its browser.
    GObject *datastore, *datastoreBrowser;
    std::vector<GObject *> resources, hostSystems;
};

// Counts the hosts it makes and their ends.
class CountingHostMgr : public cui::HostMgr {
public:
    cui::Host *CreateHost(const cui::Host::Params *params) override
    {
        cui::Host *host = HostMgr::CreateHost(params);
        made++;
        host->destroyed.connect([this] { ended++; });
        if (onMade) {
            onMade();
        }
        return host;
    }
    int made = 0;
    int ended = 0;
    std::function<void()> onMade;
};

struct Opening {
    cui::Host *host = nullptr;
    bool aborted = false;
    bool cancelled = false;
    std::string message;
    bool Ended() const { return host != nullptr || aborted; }
};

class CuiRemoteHostTest : public CuiHostTest {
public:  // the cases' preparations reach in
    void SetUp() override
    {
        CuiHostTest::SetUp();
        gmorel_init(Poll_Callback, Poll_CallbackRemove);
        cui::SetHostMgr(&hosts);
        NewConnection();
    }
    void TearDown() override
    {
        delete cnx;
        g_object_unref(spare);
        cui::SetHostMgr(nullptr);
        CuiHostTest::TearDown();
    }
    GmorelSession *Session() { return cnx->GetMorelCnx()->GetSession(); }
    void NewConnection()
    {
        cnx = new cui::Cnx(new gmorel::Cnx());
        g_object_set(Session(), "serviceInstanceContent", inventory->content, nullptr);
    }

    // The library reports its calls in order: fn runs from the loop once every call made so
    // far has reported.
    void AfterPendingCalls(const std::function<void()> &fn)
    {
        auto *marker = new gmorel::Listener();
        marker->done.connect(fn);
        gmorel_session_load_object(spare, TRUE, inventory->root, marker->gobj());
    }
    void RunPastPendingCalls()
    {
        bool reported = false;
        AfterPendingCalls([&] { reported = true; });
        EXPECT_TRUE(RunUntil([&] { return reported; }));
    }

    Opening Open()
    {
        Opening opening;
        hosts.OpenHosts(
            cnx,
            [&](bool cancelled, const cui::Error &error) {
                opening.aborted = true;
                opening.cancelled = cancelled;
                opening.message = error.what();
            },
            [&](cui::Host *host) { opening.host = host; });
        EXPECT_TRUE(RunUntil([&] { return opening.Ended(); }));
        return opening;
    }

    std::unique_ptr<Inventory> inventory = std::make_unique<Inventory>();
    CountingHostMgr hosts;
    cui::Cnx *cnx = nullptr;
    GmorelSession *spare = gmorel_session_new();  // for calls that outlive cnx
};
