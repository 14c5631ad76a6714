// Named pasteboards on the host's clipboard store (platform/carbon/pasteboard): the general
// pasteboard is the store every clipboard reader of the host shares, the drag pasteboard the
// one a drag carries. A pasteboard holds one item; its types are declared first (clearing what
// was there and making the caller the owner) and their data written after. The change count
// grows with every new content, whoever wrote it. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitAttributedString.h"  // NSDataWithBytes, NSDataBytes
#include "appKitImage.h"
#include "foundationValues.h"

class NSBitmapImageRep;

// The types, as the store names them.
extern const char *const NSStringPboardType;     // UTF-8 text
extern const char *const NSRTFPboardType;        // RTF source
extern const char *const NSRTFDPboardType;       // flattened RTF with attachments
extern const char *const NSTIFFPboardType;       // TIFF image
extern const char *const NSPNGPboardType;        // PNG image
extern const char *const NSFilenamesPboardType;  // property list: an array of path strings

// Pasteboard names.
extern const char *const NSGeneralPboard;
extern const char *const NSDragPboard;

class NSPasteboard : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The one object of that name, kept for the process (not retained for the caller).
    static NSPasteboard *generalPasteboard();
    static NSPasteboard *pasteboardWithName(const std::string &name);

    const std::string &name() const { return name_; }
    // Grows with every new content of the store, this object's own declarations included.
    int changeCount();
    // Clears the pasteboard and declares the types, owner (not retained) becoming the owner;
    // answers the new change count.
    int declareTypes(const std::vector<std::string> &types, id owner);
    // Adds types to the current declaration; answers the change count, or 0 when this object
    // no longer owns the content (someone cleared it since).
    int addTypes(const std::vector<std::string> &types, id owner);
    // The declared types, or those the store's first item holds when another writer made the
    // content; in order.
    std::vector<std::string> types();
    // The first of the types the pasteboard holds, "" for none.
    std::string availableTypeFromArray(const std::vector<std::string> &types);

    // Writers: NO unless the type is declared by this object's current content and has no
    // data yet.
    bool setData(const void *bytes, size_t length, const std::string &type);
    bool setData(NSData *data, const std::string &type);
    bool setString(NSString *string, const std::string &type);
    // A property-list value, stored as its XML form.
    bool setPropertyList(id plist, const std::string &type);

    // Readers: autoreleased; nil when the type holds no data (or no such value).
    NSData *dataForType(const std::string &type);
    NSString *stringForType(const std::string &type);
    id propertyListForType(const std::string &type);

protected:
    ~NSPasteboard() override;

private:
    explicit NSPasteboard(const std::string &name);
    struct Store;
    std::string name_;
    Store *store_ = nullptr;
};

// Images and pasteboards.
// The image types, in the order they are read: TIFF, then PNG.
std::vector<std::string> NSImagePasteboardTypes();
// The strings of a property-list array (as the file-names type holds), other values left
// out; empty for anything but an array.
std::vector<std::string> NSStringsFromPropertyList(id plist);
// An image of the pasteboard's first image type that decodes, autoreleased; nil otherwise.
NSImage *NSImageFromPasteboard(NSPasteboard *pasteboard);
// The image encoded as PNG or as an uncompressed TIFF, autoreleased; nil when it has no
// decodable pixels.
NSData *NSImagePNGRepresentation(NSImage *image);
NSData *NSImageTIFFRepresentation(NSImage *image);
// The bitmap encoded as an uncompressed TIFF, autoreleased; nil without a bitmap.
NSData *NSBitmapTIFFRepresentation(NSBitmapImageRep *rep);
// A new image of TIFF bytes (autoreleased), nil when they do not decode.
NSImage *NSImageFromTIFF(const void *bytes, size_t length);
