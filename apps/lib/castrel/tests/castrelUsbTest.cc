// USB devices of a running VM: the USB-list reply's texts, the refresh of the VM's USB device
// handles, and the chain of "rux/usbCmd/##" commands of a saved working copy.
#include <string>
#include <vector>

#include "castrelBacking.h"
#include "castrelConnectedVM.h"
#include "castrelDeviceVM.h"
#include "castrelUsb.h"
#include "castrelWorkingCopy.h"

using namespace castrel_test;

namespace {

Bytes Body(int32 size, const std::string &texts)
{
    Bytes body = Words({7, (uint32)size, 9});
    body.insert(body.end(), texts.begin(), texts.end());
    return body;
}

// The texts must lie in the body and each end in its NUL there.
TEST(CastrelUsb, ListReplyTextsLieInTheMessage)
{
    const std::string both("vid:1\n\0<USBDevice>path:1</USBDevice>\0", 37);
    struct Case {
        const char *name;
        Bytes body;
        bool ok;
        std::string patterns;
        std::string devices;
    } cases[] = {
        {"both texts", Body(7, both), true, "vid:1\n", "<USBDevice>path:1</USBDevice>"},
        {"empty texts", Body(1, std::string("\0\0", 2)), true, "", ""},
        {"size 0", Body(0, std::string("\0\0", 2)), false, "", ""},
        {"negative size", Body(-5, both), false, "", ""},
        {"size past the body", Body(38, both), false, "", ""},
        {"size up to the end: no second text", Body(37, both), false, "", ""},
        {"patterns without their NUL", Body(5, both), false, "", ""},
        {"second text without its NUL", Body(7, both.substr(0, 36)), false, "", ""},
        {"no NUL in the size", Body(3, std::string("abc\0", 4)), false, "", ""},
        {"short body", Words({1, 1}), false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *patterns = "x";
        const char *devices = "x";
        Bool ok = CastrelUsbListReplyTexts(c.body.data(), c.body.size(), &patterns, &devices);
        EXPECT_EQ(ok != FALSE, c.ok);
        if (ok) {
            EXPECT_EQ(patterns, c.patterns);
            EXPECT_EQ(devices, c.devices);
        } else if (!ok) {
            EXPECT_EQ(patterns, nullptr);
            EXPECT_EQ(devices, nullptr);
        }
    }
    const char *patterns = "x";
    const char *devices = "x";
    EXPECT_FALSE(CastrelUsbListReplyTexts(NULL, 20, &patterns, &devices));
}

struct UsbState {
    bool connected;
    std::string pattern;
    std::string physicalPath;
    std::string name;
    int32 remote;
    int32 vendor;
    int32 product;
    bool persistent;
};

std::vector<UsbState> UsbDevices(CastrelVM *vm)
{
    std::vector<UsbState> found;
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelDevice *device = CastrelDeviceOfHandle(vm->devices[i], NULL);
        if (device == NULL || device->deviceType != QUIB_DEVICE_TYPE_USB) {
            continue;
        }
        CastrelDeviceBacking *b = CastrelVDBackingOfHandle(device->backing, NULL);
        CHILD_CHECK(b != NULL && device->reportedByVM == 1);
        found.push_back({device->connected != 0, b->pattern ? b->pattern : "",
                         b->physicalPath ? b->physicalPath : "", b->name ? b->name : "", b->remote,
                         b->vendorId, b->productId, b->persistent != 0});
    }
    return found;
}

// A VM with a SCSI controller in its device list, which no USB refresh touches.
struct UsbVM : TestVM {
    UsbVM()
    {
        CastrelHandleState *state = NULL;
        QuibHandle controller = 0;
        CHILD_CHECK(RUXIDeviceAllocateHandle(20, RUXIDeviceGetTypeInfo(20), 4, record, &state,
                                             &controller) == QUIB_OK);
        vm->devices = (QuibHandle *)calloc(1, sizeof *vm->devices);
        vm->devices[vm->numDevices++] = controller;
    }
    uint32 Others()
    {
        uint32 n = 0;
        for (uint32 i = 0; i < vm->numDevices; i++) {
            n += CastrelDeviceGetType(vm->devices[i]) != QUIB_DEVICE_TYPE_USB;
        }
        return n;
    }
};

TEST(CastrelUsb, RefreshMatchesPatternsAndTemporaryDevices)
{
    InChild([] {
        InlineEngine engine;
        UsbVM t;
        // One string as a pattern and, by its path, as a connected device: one handle.
        CHILD_CHECK(
            QuibTRQUpdateUSBDevices(
                t.vm, "name:Stick vid:0e0f pid:0003 path:1/2\n\n\nvid:1 deviceType:remote-client\n",
                "junk<USBDevice>path:1/2 name:Stick vid:0e0f pid:0003</USBDevice>tail") == QUIB_OK);
        std::vector<UsbState> usb = UsbDevices(t.vm);
        CHILD_CHECK(usb.size() == 2 && t.Others() == 1);
        CHILD_CHECK(usb[0].connected && usb[0].pattern == "name:Stick vid:0e0f pid:0003 path:1/2");
        CHILD_CHECK(usb[0].physicalPath == "path:1/2" && usb[0].name == "Stick");
        CHILD_CHECK(usb[0].vendor == 0x0e0f && usb[0].product == 0x0003 && usb[0].remote == 0);
        CHILD_CHECK(!usb[1].connected && usb[1].remote == 2 && usb[1].vendor == 1);
        // The VM process remembers its pattern lines: their devices are persistent, also when
        // connected.
        CHILD_CHECK(usb[0].persistent && usb[1].persistent);
        // Each new USB device takes the next free index.
        CHILD_CHECK(((CastrelDevice *)CastrelDeviceOfHandle(t.vm->devices[2], NULL))->driveNumber ==
                    1);

        // A line that does not parse is skipped: the device only it named goes. "virtual"
        // reads as local.
        CHILD_CHECK(QuibTRQUpdateUSBDevices(
                        t.vm, "name:Stick vid:0e0f pid:0003 path:1/2\ncolor:red\n",
                        "<USBDevice>info:12345 deviceType:virtual</USBDevice><USBDevice>path:3") ==
                    QUIB_OK);
        usb = UsbDevices(t.vm);
        CHILD_CHECK(usb.size() == 2);
        CHILD_CHECK(!usb[0].connected && usb[0].pattern == "name:Stick vid:0e0f pid:0003 path:1/2");
        CHILD_CHECK(usb[1].connected && usb[1].remote == 0);
        // A device only connected for now is no remembered pattern.
        CHILD_CHECK(usb[0].persistent && !usb[1].persistent);

        // Nothing named: every USB device goes, the others stay.
        CHILD_CHECK(QuibTRQUpdateUSBDevices(t.vm, "", "") == QUIB_OK);
        CHILD_CHECK(UsbDevices(t.vm).empty() && t.vm->numDevices == 1 && t.Others() == 1);
        CHILD_CHECK(QuibTRQUpdateUSBDevices(t.vm, NULL, "") == QUIB_OK);
    });
}

// A new USB device takes the first drive number no USB device of the VM holds, and its
// unique id is that number; a number freed by a device the VM no longer lists is taken again.
TEST(CastrelUsb, NewDevicesTakeTheFirstFreeNumberAsTheirUniqueId)
{
    InChild([] {
        InlineEngine engine;
        UsbVM t;
        const std::string a = "vid:1 path:1/1", b = "vid:2 path:1/2", c = "vid:3 path:1/3",
                          d = "vid:4 path:1/4", e = "vid:5 path:1/5";
        struct Step {
            std::string patterns;
            std::vector<std::pair<std::string, int32>> numbers;  // pattern, drive number
        } steps[] = {
            {a + "\n" + b + "\n" + c + "\n", {{a, 0}, {b, 1}, {c, 2}}},
            {a + "\n" + c + "\n", {{a, 0}, {c, 2}}},
            {a + "\n" + c + "\n" + d + "\n" + e + "\n", {{a, 0}, {c, 2}, {d, 1}, {e, 3}}},
        };
        for (const Step &step : steps) {
            CHILD_CHECK(QuibTRQUpdateUSBDevices(t.vm, step.patterns.c_str(), "") == QUIB_OK);
            std::vector<std::pair<std::string, int32>> numbers;
            for (uint32 i = 0; i < t.vm->numDevices; i++) {
                CastrelDevice *device = CastrelDeviceOfHandle(t.vm->devices[i], NULL);
                if (device->deviceType != QUIB_DEVICE_TYPE_USB) {
                    continue;
                }
                int32 uniqueId = -2;
                CHILD_CHECK(Quib_GetProperties(t.vm->devices[i], DEVICE_UNIQUE_ID, &uniqueId, 0) ==
                            QUIB_OK);
                CHILD_CHECK(uniqueId == device->driveNumber && device->busNumber == 0);
                numbers.push_back({CastrelVDBackingOfHandle(device->backing, NULL)->pattern,
                                   device->driveNumber});
            }
            CHILD_CHECK(numbers == step.numbers);
        }
    });
}

// The VM process side of the command chain, played by the test on the VM tree's schema.
struct UsbCommands {
    explicit UsbCommands(DeviceVM &vm) : vm(vm) { vm.PowerOn(true); }
    std::vector<std::string> Elements()
    {
        std::vector<std::string> names;
        char child[DUDO_PATH_BUF_SIZE];
        std::string list = kVM + "/rux/usbCmd/";
        CHILD_CHECK(Dudo_SetCurrentPath(vm.peer, "/") >= 0);
        for (DudoRet ret = Dudo_GetFirstChild(vm.peer, list.c_str(), child); ret == DUDO_S_OK;
             ret = Dudo_GetNextSibling(vm.peer, child, child)) {
            std::string name = child;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, "/##/") != 0) {
                names.push_back(name);  // the schema's template element is no command
            }
        }
        return names;
    }
    // Turns the loop until there are count elements; false after about five seconds.
    bool WaitFor(size_t count)
    {
        for (int turn = 0; turn < 500 && Elements().size() != count; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        return Elements().size() == count;
    }
    void Pump()
    {
        for (int turn = 0; turn < 20; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 5000);
        }
    }
    std::string In(const std::string &element, const std::string &key)
    {
        std::string path = element;
        if (path.back() != '/') {
            path += "/";
        }
        return vm.Get(path + key);
    }
    void Answer(const std::string &element, const Nodes &nodes)
    {
        std::string path = element.back() == '/' ? element : element + "/";
        CHILD_CHECK(Dudo_SetCurrentPath(vm.peer, "/") >= 0);
        CHILD_CHECK(Dudo_BeginTransaction(vm.peer) >= 0);
        for (const auto &node : nodes) {
            CHILD_CHECK(Dudo_Set(vm.peer, (path + node.first).c_str(), node.second.c_str()) >= 0);
        }
        CHILD_CHECK(Dudo_EndTransaction(vm.peer, TRUE) >= 0);
    }
    DeviceVM &vm;
};

