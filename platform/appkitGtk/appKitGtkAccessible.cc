/*
 * Makes what the model draws inside one drawing area visible to assistive technology as a tree of
 * ATK objects, though GTK itself sees a single widget. The area's accessible reads the model's
 * elements when its children are first asked for and keeps them in a table by id. From then on a
 * change told for the window queues it, and one idle callback reads it again, compares with the
 * table and signals the differences. A press travels the other way, from the ATK action to the
 * model, after the bus's call has returned. Two further functions patch class tables of GTK and
 * ATK for the whole process.
 */
#include "appKitGtkAccessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "appKitBackend.h"
#include "appKitGtkLoop.h"

namespace {

// --- An element --------------------------------------------------------------------------

struct ContentAccessible;

// GObject allocates this zero-filled and runs no C++ constructors, hence the list behind a
// pointer. A client's reference may keep an element alive after its content, so code using content
// checks it for NULL first.
struct ElementAccessible {
    AtkObject parent;
    ContentAccessible *content;  // not held; NULL once the content is gone
    // The key in the content's table. Read treats a parent id of 0 as the area itself.
    uint64 id;
    int role;
    // The model's bits as last told to listeners. TellStates compares against them, so writing
    // them elsewhere would swallow a notification.
    unsigned states;
    // In window coordinates with y up. ElementExtents turns it over when asked.
    NSRect frame;
    std::vector<AtkObject *> *children;  // held by the content's table
};

struct ElementAccessibleClass {
    AtkObjectClass parent;
};

// --- The drawing area's ATK object -------------------------------------------------------

struct ContentAccessible {
    // Must stay the first member, since GObject's casts treat a pointer to this struct as a
    // pointer to its parent.
    GtkWidgetAccessible parent;
    int window;
    // Also the switch for updates: while false, AppKitGtk_AccessibleChanged does nothing for this
    // window.
    bool read;  // the elements were read once
    // Every element by id, each held once here; the ones directly under the area in order.
    std::map<uint64, AtkObject *> *elements;
    // Plain pointers without references of their own, so an element must leave this list before
    // the table lets go of it.
    std::vector<AtkObject *> *children;
};

struct ContentAccessibleClass {
    GtkWidgetAccessibleClass parent;
};

// Declared ahead because the checked casts below need the types, while registering the types needs
// functions that use those casts.
GType ElementAccessibleType();
GType ContentAccessibleType();

ElementAccessible *Element(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, ElementAccessibleType(), ElementAccessible);
}

ContentAccessible *Content(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, ContentAccessibleType(), ContentAccessible);
}

// The contents whose elements were asked for, by window.
std::map<int, ContentAccessible *> &Contents()
{
    // Never deleted, so an accessible finalized late during exit still finds the map.
    static auto *contents = new std::map<int, ContentAccessible *>;
    return *contents;
}

// A role without a case here becomes a plain panel, so it still appears in the tree and can hold
// children.
AtkRole AtkRoleOf(int role)
{
    switch (role) {
        case AppKitAccessibleButton:
            return ATK_ROLE_PUSH_BUTTON;
        case AppKitAccessibleToggleButton:
            return ATK_ROLE_TOGGLE_BUTTON;
        case AppKitAccessibleCheckBox:
            return ATK_ROLE_CHECK_BOX;
        case AppKitAccessibleRadioButton:
            return ATK_ROLE_RADIO_BUTTON;
        case AppKitAccessibleText:
            return ATK_ROLE_TEXT;
        case AppKitAccessiblePasswordText:
            return ATK_ROLE_PASSWORD_TEXT;
        case AppKitAccessibleLabel:
            return ATK_ROLE_LABEL;
        case AppKitAccessiblePopUp:
            return ATK_ROLE_COMBO_BOX;
        case AppKitAccessibleSlider:
            return ATK_ROLE_SLIDER;
        case AppKitAccessibleSpinButton:
            return ATK_ROLE_SPIN_BUTTON;
        case AppKitAccessibleProgressBar:
            return ATK_ROLE_PROGRESS_BAR;
        case AppKitAccessibleTable:
            return ATK_ROLE_TABLE;
        case AppKitAccessibleOutline:
            return ATK_ROLE_TREE_TABLE;
        case AppKitAccessibleRow:
            return ATK_ROLE_TABLE_ROW;
        case AppKitAccessibleTabList:
            return ATK_ROLE_PAGE_TAB_LIST;
        case AppKitAccessibleTab:
            return ATK_ROLE_PAGE_TAB;
        case AppKitAccessibleImage:
            return ATK_ROLE_IMAGE;
        case AppKitAccessibleCanvas:
            return ATK_ROLE_CANVAS;
        case AppKitAccessibleList:
            return ATK_ROLE_LIST;
        case AppKitAccessibleListItem:
            return ATK_ROLE_LIST_ITEM;
        default:
            return ATK_ROLE_PANEL;
    }
}

