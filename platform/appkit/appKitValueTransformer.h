// Value transformers for bindings, registered by name.
#pragma once

#include <string>

#include "foundationObject.h"

class NSValueTransformer : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The registry retains the transformer; nil removes the name.
    static void setValueTransformer(NSValueTransformer *transformer, const std::string &name);
    static NSValueTransformer *valueTransformerForName(const std::string &name);

    // The class of the values transformedValue answers.
    virtual const NSClassInfo &transformedValueClass() const { return NSObject::Class(); }
    virtual bool allowsReverseTransformation() const { return true; }
    // The default answers the value itself (not retained for the caller).
    virtual id transformedValue(id value) { return value; }
    // The way back, for transformers that allow it; the default answers the value itself.
    virtual id reverseTransformedValue(id value) { return value; }
};
