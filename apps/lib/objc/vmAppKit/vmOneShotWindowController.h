// The base of the application's single-instance windows: at most one controller of each
// class lives at a time, made when its window is first shown and dropped when the window
// closes. A process-wide registry, keyed by class name, holds the only reference to each
// controller. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "appKitDocument.h"
#include "appKitNib.h"

class VMOneShotWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The interface file of a subclass's window; every subclass names its own, the base's
    // is never to be reached.
    static const char *windowNibName();
    // The live controller of T (a subclass), or nil.
    template <class T>
    static T *instance()
    {
        return static_cast<T *>(instance(T::Class()));
    }
    // Makes T's controller from T::windowNibName when there is none; answers it.
    template <class T>
    static T *loadNib()
    {
        return static_cast<T *>(loadNib(
            T::Class(), [] { return (new T)->initWithWindowNibName(T::windowNibName()); }));
    }
    // loadNib, then brings the window forward.
    template <class T>
    static void show()
    {
        loadNib<T>()->showWindow(nullptr);
    }

    // The live controller of the class, or nil.
    static VMOneShotWindowController *instance(const NSClassInfo &cls);
    // Makes and registers the class's controller (from make) when there is none; answers it.
    static VMOneShotWindowController *loadNib(
        const NSClassInfo &cls, const std::function<VMOneShotWindowController *()> &make);
    // The window is centred, and its frame remembered under the interface file's name (a
    // saved frame wins over the centring).
    VMOneShotWindowController *initWithWindowNibName(const std::string &nibName);
    // Ends the window's bindings (controllerProxy's content) and drops the controller from
    // the registry, which destroys it.
    void oneShotWindowWillClose();
    // The outlet the window's bindings go through (not retained), or nil.
    NSObjectController *controllerProxy() const { return controllerProxy_; }
    void setControllerProxy(NSObjectController *proxy) { controllerProxy_ = proxy; }

protected:
    VMOneShotWindowController() = default;
    ~VMOneShotWindowController() override = default;

private:
    NSObjectController *controllerProxy_ = nullptr;
};