// The model's states and the bus's, pair by pair.
const struct {
    // Enabled stands in two rows because ATK splits it in two: one model bit sets both ENABLED and
    // SENSITIVE in a state set.
    unsigned model;
    AtkStateType atk;
} kStates[] = {
    {AppKitAccessibleEnabled, ATK_STATE_ENABLED},
    {AppKitAccessibleEnabled, ATK_STATE_SENSITIVE},
    {AppKitAccessibleShowing, ATK_STATE_SHOWING},
    {AppKitAccessibleFocusable, ATK_STATE_FOCUSABLE},
    {AppKitAccessibleFocused, ATK_STATE_FOCUSED},
    {AppKitAccessibleCheckable, ATK_STATE_CHECKABLE},
    {AppKitAccessibleChecked, ATK_STATE_CHECKED},
    {AppKitAccessibleSelectable, ATK_STATE_SELECTABLE},
    {AppKitAccessibleSelected, ATK_STATE_SELECTED},
    {AppKitAccessibleEditable, ATK_STATE_EDITABLE},
};

// The drawing area of the content, or NULL once it is gone.
GtkWidget *AreaOf(ContentAccessible *content)
{
    return content != nullptr ? gtk_accessible_get_widget(GTK_ACCESSIBLE(content)) : nullptr;
}

