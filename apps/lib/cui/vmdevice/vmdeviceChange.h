// The setters' one rule: store a differing value and emit the device's changed.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

template <typename V>
void StoreAndNotify(Device &device, V &field, const V &value)
{
    if (field == value) {
        return;
    }
    field = value;
    device.changed.emit();
}

}  // namespace vmdevice
}  // namespace cui
