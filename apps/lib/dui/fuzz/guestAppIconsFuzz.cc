// Guest application icons of any declared sides and sizes, with whatever bytes came: the icons
// for a box of the input's size and the image of them. Every icon answered holds exactly its
// declared pixels.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "appKitImage.h"
#include "cfPropertyList.h"
#include "duiGuestApp.h"
#include "foundationObject.h"
#include "fuzzSupport.h"

namespace {

int32 Int32(fuzz::Input &in)
{
    uint32 v = 0;
    for (int i = 0; i < 4; i++) {
        v = (v << 8) | in.Byte();
    }
    return (int32)v;
}

void Check(bool ok)
{
    if (!ok) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    fuzz::Input in(data, size);
    NSSize box{(CGFloat)(int16_t)(in.Byte() << 8 | in.Byte()),
               (CGFloat)(int16_t)(in.Byte() << 8 | in.Byte())};
    cui::GuestApp::IconList icons;
    for (int n = in.Byte() % 6; n > 0 && in.Left() > 0; n--) {
        cui::GuestApp::Icon icon;
        // Small sides most of the time, so that well-formed icons come up.
        bool small = in.Byte() & 1;
        icon.width = small ? in.Byte() % 64 : Int32(in);
        icon.height = small ? in.Byte() % 64 : Int32(in);
        icon.size =
            small ? (uint32)(icon.width * icon.height * 4) + in.Byte() % 2 : (uint32)Int32(in);
        size_t length = in.Byte() % 2 == 0 ? (size_t)icon.size : in.Byte();
        length = length > 65536 ? 65536 : length;
        icon.data.assign(length, 0x55);
        icons.push_back(icon);
    }
    dui::GuestApp app(nullptr, "file:///a.exe", "A", icons, "", false, 0);
    NSArray *raw = app.GetPeer()->rawIconsForMaximumSize(box);
    for (CFIndex i = 0; raw != nullptr && i < raw->count(); i++) {
        auto *icon = dynamic_cast<NSDictionary *>(raw->objectAtIndex(i));
        auto *w = NSDictionary::objectOfClassForKey<NSNumber>(icon, "width");
        auto *h = NSDictionary::objectOfClassForKey<NSNumber>(icon, "height");
        auto *bytes = NSDictionary::objectOfClassForKey<NSData>(icon, "data");
        Check(w != nullptr && h != nullptr && bytes != nullptr);
        Check(CFDataGetLength((CFDataRef)bytes->propertyList()) ==
              w->longLongValue() * h->longLongValue() * 4);
    }
    (void)app.GetPeer()->icon();
    return 0;
}
