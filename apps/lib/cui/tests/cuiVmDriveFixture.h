// Drives over the host services: a device manager on the local host (its OS type and host
// drives set as the host services would publish them), IDE and SCSI controllers in the
// manager's lists, and an editable configuration of a managed VM to load and save in.
#pragma once

#include <memory>
#include <string>

#include "cuiDeviceMgr.h"
#include "cuiHardwareVersion.h"
#include "cuiHostFixture.h"
#include "gmorelProperty.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceScsiCtlr.h"

class CuiVmDriveTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        gmorel::Wrap(nullptr);
        std::string cfg = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        std::string cmd = NewCmd(rootPath);
        cfgCtx = cui::NewCtx();
        cfgCtx->BeginTransaction();
        cfgCtx[(cmd + "op/").c_str()] = "setCfgState";
        cfgCtx->SetCurrentPath((cmd + "op/setCfgState/in/val/").c_str());
    }
    void TearDown() override
    {
        mgr.reset();
        cfgCtx->EndTransaction(false, {}, {});
        cfgCtx = dudo::Ctx();
        CuiHostModelTest::TearDown();
    }
    // A manager on the local host; osType "linux", "win32" or another word.
    void MakeMgr(int hardwareVersion, const std::string &osType)
    {
        SetHostNode("info/os/type", osType);
        mgr = std::make_unique<cui::DeviceMgr>(nullptr);
        mgr->SetHost(Local());
        mgr->SetHardwareVersion(cui::HardwareVersion(hardwareVersion, 1));
    }
    // A host drive element as the host services list one: cls "ideDev", "scsiDev" or
    // "floppy", subclass "cdrom" for the optical ones.
    void AddHostDrive(const std::string &cls, const std::string &subclass, const std::string &path)
    {
        std::string e = NewElement(hostRoot, "dev/#");
        SetNodeAbs(e + "class", cls);
        if (!subclass.empty()) {
            SetNodeAbs(e + "class/" + cls + "/subclass", subclass);
        }
        SetNodeAbs(e + "name", path);
        SetNodeAbs(e + "path", path);
    }
    void SetNodeAbs(const std::string &path, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << path;
    }
    // A controller of the manager's list, at index; the list owns it.
    template <typename C>
    C *AddController(int index)
    {
        auto *controller = new C(mgr.get());
        controller->SetIndex(index);
        mgr->GetDeviceList(controller->GetType()).Get()->AppendDevice(controller);
        return controller;
    }
    // Attaches device to controller at unit, keyed as the controller keys it; the controller
    // owns it.
    template <typename D>
    D *Attach(cui::vmdevice::Controller *controller, D *device, int unit)
    {
        device->SetIndex(unit);
        device->SetKey(
            utf::string((std::string(controller->GetNodePrefix().c_str()) +
                         std::to_string(controller->GetIndex()) + ":" + std::to_string(unit))
                            .c_str()));
        controller->AppendDevice(device);
        return device;
    }
    // A node of the editable configuration, relative to its values; "" when it was never
    // written or cannot be read.
    std::string Cfg(const std::string &rel)
    {
        try {
            return utf::string(cfgCtx[(rel + "/").c_str()]).c_str();
        } catch (const dudo::Error &) {
            return "";
        }
    }

    std::unique_ptr<cui::DeviceMgr> mgr;
    dudo::Ctx cfgCtx;
};
