// The locations and handlers of a Docker's "runGuestProgram" request, split and grouped as a
// run request does. Locations: a count byte, then for each a type byte (0 a string piece, 1 a
// number, 2 an empty dictionary). Handlers, twice (files, URLs): a count byte, then for each
// a key piece and a type byte (0 a string, 1 a number, 2 a dictionary of an action piece to a
// string piece, 3 the same to a number). Every location that became a URL reaches exactly one
// target, and no target is empty.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "duiRunGuestApp.h"
#include "foundationObject.h"
#include "foundationText.h"
#include "foundationURL.h"
#include "foundationValues.h"
#include "fuzzSupport.h"

namespace {

NSArray *Locations(fuzz::Input &in)
{
    NSMutableArray *locations = NSMutableArray::array();
    for (int n = in.Byte() % 8; n > 0; n--) {
        switch (in.Byte() % 3) {
            case 0:
                locations->addObject(ns::String(in.Piece()));
                break;
            case 1:
                locations->addObject(NSNumber::numberWithInt(in.Byte()));
                break;
            default:
                locations->addObject(NSMutableDictionary::dictionary());
                break;
        }
    }
    return locations;
}

NSDictionary *Handlers(fuzz::Input &in)
{
    NSMutableDictionary *handlers = NSMutableDictionary::dictionary();
    for (int n = in.Byte() % 6; n > 0; n--) {
        std::string key = in.Piece();
        NSMutableDictionary *byAction = NSMutableDictionary::dictionary();
        switch (in.Byte() % 4) {
            case 0:
                handlers->setObject(ns::String(in.Piece()), key.c_str());
                break;
            case 1:
                handlers->setObject(NSNumber::numberWithInt(in.Byte()), key.c_str());
                break;
            case 2: {
                std::string action = in.Piece();
                byAction->setObject(ns::String(in.Piece()), action.c_str());
                handlers->setObject(byAction, key.c_str());
                break;
            }
            default: {
                std::string action = in.Piece();
                byAction->setObject(NSNumber::numberWithInt(in.Byte()), action.c_str());
                handlers->setObject(byAction, key.c_str());
                break;
            }
        }
    }
    return handlers;
}

size_t Count(const DUIRunGuestApp::Actions &actions)
{
    size_t count = 0;
    for (const auto &[target, urls] : actions) {
        if (target.empty() || urls.empty()) {
            abort();
        }
        count += urls.size();
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    fuzz::Input in(data, size);
    NSArray *locations = Locations(in);
    NSDictionary *fileHandlers = Handlers(in);
    NSDictionary *urlHandlers = Handlers(in);
    NSMutableArray *files = NSMutableArray::array();
    NSMutableArray *urls = NSMutableArray::array();
    DUIRunGuestApp::sortLocations(locations, files, urls);
    if ((size_t)(files->count() + urls->count()) > (size_t)locations->count()) {
        abort();
    }
    DUIRunGuestApp::Actions actions = DUIRunGuestApp::combineGuestAppActons(
        DUIRunGuestApp::actionsForLocations(files, fileHandlers, "run", true, "C:/App.exe"),
        DUIRunGuestApp::actionsForLocations(urls, urlHandlers, "run", false, "C:/App.exe"));
    if (Count(actions) != (size_t)(files->count() + urls->count())) {
        abort();
    }
    return 0;
}