// A VM working copy in its save's running-VM step, with the automation socket of a running
// VM and its change context on the VM's tree.
struct SavingCopy : ConnectedVM {
    explicit SavingCopy(DudoDbH db)
    {
        record->dudoPath = strdup((kVM + "/").c_str());
        CHILD_CHECK(Dudo_AllocCtx(db, &record->writeContext) >= 0);
        CHILD_CHECK(Dudo_PollRegister(record->writeContext, Quib_GetGlobalEventLoopClass()) >= 0);
        CHILD_CHECK(Dudo_SetCtxParam(record->writeContext, DUDO_P_CALLBACK_FN,
                                     (uintptr_t)CastrelVMDUDOCallback) >= 0);
        CHILD_CHECK(
            Dudo_SetCtxParam(record->writeContext, DUDO_P_CALLBACK_CTX, (uintptr_t)handle) >= 0);
        record->isWorkingCopy = 1;
        record->commitChanges = 1;
        CHILD_CHECK(QuibJob_Create(&record->saveJob) == QUIB_OK);
        job = record->saveJob;
        Quib_AddRefHandle(job);
    }
    // A USB device of the copy, in its device list and in the added or removed list.
    CastrelDevice *Usb(const char *pattern, const char *physicalPath, int32 remote, bool removed)
    {
        QuibHandle list = 0;
        CHILD_CHECK(Quib_CreateTemporaryObject(CASTREL_HANDLE_TYPE_PROPERTY_LIST, &list) ==
                    QUIB_OK);
        CHILD_CHECK(QuibTRQAddOneDiscoveredUSBDevice(vm, FALSE, pattern, "dev", TRUE, 0, 0, 0, 0, 0,
                                                     FALSE, remote, physicalPath,
                                                     RUXIDeviceGetTypeInfo(60), list) == QUIB_OK);
        Quib_ReleaseHandle(list);
        QuibHandle device = vm->devices[vm->numDevices - 1];
        CastrelHandleArray *target = removed ? &vm->removedDevices : &vm->extraDevices;
        target->handles =
            (QuibHandle *)realloc(target->handles, (target->count + 1) * sizeof(QuibHandle));
        target->handles[target->count++] = device;
        Quib_AddRefHandle(device);
        if (removed) {
            vm->numDevices--;  // the list's reference goes with the removed list's
            Quib_ReleaseHandle(device);
        }
        return CastrelDeviceOfHandle(device, NULL);
    }
    void Start()
    {
        record->changeState = CASTREL_CHANGE_SAVE_FINISH;  // as the save enters the step
        QuibTRQ_SaveChangesInRunningVM(record);
    }
    // The save went on with success: it stopped at the store step (no original here).
    bool WentOn() const { return record->changeState == CASTREL_CHANGE_SAVE_COPY_STORE; }
    QuibHandle job = 0;
};

