/*
 * Listens to D-Bus signals on a thread of its own and turns them into notifications posted from
 * the main run loop. start() creates a Worker, which opens one connection per watched signal,
 * subscribes to the signal and to changes of its sender's owner, and then asks who owns the name
 * now. A signal passes only if it comes from that owner and carries one boolean, which selects the
 * notification. The bus state belongs to the worker thread; stop() sets a flag, wakes the thread's
 * context and destroys the Worker once the thread has been stopped.
 */
#include "appKitSessionEvents.h"

#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "appKitWorkspace.h"
#include "cfRunLoop.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "notificationCenter.h"
#include "quartzSession.h"

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <giomm.h>
#include <sigc++/adaptors/track_obj.h>

namespace {

// One signal watched on one bus: its one argument is a boolean.
struct Watch {
    bool system;         // else the session bus
    const char *sender;  // the well-known name whose owner alone may send it
    const char *path;
    const char *interface;
    const char *member;
    const char *onTrue;   // posted for true
    const char *onFalse;  // posted for false; null: nothing
    bool distributed;     // on the distributed centre, else the workspace's
    const char *what;     // for the log
};

// Each row gets its own Bus entry and its own connection, even when two rows name the same bus.
// With the first row, PrepareForSleep(true) posts the will-sleep notification and
// PrepareForSleep(false) the did-wake one; with the second, ActiveChanged(false) posts nothing.
const Watch kWatches[] = {
    {true, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
     "PrepareForSleep", NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification, false,
     "sleep and wake"},
    {false, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
     "org.freedesktop.ScreenSaver", "ActiveChanged", AppKitScreenSaverDidStartNotification, nullptr,
     true, "screen saver starts"},
};

const char *BusName(const Watch &watch)
{
    return watch.system ? "system" : "session";
}

}  // namespace

bool AppKitSessionEvents_BooleanArgument(GVariant *arguments, bool *value)
{
    // The type is checked first because g_variant_get requires a format that matches the value.
    if (arguments == nullptr || !g_variant_is_of_type(arguments, G_VARIANT_TYPE("(b)"))) {
        return false;
    }
    // The "b" format writes a gboolean, which is an int, so it cannot be pointed at the caller's
    // bool.
    gboolean flag = FALSE;
    g_variant_get(arguments, "(b)", &flag);
    *value = flag != FALSE;
    return true;
}

bool AppKitSessionEvents_NameOwner(GVariant *answer, std::string *owner)
{
    if (answer == nullptr || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(s)"))) {
        return false;
    }
    const gchar *name = nullptr;
    // "&s" lends a pointer into the variant; the assignment to the std::string makes the copy that
    // outlives the answer.
    g_variant_get(answer, "(&s)", &name);
    *owner = name;
    return true;
}

// Takes in a NameOwnerChanged signal (name, old owner, new owner) sent by the bus itself. Returns
// false and leaves owner untouched for another sender, other argument types or another name. When
// the name loses its owner, the new owner is empty, and received() then drops signals until
// someone takes the name again.
bool AppKitSessionEvents_OwnerChange(const char *sender, GVariant *arguments, const char *watched,
                                     std::string *owner)
{
    if (strcmp(sender, "org.freedesktop.DBus") != 0 || arguments == nullptr ||
        !g_variant_is_of_type(arguments, G_VARIANT_TYPE("(sss)"))) {
        return false;
    }
    const gchar *name = nullptr, *newOwner = nullptr;
    g_variant_get(arguments, "(&s&s&s)", &name, nullptr, &newOwner);
    if (strcmp(name, watched) != 0) {
        return false;
    }
    *owner = newOwner;
    return true;
}