// A type of ours derived from parent.
GType RegisterType(GType parent, const char *name, guint16 classSize, GClassInitFunc classInit,
                   guint16 instanceSize, GInstanceInitFunc instanceInit)
{
    // GLib copies this structure while registering, so a local is enough. The name must be unique
    // in the process, which is why the callers register through a function's static.
    const GTypeInfo info = {classSize, nullptr,      nullptr, classInit,    nullptr,
                            nullptr,   instanceSize, 0,       instanceInit, nullptr};
    return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

// --- Element: object, component and action -----------------------------------------------

void ElementInit(GTypeInstance *, gpointer) {}

// Does no reading of its own: elements come into being in Read, which fills the lists of the whole
// tree at once.
gint ElementChildCount(AtkObject *object)
{
    ElementAccessible *e = Element(object);
    return e->children != nullptr ? gint(e->children->size()) : 0;
}

AtkObject *ElementChild(AtkObject *object, gint index)
{
    ElementAccessible *e = Element(object);
    if (e->children == nullptr || index < 0 || size_t(index) >= e->children->size()) {
        return nullptr;
    }
    // ATK expects a new reference from ref_child, which the caller drops.
    return ATK_OBJECT(g_object_ref((*e->children)[size_t(index)]));
}

gint IndexIn(const std::vector<AtkObject *> *children, AtkObject *object)
{
    if (children == nullptr) {
        return -1;
    }
    auto it = std::find(children->begin(), children->end(), object);
    return it == children->end() ? -1 : gint(it - children->begin());
}

// The parent may be another element or the area, and the two keep their lists in different
// structs, so its type is checked before the cast. An element already taken off its parent's list
// gets -1.
gint ElementIndexInParent(AtkObject *object)
{
    AtkObject *parent = atk_object_get_parent(object);
    if (parent == nullptr) {
        return -1;
    }
    if (G_TYPE_CHECK_INSTANCE_TYPE(parent, ElementAccessibleType())) {
        return IndexIn(Element(parent)->children, object);
    }
    if (G_TYPE_CHECK_INSTANCE_TYPE(parent, ContentAccessibleType())) {
        return IndexIn(Content(parent)->children, object);
    }
    return -1;
}

AtkStateSet *ElementStates(AtkObject *object)
{
    ElementAccessible *e = Element(object);
    AtkStateSet *set = atk_state_set_new();
    if (e->content == nullptr || AreaOf(e->content) == nullptr) {
        // Once the content or its widget is gone the set holds DEFUNCT alone, as the stored bits
        // describe nothing any more.
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    // A live element is always VISIBLE; whether it is SHOWING comes from the model's bit.
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    for (const auto &s : kStates) {
        if (e->states & s.model) {
            atk_state_set_add_state(set, s.atk);
        }
    }
    return set;
}

void ElementFinalize(GObject *object)
{
    // Frees the list, not the children, whose references belong to the table.
    delete Element(object)->children;
    // The parent class is found from the object's own class, which works while nothing derives
    // from this type. In a subclass the lookup would come back to this function without end.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void ElementClassInit(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->finalize = ElementFinalize;
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = ElementChildCount;
    atk->ref_child = ElementChild;
    atk->get_index_in_parent = ElementIndexInParent;
    atk->ref_state_set = ElementStates;
}

// The answer stays -1 in all four values while the area has no GDK window. Example: with the area
// 400 high at root (100, 50), a frame with y 10 and height 30 has its top at 400 - 40 = 360, so y
// is 410 on the screen. If the toplevel's origin is (100, 20), y in window coordinates is 390.
void ElementExtents(AtkComponent *component, gint *x, gint *y, gint *width, gint *height,
                    AtkCoordType coords)
{
    ElementAccessible *e = Element(component);
    *x = *y = *width = *height = -1;
    GtkWidget *area = AreaOf(e->content);
    GdkWindow *gdk = area != nullptr ? gtk_widget_get_window(area) : nullptr;
    if (gdk == nullptr) {
        return;
    }
    // Window coordinates have y up from the content's bottom.
    int left = 0, top = 0;
    // Root coordinates of the area's own top left corner, the base for the other coordinate types
    // below.
    gdk_window_get_origin(gdk, &left, &top);
    const int areaHeight = gtk_widget_get_allocated_height(area);
    *x = left + int(std::lround(e->frame.origin.x));
    *y = top + int(std::lround(areaHeight - (e->frame.origin.y + e->frame.size.height)));
    *width = int(std::lround(e->frame.size.width));
    *height = int(std::lround(e->frame.size.height));
    if (coords == ATK_XY_WINDOW) {
        int windowLeft = 0, windowTop = 0;
        gdk_window_get_origin(gdk_window_get_toplevel(gdk), &windowLeft, &windowTop);
        *x -= windowLeft;
        *y -= windowTop;
    } else if (coords == ATK_XY_PARENT) {
        *x -= left;
        *y -= top;
    }
}

void ComponentInit(gpointer interface, gpointer)
{
    auto *iface = static_cast<AtkComponentIface *>(interface);
    iface->get_extents = ElementExtents;
}

bool Pressable(ElementAccessible *e)
{
    return (e->states & AppKitAccessiblePressable) && (e->states & AppKitAccessibleEnabled) &&
           e->content != nullptr;
}

// Counts the action even for a disabled element, so the list of actions does not change with
// Enabled. DoAction is what refuses the press.
gint ActionCount(AtkAction *action)
{
    return (Element(action)->states & AppKitAccessiblePressable) ? 1 : 0;
}

const gchar *ActionName(AtkAction *action, gint index)
{
    return index == 0 && ActionCount(action) == 1 ? "click" : nullptr;
}

// Pressed once the bus's call has been answered: what the press does may run a modal loop.
gboolean DoAction(AtkAction *action, gint index)
{
    ElementAccessible *e = Element(action);
    if (index != 0 || !Pressable(e)) {
        return FALSE;
    }
    // Keeps the element alive until the deferred call, which drops this reference whether or not
    // it presses.
    g_object_ref(action);
    AppKitGtk_AfterHandlers([e] {
        // Tested again because the element may have left the model, or its content may have been
        // finalized, between the request and this call.
        if (e->content != nullptr) {
            AppKit_AccessiblePress(e->content->window, e->id);
        }
        g_object_unref(e);
    });
    // Tells the client that the press was accepted, not that it has happened.
    return TRUE;
}

void ActionInit(gpointer interface, gpointer)
{
    auto *iface = static_cast<AtkActionIface *>(interface);
    iface->get_n_actions = ActionCount;
    iface->get_name = ActionName;
    iface->do_action = DoAction;
}

GType ElementAccessibleType()
{
    // The static runs this once. The interfaces are added before the type is handed out, hence
    // before an instance can exist.
    static GType type = [] {
        GType t = RegisterType(ATK_TYPE_OBJECT, "AppKitGtkElementAccessible",
                               sizeof(ElementAccessibleClass), ElementClassInit,
                               sizeof(ElementAccessible), ElementInit);
        const GInterfaceInfo component = {ComponentInit, nullptr, nullptr};
        const GInterfaceInfo action = {ActionInit, nullptr, nullptr};
        g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
        g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
        return t;
    }();
    return type;
}

// --- Reading the elements and telling the changes ----------------------------------------

void TellStates(ElementAccessible *e, unsigned states)
{
    // The XOR leaves the bits that differ. From Enabled and Focused to Enabled alone, it leaves
    // Focused, and one change goes out: FOCUSED, false.
    const unsigned changed = e->states ^ states;
    // Stored before the signals, so a listener that asks for the state set while being told gets
    // the new one.
    e->states = states;
    for (const auto &s : kStates) {
        // SENSITIVE shares its model bit with ENABLED and is left out, so one change of the model
        // is not told twice.
        if ((changed & s.model) && s.atk != ATK_STATE_SENSITIVE) {
            atk_object_notify_state_change(ATK_OBJECT(e), s.atk, (states & s.model) != 0);
        }
    }
}

// The list of a parent's children becomes wanted: the ones gone and come are told.
void TellChildren(AtkObject *parent, std::vector<AtkObject *> &children,
                  const std::vector<AtkObject *> &wanted)
{
    // Example: from A, B, C to A, D, C tells the removal of B at 1, then the addition of D at 1. A
    // list that only changes its order is replaced without a signal.
    if (children == wanted) {
        return;
    }
    // Goes from the end so that an erase does not shift the positions still to be visited.
    for (size_t i = children.size(); i-- > 0;) {
        if (std::find(wanted.begin(), wanted.end(), children[i]) == wanted.end()) {
            AtkObject *gone = children[i];
            // Taken out before the signal, so a listener that counts the children finds the list
            // already shorter.
            children.erase(children.begin() + long(i));
            g_signal_emit_by_name(parent, "children-changed::remove", guint(i), gone);
        }
    }
    const std::vector<AtkObject *> kept = children;
    // The final list is in place before the first addition is told, so the index in each signal
    // matches what ref_child answers.
    children = wanted;
    for (size_t i = 0; i < wanted.size(); i++) {
        if (std::find(kept.begin(), kept.end(), wanted[i]) == kept.end()) {
            g_signal_emit_by_name(parent, "children-changed::add", guint(i), wanted[i]);
        }
    }
}

// Builds the new table beside the old one, moving over the elements that stay. Then it tells, in
// this order, the elements gone, the changes in child lists, and the changes in states, so that a
// state change is told about an element already in its place in the tree.
void Read(ContentAccessible *content)
{
    // Set first, so a listener that asks for children during the signals below does not start a
    // second read through ReadOnce.
    content->read = true;
    const AppKitAccessible *elements = nullptr;
    const size_t count = AppKit_AccessibleElements(content->window, &elements);
    std::map<uint64, AtkObject *> &table = *content->elements;
    std::map<uint64, AtkObject *> now;
    std::map<uint64, std::vector<AtkObject *>> childrenOf;
    std::vector<ElementAccessible *> changedStates;
    std::vector<unsigned> newStates;
    for (size_t i = 0; i < count; i++) {
        const AppKitAccessible &a = elements[i];
        auto it = table.find(a.id);
        ElementAccessible *e;
        // An element is kept only if its role is the same. A known id with a new role gets a new
        // object, and the old one stays in the table to be told as gone.
        if (it != table.end() && Element(it->second)->role == a.role) {
            e = Element(it->second);
            // Moves the table's reference over to the new table; no count changes.
            table.erase(it);
        } else {
            e = Element(g_object_new(ElementAccessibleType(), nullptr));
            e->content = content;
            e->id = a.id;
            e->role = a.role;
            // A new element takes its states directly, so the comparison further down finds no
            // change and nothing is signalled for it.
            e->states = a.states;
            e->children = new std::vector<AtkObject *>;
            atk_object_set_role(ATK_OBJECT(e), AtkRoleOf(a.role));
        }
        AtkObject *object = ATK_OBJECT(e);
        // ATK tells listeners when a name is set, so an unchanged one is not set again. g_strcmp0
        // accepts NULL on either side.
        if (g_strcmp0(atk_object_get_name(object), a.name) != 0) {
            atk_object_set_name(object, a.name);
        }
        if (g_strcmp0(atk_object_get_description(object), a.description) != 0) {
            atk_object_set_description(object, a.description);
        }
        e->frame = a.frame;
        // Finds a parent only if the model listed it before its child; an unknown or later parent
        // puts the child directly under the area.
        auto parent = now.find(a.parent);
        AtkObject *parentObject =
            a.parent != 0 && parent != now.end() ? parent->second : ATK_OBJECT(content);
        if (atk_object_get_parent(object) != parentObject) {
            atk_object_set_parent(object, parentObject);
        }
        now[a.id] = object;
        // Key 0 gathers the children of the area. For ids 5 (parent 0), 7 (parent 5) and 8 (parent
        // 99, not listed), key 0 gets 5 and 8, and key 5 gets 7.
        childrenOf[parentObject == ATK_OBJECT(content) ? 0 : a.parent].push_back(object);
        // Only noted here, because the child lists are still the old ones.
        if (e->states != a.states) {
            changedStates.push_back(e);
            newStates.push_back(a.states);
        }
    }
    // Those left in the old table are gone.
    for (auto &[id, object] : table) {
        ElementAccessible *gone = Element(object);
        AtkObject *parent = atk_object_get_parent(object);
        // Removal is signalled for the top of a vanished branch, not for what lies below it.
        if (parent != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(parent, ElementAccessibleType()) &&
            now.count(Element(parent)->id) == 0) {
            parent = nullptr;  // told with its parent
        }
        if (parent != nullptr) {
            std::vector<AtkObject *> &list =
                G_TYPE_CHECK_INSTANCE_TYPE(parent, ContentAccessibleType())
                    ? *Content(parent)->children
                    : *Element(parent)->children;
            const gint index = IndexIn(&list, object);
            if (index >= 0) {
                // Must happen before the reference is dropped below, or the parent's list would
                // keep a pointer to a freed object and TellChildren would read it.
                list.erase(list.begin() + index);
                g_signal_emit_by_name(parent, "children-changed::remove", guint(index), object);
            }
        }
        // Cleared before the notification, so a listener asking for states gets DEFUNCT.
        gone->content = nullptr;
        gone->children->clear();
        atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
        // Drops the table's reference. A client that holds its own keeps an object without
        // content, which answers defunct and ignores presses.
        g_object_unref(object);
    }
    // table refers to the content's own map, so this puts the new elements in place before the
    // lists are compared.
    table = std::move(now);
    TellChildren(ATK_OBJECT(content), *content->children, childrenOf[0]);
    for (auto &[id, object] : table) {
        // An element with no entry is compared with an empty list, so children it had before are
        // told as removed.
        auto it = childrenOf.find(id);
        TellChildren(object, *Element(object)->children,
                     it != childrenOf.end() ? it->second : std::vector<AtkObject *>());
    }
    // The focus leaves before it comes.
    for (int pass = 0; pass < 2; pass++) {
        // The first pass tells the changes that do not gain focus, the second those that do. If
        // focus moves from element 4 to element 9, 4 reports its loss first, whatever their order
        // in the model. An element told in the first pass no longer differs, so the second skips
        // it.
        for (size_t i = 0; i < changedStates.size(); i++) {
            const bool gains = (newStates[i] & ~changedStates[i]->states) & AppKitAccessibleFocused;
            if ((pass == 1) == gains) {
                TellStates(changedStates[i], newStates[i]);
            }
        }
    }
}

void ReadOnce(ContentAccessible *content)
{
    if (!content->read) {
        Read(content);
    }
}

// Cuts the link before dropping the reference, because an element held by a client lives on and
// must not reach a finalized content.
void Forget(ContentAccessible *content)
{
    for (auto &[id, object] : *content->elements) {
        Element(object)->content = nullptr;
        Element(object)->children->clear();
        g_object_unref(object);
    }
    content->elements->clear();
    content->children->clear();
}

// --- The content: object -----------------------------------------------------------------

void ContentInit(GTypeInstance *instance, gpointer)
{
    // GObject has zeroed the rest, so read starts false. The window number is not known until
    // ContentInitialize.
    ContentAccessible *content = Content(instance);
    content->elements = new std::map<uint64, AtkObject *>;
    content->children = new std::vector<AtkObject *>;
}

void ContentInitialize(AtkObject *object, gpointer data)
{
    ATK_OBJECT_CLASS(g_type_class_peek_parent(ATK_OBJECT_GET_CLASS(object)))
        ->initialize(object, data);
    ContentAccessible *content = Content(object);
    // data is the widget. Its number must have been attached before its accessible is first asked
    // for, as it is read just this once.
    content->window = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(data), "appkit-window"));
    atk_object_set_role(object, ATK_ROLE_PANEL);
    // A newer area with the same window number takes the entry over from an older one.
    Contents()[content->window] = content;
}

