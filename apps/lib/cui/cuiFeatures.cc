#include "cuiFeatures.h"

namespace cui {

namespace {

// Main thread only, like every reader.
Features *gInstalled = nullptr;

}  // namespace

Features &Features::Get()
{
    if (gInstalled == nullptr) {
        // Lives until the process ends.
        gInstalled = new Features();
    }
    return *gInstalled;
}

Features &Features::Set(Features &record)
{
    gInstalled = &record;
    return record;
}

}  // namespace cui
