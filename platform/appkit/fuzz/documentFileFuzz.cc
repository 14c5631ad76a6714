// A document file that a text or PDF view loads: any bytes give a document or nil, and text
// no longer than the file.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "appKitPDFView.h"
#include "appKitTextView.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In the run's private folder, which goes at exit.
    static const std::string path = fuzz::ScratchFolder() + "/document";
    if (!fuzz::WriteFile(path.c_str(), data, size)) {
        return 0;
    }
    NSAutoreleasePool pool;
    if (const auto document = NSAdopt((new PDFDocument)->initWithURL(path))) {
        if (document->version().size() > size) {
            __builtin_trap();
        }
    }
    auto view = NSAdopt(new NSTextView);
    if (view->readRTFDFromFile(path) && view->textStorage()->rtfText().size() > size) {
        __builtin_trap();
    }
    view.reset();
    return 0;
}
