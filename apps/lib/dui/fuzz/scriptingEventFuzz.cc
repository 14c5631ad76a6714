// Script events from another process: the event id (four bytes, most significant first) and
// the flat form of a record of its parameters, sent to this process's own documents. Every
// event gets a reply, an error one unless it names the one open document.
#include <stdint.h>
#include <string.h>

#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiDocumentScripting.h"
#include "fuzzSupport.h"

namespace {

void OpenDocument()
{
    static bool opened = [] {
        DUIDocument *document = new DUIDocument;
        document->setFileURL(NSString::stringWithUTF8String("/fuzz/Fuzz VM.ombrixvm"));
        DUIDocumentController::sharedDocumentController()->addDocument(document);
        DUIDocumentScriptingInstallSuite();
        return true;
    }();
    (void)opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    OpenDocument();
    if (size < 4) {
        return 0;
    }
    AEEventID eventID = AE_FOUR_CHAR(data[0], data[1], data[2], data[3]);
    AERecord parameters;
    if (AppleEvents_Unflatten(data + 4, size - 4, &parameters) != noErr) {
        return 0;
    }
    ProcessSerialNumber self;
    GetCurrentProcess(&self);
    AEAddressDesc target;
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    AppleEvent event;
    AECreateAppleEvent(DUIScriptingEventClass, eventID, &target, kAutoGenerateReturnID,
                       kAnyTransactionID, &event);
    AEDisposeDesc(&target);
    long count = 0;
    if (parameters.descriptorType == typeAERecord && AECountItems(&parameters, &count) == noErr) {
        for (long i = 1; i <= count; i++) {
            AEKeyword keyword;
            AEDesc item;
            if (AEGetNthDesc(&parameters, i, typeWildCard, &keyword, &item) == noErr) {
                AEPutParamDesc(&event, keyword, &item);
            }
            AEDisposeDesc(&item);
        }
    }
    AppleEvent reply;
    OSStatus status = AESendMessage(&event, &reply, kAEWaitReply, kAEDefaultTimeout);
    if (status != noErr || reply.descriptorType != typeAppleEvent) {
        __builtin_trap();  // the suite answers every event of its class
    }
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    AEDisposeDesc(&parameters);
    return 0;
}
