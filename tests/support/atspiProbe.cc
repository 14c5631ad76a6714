// A client of the accessibility bus for the windowed tests, run as a process of its own so
// that the application it looks at (the test process itself, or a program the test started)
// keeps serving the bus meanwhile:
//
//   atspiProbe APP find ROLE NAME        waits until the application shows an object of that
//                                        role and name; prints its line
//   atspiProbe APP press ROLE NAME       waits until it shows and is enabled, does its first
//                                        action ("click" where it has one); prints its line
//   atspiProbe APP focus ROLE NAME       prints "listening" once it hears focus events, then
//                                        waits until that object has the focus, reported both
//                                        as its state and by an event; prints its line
//   atspiProbe APP tree                  prints the application's tree, one line an object
//   atspiProbe APP stay                  waits until the application shows, prints
//                                        "staying" and stays its client until ended, as a
//                                        screen reader does
//
//   atspiProbe APP COMMAND -- COMMAND... runs the commands in turn on one connection to the
//                                        bus, as a screen reader would, stopping at the first
//                                        that fails
//
// APP is the application's process id, or its name on the bus (the program's name).
// find, press and focus take the title of a window after NAME to look in that window alone
// ("" for a sheet's, which has none), or "state:NICK" for the windows in that state
// ("state:modal" for a sheet or an alert).
//
// ROLE is the bus's role name ("push button", "check box", "page tab"...); NAME the whole
// name, or "*" for any. An object's line is "ROLE\tNAME\tSTATES\tX,Y,WxH\tACTIONS" (states
// comma separated, the extents on the screen). Waits give up after OMBRIX_ATSPI_WAIT seconds
// (20 by default), exiting 1 with the application's tree on stderr; a usage error exits 2.
#include <atspi/atspi.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

// libatspi keeps caches for the process's life; the probe lives for one command.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

// Frees what libatspi hands over.
std::string Take(gchar *text)
{
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

std::string RoleOf(AtspiAccessible *object)
{
    return Take(atspi_accessible_get_role_name(object, nullptr));
}

std::string NameOf(AtspiAccessible *object)
{
    return Take(atspi_accessible_get_name(object, nullptr));
}

bool Has(AtspiAccessible *object, AtspiStateType state)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(object);
    const bool has = states != nullptr && atspi_state_set_contains(states, state);
    if (states != nullptr) {
        g_object_unref(states);
    }
    return has;
}

