// A guest drag's clipboard as the model hands it to the host side, which starts a host drag
// from it. The first byte says where the drag may start (bit 0: from the guest view, bit 1:
// from a Seamwork window); then come the clipboard's items, each a format byte, a 16-bit
// little-endian length and that many bytes. Exactly one of two things happens: a drag of
// the first kind present (file list, file contents, image, text) starts where it may, showing
// what the item holds, or the model is told to cancel once and no drag starts. Files are
// unpacked only into the staging root.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "appKitDrag.h"
#include "appKitPasteboard.h"
#include "cuiDnD.h"
#include "cuiGlobal.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMGuestDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "duiDnD.h"
#include "duiDockerDnDProxy.h"
#include "duiMKSView.h"
#include "dudoLayoutMgr.h"
#include "fuzzSupport.h"
#include "stagingRoot.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const char kUuid[] = "uuid-fuzz";
const NSRect kAt = NSMakeRect(34, 44, 32, 32);

// A model that only counts the cancels the host side asks for.
class CancelCountingDnD : public cui::dnd::DnD {
public:
    using DnD::DnD;
    void SourceCancel() override { cancels++; }
    int cancels = 0;
};

struct World {
    World()
    {
        cui::SetRpcMgr(new dudoLayout::rpc::Mgr(cui::NewCtx(), nullptr));
        db.Set(kVM + "cfgPath", "/vms/a/a.rux");
        vm = new cui::VM(kVM.c_str());
        guest = new cui::VMGuestDUDO(db.root, kVM.c_str());
        status = new cui::VMStatusDUDO(db.root, vm);
        model = new CancelCountingDnD(*vm, guest, status);
        dnd = (new DUIDnD)->initWithDnD(model, NSString::stringWithUTF8String(kUuid), nullptr);
        view = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    }

    ombrix::test::CuiTestDb db;
    cui::VM *vm;
    cui::VMGuestDUDO *guest;
    cui::VMStatusDUDO *status;
    CancelCountingDnD *model;
    DUIDnD *dnd;
    DUIMKSView *view;
};

World *gWorld;
std::string gStaging;

// Names the failed check's line before stopping.
void CheckAt(bool holds, int line)
{
    if (!holds) {
        fprintf(stderr, "guestDragStart: check at line %d failed\n", line);
        abort();
    }
}
#define Check(holds) CheckAt((holds), __LINE__)

std::string Item(const CPClipboard *clip, int format)
{
    void *buf = nullptr;
    size_t size = 0;
    return CPClipboard_GetItem(clip, format, &buf, &size)
               ? std::string(static_cast<const char *>(buf), size)
               : std::string();
}

// A text item as the drag carries it: up to its first NUL.
std::string TextOf(const std::string &item)
{
    return item.substr(0, strnlen(item.data(), item.size()));
}

bool InStaging(const std::string &path)
{
    return path.compare(0, gStaging.size(), gStaging) == 0;
}

std::vector<std::string> Strings(id plist)
{
    std::vector<std::string> strings;
    auto *array = dynamic_cast<NSArray *>(plist);
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        strings.push_back(array->objectAtIndex(i)->description());
    }
    return strings;
}

void CheckText(NSString *shown, const CPClipboard *clip, int format)
{
    if (shown != nullptr) {
        Check(CPClipboard_ItemExists(clip, format) &&
              shown->UTF8String() == TextOf(Item(clip, format)));
    }
}

// The drag from the guest view: what it carries, by kind.
void CheckViewDrag(int kind, const CPClipboard *clip)
{
    const NSPromisedFilesDrag *promised = NSCurrentPromisedFilesDrag();
    const NSImageDrag *image = NSCurrentImageDrag();
    Check((promised != nullptr) == (kind == CPFORMAT_FILELIST));
    if (kind == CPFORMAT_FILELIST) {
        const std::string item = Item(clip, CPFORMAT_FILELIST);
        Check(image == nullptr && promised->view == gWorld->view &&
              promised->types ==
                  DUIDnD::fileExtensionsFromClipboardData(item.data(), item.size()) &&
              promised->rect.origin.x == kAt.origin.x);
        return;
    }
    Check(image != nullptr && image->source == gWorld->view);
    NSPasteboard *pasteboard = image->pasteboard;
    if (kind == CPFORMAT_FILECONTENTS) {
        Check(pasteboard->types() == std::vector<std::string>{NSFilenamesPboardType});
        const std::vector<std::string> paths =
            Strings(pasteboard->propertyListForType(NSFilenamesPboardType));
        Check(!paths.empty());
        for (const std::string &path : paths) {
            Check(InStaging(path));
        }
    } else if (kind == CPFORMAT_IMG_PNG) {
        Check(pasteboard->types() == std::vector<std::string>{NSTIFFPboardType} &&
              pasteboard->dataForType(NSTIFFPboardType) != nullptr);
    } else {
        const std::vector<std::string> types = pasteboard->types();
        Check(!types.empty() && types[0] == kUuid);
        CheckText(pasteboard->stringForType(NSStringPboardType), clip, CPFORMAT_TEXT);
        CheckText(pasteboard->stringForType(NSRTFPboardType), clip, CPFORMAT_RTF);
    }
}

