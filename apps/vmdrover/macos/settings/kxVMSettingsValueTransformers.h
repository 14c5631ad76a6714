// The value transformers the settings editors' bindings use, each registered under its class
// name by KXVMSettingsRegisterValueTransformers. None has fields.
#pragma once

#include "appKitValueTransformer.h"

// The network type of an adapter: 0 bridged, 1 NAT, 2 host-only, 3 bridged to a chosen
// interface; YES when the value's integer is one of them (nil: NO).
class KXIsHostIFSupported : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return false; }
    id transformedValue(id value) override;
};

// The negation of what the registered "KXIsHostIFSupported" answers (nil: YES).
class KXIsHostIFUnsupported : public KXIsHostIFSupported {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    id transformedValue(id value) override;
};

// YES for a bridged (0) or custom-bridged (3) network type.
class KXIsHostIFBridged : public KXIsHostIFSupported {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    id transformedValue(id value) override;
};

// A number as its text and back; a text's leading integer, negatives as 0.
class KXStringFromUnsignedNumber : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return true; }
    id transformedValue(id value) override;
    id reverseTransformedValue(id value) override;
};

// The same text with the megabyte unit ("%s MB"); the unit is ignored on the way back.
class KXStringFromUnsignedNumberMBUnits : public KXStringFromUnsignedNumber {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    id transformedValue(id value) override;
};

// The integer divided by 4 (toward zero), and multiplied by 4 on the way back.
class KXScaleByFour : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return true; }
    id transformedValue(id value) override;
    id reverseTransformedValue(id value) override;
};

// An image name to the path of the application's image resource; a path back to its last
// component without the extension.
class KXPathFromImageName : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return true; }
    id transformedValue(id value) override;
    id reverseTransformedValue(id value) override;
};

// A disk size in GB to a slider position along an inverse hyperbolic sine, so that the
// slider spends most of its travel on small sizes; odd and increasing.
class KXDiskSizeTransformer : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return true; }
    id transformedValue(id value) override;
    id reverseTransformedValue(id value) override;
};

// One instance of each of the eight, in the order above, under its class name.
void KXVMSettingsRegisterValueTransformers();