gint ContentChildCount(AtkObject *object)
{
    ContentAccessible *content = Content(object);
    if (AreaOf(content) == nullptr) {
        return 0;
    }
    // Read here rather than at creation, so a window no client looks into costs no reading.
    // ContentChild does the same, since a client may ask for a child without counting first.
    ReadOnce(content);
    return gint(content->children->size());
}

AtkObject *ContentChild(AtkObject *object, gint index)
{
    ContentAccessible *content = Content(object);
    if (AreaOf(content) == nullptr) {
        return nullptr;
    }
    ReadOnce(content);
    if (index < 0 || size_t(index) >= content->children->size()) {
        return nullptr;
    }
    return ATK_OBJECT(g_object_ref((*content->children)[size_t(index)]));
}

void ContentFinalize(GObject *object)
{
    ContentAccessible *content = Content(object);
    auto it = Contents().find(content->window);
    // The entry may by now belong to a newer area with the same number, and erasing that would
    // stop its updates.
    if (it != Contents().end() && it->second == content) {
        Contents().erase(it);
    }
    Forget(content);
    delete content->elements;
    delete content->children;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void ContentClassInit(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->finalize = ContentFinalize;
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = ContentInitialize;
    atk->get_n_children = ContentChildCount;
    atk->ref_child = ContentChild;
}

GType ContentAccessibleType()
{
    static GType type = RegisterType(GTK_TYPE_WIDGET_ACCESSIBLE, "AppKitGtkContentAccessible",
                                     sizeof(ContentAccessibleClass), ContentClassInit,
                                     sizeof(ContentAccessible), ContentInit);
    return type;
}

// --- GTK's accessibles of widgets gone ---------------------------------------------------

// Many of GTK's accessible classes answer no state set once their widget is destroyed, or
// fail a check on the widget they no longer have, while the bridge may still list the object
// and read its states: each class's own answer goes through a guard that answers a defunct
// state set for an object without its widget.
using StatesOf = AtkStateSet *(*)(AtkObject *);
// The most classes that can get a guard of their own. Once they are used up, a class with its own
// answer keeps it unguarded.
constexpr size_t kGuards = 96;
StatesOf gGuarded[kGuards];  // the class's own answer, by guard

// A class slot holds a bare function pointer with no room for data, so the number of the guard is
// compiled into the function: Guard<4> calls gGuarded[4].
template <size_t N>
AtkStateSet *Guard(AtkObject *object)
{
    AtkStateSet *set = gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) != nullptr
                           ? gGuarded[N](object)
                           : nullptr;
    if (set == nullptr) {
        set = atk_state_set_new();
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    }
    return set;
}

