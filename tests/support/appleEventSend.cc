// Sends a quit event to the application with the bundle identifier, as another program of the
// user that runs it, and waits for the reply:
//   appleEventSend BUNDLE_IDENTIFIER
// Prints "sent E, answered A" (the send's error, the reply's error number) and exits 0 when
// both are 0, else 1; 2 for a wrong command line.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "appleEvents.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s BUNDLE_IDENTIFIER\n", argv[0]);
        return 2;
    }
    const char *bundle = argv[1];
    AppleEvent quit = {typeNull, nullptr}, reply = {typeNull, nullptr};
    OSStatus sent = AEBuildAppleEvent(kCoreEventClass, kAEQuitApplication, typeApplicationBundleID,
                                      bundle, strlen(bundle), kAutoGenerateReturnID,
                                      kAnyTransactionID, &quit, nullptr, "");
    if (sent == noErr) {
        sent = AESendMessage(&quit, &reply, kAEWaitReply, 60 * 60);
    }
    int32_t answered = 0;
    AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &answered, sizeof answered, nullptr);
    AEDisposeDesc(&quit);
    AEDisposeDesc(&reply);
    printf("sent %d, answered %d\n", (int)sent, (int)answered);
    return sent == noErr && answered == 0 ? 0 : 1;
}
