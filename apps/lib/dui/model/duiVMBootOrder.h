// The startup-device item: the order in which the virtual firmware tries network adapters,
// hard disks, CD/DVD and floppy drives, and the order of the hard disks among themselves.
// The settings window shows and sets only the first entry; the whole orders are exposed too.
#pragma once

#include <vector>

#include "cuiVMEditable.h"
#include "duiModelKeyLists.h"
#include "duiVMTransactingProxy.h"

class DUIVMItem;

// Keys and types of the face's boot-order entries.
extern const char DUIVMBootOrderType[];
extern const char DUIVMBootOrderName[];
extern const char DUIVMBootOrderTypeHDD[];
extern const char DUIVMBootOrderTypeCDROM[];
extern const char DUIVMBootOrderTypeFloppy[];
extern const char DUIVMBootOrderTypeEthernet[];

// The model's entries as the face's dictionaries; a kind outside the model's four stops the
// program.
NSArray *DUIVMBootOrderFromModel(const std::vector<cui::VMEditable::BootDevice> &order);
// The face's dictionaries as model entries: "HDD", "CDROM" and "FLOPPY" by type, any other
// entry an adapter named by its "DUIVMBootOrderName". Objects that are no dictionary are
// left out.
std::vector<cui::VMEditable::BootDevice> DUIVMBootOrderToModel(NSArray *order);
// The device that boots first, looked up in a device set answering "deviceForKey:" and
// "devicesOfType:"; nil without a first boot entry or without a matching device.
DUIVMItem *DUIVMBootOrderStartupDevice(NSArray *bootOrder, NSArray *hardDiskOrder, id devices);

class DUIVMBootOrder : public DUIVMTransactingProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMBootOrder() = default;

    NSString *key() override;
    NSString *name() override;
    NSString *objectType() override;

    NSArray *bootOrder();
    NSArray *hardDiskOrder();
    // Stores both lists in one save.
    void setBootOrder(NSArray *bootOrder, NSArray *hardDiskOrder);
    DUIVMItem *startupDevice();
    // A network adapter, CD/DVD, hard-disk or floppy proxy; any other is a programming error.
    void setStartupDevice(DUIVMItem *device);

    bool isEditableProperty(const std::string &key) override;
    NSString *warnings() override;
    std::vector<std::string> propertyKeys() override
    {
        return {dui::DUIVMBootOrderKeys::list.begin(), dui::DUIVMBootOrderKeys::list.end()};
    }

    // The entry of the type (and, for an adapter, the name) moved to the front of the array:
    // other entries keep their order, other adapters their places. An array of fewer than
    // two entries gives the new entry alone.
    static NSArray *addDeviceOfType(NSString *type, NSString *name, NSArray *array);

protected:
    ~DUIVMBootOrder() override = default;

private:
    bool isMacGuest();
};
