// Key-value observing's side of an object's end.
#pragma once

#include "foundationObject.h"

// The change dictionary's key of the new value.
extern const char NSKeyValueChangeNewKey[];

// Debug builds: panics naming the object's class while observations of the object, or with
// it as their observer, are still registered; release builds do nothing. Meant to run before
// the object's dealloc, while its class is still its own.
void NSObject_CheckNoObservations(const NSObject *object);
