// An installer's output as its watch reads it, in pieces of the sizes the input's first byte
// chooses.
#include <stdlib.h>

#include <algorithm>

#include "cdsInstallQueue.h"
#include "fuzzSupport.h"

namespace {

void Check(CdsInstallerEvent event, CdsInstallerState state, int32 percent)
{
    // A reported percent has to lie in 5 to 100; the reader's other events may leave it at the
    // initial -1.
    if (event == CDS_INSTALLER_OUTPUT_PERCENT && (percent < 5 || percent > 100)) {
        abort();
    }
    // An end has to carry a final state, so CDS_INSTALLER_UNKNOWN, the value set before the first
    // call, is not accepted.
    if (event == CDS_INSTALLER_OUTPUT_END && state != CDS_INSTALLER_SUCCESS &&
        state != CDS_INSTALLER_FAILED && state != CDS_INSTALLER_NOT_ADMIN) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size == 0) {
        return 0;
    }
    // Adding 1 gives pieces of 1 to 256 bytes; a piece of 0 would never shorten the input.
    size_t piece = (size_t)data[0] + 1;
    const char *bytes = (const char *)data + 1;
    size_t left = size - 1;
    CdsInstallerOutput reader = {g_string_new(NULL), 0};
    CdsInstallerState state = CDS_INSTALLER_UNKNOWN;
    int exitCode = -1;
    int32 percent = -1;
    CdsInstallerEvent event = CDS_INSTALLER_OUTPUT_NONE;
    while (left > 0 && event != CDS_INSTALLER_OUTPUT_END) {
        size_t length = std::min(piece, left), used = 0;
        event = CdsInstallerOutput_Feed(&reader, bytes, length, &used, &state, &exitCode, &percent);
        // The reader may take less than it was offered, and the rest is offered again, but it must
        // take at least one byte or this loop would not end.
        if (used > length || (used == 0 && length > 0)) {
            abort();
        }
        Check(event, state, percent);
        bytes += used;
        left -= used;
    }
    // Input that ran out before an end event is closed by the finish call, whose verdict has to
    // pass the same checks.
    if (event != CDS_INSTALLER_OUTPUT_END) {
        event = CdsInstallerOutput_Finish(&reader, &state, &exitCode, &percent);
        Check(event, state, percent);
    }
    g_string_free(reader.partial, TRUE);
    return 0;
}
