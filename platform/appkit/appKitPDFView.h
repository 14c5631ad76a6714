// A PDF document and the view that shows one.
#pragma once

#include <string>

#include "appKitView.h"

class PDFDocument : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The document of a file path; nil (the object released) when the file cannot be read or
    // does not begin with the PDF header "%PDF-".
    PDFDocument *initWithURL(const std::string &path);
    const std::string &path() const { return path_; }
    // The header's version, e.g. "1.4".
    const std::string &version() const { return version_; }

private:
    std::string path_;
    std::string version_;
};

class PDFView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    PDFDocument *document() const { return document_.get(); }
    // Retained.
    void setDocument(PDFDocument *document);
    std::string dumpLine() const override;

protected:
    ~PDFView() override;

private:
    NSHolder<PDFDocument> document_;
};