// Expands to the addresses of Guard<0> to Guard<95>, so that a number known only at run time can
// choose a guard.
template <size_t... N>
constexpr std::array<StatesOf, kGuards> GuardsOf(std::index_sequence<N...>)
{
    return {&Guard<N>...};
}
constexpr std::array<StatesOf, kGuards> kGuard = GuardsOf(std::make_index_sequence<kGuards>());

// The classes below type, parents first: one that answers states its own way gets a guard of
// its own; one that inherits its parent's answer gets its parent's guard. before is the
// parent's answer as GTK made it, now the parent's as guarded.
void GuardBelow(GType type, StatesOf before, StatesOf now, size_t *used)
{
    auto *klass = static_cast<AtkObjectClass *>(g_type_class_peek(type));
    if (klass == nullptr) {
        return;  // no class yet: one made later copies its parent's guard
    }
    // Taken before the slot is overwritten: subclasses copied this value when their classes were
    // made, and comparing with it shows whether they inherited it. Say a parent's f was replaced
    // by guard 3: a child still holding f gets guard 3, and one holding its own h gets the next
    // free guard.
    const StatesOf own = klass->ref_state_set;
    if (own == before) {
        klass->ref_state_set = now;
    } else if (*used < kGuards) {
        gGuarded[*used] = own;
        klass->ref_state_set = kGuard[*used];
        (*used)++;
    }
    guint count = 0;
    GType *children = g_type_children(type, &count);
    for (guint i = 0; i < count; i++) {
        GuardBelow(children[i], own, klass->ref_state_set, used);
    }
    g_free(children);
}

}  // namespace

