// Offers as a hostile repository may announce them: any identifier, version, page address and
// release notes are presented without a crash, and only an http or https address counts as a
// page to open.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

#include "appKitBackend.h"
#include "appKitWindow.h"
#include "duiUpdateWindowController.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    fuzz::Input input(data, size);
    DUIUpdateWindowController::Update update;
    update.identifier = input.Piece();
    update.version = input.Piece();
    update.url = input.Piece();
    update.description = input.Rest();
    update.build = (unsigned)update.description.size();
    const bool web = DUIUpdateIsWebLink(update.url);
    const bool http = strncasecmp(update.url.c_str(), "http:", 5) == 0 ||
                      strncasecmp(update.url.c_str(), "https:", 6) == 0;
    if (web != http) {
        abort();
    }
    auto *window = new DUIUpdateWindowController;
    window->showUpdateID(update);
    if (window->state() != DUIUpdateWindowController::StateOffered ||
        window->update().url != update.url || !window->window()->isVisible()) {
        abort();
    }
    // The title, the information and the buttons are on the screen.
    const AppKitAccessible *elements = nullptr;
    const size_t count = AppKit_AccessibleElements(window->window()->windowNumber(), &elements);
    size_t labels = 0, buttons = 0;
    for (size_t i = 0; i < count; i++) {
        labels += elements[i].role == AppKitAccessibleLabel;
        buttons += elements[i].role == AppKitAccessibleButton;
    }
    if (labels < 2 || buttons != 3) {
        abort();
    }
    window->updateRemindLater();
    window->release();
    return 0;
}
