// The window server behind the model. Every call through which windows, drawing, screens,
// the clipboard, the cursor, sounds, opening URLs, presentations and the session's events
// reach the outside goes through one table of calls; the model calls nothing else outside
// itself. The back end sees window numbers, rectangles and plain strings, never model
// objects, and answers through the AppKit_ functions below, on the main thread.
//
// The headless back end is chosen when no display is present (or OMBRIX_WINDOW_SERVER is
// "headless"): it keeps windows and screens in memory, answers presentations with their
// default button from the loop, keeps the clipboard in process and logs once each call it
// cannot carry out. A layer (a test's recorder, the scripted user) installs a table of its
// own whose calls pass on to the table it replaced.
#pragma once

#include <stddef.h>

#include "appKitGeometry.h"
#include "foundationValues.h"

class NSEvent;
class NSNotificationCenter;
typedef struct _cairo cairo_t;
struct NSScreenDescription;
struct PasteboardHostOps;

// A surface the back end draws into: 32-bit pixels 0xAARRGGBB, rows of stride pixels, the
// first row at the top.
struct AppKitSurface {
    uint32 width;
    uint32 height;
    uint32 stride;
    uint32 *pixels;
};

// A run of drawn text in a look of its own: the bytes from start up to end of the string, in
// a colour (components 0 to 1), underlined or not, raised by baselineOffset points (lowered
// when negative).
struct AppKitTextRun {
    size_t start;
    size_t end;
    double red, green, blue, alpha;
    bool underline;
    CGFloat baselineOffset;
};

// A sheet that began or a modal run that started. The strings live until the call returns.
struct AppKitPresentation {
    int window;  // the sheet or the modal window
    int parent;  // the window the sheet is attached to; 0 for a modal run or a lone sheet
    bool modal;  // a modal run rather than a sheet
    bool openPanel;
    // An open or save panel's folder and proposed file name ("" for none); save for a save
    // panel.
    const char *directory;
    const char *fileName;
    bool save;
    const char *title;    // the window's title
    const char *message;  // an alert's texts; NULL for any other window
    const char *informative;
    const char *const *buttons;  // an alert's button titles, in order
    const int *tags;             // and the codes they answer
    size_t buttonCount;
    int defaultIndex;  // the button Return presses; -1 for none
    int cancelIndex;   // the button Escape presses; -1 for none
};

// A toolbar item as the window server shows it; the strings and pixels live until the call
// returns.
enum AppKitToolbarItemKind {
    AppKitToolbarItemButton,
    AppKitToolbarItemSpace,
    AppKitToolbarItemFlexibleSpace,
    AppKitToolbarItemSeparator,
};
struct AppKitToolbarItem {
    int kind;  // AppKitToolbarItemKind
    const char *label;
    const char *toolTip;
    bool enabled;   // as validated (an item whose view is a button: the button's state)
    bool selected;  // the toolbar's selected item
    // The item's image: 0xAARRGGBB pixels, rows from the top; NULL for none.
    const uint32 *image;
    uint32 imageWidth;
    uint32 imageHeight;
};

// An item of a pop-up menu as the window server shows it.
struct AppKitMenuChoice {
    const char *title;
    bool enabled;
    bool separator;
};

// What an element of a window is to the accessibility bus.
enum AppKitAccessibleRole {
    AppKitAccessibleButton = 1,
    AppKitAccessibleToggleButton,
    AppKitAccessibleCheckBox,
    AppKitAccessibleRadioButton,
    AppKitAccessibleText,          // editable text
    AppKitAccessiblePasswordText,  // editable text never read out
    AppKitAccessibleLabel,
    AppKitAccessiblePopUp,
    AppKitAccessibleSlider,
    AppKitAccessibleSpinButton,
    AppKitAccessibleProgressBar,
    AppKitAccessibleTable,
    AppKitAccessibleOutline,
    AppKitAccessibleRow,  // a row of a table or an outline
    AppKitAccessibleTabList,
    AppKitAccessibleTab,  // an item of a tab list
    AppKitAccessibleImage,
    AppKitAccessibleCanvas,  // a view that draws what is neither text nor a control
    AppKitAccessiblePanel,   // a group of elements with a name of its own
    AppKitAccessibleList,    // a list whose items are views of their own
    AppKitAccessibleListItem,
};

