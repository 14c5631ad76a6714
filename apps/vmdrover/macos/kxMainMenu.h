// The main menu of the application as its main interface holds it, with the tags the
// controller finds its menus by: the VM menu (10) with its power, settings, snapshot and
// send-key items (send key 1001), the View menu
// (20) with the full-screen title-bar settings item (1002), and the Windows menu whose library
// item (100) the controller targets, after which the application object lists the documents'
// windows; the Help menu opens the help windows.
#pragma once

class KXController;
class NSApplication;

enum {
    KXMainMenuVMMenuTag = 10,
    KXMainMenuViewMenuTag = 20,
    KXVMMenuDeviceItemsTag = 100,
    KXWindowsMenuDocumentsTag = 100,
    KXVMMenuSendKeyTag = 1001,
    KXViewMenuFullScreenTitleBarTag = 1002,
};

// Sets the application's main menu and Windows menu, their commands sent to the controller.
void KXInstallMainMenu(NSApplication *application, KXController *controller);
