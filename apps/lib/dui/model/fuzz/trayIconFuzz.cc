// What the guest sends for one tray icon, read as the host's face reads it: an event byte, an
// identifier, a tooltip and a black-list pattern (texts up to a zero byte, any bytes), then the
// icon's PNG bytes. The icon is nil or an image of a size within the reader's bound; the
// event maps to one of the three clicks.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appKitImage.h"
#include "duiNotificationAreaMgr.h"
#include "foundationObject.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    NSAutoreleasePool pool;
    fuzz::Input in(data, size);
    int event = DUINotificationAreaMgr::CUIEventTypeForDUIEvent(in.Byte());
    if (event < 0 || event > 2) {
        abort();
    }
    NSMutableArray *patterns = NSMutableArray::array();
    for (int i = 0; i < 3; i++) {
        patterns->addObject(ns::String(in.Piece()));
    }
    // Without a model the face changes nothing and answers empty.
    DUINotificationAreaMgr *face =
        (new DUINotificationAreaMgr)->initWithCUINotificationAreaMgr(nullptr, nullptr);
    face->setBlackList(patterns);
    NSString *id = static_cast<NSString *>(patterns->objectAtIndex(0));
    if (face->iconForItemWithUID(id) != nullptr || face->isItemVisible(id) ||
        !ns::Text(face->tooltipForItemWithUID(id)).empty()) {
        abort();
    }
    face->sendItem(id, in.Byte(), NSMakePoint(-1.5, 2.5));
    face->release();
    std::string rest = in.Rest();
    NSImage *icon =
        DUINotificationAreaMgr::iconFromPNGBytes(std::vector<uint8>(rest.begin(), rest.end()));
    if (icon != nullptr && (icon->size().width < 1 || icon->size().height < 1 ||
                            icon->size().width > 1000000 || icon->size().height > 1000000)) {
        abort();
    }
    return 0;
}