// Lives on its own thread from start to stop. The owner (or exit) only sets stopping and wakes
// the context; every other member is that thread's.
struct AppKitSessionEvents::Worker : public sigc::trackable {
    struct Bus {
        const Watch *watch = nullptr;
        Glib::RefPtr<Gio::DBus::Connection> connection;
        guint signalId = 0;
        guint ownerId = 0;
        std::string owner;  // the unique name that owns watch->sender now; empty: none
        // Limits the log to one line per bus, however many malformed signals arrive.
        bool malformedLogged = false;
        // Taken from the environment on the starting thread: the worker's own thread reads
        // no variable another thread may be setting.
        std::string address;
        std::string reason;  // why there is no address
    };

    // Runs on the thread that calls start(), before the worker thread exists, so the buses can be
    // filled without a lock.
    explicit Worker(NSNotificationCenter *workspaceCenter) : center(workspaceCenter)
    {
        for (size_t i = 0; i < G_N_ELEMENTS(kWatches); i++) {
            buses[i].watch = &kWatches[i];
            buses[i].address = Quartz_BusAddress(kWatches[i].system, &buses[i].reason);
        }
    }

    void run();
    void connect(Bus &bus);
    void connected(Bus &bus, const Glib::RefPtr<Gio::AsyncResult> &result);
    void ownerFound(Bus &bus, const Glib::RefPtr<Gio::AsyncResult> &result);
    void ownerChanged(Bus &bus, const Glib::ustring &sender,
                      const Glib::VariantContainerBase &parameters);
    void received(Bus &bus, const Glib::ustring &sender,
                  const Glib::VariantContainerBase &parameters);
    void post(const Watch &watch, bool value);

    // Retained here and again by each queued post, so the centre outlives the worker if a post is
    // still waiting.
    NSHolder<NSNotificationCenter> center;
    Glib::RefPtr<Glib::MainContext> context = Glib::MainContext::create();
    // Shared by the connection attempts and the owner queries, so one cancel() ends them all.
    Glib::RefPtr<Gio::Cancellable> cancellable = Gio::Cancellable::create();
    std::atomic<bool> stopping{false};
    int pending = 0;  // asynchronous calls whose replies have not run
    bool noMainLoopLogged = false;
    // The callbacks hold references into this array, so the Worker must stay at one address and
    // outlive them.
    Bus buses[G_N_ELEMENTS(kWatches)];
};

// Iterates its own context until told to stop, then lets go of the buses and waits for
// every reply and release it had started, so none is left behind.
void AppKitSessionEvents::Worker::run()
{
    // Must come before connect(): GIO delivers replies and signals to the context that was the
    // thread's default when the call was made.
    context->push_thread_default();
    for (Bus &bus : buses) {
        connect(bus);
    }
    while (!stopping.load()) {
        // Blocks until there is work or a wakeup. A wakeup that arrives between the test and this
        // call is not lost; it makes this iteration return at once.
        context->iteration(true);
    }
    // Cancelled calls still deliver their replies, now with an error, and those replies bring
    // pending down to 0.
    cancellable->cancel();
    // A connection that succeeded just before the cancel may still run connected() here and start
    // the owner query. That raises pending again before the next test, so its reply is waited for
    // too.
    while (pending > 0) {
        context->iteration(true);
    }
    for (Bus &bus : buses) {
        if (!bus.connection) {
            continue;
        }
        // Unsubscribed before the close, while the connection can still be used. A bus with a
        // connection has both ids, since connected() sets them together.
        bus.connection->signal_unsubscribe(bus.signalId);
        bus.connection->signal_unsubscribe(bus.ownerId);
        try {
            bus.connection->close_sync();
        } catch (const Glib::Error &) {
            // Closed by the bus already.
        }
        bus.connection.reset();
    }
    // Unsubscribing and closing can leave cleanup queued on this context, such as the release of
    // the callbacks, so it is run out before the context is popped.
    while (context->pending()) {
        context->iteration(false);
    }
    context->pop_thread_default();
}