// To be run once in a process. A second run would count from guard 0 again and record guards as
// the classes' own answers, so that a guard would call itself.
void AppKitGtk_GuardAccessibleStates(void)
{
    static GType (*const kTypes[])() = {
        gtk_arrow_accessible_get_type,           gtk_boolean_cell_accessible_get_type,
        gtk_button_accessible_get_type,          gtk_cell_accessible_get_type,
        gtk_check_menu_item_accessible_get_type, gtk_combo_box_accessible_get_type,
        gtk_container_accessible_get_type,       gtk_container_cell_accessible_get_type,
        gtk_entry_accessible_get_type,           gtk_entry_icon_accessible_get_type,
        gtk_expander_accessible_get_type,        gtk_flow_box_accessible_get_type,
        gtk_flow_box_child_accessible_get_type,  gtk_frame_accessible_get_type,
        gtk_icon_view_accessible_get_type,       gtk_image_accessible_get_type,
        gtk_image_cell_accessible_get_type,      gtk_label_accessible_get_type,
        gtk_level_bar_accessible_get_type,       gtk_link_button_accessible_get_type,
        gtk_list_box_accessible_get_type,        gtk_list_box_row_accessible_get_type,
        gtk_lock_button_accessible_get_type,     gtk_menu_accessible_get_type,
        gtk_menu_button_accessible_get_type,     gtk_menu_item_accessible_get_type,
        gtk_menu_shell_accessible_get_type,      gtk_notebook_accessible_get_type,
        gtk_notebook_page_accessible_get_type,   gtk_paned_accessible_get_type,
        gtk_popover_accessible_get_type,         gtk_progress_bar_accessible_get_type,
        gtk_radio_button_accessible_get_type,    gtk_radio_menu_item_accessible_get_type,
        gtk_range_accessible_get_type,           gtk_renderer_cell_accessible_get_type,
        gtk_scale_accessible_get_type,           gtk_scale_button_accessible_get_type,
        gtk_scrolled_window_accessible_get_type, gtk_spin_button_accessible_get_type,
        gtk_spinner_accessible_get_type,         gtk_stack_accessible_get_type,
        gtk_statusbar_accessible_get_type,       gtk_switch_accessible_get_type,
        gtk_text_cell_accessible_get_type,       gtk_text_view_accessible_get_type,
        gtk_toggle_button_accessible_get_type,   gtk_toplevel_accessible_get_type,
        gtk_tree_view_accessible_get_type,       gtk_widget_accessible_get_type,
        gtk_window_accessible_get_type,
    };
    for (GType (*type)() : kTypes) {
        // Creates the class if need be, since GuardBelow passes over types without one, and the
        // reference keeps the patched class from being unloaded.
        g_type_class_ref(type());  // kept for the process
    }
    auto *root = static_cast<AtkObjectClass *>(g_type_class_ref(ATK_TYPE_OBJECT));
    size_t used = 0;
    // Both arguments are ATK's default answer, so classes that merely inherit that one are left as
    // they are and use up no guard.
    GuardBelow(GTK_TYPE_ACCESSIBLE, root->ref_state_set, root->ref_state_set, &used);
}

