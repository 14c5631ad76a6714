#include "duiVMBootOrder.h"

#include "appKitWindow.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "foundationText.h"
#include "guestOS.h"
#include "vm_assert.h"

using ns::String;

const char DUIVMBootOrderType[] = "DUIVMBootOrderType";
const char DUIVMBootOrderName[] = "DUIVMBootOrderName";
const char DUIVMBootOrderTypeHDD[] = "HDD";
const char DUIVMBootOrderTypeCDROM[] = "CDROM";
const char DUIVMBootOrderTypeFloppy[] = "FLOPPY";
const char DUIVMBootOrderTypeEthernet[] = "ETHERNET";

namespace {

using BootDevice = cui::VMEditable::BootDevice;

std::string Text(id object)
{
    auto *string = dynamic_cast<NSString *>(object);
    return string != nullptr ? string->UTF8String() : std::string();
}

NSDictionary *Entry(const char *type, NSString *name)
{
    NSMutableDictionary *entry = NSMutableDictionary::dictionary();
    entry->setObject(String(type), DUIVMBootOrderType);
    if (name != nullptr) {
        entry->setObject(name, DUIVMBootOrderName);
    }
    return entry;
}

id Answer(id target, const char *selector, std::vector<NSArgument> arguments = {})
{
    NSArgument result;
    return target != nullptr && NSSendIfAnswered(target, selector, std::move(arguments), &result)
               ? result.object
               : nullptr;
}

DUIVMItem *FirstOfType(id devices, int type)
{
    auto *list =
        dynamic_cast<NSArray *>(Answer(devices, "devicesOfType:", {NSArgument::Integer(type)}));
    return list != nullptr && list->count() > 0 ? dynamic_cast<DUIVMItem *>(list->objectAtIndex(0))
                                                : nullptr;
}

DUIVMItem *DeviceForKey(id devices, const std::string &key)
{
    NSString *name = NSString::stringWithUTF8String(key.c_str());
    return name != nullptr ? dynamic_cast<DUIVMItem *>(
                                 Answer(devices, "deviceForKey:", {NSArgument::Object(name)}))
                           : nullptr;
}

NSArray *StringArray(const std::vector<utf::string> &texts)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const utf::string &text : texts) {
        array->addObject(DUINSStringFromUtf(text));
    }
    return array;
}

std::vector<utf::string> StringsOf(NSArray *array)
{
    std::vector<utf::string> texts;
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        texts.push_back(utf::string(Text(array->objectAtIndex(i)).c_str()));
    }
    return texts;
}

}  // namespace

NSArray *DUIVMBootOrderFromModel(const std::vector<BootDevice> &order)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const BootDevice &device : order) {
        switch (device.kind) {
            case BootDevice::NAMED:
                array->addObject(Entry(DUIVMBootOrderTypeEthernet, DUINSStringFromUtf(device.key)));
                break;
            case BootDevice::HARD_DISK:
                array->addObject(Entry(DUIVMBootOrderTypeHDD, nullptr));
                break;
            case BootDevice::CDROM:
                array->addObject(Entry(DUIVMBootOrderTypeCDROM, nullptr));
                break;
            case BootDevice::FLOPPY:
                array->addObject(Entry(DUIVMBootOrderTypeFloppy, nullptr));
                break;
            default:
                NOT_REACHED();
        }
    }
    return array;
}

std::vector<BootDevice> DUIVMBootOrderToModel(NSArray *order)
{
    std::vector<BootDevice> devices;
    for (CFIndex i = 0; order != nullptr && i < order->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(order->objectAtIndex(i));
        if (entry == nullptr) {
            continue;
        }
        std::string type = Text(entry->objectForKey(DUIVMBootOrderType));
        BootDevice device;
        if (type == DUIVMBootOrderTypeHDD) {
            device.kind = BootDevice::HARD_DISK;
        } else if (type == DUIVMBootOrderTypeCDROM) {
            device.kind = BootDevice::CDROM;
        } else if (type == DUIVMBootOrderTypeFloppy) {
            device.kind = BootDevice::FLOPPY;
        } else {
            device.kind = BootDevice::NAMED;
            device.key = utf::string(Text(entry->objectForKey(DUIVMBootOrderName)).c_str());
        }
        devices.push_back(device);
    }
    return devices;
}

DUIVMItem *DUIVMBootOrderStartupDevice(NSArray *bootOrder, NSArray *hardDiskOrder, id devices)
{
    // An empty boot order boots nothing in particular, whatever the disk order says.
    if (devices == nullptr || bootOrder == nullptr || bootOrder->count() == 0) {
        return nullptr;
    }
    auto *first = dynamic_cast<NSDictionary *>(bootOrder->objectAtIndex(0));
    if (first == nullptr) {
        return nullptr;
    }
    std::string type = Text(first->objectForKey(DUIVMBootOrderType));
    if (type == DUIVMBootOrderTypeHDD) {
        if (hardDiskOrder != nullptr && hardDiskOrder->count() > 0) {
            return DeviceForKey(devices, Text(hardDiskOrder->objectAtIndex(0)));
        }
        return FirstOfType(devices, DUIVMDeviceTypeHardDisk);
    }
    if (type == DUIVMBootOrderTypeCDROM) {
        return FirstOfType(devices, DUIVMDeviceTypeCDROM);
    }
    if (type == DUIVMBootOrderTypeFloppy) {
        return FirstOfType(devices, DUIVMDeviceTypeFloppy);
    }
    return DeviceForKey(devices, Text(first->objectForKey(DUIVMBootOrderName)));
}

