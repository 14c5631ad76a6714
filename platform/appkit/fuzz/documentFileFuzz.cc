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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/documentFileFuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
        }
        return std::string(name);
    }();
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    fwrite(data, 1, size, file);
    fclose(file);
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
