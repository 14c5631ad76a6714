// Resources of the interface kept in the application's bundle.
#pragma once

#include "foundationValues.h"

class DUIResources : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The folder template "Virtual Machines.localized" that gives a new VM folder its
    // localised name; nil when the bundle lacks it.
    static NSString *pathToLocalizedVMDirectoryTemplate();
};
