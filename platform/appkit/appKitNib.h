// Interface files and the object controllers their bindings go through. The model's
// interface files are builders registered by name: loading one with an owner makes its
// top-level objects, connecting the owner's outlets as it goes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundationObject.h"

// Makes the file's top-level objects for the owner; each comes with one reference, which
// the loader hands to its caller.
using NSNibBuilder = std::function<std::vector<id>(id owner)>;
void NSNibRegisterBuilder(const std::string &nibName, NSNibBuilder builder);
// FALSE, nothing made, when no file of that name is registered.
bool NSNibLoadNamed(const std::string &nibName, id owner, std::vector<id> *topLevelObjects);

// Holds the content the interface binds to; the content is retained.
class NSObjectController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    id content() const { return content_.get(); }
    void setContent(id content);

protected:
    ~NSObjectController() override;

private:
    NSHolder<NSObject> content_;
};
