// What the device files share: the walk over a DUDO array and the VM of a device.
#pragma once

#include <functional>

#include "castrelDevice.h"
#include "dudolib.h"

// Visits the elements of arrayPath (relative to basePath) in order, each as an absolute path.
// The context's current path is basePath before every step, and before runs there too (it
// may stop the walk with an error). visit ends the walk with an error, or with QUIB_OK by
// setting *stop. QUIB_E_DUDO when a step fails.
QuibError CastrelDeviceWalkArray(DudoCtxH context, const char *basePath, const char *arrayPath,
                                 const std::function<QuibError()> &before,
                                 const std::function<QuibError(const char *, bool *)> &visit);
// Reads an integer, QUIB_E_DUDO on failure.
QuibError CastrelDeviceReadInt(DudoCtxH context, const char *path, int32 *value);
// Reads a text of at most 255 bytes, QUIB_E_DUDO on failure.
QuibError CastrelDeviceReadText(DudoCtxH context, const char *path, char (&value)[256]);
// The devices list entry at index as a device, or NULL.
CastrelDevice *CastrelDeviceAt(const CastrelVM *vm, uint32 index);
