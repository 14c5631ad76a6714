// Cursors: the shapes the pointer takes over cursor rectangles of views.
#pragma once

#include <string>

#include "foundationObject.h"

class NSCursor : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Shared: the same object on every call.
    static NSCursor *arrowCursor();
    static NSCursor *pointingHandCursor();
    const std::string &name() const { return name_; }

private:
    explicit NSCursor(std::string name) : name_(std::move(name)) {}
    std::string name_;
};
