// The base of view controllers that load their own interface file: the owner keeps the
// file's top-level objects (their only owner) until it closes the file. The interface binds
// to the owner through controllerProxy, whose content is the owner.
#pragma once

#include <string>
#include <vector>

#include "appKitNib.h"
#include "appKitResponder.h"

class VMFileOwner : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // FALSE, logged, when there is no interface file of that name; an open one is closed
    // first.
    bool loadNibNamed(const std::string &name);
    // Empties controllerProxy's content (the bindings let go of the owner) and releases the
    // top-level objects. Destroying the owner does not do it.
    void closeNib();
    const std::vector<NSHolder<NSObject>> &topLevelNibObjects() const
    {
        return topLevelNibObjects_;
    }
    // The outlet (not retained: a top-level object of the file).
    NSObjectController *controllerProxy() const { return controllerProxy_; }
    void setControllerProxy(NSObjectController *proxy) { controllerProxy_ = proxy; }

private:
    std::vector<NSHolder<NSObject>> topLevelNibObjects_;
    NSObjectController *controllerProxy_ = nullptr;
};