void AppKitSessionEvents::Worker::connect(Bus &bus)
{
    const std::string &address = bus.address;
    if (address.empty()) {
        Log("Session events: no %s bus (%s): %s are not reported\n", BusName(*bus.watch),
            bus.reason.c_str(), bus.watch->what);
        return;
    }
    // Counted before the call and uncounted first thing in the reply, so run() cannot finish while
    // a reply is due.
    pending++;
    // Opens a private connection instead of the one GIO shares within the process, so close_sync()
    // in run() cuts off no other user of the bus. The message-bus flag makes GIO say hello to the
    // bus and get a unique name.
    Gio::DBus::Connection::create_for_address(
        address,
        sigc::track_obj(
            [this, &bus](Glib::RefPtr<Gio::AsyncResult> &result) {
                pending--;
                connected(bus, result);
            },
            *this),
        cancellable,
        Gio::DBus::CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
            Gio::DBus::CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
}

void AppKitSessionEvents::Worker::connected(Bus &bus, const Glib::RefPtr<Gio::AsyncResult> &result)
{
    const Watch &watch = *bus.watch;
    try {
        bus.connection = Gio::DBus::Connection::create_for_address_finish(result);
    } catch (const Glib::Error &error) {
        // While stopping, the error is usually the worker's own cancel, so it is not reported as a
        // missing bus.
        if (!stopping.load()) {
            Log("Session events: the %s bus is not available (%s): %s are not reported\n",
                BusName(watch), error.what().c_str(), watch.what);
        }
        return;
    }
    bus.signalId = bus.connection->signal_subscribe(
        sigc::track_obj(
            [this, &bus](const Glib::RefPtr<Gio::DBus::Connection> &, const Glib::ustring &sender,
                         const Glib::ustring &, const Glib::ustring &, const Glib::ustring &,
                         const Glib::VariantContainerBase &parameters) {
                received(bus, sender, parameters);
            },
            *this),
        watch.sender, watch.interface, watch.member, watch.path);
    // The last argument filters on the signal's first argument, so the bus delivers owner changes
    // for this one name only.
    bus.ownerId = bus.connection->signal_subscribe(
        sigc::track_obj(
            [this, &bus](const Glib::RefPtr<Gio::DBus::Connection> &, const Glib::ustring &sender,
                         const Glib::ustring &, const Glib::ustring &, const Glib::ustring &,
                         const Glib::VariantContainerBase &parameters) {
                ownerChanged(bus, sender, parameters);
            },
            *this),
        "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        watch.sender);
    // Asked after subscribing, so no change of owner falls between the answer and the signal.
    pending++;
    bus.connection->call("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         Glib::VariantContainerBase::create_tuple(
                             Glib::Variant<Glib::ustring>::create(watch.sender)),
                         sigc::track_obj(
                             [this, &bus](Glib::RefPtr<Gio::AsyncResult> &reply) {
                                 pending--;
                                 ownerFound(bus, reply);
                             },
                             *this),
                         cancellable, "org.freedesktop.DBus");
}

// Stores the first owner, if there is one. An error leaves bus.owner as it is, so a name set by an
// owner-changed signal in the meantime is kept.
void AppKitSessionEvents::Worker::ownerFound(Bus &bus, const Glib::RefPtr<Gio::AsyncResult> &reply)
{
    const Watch &watch = *bus.watch;
    try {
        Glib::VariantContainerBase answer = bus.connection->call_finish(reply);
        AppKitSessionEvents_NameOwner(answer.gobj(), &bus.owner);
    } catch (const Glib::Error &error) {
        if (stopping.load()) {
            return;
        }
        // No owner yet (NameHasNoOwner): the owner-changed signal names the first.
    }
    Log("Session events: %s from %s on the %s bus%s\n", watch.what, watch.sender, BusName(watch),
        bus.owner.empty() ? " (not running yet)" : "");
}

void AppKitSessionEvents::Worker::ownerChanged(Bus &bus, const Glib::ustring &sender,
                                               const Glib::VariantContainerBase &parameters)
{
    AppKitSessionEvents_OwnerChange(sender.c_str(), const_cast<GVariant *>(parameters.gobj()),
                                    bus.watch->sender, &bus.owner);
}

void AppKitSessionEvents::Worker::received(Bus &bus, const Glib::ustring &sender,
                                           const Glib::VariantContainerBase &parameters)
{
    const Watch &watch = *bus.watch;
    // Signals carry the sender's unique name, not its well-known one, so the comparison is with
    // the tracked owner. Until an owner is known, every signal is dropped.
    if (bus.owner.empty() || sender.raw() != bus.owner) {
        return;
    }
    bool value = false;
    if (!AppKitSessionEvents_BooleanArgument(const_cast<GVariant *>(parameters.gobj()), &value)) {
        if (!bus.malformedLogged) {
            bus.malformedLogged = true;
            Log("Session events: %s.%s with arguments %.64s ignored (a boolean expected)\n",
                watch.interface, watch.member, parameters.get_type_string().c_str());
        }
        return;
    }
    post(watch, value);
}

// Queues the post on the main thread's run loop; what it needs is held by the call.
void AppKitSessionEvents::Worker::post(const Watch &watch, bool value)
{
    // The names are constants with static storage, so the queued functions below can carry the
    // bare pointer.
    const char *name = value ? watch.onTrue : watch.onFalse;
    if (name == nullptr) {
        return;
    }
    CFRunLoopRef main = CFRunLoopGetMain();
    // Checked for each post, so events begin to get through once the main loop exists; the log
    // line appears once.
    if (main == NULL) {
        if (!noMainLoopLogged) {
            noMainLoopLogged = true;
            Log("Session events: no main run loop: %s dropped\n", name);
        }
        return;
    }
    if (watch.distributed) {
        CFRunLoopPerformFunction(main, kCFRunLoopCommonModes, [name]() {
            // Objects autoreleased during the post are let go as soon as it ends.
            NSAutoreleasePool pool;
            foundation::DistributedNotificationCenter::defaultCenter().postNotificationName(
                name, "", nullptr, true);
        });
        return;
    }
    // Captures the centre and the name but not the Worker, which may be gone by the time the main
    // loop runs this.
    CFRunLoopPerformFunction(main, kCFRunLoopCommonModes, [target = center, name]() {
        NSAutoreleasePool pool;
        target->postNotificationName(name, nullptr);
    });
}

AppKitSessionEvents::AppKitSessionEvents(NSNotificationCenter *workspaceCenter)
    : center_(workspaceCenter)
{
}

// Stops the thread first, as it works on the Worker that this object owns.
AppKitSessionEvents::~AppKitSessionEvents()
{
    stop();
}

void AppKitSessionEvents::start()
{
    // A second start() while running does nothing; after stop() a new Worker is made.
    if (worker_) {
        return;
    }
    Gio::init();
    // The posts go to the main thread's loop: made here when this is the main thread.
    if (CFRunLoopGetMain() == NULL && syscall(SYS_gettid) == getpid()) {
        // Called for its side effect of creating this thread's run loop. The thread id equals the
        // process id only on the main thread.
        CFRunLoopGetCurrent();
    }
    worker_ = std::make_unique<Worker>(center_.get());
    Worker *worker = worker_.get();
    // The first function is the thread's body, the second the request to stop. The flag is set
    // before the wakeup, so the loop in run() sees it when it comes back. Both use a bare pointer,
    // so worker_ has to stay until the thread is done.
    thread_ = CFThreads_Start([worker]() { worker->run(); },
                              [worker]() {
                                  worker->stopping.store(true);
                                  worker->context->wakeup();
                              });
    // Without a thread the Worker is dropped, which makes stop() a no-op and lets start() be tried
    // again.
    if (thread_ == 0) {
        worker_.reset();
    }
}

void AppKitSessionEvents::stop()
{
    if (!worker_) {
        return;
    }
    // Comes before worker_.reset(), since run() uses the Worker up to its last line.
    CFThreads_Stop(thread_);
    thread_ = 0;
    worker_.reset();
}
