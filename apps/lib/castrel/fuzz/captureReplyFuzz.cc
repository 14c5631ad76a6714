// Feeds a VM process's reply to a screen capture through the reader of the automation socket
// into the capture's completion, which copies the image range into the job.
#include "castrelReplyFeed.h"
#include "castrelVMDisplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm != NULL) {
        fuzz.FeedOneReply(QUIB_COMMAND_CAPTURE_SCREEN, CastrelFinishCaptureScreenImage, data, size);
    }
    return 0;
}