TEST(CastrelUsb, ChangesGoToTheVMOneCommandAtATime)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        UsbCommands process(vm);
        SavingCopy copy(engine.app.db);
        CastrelDevice *first = copy.Usb("vid:0e0f pid:0003", "path:1/2", 2, false);
        CastrelDevice *second = copy.Usb("path:1/4", "path:1/4", 0, false);
        CastrelDevice *gone = copy.Usb("vid:1 pid:2", "", 0, true);
        copy.Start();
        CHILD_CHECK(process.WaitFor(1));
        std::string one = process.Elements()[0];
        CHILD_CHECK(process.In(one, "op") == "connectByPattern");
        CHILD_CHECK(process.In(one, "op/connectByPattern/in/pattern") ==
                    "vid:0e0f pid:0003 deviceType:remote-client");
        CHILD_CHECK(process.In(one, "op/connectByPattern/in/sticky") == "1");
        CHILD_CHECK(process.In(one, "op/connectByPattern/in/autoclean") == "0");
        CHILD_CHECK(process.In(one, "op/connectByPattern/in/persistent") == "1");
        CHILD_CHECK(first->changeFlags ==
                    (CASTREL_DEVICE_CHANGE_REPORTING | CASTREL_DEVICE_CHANGE_CONNECT));
        CHILD_CHECK(second->changeFlags ==
                    (CASTREL_DEVICE_CHANGE_PENDING | CASTREL_DEVICE_CHANGE_CONNECT));
        CHILD_CHECK(gone->changeFlags == CASTREL_DEVICE_CHANGE_PENDING);

        // A status that is not final is passed over: no second command yet.
        process.Answer(one, {{"status", "inProgress"}});
        process.Pump();
        CHILD_CHECK(process.Elements().size() == 1 && !copy.WentOn());
        process.Answer(one, {{"op/connectByPattern/out/id", "4294967301"},
                             {"op/connectByPattern/out/vid", "3599"},
                             {"op/connectByPattern/out/name", "Stick"},
                             {"op/connectByPattern/out/description", "A stick"},
                             {"status", "done"}});
        CHILD_CHECK(process.WaitFor(2));
        CastrelDeviceBacking *b = CastrelVDBackingOfHandle(first->backing, NULL);
        CHILD_CHECK(first->changeFlags == 0 && b->uniqueId == 4294967301ULL);
        CHILD_CHECK(b->vendorId == 3599 && strcmp(b->name, "Stick") == 0 &&
                    strcmp(b->description, "A stick") == 0);
        std::string two = process.Elements()[1];
        CHILD_CHECK(process.In(two, "op/connectByPattern/in/pattern") == "path:1/4");
        process.Answer(two, {{"status", "done"}});
        CHILD_CHECK(process.WaitFor(3));
        // A disconnect without a physical path names its pattern.
        std::string three = process.Elements()[2];
        CHILD_CHECK(process.In(three, "op") == "disconnectByPattern");
        CHILD_CHECK(process.In(three, "op/disconnectByPattern/in/pattern") == "vid:1 pid:2");
        CHILD_CHECK(!copy.WentOn());
        process.Answer(three, {{"status", "done"}});
        process.Pump();
        CHILD_CHECK(copy.WentOn() && process.Elements().size() == 3);
        CHILD_CHECK(gone->changeFlags == CASTREL_DEVICE_CHANGE_REPORTING);
        // A late change of a finished command's status resumes nothing.
        process.Answer(one, {{"status", "done"}});
        process.Pump();
        CHILD_CHECK(copy.WentOn() && process.Elements().size() == 3);
    });
}