std::string StatesOf(AtspiAccessible *object)
{
    std::string out;
    AtspiStateSet *states = atspi_accessible_get_state_set(object);
    if (states == nullptr) {
        return out;
    }
    GArray *list = atspi_state_set_get_states(states);
    GEnumClass *names = G_ENUM_CLASS(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
    for (guint i = 0; list != nullptr && i < list->len; i++) {
        const GEnumValue *value = g_enum_get_value(names, g_array_index(list, gint, i));
        if (value != nullptr) {
            out += (out.empty() ? "" : ",") + std::string(value->value_nick);
        }
    }
    g_type_class_unref(names);
    if (list != nullptr) {
        g_array_free(list, TRUE);
    }
    g_object_unref(states);
    return out;
}

std::string Line(AtspiAccessible *object)
{
    std::string extents = "-";
    if (AtspiComponent *component = atspi_accessible_get_component_iface(object)) {
        if (AtspiRect *r =
                atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            extents = std::to_string(r->x) + "," + std::to_string(r->y) + "," +
                      std::to_string(r->width) + "x" + std::to_string(r->height);
            g_free(r);
        }
        g_object_unref(component);
    }
    std::string actions;
    if (AtspiAction *action = atspi_accessible_get_action_iface(object)) {
        const gint count = atspi_action_get_n_actions(action, nullptr);
        for (gint i = 0; i < count; i++) {
            actions += (i > 0 ? "," : "") + Take(atspi_action_get_action_name(action, i, nullptr));
        }
        g_object_unref(action);
    }
    return RoleOf(object) + "\t" + NameOf(object) + "\t" + StatesOf(object) + "\t" + extents +
           "\t" + actions;
}

// What the last look for the application saw when it found none: the desktop's applications
// as "NAME (PID)", or the bus's error.
std::string lastLook;

std::string Said(GError **error)
{
    std::string out = *error != nullptr ? (*error)->message : "";
    g_clear_error(error);
    return out;
}

// The application of the process id or name, or NULL (a reference).
AtspiAccessible *Application(const std::string &app)
{
    const int pid =
        app.find_first_not_of("0123456789") == std::string::npos ? atoi(app.c_str()) : -1;
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (desktop == nullptr) {
        lastLook = "no desktop";
        return nullptr;
    }
    atspi_accessible_clear_cache(desktop);
    AtspiAccessible *found = nullptr;
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    lastLook = count < 0 ? "the desktop's applications unread: " + Said(&error)
                         : "the desktop lists " + std::to_string(count) + ":";
    for (gint i = 0; i < count && found == nullptr; i++) {
        AtspiAccessible *one = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (one == nullptr) {
            lastLook += " [" + Said(&error) + "]";
            continue;
        }
        const int itsPid = int(atspi_accessible_get_process_id(one, &error));
        const std::string pidSaid = Said(&error);
        const std::string name = Take(atspi_accessible_get_name(one, &error));
        const std::string nameSaid = Said(&error);
        lastLook += " \"" + name + "\" (" + std::to_string(itsPid) + ")";
        if (!pidSaid.empty() || !nameSaid.empty()) {
            lastLook += " [" + pidSaid + (pidSaid.empty() || nameSaid.empty() ? "" : "; ") +
                        nameSaid + "]";
        }
        if (pid >= 0 ? itsPid == pid : name == app) {
            found = one;
        } else {
            g_object_unref(one);
        }
    }
    g_object_unref(desktop);
    return found;
}

// Every object under the root, depth first, until visit answers true; that one (a
// reference) or NULL.
AtspiAccessible *Walk(AtspiAccessible *root, int depth,
                      const std::function<bool(AtspiAccessible *, int)> &visit)
{
    if (visit(root, depth)) {
        return static_cast<AtspiAccessible *>(g_object_ref(root));
    }
    if (depth > 40) {
        return nullptr;
    }
    const gint count = atspi_accessible_get_child_count(root, nullptr);
    for (gint i = 0; i < count; i++) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (child == nullptr) {
            continue;
        }
        AtspiAccessible *found = Walk(child, depth + 1, visit);
        g_object_unref(child);
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

std::string Tree(AtspiAccessible *app)
{
    std::string out;
    if (app != nullptr) {
        Walk(app, 0, [&](AtspiAccessible *object, int depth) {
            out += std::string(size_t(depth) * 2, ' ') + Line(object) + "\n";
            return false;
        });
    }
    return out;
}

struct Wanted {
    std::string role, name;
    bool inOneWindow;    // only in the window of the title
    std::string window;  // the title of the window it lies in ("" for a sheet's)
    bool isWindow(AtspiAccessible *object) const
    {
        if (window.compare(0, 6, "state:") != 0) {
            return NameOf(object) == window;
        }
        GEnumClass *states = G_ENUM_CLASS(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
        const GEnumValue *state = g_enum_get_value_by_nick(states, window.c_str() + 6);
        const bool in = state != nullptr && Has(object, AtspiStateType(state->value));
        g_type_class_unref(states);
        return in;
    }
    bool matches(AtspiAccessible *object) const
    {
        return RoleOf(object) == role && (name == "*" || NameOf(object) == name);
    }
};

double WaitSeconds()
{
    const char *set = getenv("OMBRIX_ATSPI_WAIT");
    return set != nullptr && atof(set) > 0 ? atof(set) : 20;
}

// Passes of the main context for a little while: events in, and the time a pass waits.
void Pause()
{
    const gint64 until = g_get_monotonic_time() + 50000;
    while (g_get_monotonic_time() < until) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
}

// The object wanted once it shows and the condition holds of it (a reference), or NULL when
// the wait ran out; the application's tree then goes to stderr.
AtspiAccessible *WaitFor(const std::string &pid, const Wanted &wanted,
                         const std::function<bool(AtspiAccessible *)> &condition)
{
    const gint64 end = g_get_monotonic_time() + gint64(WaitSeconds() * 1e6);
    bool inWindow = false;  // the walk is within the window wanted
    for (;;) {
        AtspiAccessible *app = Application(pid);
        AtspiAccessible *found = nullptr;
        if (app != nullptr) {
            atspi_accessible_clear_cache(app);
            found = Walk(app, 0, [&](AtspiAccessible *object, int depth) {
                if (depth == 1 && wanted.inOneWindow) {
                    inWindow = wanted.isWindow(object);
                }
                return (!wanted.inOneWindow || inWindow) && wanted.matches(object) &&
                       condition(object);
            });
        }
        if (found != nullptr || g_get_monotonic_time() > end) {
            if (found == nullptr) {
                fprintf(stderr, "no %s \"%s\"%s in:\n%s", wanted.role.c_str(), wanted.name.c_str(),
                        app != nullptr ? "" : (" (no such application; " + lastLook + ")").c_str(),
                        Tree(app).c_str());
            }
            if (app != nullptr) {
                g_object_unref(app);
            }
            return found;
        }
        if (app != nullptr) {
            g_object_unref(app);
        }
        Pause();
    }
}

struct FocusWatch {
    Wanted wanted;
    bool heard = false;
};

void FocusChanged(AtspiEvent *event, void *data)
{
    auto *watch = static_cast<FocusWatch *>(data);
    if (event->detail1 == 1 && event->source != nullptr && watch->wanted.matches(event->source)) {
        watch->heard = true;
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Runs one command (its words); its exit status.
int Run(const std::string &pid, const std::vector<std::string> &words)
{
    const std::string &command = words[0];
    if (command == "tree" || command == "stay") {
        // A look that missed the application (its answers late on a loaded machine) is
        // taken again within the wait.
        const gint64 end = g_get_monotonic_time() + gint64(WaitSeconds() * 1e6);
        AtspiAccessible *app = Application(pid);
        while (app == nullptr && g_get_monotonic_time() < end) {
            Pause();
            app = Application(pid);
        }
        if (app == nullptr) {
            fprintf(stderr, "no such application; %s\n", lastLook.c_str());
            return 1;
        }
        if (command == "stay") {
            printf("staying\n");
            fflush(stdout);
            for (;;) {
                g_main_context_iteration(nullptr, TRUE);
            }
        }
        const std::string tree = Tree(app);
        // One line would read as the whole answer.
        printf("%s", tree.c_str());
        fflush(stdout);
        g_object_unref(app);
        return 0;
    }
    const Wanted wanted{words[1], words[2], words.size() == 4, words.size() == 4 ? words[3] : ""};
    AtspiAccessible *found = nullptr;
    if (command == "find") {
        found = WaitFor(pid, wanted, [](AtspiAccessible *) { return true; });
    } else if (command == "press") {
        found = WaitFor(pid, wanted, [](AtspiAccessible *object) {
            return Has(object, ATSPI_STATE_SHOWING) && Has(object, ATSPI_STATE_ENABLED);
        });
        AtspiAction *action = found != nullptr ? atspi_accessible_get_action_iface(found) : nullptr;
        GError *error = nullptr;
        if (action == nullptr || !atspi_action_do_action(action, 0, &error)) {
            fprintf(stderr, "%s: no action done%s%s\n", wanted.name.c_str(),
                    error != nullptr ? ": " : "", error != nullptr ? error->message : "");
            g_clear_error(&error);
            if (found != nullptr) {
                g_object_unref(found);
            }
            found = nullptr;
        }
        if (action != nullptr) {
            g_object_unref(action);
        }
    } else if (command == "focus") {
        FocusWatch watch{wanted};
        AtspiEventListener *listener = atspi_event_listener_new(&FocusChanged, &watch, nullptr);
        if (!atspi_event_listener_register(listener, "object:state-changed:focused", nullptr)) {
            fprintf(stderr, "cannot listen to focus events\n");
            return 1;
        }
        // A call into the application after the registration: it has heard of the listener
        // before it answers.
        if (AtspiAccessible *app = Application(pid)) {
            NameOf(app);
            g_object_unref(app);
        }
        printf("listening\n");
        fflush(stdout);
        found = WaitFor(pid, wanted, [&](AtspiAccessible *object) {
            g_main_context_iteration(nullptr, FALSE);
            return watch.heard && Has(object, ATSPI_STATE_FOCUSED);
        });
        atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
        g_object_unref(listener);
    }
    if (found == nullptr) {
        return 1;
    }
    printf("%s\n", Line(found).c_str());
    fflush(stdout);
    g_object_unref(found);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The commands, split at "--".
    std::vector<std::vector<std::string>> commands(1);
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else {
            commands.back().push_back(argv[i]);
        }
    }
    for (const std::vector<std::string> &words : commands) {
        const bool known = !words.empty() &&
                           ((words[0] == "tree" && words.size() == 1) ||
                            (words[0] == "stay" && words.size() == 1) ||
                            ((words[0] == "find" || words[0] == "press" || words[0] == "focus") &&
                             (words.size() == 3 || words.size() == 4)));
        if (argc < 3 || !known) {
            fprintf(stderr,
                    "usage: %s APP find|press|focus ROLE NAME [WINDOW] | APP tree|stay, "
                    "commands joined by --\n",
                    argv[0]);
            return 2;
        }
    }
    const std::string pid = argv[1];
    if (atspi_init() > 1) {
        fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    for (const std::vector<std::string> &words : commands) {
        if (const int status = Run(pid, words); status != 0) {
            return status;
        }
    }
    return 0;
}