namespace {

// GTK calls its key listeners walking their list, and the bus's bridge removes its listener
// when its last client leaves, which it may learn inside that walk while its own call about
// the key waits on the bus: the removal freed the entry the walk then read. A removal waits
// for the loop, after the walk.
void (*gRemoveKeyListener)(guint) = nullptr;

gboolean RemoveKeyListenerNow(gpointer id)
{
    gRemoveKeyListener(GPOINTER_TO_UINT(id));
    return G_SOURCE_REMOVE;
}

// Takes the place of the class's own function. The id travels inside the pointer, so nothing needs
// freeing, and the high priority runs the removal ahead of ordinary idle work.
void RemoveKeyListenerLater(guint id)
{
    g_idle_add_full(G_PRIORITY_HIGH, RemoveKeyListenerNow, GUINT_TO_POINTER(id), nullptr);
}

}  // namespace

void AppKitGtk_DeferKeyListenerRemovals(void)
{
    auto *klass = static_cast<AtkUtilClass *>(g_type_class_ref(ATK_TYPE_UTIL));  // kept
    // An empty slot is left alone, so this has an effect only after the function has been
    // installed. The second test makes repeated calls harmless: saving the replacement as the
    // original would make a removal queue itself for ever.
    if (klass->remove_key_event_listener != nullptr &&
        klass->remove_key_event_listener != RemoveKeyListenerLater) {
        gRemoveKeyListener = klass->remove_key_event_listener;
        klass->remove_key_event_listener = RemoveKeyListenerLater;
    }
}