TEST(CastrelUsb, AnErrorEndsTheChain)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        UsbCommands process(vm);
        SavingCopy copy(engine.app.db);
        copy.Usb("path:1/2", "path:1/2", 0, false);
        CastrelDevice *later = copy.Usb("path:1/3", "path:1/3", 0, false);
        copy.Start();
        CHILD_CHECK(process.WaitFor(1));
        process.Answer(process.Elements()[0],
                       {{"status", "error"}, {"status/error/errCode", std::to_string(-22)}});
        process.Pump();
        CHILD_CHECK(process.Elements().size() == 1);
        CHILD_CHECK(copy.record->changeState == CASTREL_CHANGE_IDLE);
        CHILD_CHECK(QuibJob_GetError(copy.job) == Quib_TranslateDUDOError(-22));
        CHILD_CHECK(QuibJob_GetError(copy.job) != QUIB_OK);
        CHILD_CHECK(later->changeFlags ==
                    (CASTREL_DEVICE_CHANGE_PENDING | CASTREL_DEVICE_CHANGE_CONNECT));
    });
}

// Without the preference, or without an automation socket, the save sends no command.
TEST(CastrelUsb, NoCommandsWhenTheyAreNotWanted)
{
    for (const char *why : {"preference", "socket", "none pending"}) {
        SCOPED_TRACE(why);
        InChild([why] {
            InlineEngine engine;
            DeviceVM vm(engine.app.db);
            UsbCommands process(vm);
            SavingCopy copy(engine.app.db);
            if (std::string(why) != "none pending") {
                copy.Usb("path:1/2", "path:1/2", 0, false);
                copy.Usb("path:1/3", "path:1/3", 0, true);
            }
            if (std::string(why) == "preference") {
                QuibConfig_SetBool("quib.saveUSBChangesInRunningVM", FALSE);
            } else if (std::string(why) == "socket") {
                copy.vm->ruxConnection->automationAsyncSocket = NULL;
            }
            copy.Start();
            process.Pump();
            CHILD_CHECK(copy.WentOn() && process.Elements().empty());
        });
    }
}

