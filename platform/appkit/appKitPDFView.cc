/*
 * Recognises a PDF file by its first bytes and keeps its path and header version, without parsing
 * the rest; the view holds such a document and reports its version in dumps.
 */
#include "appKitPDFView.h"

#include <fstream>

const NSClassInfo &PDFDocument::Class()
{
    static const NSClassInfo info("PDFDocument", &NSObject::Class());
    return info;
}

PDFDocument *PDFDocument::initWithURL(const std::string &path)
{
    static const char kHeader[] = "%PDF-";
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head - 1);
    // A missing file reads 0 bytes and a short one fewer than 15; gcount covers both, and the
    // comparison then fails on too little text.
    const std::string text(head, (size_t)in.gcount());
    if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) {
        release();
        return nullptr;
    }
    size_t end = sizeof kHeader - 1;
    // "%PDF-1.4" followed by a newline stops at index 8 and gives "1.4".
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) {
        end++;
    }
    path_ = path;
    version_ = text.substr(sizeof kHeader - 1, end - (sizeof kHeader - 1));
    return this;
}

const NSClassInfo &PDFView::Class()
{
    static const NSClassInfo info("PDFView", &NSView::Class());
    return info;
}

PDFView::~PDFView() {}

void PDFView::setDocument(PDFDocument *document)
{
    document_.reset(document);
}

std::string PDFView::dumpLine() const
{
    return NSView::dumpLine() +
           (document_ != nullptr ? " pdf=" + document_->version() : std::string(" empty"));
}