// Its states, as bits.
enum : unsigned {
    AppKitAccessibleEnabled = 1u << 0,
    AppKitAccessibleShowing = 1u << 1,  // within the window's shown part, the window shown
    AppKitAccessibleFocusable = 1u << 2,
    AppKitAccessibleFocused = 1u << 3,
    AppKitAccessibleCheckable = 1u << 4,
    AppKitAccessibleChecked = 1u << 5,
    AppKitAccessibleSelectable = 1u << 6,
    AppKitAccessibleSelected = 1u << 7,
    AppKitAccessibleEditable = 1u << 8,
    AppKitAccessiblePressable = 1u << 9,  // AppKit_AccessiblePress does what a click does
};

// An element of a window as the accessibility bus shows it; the strings live until the next
// AppKit_AccessibleElements.
struct AppKitAccessible {
    uint64 id;      // its own while it lives, never 0
    uint64 parent;  // the element it lies in; 0 for the window's content
    int role;       // AppKitAccessibleRole
    const char *name;
    const char *description;  // the tool tip, when the name is not it; "" for none
    unsigned states;
    NSRect frame;  // window coordinates
};

// Calls a back end does not carry may be NULL; the model then goes on as if carried.
struct AppKitBackendOps {
    const char *name;

    // Windows: made, gone, ordered in or out, framed (the content rectangle in the global
    // space), titled, levelled, miniaturised, made key, attached to a parent (0 detaches)
    // and closed.
    void (*WindowCreate)(int window, NSRect frame, unsigned styleMask);
    void (*WindowDestroy)(int window);
    void (*WindowOrder)(int window, bool front);
    void (*WindowSetFrame)(int window, NSRect frame);
    void (*WindowSetTitle)(int window, const char *title);
    void (*WindowSetLevel)(int window, int level);
    void (*WindowSetMiniaturized)(int window, bool miniaturized);
    void (*WindowMakeKey)(int window);
    void (*WindowSetParent)(int child, int parent);
    void (*WindowClose)(int window);
    // Every on-screen window front to back: this application's own (given front to back)
    // among other applications' windows. Fills at most max and answers how many there are.
    size_t (*WindowList)(const int *own, size_t ownCount, int *out, size_t max);

    // Display: a region of a window needs display (window coordinates); the back end later
    // runs AppKit_DrawWindow. Screen updates are told on their off and on transitions only.
    void (*WindowInvalidate)(int window, NSRect rect);
    void (*SetScreenUpdatesEnabled)(bool enabled);

    // The displays, the first holding the menu bar: fills at most max and answers how many
    // there are (at least one). A back end that learns of a change calls
    // AppKit_ScreensChanged.
    size_t (*Screens)(NSScreenDescription *out, size_t max);

    // The host's clipboard behind the carbon pasteboard store; NULL keeps it in process.
    const PasteboardHostOps *clipboard;

    // The cursor: a window's cursor rectangles invalidated, enabled or disabled; tracking
    // rectangles (window coordinates, tags from 1) added and removed; whether pointer
    // motion moves the host cursor.
    void (*CursorRectsInvalidated)(int window);
    void (*CursorRectsEnabled)(int window, bool enabled);
    void (*TrackingRectAdd)(int window, int tag, NSRect rect);
    void (*TrackingRectRemove)(int window, int tag);
    void (*CursorAssociate)(bool associated);

    // Sounds and attention: the alert beep, a named system sound (FALSE when it cannot be
    // played) and a request for the user's attention (NSRequestUserAttentionType).
    void (*Beep)(void);
    bool (*PlaySound)(const char *name);
    void (*RequestAttention)(int type);

    // A key down in the key window that no key equivalent took, before its responders see
    // it: the window server takes the keys of its desktop's own conventions (the key that
    // opens the window's menu bar); whether it took it.
    bool (*WindowTakesKey)(int window, const char *characters, unsigned modifierFlags);

    // Opening in the user's applications; FALSE when it cannot be opened.
    bool (*OpenURL)(const char *url);
    bool (*OpenFile)(const char *path);
    void (*OpenHelp)(const char *anchor, const char *book);