// The VM process's list reaches the device handles on connect, and a later request refreshes
// them from the same list.
TEST(CastrelUsb, TheVMProcessListsItsDevices)
{
    InChild([] {
        StandIn rux("", "",
                    {"ombrix.test.usb1=Stick:1-2:0:0:connected:3:A stick",
                     "ombrix.test.usb2=Camera:1-3:0:0:disconnected:0:A camera",
                     "ombrix.test.usb3=Gone:1-4:0:0:absent:0:gone"});
        InlineEngine engine;
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
        CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
        auto check = [&] {
            std::vector<UsbState> usb = UsbDevices(vm);
            CHILD_CHECK(usb.size() == 2);
            CHILD_CHECK(!usb[0].connected && usb[0].pattern == "name:Camera path:1/3" &&
                        usb[0].physicalPath == "path:1/3");
            CHILD_CHECK(usb[1].connected && usb[1].pattern == "path:1/2" && usb[1].name == "Stick");
        };
        check();
        QuibTRQRequestUSBDeviceList(vm);
        for (int turn = 0; turn < 50; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        check();
        Quib_ReleaseHandle(handle);
    });
}

// A saved working copy reloads its running original: the VM process's USB list reaches the
// copy and the original, and the save waits for it. A list that does not lie in its reply
// ends the save with that error instead of leaving it waiting.
TEST(CastrelUsb, AReloadAsksTheVMProcessForItsUSBList)
{
    const struct {
        const char *name;
        std::string fault;
        QuibError saved;
        size_t listed;
    } cases[] = {
        {"the list", "", QUIB_OK, 2},
        {"a list past its reply", "shortBody", QUIB_E_INVALID_MESSAGE_BODY, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&c] {
            LogLineCapture log;
            StandIn rux(c.fault, "",
                        {"ombrix.test.automationFaultOp=109",
                         "ombrix.test.usb1=Stick:1-2:0:0:connected:3:A stick",
                         "ombrix.test.usb2=Camera:1-3:0:0:disconnected:0:A camera"});
            InlineEngine engine;
            quibLogLevel = 1;
            QuibHandle handle = 0;
            CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
            CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
            QuibHandle job = Quib_CreateWorkingCopy(handle, QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            QuibHandle copy = 0;
            CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &copy, 0) == QUIB_OK);
            Quib_ReleaseHandle(job);
            CastrelVM *copyVM = CastrelVMOfHandle(copy, NULL);
            // Both forget their USB devices, so only the reload's list brings them back.
            CHILD_CHECK(QuibTRQUpdateUSBDevices(vm, "", "") == QUIB_OK);
            CHILD_CHECK(QuibTRQUpdateUSBDevices(copyVM, "", "") == QUIB_OK);

            job = Quib_SaveWorkingCopy(copy, NULL, NULL);
            CHILD_CHECK(LogHas("QuibVM_ReloadState. Send QUIB_COMMAND_LIST_USB_DEVICES request"));
            Bool done = TRUE;
            CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.saved);
            Quib_ReleaseHandle(job);
            // The saved copy has released its devices; their places remain in its list.
            CHILD_CHECK(copyVM->numDevices == c.listed);
            CHILD_CHECK(UsbDevices(vm).size() == c.listed);
            if (c.listed != 0) {
                CHILD_CHECK(UsbDevices(vm)[1].connected && UsbDevices(vm)[1].name == "Stick");
            }
            Quib_ReleaseHandle(copy);
            Quib_ReleaseHandle(handle);
        });
    }
}

}  // namespace
