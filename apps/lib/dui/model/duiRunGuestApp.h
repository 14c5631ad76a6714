// Runs a guest application of one VM on request from the host: from a proxy application or
// the document's launch menu. The request finds the VM's document (opening it without
// showing it), turns its locations into file and other URLs, and has the guest run the
// application, with the locations through the guest's "run" shell action.
#pragma once

#include "foundationValues.h"

class DUIDocument;

class DUIRunGuestApp {
public:
    // guestAppURI is the application's URI; locations holds paths or URL strings and may be
    // nil. The document is looked up by vmUUID first, then by vmConfigPath. Logs and stops
    // when there is no document, no application URI, no VM or no running tools.
    static void runGuestApp(NSString *guestAppURI, NSArray *locations, NSDictionary *fileHandlers,
                            NSDictionary *urlHandlers, NSString *vmConfigPath,
                            bool waitForDockerQuit, NSString *vmUUID);

private:
    static DUIDocument *documentForVMUUID(NSString *vmUUID, NSString *vmConfigPath);
};