    // Presentations: told right after a sheet begins or a modal run starts; answered later
    // with AppKit_Answer from the loop. Ended when the sheet ends or the run stops.
    void (*Present)(const AppKitPresentation *presentation);
    void (*PresentationEnded)(int window, int code);

    // The host session's sleep, wake and screen-saver events, posted on the workspace's
    // centre (and the distributed centre for the screen saver) from start to stop.
    void (*SessionEventsStart)(NSNotificationCenter *workspaceCenter);
    void (*SessionEventsStop)(void);

    // Text drawn by the draw pass: the string in the system font of pointSize (bold or not),
    // each run of it in the run's look and the rest with cr's source, from the top left of
    // rect (user space of cr, which may be flipped or not), centred across it when asked,
    // clipped to it. By the line-break mode (NSLineBreakMode): a wrapping mode wraps it at
    // the rect's width unless the model's metric lays it on one line (oneLine), which then
    // stays one line, clipped only by cr's clip across; clipping keeps each paragraph one
    // line cut at the rect's edge; a truncating mode keeps each paragraph one line shortened
    // with "…" at its head, tail or middle to the rect's width. When this is carried the draw
    // pass gives each view a graphics context over the window's pixels; otherwise views draw
    // only through AppKitGraphicsContext.
    void (*DrawText)(cairo_t *cr, const char *text, const AppKitTextRun *runs, size_t runCount,
                     CGFloat pointSize, bool bold, NSRect rect, bool centered, bool oneLine,
                     int lineBreakMode);

    // The window's toolbar: its items in order, shown in the display and size modes
    // (NSToolbarDisplayMode, NSToolbarSizeMode); no items when it has none or it is hidden.
    // Told when the window first shows and again whenever what it shows changes; a click on
    // an item is told back with AppKit_ToolbarItemChosen.
    void (*WindowSetToolbar)(int window, const AppKitToolbarItem *items, size_t count,
                             int displayMode, int sizeMode);

    // Status items: the borderless window holding a status item's view enters the desktop's
    // tray (shown) or leaves it. The back end draws the window (AppKit_DrawWindow) for the
    // tray's icon and delivers a click on the icon as a click in the window's middle.
    void (*StatusItemShow)(int window, bool shown);

    // The window's accessible elements changed: a view came, went, was shown or hidden, or
    // the first responder moved. Other changes (titles, states) are drawn, and read again
    // from AppKit_AccessibleElements whenever the back end asks.
    void (*WindowAccessibilityChanged)(int window);

    // The width the text takes on one line in the system font of pointSize (bold or not), as
    // DrawText lays it out; carried with DrawText, where it places carets and selections.
    CGFloat (*TextWidth)(const char *text, CGFloat pointSize, bool bold);

    // A pop-up button's menu opens under rect (window coordinates) of the window, its text in
    // the system font of pointSize, the selected item (-1 for none) marked; what the user
    // chose, or that the menu closed with no choice, is told back with
    // AppKit_PopUpMenuEnded. The strings live until the call returns.
    void (*PopUpMenu)(int window, NSRect rect, const AppKitMenuChoice *items, size_t count,
                      long selected, CGFloat pointSize);

    // The size the text takes in the system font of pointSize (bold or not) wrapped at width
    // in the wrapping line-break mode, as DrawText lays it out; carried with DrawText.
    NSSize (*WrappedTextSize)(const char *text, CGFloat pointSize, bool bold, CGFloat width,
                              int lineBreakMode);

    // Tab runs the window's key-view loop past its last view (Shift+Tab before its first)
    // while the window shows a toolbar: the keyboard goes to the toolbar's first item (its
    // last, going back) where one can take it, the window having become its own first
    // responder; whether one took it. The loop comes back with AppKit_WindowKeyLoopReturned.
    bool (*WindowToolbarTakesKeyboard)(int window, bool back);

    const void *reserved[2];
};

