// A host clipboard in memory behind the pasteboard store, standing in for the other programs
// of the host: it records what the store publishes, offers content as another program's copy
// would, pastes our content as another program would, and counts the bytes the store fetches.
// Any thread may use it. Install its table with Pasteboard_SetHost or as a window server's
// clipboard; take it out before the fake goes.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pasteboard.h"

class PasteboardHostFake {
public:
    struct Publication {
        std::string store;
        uint64 content;
        std::vector<std::string> types;
    };
    // (type, bytes) in order.
    using Flavors = std::vector<std::pair<std::string, std::string>>;

    // The newest fake answers the table's calls until it goes.
    PasteboardHostFake() : previous_(Current()) { Current() = this; }
    ~PasteboardHostFake() { Current() = previous_; }
    PasteboardHostFake(const PasteboardHostFake &) = delete;
    PasteboardHostFake &operator=(const PasteboardHostFake &) = delete;

    static const PasteboardHostOps *Ops()
    {
        static const PasteboardHostOps ops = {
            .name = "fake host clipboard",
            .Publish = Publish,
            .Changed = Changed,
            .Fetch = Fetch,
        };
        return &ops;
    }

    // Another program copies: its content becomes the host's clipboard.
    void Offer(const Flavors &flavors)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serial_++;
        outside_ = flavors;
        outsideIsCurrent_ = true;
    }
    // The program that copied no longer gives this type.
    void Withhold(const std::string &type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        withheld_.push_back(type);
    }
    // Another program pastes a type of our latest published content: its bytes, or "none".
    std::string Paste(const std::string &type)
    {
        std::string store;
        uint64 content;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (publications_.empty()) {
                return "none";
            }
            store = publications_.back().store;
            content = publications_.back().content;
        }
        std::vector<uint8> bytes;
        if (!Pasteboard_HostFetch(store.c_str(), content, type.c_str(), &bytes)) {
            return "none";
        }
        return std::string(bytes.begin(), bytes.end());
    }

    std::vector<Publication> publications()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return publications_;
    }
    // The types whose bytes the store fetched, in order.
    std::vector<std::string> fetches()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fetches_;
    }

private:
    static PasteboardHostFake *&Current()
    {
        static PasteboardHostFake *current = nullptr;
        return current;
    }

    static void Publish(const char *store, uint64 content, const char *const *types, size_t count)
    {
        if (PasteboardHostFake *fake = Current()) {
            std::lock_guard<std::mutex> lock(fake->mutex_);
            fake->publications_.push_back({store, content, {types, types + count}});
            fake->outsideIsCurrent_ = false;
        }
    }
    static bool Changed(const char *, uint64 *serial, std::vector<std::string> *types)
    {
        PasteboardHostFake *fake = Current();
        if (fake == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(fake->mutex_);
        if (!fake->outsideIsCurrent_ || *serial == fake->serial_) {
            return false;
        }
        *serial = fake->serial_;
        types->clear();
        for (const auto &flavor : fake->outside_) {
            types->push_back(flavor.first);
        }
        return true;
    }
    static bool Fetch(const char *, uint64 serial, const char *type, std::vector<uint8> *bytes)
    {
        PasteboardHostFake *fake = Current();
        if (fake == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(fake->mutex_);
        fake->fetches_.push_back(type);
        if (!fake->outsideIsCurrent_ || serial != fake->serial_) {
            return false;
        }
        for (const std::string &withheld : fake->withheld_) {
            if (withheld == type) {
                return false;
            }
        }
        for (const auto &flavor : fake->outside_) {
            if (flavor.first == type) {
                bytes->assign(flavor.second.begin(), flavor.second.end());
                return true;
            }
        }
        return false;
    }

    PasteboardHostFake *const previous_;
    std::mutex mutex_;
    std::vector<Publication> publications_;
    std::vector<std::string> fetches_;
    std::vector<std::string> withheld_;
    Flavors outside_;
    uint64 serial_ = 0;
    bool outsideIsCurrent_ = false;
};
