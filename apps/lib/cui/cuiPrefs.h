// The user's preferences and the quit-behaviour preferences, which the UI layer installs.
#pragma once

namespace cui {

class Prefs {
public:
    virtual ~Prefs() = default;
};

class DroverPrefs {
public:
    virtual ~DroverPrefs() = default;
};

}  // namespace cui
