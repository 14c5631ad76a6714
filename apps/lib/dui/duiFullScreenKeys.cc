/*
 * Begins or ends a controller's observations in bulk: notifications of one window in the first
 * routine, the screen-parameter notification and a document's key paths in the second. One flag
 * picks adding or removing, so a caller that passes the same table both times ends exactly what it
 * began.
 */
#include "duiFullScreenKeys.h"

#include "appKitScreen.h"
#include "duiDocument.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"

namespace duiFullScreen {

void ObserveHostWindow(NSObject *controller, NSWindow *window, const WindowObservation *rows,
                       size_t count, bool observe)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (size_t i = 0; i < count; i++) {
        if (observe) {
            center->addObserver(controller, ns::Sel(rows[i].handler), rows[i].name, window);
        } else {
            // Removal is by name and window, so what the controller observes on its other host
            // windows stays in place.
            center->removeObserver(controller, rows[i].name, window);
        }
    }
}

void ObserveDocument(NSObject *controller, DUIDocument *document, const char *const *paths,
                     size_t count, bool observe)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (observe) {
        center->addObserver(controller, ns::Sel("onDisplayReconfigured:"),
                            NSApplicationDidChangeScreenParametersNotification, nullptr);
    } else {
        center->removeObserver(controller, NSApplicationDidChangeScreenParametersNotification,
                               nullptr);
    }
    for (size_t i = 0; i < count; i++) {
        if (observe) {
            document->addObserver(controller, paths[i]);
        } else {
            document->removeObserver(controller, paths[i]);
        }
    }
}

}  // namespace duiFullScreen
