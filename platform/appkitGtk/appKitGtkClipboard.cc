#include "appKitGtkClipboard.h"

#include <gtk/gtk.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "appKitPasteboard.h"

namespace {

// What both sides know, touched by the store's threads and the main thread.
struct State {
    // The text another client copied, as GTK read it, numbered from 1.
    uint64 serial = 0;
    bool outsideIsCurrent = false;  // newer than our latest publication
    bool outsideHasText = false;
    std::string outsideText;
    // Our latest publication; publications counts them, so a reading begun before one is
    // dropped.
    std::string store;
    uint64 content = 0;
    bool oursHasText = false;
    uint64 publications = 0;
};

std::mutex &Lock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

State &TheState()
{
    static auto *state = new State;
    return *state;
}

// Main thread only: readings asked of GTK carry the generation they were asked in; a newer
// owner, our own taking of the selection or another display makes them stale.
unsigned generation = 0;
bool owning = false;

GObject *Owner()
{
    static GObject *owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    return owner;
}

GtkClipboard *Clipboard()
{
    GdkDisplay *display = gdk_display_get_default();
    return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)
                              : nullptr;
}

// Another client pastes our text.
void Give(GtkClipboard *, GtkSelectionData *data, guint, gpointer)
{
    std::string store;
    uint64 content;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (!TheState().oursHasText) {
            return;
        }
        store = TheState().store;
        content = TheState().content;
    }
    std::vector<uint8> bytes;
    if (!Pasteboard_HostFetch(store.c_str(), content, NSStringPboardType, &bytes)) {
        return;  // replaced since; the new content takes the selection again
    }
    const std::string text(bytes.begin(), bytes.end());
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        gtk_selection_data_set_text(data, text.data(), int(text.size()));
    } else {
        gchar *valid = g_utf8_make_valid(text.data(), gssize(text.size()));
        gtk_selection_data_set_text(data, valid, -1);
        g_free(valid);
    }
}

void Cleared(GtkClipboard *, gpointer)
{
    owning = false;
}

// The reading of the latest generation was asked after this many publications.
uint64 readingAfter = 0;

void Received(GtkClipboard *, const gchar *text, gpointer data)
{
    if (GPOINTER_TO_UINT(data) == generation) {
        AppKitGtk_ClipboardTakeText(text);
    }
}

void Read(GtkClipboard *clipboard, GtkClipboardTextReceivedFunc received)
{
    {
        std::lock_guard<std::mutex> lock(Lock());
        readingAfter = TheState().publications;
    }
    gtk_clipboard_request_text(clipboard, received, GUINT_TO_POINTER(++generation));
}

// Only another client's taking of the selection is news; ours and its going are not.
void OwnerChanged(GtkClipboard *clipboard, GdkEvent *event, gpointer)
{
    GdkWindow *owner = event != nullptr ? event->owner_change.owner : nullptr;
    if (owner != nullptr && gdk_window_get_window_type(owner) == GDK_WINDOW_FOREIGN) {
        Read(clipboard, Received);
    }
}

// Takes the selection for our latest text, or gives it up when our content has none.
gboolean Take(gpointer)
{
    GtkClipboard *clipboard = Clipboard();
    if (clipboard == nullptr) {
        return G_SOURCE_REMOVE;
    }
    bool hasText;
    {
        std::lock_guard<std::mutex> lock(Lock());
        hasText = TheState().oursHasText;
    }
    generation++;
    if (hasText) {
        GtkTargetList *list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        int count = 0;
        GtkTargetEntry *targets = gtk_target_table_new_from_list(list, &count);
        owning =
            gtk_clipboard_set_with_owner(clipboard, targets, guint(count), Give, Cleared, Owner());
        gtk_target_table_free(targets, count);
        gtk_target_list_unref(list);
    } else if (owning) {
        gtk_clipboard_clear(clipboard);
        owning = false;
    }
    return G_SOURCE_REMOVE;
}

// --- The store's calls, from any thread ----------------------------------------------------

void Publish(const char *store, uint64 content, const char *const *types, size_t count)
{
    bool hasText = false;
    for (size_t i = 0; i < count; i++) {
        hasText = hasText || strcmp(types[i], NSStringPboardType) == 0;
    }
    {
        std::lock_guard<std::mutex> lock(Lock());
        State &s = TheState();
        s.store = store;
        s.content = content;
        s.oursHasText = hasText;
        s.publications++;
        s.outsideIsCurrent = false;
    }
    // At once on the main thread, else from its loop.
    g_main_context_invoke(nullptr, Take, nullptr);
}

bool Changed(const char *, uint64 *serial, std::vector<std::string> *types)
{
    std::lock_guard<std::mutex> lock(Lock());
    const State &s = TheState();
    if (!s.outsideIsCurrent || *serial == s.serial) {
        return false;
    }
    *serial = s.serial;
    types->clear();
    if (s.outsideHasText) {
        types->push_back(NSStringPboardType);
    }
    return true;
}

bool Fetch(const char *, uint64 serial, const char *type, std::vector<uint8> *bytes)
{
    std::lock_guard<std::mutex> lock(Lock());
    const State &s = TheState();
    if (!s.outsideIsCurrent || serial != s.serial || !s.outsideHasText ||
        strcmp(type, NSStringPboardType) != 0) {
        return false;
    }
    bytes->assign(s.outsideText.begin(), s.outsideText.end());
    return true;
}

// A first reading of what the display's clipboard holds, taken in only when it holds text.
void ReceivedFirst(GtkClipboard *clipboard, const gchar *text, gpointer data)
{
    if (text != nullptr) {
        Received(clipboard, text, data);
    }
}

}  // namespace

void AppKitGtk_ClipboardTakeText(const char *text)
{
    std::lock_guard<std::mutex> lock(Lock());
    State &s = TheState();
    if (s.publications != readingAfter) {
        return;  // ours is newer
    }
    s.serial++;
    s.outsideIsCurrent = true;
    s.outsideHasText = text != nullptr;
    s.outsideText = text != nullptr ? text : "";
}

const PasteboardHostOps *AppKitGtk_Clipboard(void)
{
    static const PasteboardHostOps ops = {
        .name = "GTK clipboard",
        .Publish = Publish,
        .Changed = Changed,
        .Fetch = Fetch,
    };
    return &ops;
}

void AppKitGtk_WatchClipboard(GdkDisplay *display)
{
    GtkClipboard *clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    owning = false;
    {
        std::lock_guard<std::mutex> lock(Lock());
        TheState().outsideIsCurrent = false;
    }
    g_signal_connect(clipboard, "owner-change", G_CALLBACK(OwnerChanged), nullptr);
    Read(clipboard, ReceivedFirst);
}
