// The value transformers the interface's bindings use, registered under their class names.
#pragma once

#include "appKitValueTransformer.h"

// A resource name to the path of the main bundle's resource of that name; nil when it has none.
class DUIPathFromMainBundleResourceName : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return false; }
    id transformedValue(id value) override;
};

// A flag to the text colour of an enabled or a disabled control.
class NSColorFromEnabledState : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return false; }
    id transformedValue(id value) override;
};

// One shared instance of each, under "DUIPathFromMainBundleResourceName" and
// "NSColorFromEnabledState".
void DUIRegisterValueTransformers();
