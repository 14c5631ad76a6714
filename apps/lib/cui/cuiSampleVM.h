// The hidden sample VM: a small VM named "Vudedud Azir" made in a host's default VM folder,
// with an empty floppy image and guest OS "other". UI thread only.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Host;

using SampleVMDoneSlot = sigc::slot<void, const utf::string &>;

// The folder takes the first free name of "Vudedud Azir", "Vudedud Azir 2", "Vudedud Azir 3"
// and so on, each followed by "." and extension when extension is not empty. done gets the
// absolute path of the new configuration file; every failure goes to abort, and steps that
// succeeded are not undone.
void CreateSampleVM(Host *host, const utf::string &extension, const AbortSlot &abort,
                    const SampleVMDoneSlot &done);

}  // namespace cui