const NSClassInfo &DUIVMBootOrder::Class()
{
    static const NSClassInfo info(
        "DUIVMBootOrder", &DUIVMTransactingProxy::Class(),
        {DUIVMDeviceObjectGetter("startupDevice", &DUIVMBootOrder::startupDevice),
         {"setStartupDevice:", "v@:@",
          [](id self, NSInvocation &inv) {
              id device = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
              static_cast<DUIVMBootOrder *>(self)->setStartupDevice(
                  dynamic_cast<DUIVMItem *>(device));
              return NSArgument();
          }},
         DUIVMDeviceObjectGetter("bootOrder", &DUIVMBootOrder::bootOrder),
         DUIVMDeviceObjectGetter("hardDiskOrder", &DUIVMBootOrder::hardDiskOrder),
         DUIVMDeviceObjectGetter("warnings", &DUIVMBootOrder::warnings)});
    return info;
}

NS_REGISTER_CLASS(DUIVMBootOrder);

NSString *DUIVMBootOrder::key()
{
    return String("bootOrder");
}

NSString *DUIVMBootOrder::name()
{
    return String("bootOrder");
}

NSString *DUIVMBootOrder::objectType()
{
    return String("bootOrder");
}

NSArray *DUIVMBootOrder::bootOrder()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr ? DUIVMBootOrderFromModel(opened->GetBootOrder())
                             : NSMutableArray::array();
}

NSArray *DUIVMBootOrder::hardDiskOrder()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr ? StringArray(opened->GetHardDiskOrder()) : NSMutableArray::array();
}

void DUIVMBootOrder::setBootOrder(NSArray *newBootOrder, NSArray *newHardDiskOrder)
{
    std::vector<BootDevice> order = DUIVMBootOrderToModel(newBootOrder);
    std::vector<utf::string> disks = StringsOf(newHardDiskOrder);
    startAutocommit();
    if (cui::VMEditable *opened = editable()) {
        opened->SetBootOrder(order);
        opened->SetHardDiskOrder(disks);
        setIsDirty(true);
    }
    endAutocommit();
}

DUIVMItem *DUIVMBootOrder::startupDevice()
{
    DUIVM *factory = editableFactory();
    if (factory == nullptr) {
        return nullptr;
    }
    return DUIVMBootOrderStartupDevice(bootOrder(), hardDiskOrder(),
                                       Answer(factory->vm(), "devices"));
}

void DUIVMBootOrder::setStartupDevice(DUIVMItem *device)
{
    const char *type = nullptr;
    NSString *name = nullptr;
    NSString *diskKey = nullptr;
    if (dynamic_cast<DUIVMDeviceNICProxy *>(device) != nullptr) {
        type = DUIVMBootOrderTypeEthernet;
        name = device->key();
    } else if (dynamic_cast<DUIVMDeviceCDROMProxy *>(device) != nullptr) {
        type = DUIVMBootOrderTypeCDROM;
    } else if (dynamic_cast<DUIVMDeviceHardDiskProxy *>(device) != nullptr) {
        type = DUIVMBootOrderTypeHDD;
        diskKey = device->key();
    } else if (dynamic_cast<DUIVMDeviceFloppyProxy *>(device) != nullptr) {
        type = DUIVMBootOrderTypeFloppy;
    } else {
        NOT_REACHED();
    }
    NSArray *order = addDeviceOfType(String(type), name, bootOrder());
    NSArray *disks = hardDiskOrder();
    if (diskKey != nullptr) {
        NSMutableArray *moved = NSMutableArray::array();
        moved->addObject(diskKey);
        if (disks->count() >= 2) {
            for (CFIndex i = 0; i < disks->count(); i++) {
                if (Text(disks->objectAtIndex(i)) != diskKey->UTF8String()) {
                    moved->addObject(disks->objectAtIndex(i));
                }
            }
        }
        disks = moved;
    }
    setBootOrder(order, disks);
}

NSArray *DUIVMBootOrder::addDeviceOfType(NSString *type, NSString *name, NSArray *array)
{
    NSDictionary *entry = name != nullptr ? Entry(DUIVMBootOrderTypeEthernet, name)
                                          : Entry(Text(type).c_str(), nullptr);
    NSMutableArray *result = NSMutableArray::array();
    result->addObject(entry);
    if (array == nullptr || array->count() < 2) {
        return result;
    }
    std::string newType = Text(entry->objectForKey(DUIVMBootOrderType));
    std::string newName = Text(name);
    for (CFIndex i = 0; i < array->count(); i++) {
        auto *old = dynamic_cast<NSDictionary *>(array->objectAtIndex(i));
        if (old == nullptr) {
            continue;
        }
        std::string oldType = Text(old->objectForKey(DUIVMBootOrderType));
        bool same = oldType == newType && (oldType != DUIVMBootOrderTypeEthernet ||
                                           Text(old->objectForKey(DUIVMBootOrderName)) == newName);
        if (!same) {
            result->addObject(old);
        }
    }
    return result;
}

bool DUIVMBootOrder::isMacGuest()
{
    DUIVM *factory = editableFactory();
    NSString *guest = factory != nullptr ? factory->vm()->guestOS() : nullptr;
    return guest != nullptr && GuestOS_IsDarwin(GuestOS_FromName(guest->UTF8String().c_str()));
}

bool DUIVMBootOrder::isEditableProperty(const std::string &)
{
    return !isMacGuest();
}

NSString *DUIVMBootOrder::warnings()
{
    return isMacGuest() ? DUILocalizedFormat(
                              "@&!*@*@(msg.dui.devices.bootOrder.disabled)"
                              "Setting startup device is not available for this "
                              "virtual machine.")
                        : nullptr;
}
