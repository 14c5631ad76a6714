/*
 * Two one-way converters for interface bindings and the function that registers them. Each checks
 * its input with dynamic_cast, so null or an object of another class gives a defined result.
 */
#include "duiValueTransformers.h"

#include "appKitView.h"
#include "foundationFileManager.h"

const NSClassInfo &DUIPathFromMainBundleResourceName::Class()
{
    static const NSClassInfo info("DUIPathFromMainBundleResourceName",
                                  &NSValueTransformer::Class());
    return info;
}

const NSClassInfo &DUIPathFromMainBundleResourceName::transformedValueClass() const
{
    return NSString::Class();
}

id DUIPathFromMainBundleResourceName::transformedValue(id value)
{
    auto *name = dynamic_cast<NSString *>(value);
    if (name == nullptr) {
        return nullptr;
    }
    // No type is passed, so the name must carry its own extension, as in "icon.png".
    return NSBundle::mainBundle()->pathForResource(name, nullptr);
}

const NSClassInfo &NSColorFromEnabledState::Class()
{
    static const NSClassInfo info("NSColorFromEnabledState", &NSValueTransformer::Class());
    return info;
}

const NSClassInfo &NSColorFromEnabledState::transformedValueClass() const
{
    return NSColor::Class();
}

id NSColorFromEnabledState::transformedValue(id value)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    // Null or anything but a number counts as disabled.
    bool enabled = number != nullptr && number->boolValue();
    return enabled ? NSColor::controlTextColor() : NSColor::disabledControlTextColor();
}

void DUIRegisterValueTransformers()
{
    // The holder's reference ends with this statement; from then on the registry's own reference
    // keeps the transformer alive.
    NSValueTransformer::setValueTransformer(NSAdopt(new DUIPathFromMainBundleResourceName).get(),
                                            "DUIPathFromMainBundleResourceName");
    NSValueTransformer::setValueTransformer(NSAdopt(new NSColorFromEnabledState).get(),
                                            "NSColorFromEnabledState");
}
