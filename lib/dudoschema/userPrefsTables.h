// The subtrees of the user preferences below vmui, declared by the preference declarer at
// their places among the other vmui nodes. Each table starts with its subtrees' top nodes.
#pragma once

#include "dudoSchemaTable.h"

namespace userprefs {

extern const DudoSchemaTable kVMWizard;   // vmWizard
extern const DudoSchemaTable kView;       // view
extern const DudoSchemaTable kInstances;  // instanceView2, instanceSearch
extern const DudoSchemaTable kDrover;     // vmdrover
extern const DudoSchemaTable kHistory;    // console, trq
extern const DudoSchemaTable kRecent;     // mruDest, mruATS
// placement, snapshotManager, replayControl, recordControl
extern const DudoSchemaTable kPlacements;
extern const DudoSchemaTable kDevices;  // sharedFolder, usbDev
extern const DudoSchemaTable kKeyboardAndMouse;

}  // namespace userprefs
