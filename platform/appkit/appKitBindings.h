// Live bindings between objects: a binding of an object (one of its keys) follows a key path of
// another object through key-value observing, both ways. The object takes the path's value
// when bound and each time the path changes; a change it announces of its own key is set along
// the path. A value equal to the one already there is not set again, so two bindings that
// mirror each other settle. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "foundationObject.h"

class NSDictionary;

// Class initialisation: the bindings the class offers; a subclass offers its superclasses'.
void NSExposeBinding(const NSClassInfo &cls, const std::string &binding);
std::vector<std::string> NSExposedBindings(const NSObject *object);

// bind:toObject:withKeyPath:options: — replaces the binding of that name; nil unbinds. The
// observed object is retained while bound. No option is read: callers pass nil.
void NSBind(NSObject *object, const std::string &binding, NSObject *observed,
            const std::string &keyPath, NSDictionary *options);
// unbind: — nothing for a binding that is not bound.
void NSUnbind(NSObject *object, const std::string &binding);
// Every binding of the object; its owner calls this before it goes.
void NSUnbindAll(NSObject *object);

// infoForBinding: — the observed object and key path; FALSE when not bound.
bool NSInfoForBinding(const NSObject *object, const std::string &binding, NSObject **observed,
                      std::string *keyPath);
