// Clipboard bytes for the tests of the host-guest exchanges: hex for the stand-in's log lines,
// a serialised clipboard of slots, a small grey PNG and the guest's encoding of files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appKitBitmapImageRep.h"
#include "cpClipboard.h"
#include "dynbuf.h"
#include "xdrRecords.h"
#include "foundationObject.h"
#include "testSupport.h"

namespace ombrix::test {

// The clipboard of those slots (format, bytes), serialised as the guest sends one.
inline std::string SerialisedClipboard(const std::map<int, std::string> &slots)
{
    CPClipboard clip;
    CPClipboard_Init(&clip);
    for (const auto &[format, bytes] : slots) {
        EXPECT_TRUE(CPClipboard_SetItem(&clip, format, bytes.data(), bytes.size()));
    }
    DynBuf out;
    DynBuf_Init(&out);
    EXPECT_TRUE(CPClipboard_Serialize(&clip, &out));
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    CPClipboard_Destroy(&clip);
    return bytes;
}

// A PNG of width x height grey pixels of that alpha.
inline std::string GreyPng(unsigned width, unsigned height, unsigned char alpha = 0x80)
{
    NSAutoreleasePool pool;  // also before any test runs
    std::vector<unsigned char> pixels(size_t(width) * height * 4, 0x80);
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = alpha;
    }
    std::vector<unsigned char> png = NSBitmapImageRep::imageRepWithPixels(width, height, pixels)
                                         ->representationUsingType(NSBitmapImageFileTypePNG);
    return std::string(png.begin(), png.end());
}

struct GuestFile {
    std::string name;  // "/" stands for the NUL separator, "\x01" for a "/" sent as it is
    bool directory;
    std::string content;
    int64 permissions;  // -1: not sent
    int64 createTime = -1;  // 100-ns units since 1601; -1: not sent
};

// The guest's file-contents encoding of the files.
inline std::string EncodeGuestFiles(const std::vector<GuestFile> &files)
{
    std::vector<ClipboardFileItem> items(files.size());
    std::vector<std::string> names;
    for (const GuestFile &f : files) {
        std::string name = f.name;
        for (char &c : name) {
            c = c == '/' ? '\0' : c == '\x01' ? '/' : c;
        }
        names.push_back(name + std::string(1, '\0'));
    }
    for (size_t i = 0; i < files.size(); i++) {
        ClipboardFileItem &item = items[i];
        item = {};
        item.validFlags = CLIPBOARD_FILE_VALID_TYPE | CLIPBOARD_FILE_VALID_WRITE_TIME;
        item.type = files[i].directory ? CLIPBOARD_FILE_TYPE_DIRECTORY : 1;
        item.writeTime = 116444736000000000ULL + 10000000ULL * 86400;  // 1970-01-02
        if (files[i].createTime >= 0) {
            item.validFlags |= CLIPBOARD_FILE_VALID_CREATE_TIME;
            item.createTime = (uint64)files[i].createTime;
        }
        if (files[i].permissions >= 0) {
            item.validFlags |= CLIPBOARD_FILE_VALID_PERMISSIONS;
            item.permissions = (uint64)files[i].permissions;
        }
        item.name.len = (u_int)names[i].size();
        item.name.val = names[i].data();
        item.content.len = (u_int)files[i].content.size();
        item.content.val = const_cast<char *>(files[i].content.data());
    }
    ClipboardFileItem none = {};
    ClipboardFileListV1 v1 = {};
    v1.items.len = (u_int)items.size();
    v1.items.val = items.empty() ? &none : items.data();
    ClipboardFileList list = {XDR_RECORD_V1, &v1};
    XDR *xdrs = XdrBuf_Create(NULL);
    EXPECT_TRUE(XdrClipboardFileList(xdrs, &list));
    std::string bytes((const char *)XdrBuf_Get(xdrs), xdr_getpos(xdrs));
    XdrBuf_Destroy(xdrs, TRUE);
    return bytes;
}

}  // namespace ombrix::test