// The table in use, chosen on first use: OMBRIX_WINDOW_SERVER names one ("headless"), else
// a display back end when a display is present and one is built, else headless. The choice
// is logged once.
const AppKitBackendOps *AppKit_Backend(void);
// Puts a table in place and answers the one it replaced (chosen first when none was), which
// a layer calls on to and puts back when it goes. NULL makes the next use choose again and
// answers the table in use, or NULL when none was chosen.
const AppKitBackendOps *AppKit_InstallBackend(const AppKitBackendOps *ops);
// The headless back end's table.
const AppKitBackendOps *AppKit_HeadlessBackend(void);
// The display back end a program links in, tried on the choice when no table is named and
// $DISPLAY is set: open answers its table once it opened the display, or NULL when it could
// not (having said why in one log line), and the choice goes on headless. NULL forgets it.
void AppKit_SetDisplayBackend(const AppKitBackendOps *(*open)(void));

// Calls from the back end into the model, on the main thread.
//
// Whether the application terminates: from then on its delegate tears down what the model's
// validation may ask, while the teardown may still run the loop.
bool AppKit_Terminating(void);
// The draw pass of a window: viewWillDraw, then drawRect: over the views that need display
// within dirty (window coordinates), parents first, into the surface; the marks are then
// cleared.
void AppKit_DrawWindow(int window, NSRect dirty, const AppKitSurface *surface);
// The window's pixels are lost (first shown, resized): every view of it is marked for
// display, so the next draw pass draws all of them.
void AppKit_WindowExposed(int window);
// Reads the screens again and posts NSApplicationDidChangeScreenParametersNotification.
void AppKit_ScreensChanged(void);
// An event from the user, dispatched at once, or queued for the loop waiting in
// nextEventMatchingMask; a press holds its button down from its own event until its
// release's event.
void AppKit_DeliverEvent(NSEvent *event);
// A window moved or resized from outside: its new frame (the content rectangle in the global
// space) becomes the model's.
void AppKit_WindowMoved(int window, NSRect frame);
// A close asked from outside (the window's close button): performClose:, so that
// windowShouldClose: decides.
void AppKit_WindowCloseRequested(int window);
// The window server gave the window the keyboard focus (focused) or took it away. Focused, it
// becomes key and main as a click makes it, where it can; unfocused, a key window resigns key
// and stays main. The toolbars are validated again either way.
void AppKit_WindowFocused(int window, bool focused);
// Answers the sheet or modal run of the window with code, as a person's click would: an
// alert's suppression box ticked with suppress, an open panel's file set from path (NULL
// for none). A window no longer presented is ignored.
void AppKit_Answer(int window, int code, bool suppress, const char *path);

// The user chose the item at index of the toolbar last told for the window: its action is
// sent as the model's toolbar sends it. An index no longer shown is ignored.
void AppKit_ToolbarItemChosen(int window, size_t index);

// Tab went past the toolbar's last item (Shift+Tab before its first): the first view of the
// window's key-view loop (its last, going back) becomes first responder; FALSE when the window
// has none that can.
bool AppKit_WindowKeyLoopReturned(int window, bool back);

// The pop-up menu last opened in the window closed: the user chose the item at index, or
// nothing (-1). The pop-up button selects the item and sends its actions; a menu no longer
// open, or an index no longer shown, is ignored.
void AppKit_PopUpMenuEnded(int window, long index);

// The accessible elements of the window's views, parents before children, each parent's in
// the order of its subviews; views with no role of their own are passed over, their elements
// going to the nearest one with a role. The array and its strings live until the next call;
// 0 for a window that is not the model's.
size_t AppKit_AccessibleElements(int window, const AppKitAccessible **elements);
// The press action of an element: what a click on it does (a button's or check box's click,
// the selection of a row or a tab, the focus of a text field). FALSE when the window has no
// such element or it cannot be pressed now.
bool AppKit_AccessiblePress(int window, uint64 id);

// Makes a call of the table in use when the back end carries it.
template <typename... P, typename... A>
void AppKitTell(void (*AppKitBackendOps::*call)(P...), A &&...args)
{
    const AppKitBackendOps *ops = AppKit_Backend();
    if (ops->*call != nullptr) {
        (ops->*call)(static_cast<A &&>(args)...);
    }
}

// The answer of a call of the table in use, or fallback when the back end does not carry it.
template <typename R, typename... P, typename... A>
R AppKitAsk(R (*AppKitBackendOps::*call)(P...), R fallback, A &&...args)
{
    const AppKitBackendOps *ops = AppKit_Backend();
    return ops->*call != nullptr ? (ops->*call)(static_cast<A &&>(args)...) : fallback;
}