namespace {

// --- The drawing area --------------------------------------------------------------------

struct ContentArea {
    // Adds nothing to GtkDrawingArea. The type exists so that its class can name an accessible
    // type without changing other drawing areas.
    GtkDrawingArea parent;
};

struct ContentAreaClass {
    GtkDrawingAreaClass parent;
};

void AreaClassInit(gpointer klass, gpointer)
{
    // GTK creates the accessible from this type when the widget's accessible is first asked for.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), ContentAccessibleType());
}

GType ContentAreaType()
{
    static GType type =
        RegisterType(GTK_TYPE_DRAWING_AREA, "AppKitGtkContentArea", sizeof(ContentAreaClass),
                     AreaClassInit, sizeof(ContentArea), nullptr);
    return type;
}

// Windows whose elements are read again once the loop is idle.
std::vector<int> &Pending()
{
    static auto *pending = new std::vector<int>;
    return *pending;
}

gboolean ReadPending(gpointer)
{
    std::vector<int> windows;
    // Emptied before reading, so a change told during a read finds an empty list and schedules a
    // new callback.
    windows.swap(Pending());
    for (int window : windows) {
        // Looked up again by number, because the window may have gone since it was queued.
        auto it = Contents().find(window);
        if (it != Contents().end() && AreaOf(it->second) != nullptr) {
            Read(it->second);
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

Gtk::DrawingArea *AppKitGtk_MakeContentArea(int window)
{
    GtkWidget *area = GTK_WIDGET(g_object_new(ContentAreaType(), nullptr));
    // ContentInitialize reads this, so it is attached before the area is handed to anyone.
    g_object_set_data(G_OBJECT(area), "appkit-window", GINT_TO_POINTER(window));
    return Glib::wrap(GTK_DRAWING_AREA(area));
}

void AppKitGtk_AccessibleChanged(int window)
{
    auto it = Contents().find(window);
    if (it == Contents().end() || !it->second->read) {
        return;  // nobody asked: read when asked
    }
    if (std::find(Pending().begin(), Pending().end(), window) != Pending().end()) {
        return;
    }
    // A list that is not empty means the callback is already scheduled. Changes told for windows
    // 3, 3 and 5 before the loop is idle give one callback and two reads.
    if (Pending().empty()) {
        g_idle_add(ReadPending, nullptr);
    }
    Pending().push_back(window);
}