// The drag a Seamwork window takes over.
void CheckProxyDrag(int kind, const CPClipboard *clip)
{
    using Drag = DUIDockerDnDProxy::Drag;
    DUIDockerDnDProxy *proxy = gWorld->dnd->dockerDnDProxy();
    Check(NSCurrentPromisedFilesDrag() == nullptr && NSCurrentImageDrag() == nullptr);
    const std::string item = Item(clip, kind);
    switch (kind) {
        case CPFORMAT_FILELIST:
            Check(proxy->pendingDrag() == Drag::PromisedFiles &&
                  proxy->pendingFiles() ==
                      DUIDnD::fileListFromClipboardData(item.data(), item.size()) &&
                  proxy->pendingExtensions() ==
                      DUIDnD::fileExtensionsFromClipboardData(item.data(), item.size()));
            break;
        case CPFORMAT_FILECONTENTS:
            Check(proxy->pendingDrag() == Drag::FileContents && !proxy->pendingFiles().empty());
            for (const std::string &path : proxy->pendingFiles()) {
                Check(InStaging(path));
            }
            break;
        case CPFORMAT_IMG_PNG:
            Check(proxy->pendingDrag() == Drag::Image &&
                  NSDataBytes(proxy->pendingImage()) == item);
            break;
        default:
            Check(proxy->pendingDrag() == Drag::Text);
            CheckText(proxy->pendingPlainText(), clip, CPFORMAT_TEXT);
            CheckText(proxy->pendingRTFText(), clip, CPFORMAT_RTF);
            break;
    }
}

// The kind the drag takes: the first present of the precedence, or none.
int Kind(const CPClipboard *clip)
{
    for (int format : {CPFORMAT_FILELIST, CPFORMAT_FILECONTENTS, CPFORMAT_IMG_PNG}) {
        if (CPClipboard_ItemExists(clip, format)) {
            return format;
        }
    }
    return CPClipboard_ItemExists(clip, CPFORMAT_RTF) || CPClipboard_ItemExists(clip, CPFORMAT_TEXT)
               ? CPFORMAT_TEXT
               : CPFORMAT_UNKNOWN;
}

void EndDrags()
{
    NSCancelPromisedFilesDrag();
    NSEndImageDrag(NSDragOperationNone, NSPoint());
    gWorld->dnd->dockerDnDProxy()->clearPendingDrag();
    duifuzz::RemoveTree(gStaging);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gStaging = duifuzz::MakeStagingRoot("guestDragStartFuzz") + "/tmp/OmbrixDnD/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    if (gWorld == nullptr) {
        gWorld = new World();
    }
    if (size == 0) {
        return 0;
    }
    NSAutoreleasePool pool;
    const bool fromView = (data[0] & 1) != 0;
    const bool fromWindow = (data[0] & 2) != 0;
    CPClipboard clip;
    CPClipboard_Init(&clip);
    for (size_t at = 1; size - at >= 3;) {
        size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        CPClipboard_SetItem(&clip, CPFORMAT_TEXT + data[at] % (CPFORMAT_MAX - CPFORMAT_TEXT),
                            data + at + 3, length);
        at += 3 + length;
    }
    DUIDnD *dnd = gWorld->dnd;
    dnd->setView(fromView ? gWorld->view : nullptr);
    if (fromWindow) {
        dnd->dockerDnDProxy()->setHasView();
    }
    dnd->sourceSetMouseInfo(nullptr, kAt);
    gWorld->model->cancels = 0;
    gWorld->model->ghDragEnter.emit(&clip);

    const int kind = Kind(&clip);
    DUIDockerDnDProxy *proxy = dnd->dockerDnDProxy();
    const bool started = NSCurrentPromisedFilesDrag() != nullptr ||
                         NSCurrentImageDrag() != nullptr ||
                         proxy->pendingDrag() != DUIDockerDnDProxy::Drag::None;
    Check(gWorld->model->cancels == (started ? 0 : 1));
    if (kind == CPFORMAT_UNKNOWN || (!fromView && !fromWindow)) {
        Check(!started);
    } else if (started && fromView) {
        CheckViewDrag(kind, &clip);
    } else if (started) {
        CheckProxyDrag(kind, &clip);
    }
    // A clipboard that may start a drag is kept whole for the drop.
    if ((fromView || fromWindow) && !CPClipboard_IsEmpty(&clip)) {
        const std::string list = Item(&clip, CPFORMAT_FILELIST);
        Check(dnd->sourceGetFileList() ==
              (CPClipboard_ItemExists(&clip, CPFORMAT_FILELIST)
                   ? DUIDnD::fileListFromClipboardData(list.data(), list.size())
                   : std::nullopt));
    }
    EndDrags();
    dnd->dockerDnDProxy()->unsetHasView();
    CPClipboard_Destroy(&clip);
    return 0;
}
