// A Seamwork manager with the front end's parts of a test: windows that report their deletion,
// and the display modes it was told of.
#pragma once

#include <algorithm>
#include <iterator>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuiSeamworkMgr.h"
#include "cuiSeamworkWindow.h"

namespace ombrix::test {

class TestSeamworkMgr : public cui::SeamworkMgr {
public:
    class Window : public cui::SeamworkWindow {
    public:
        // The log outlives the manager: the base's destructor deletes the windows.
        Window(TestSeamworkMgr *mgr, uint32 id)
            : SeamworkWindow(mgr, id), mDeleted(mgr->deleted), mAlive(mgr->alive)
        {
        }
        ~Window() override { mDeleted->push_back(GetWindowId()); }
        void Update(const _Region *damage) override
        {
            if (!*mAlive) {
                return;
            }
            if (damage == nullptr) {
                Mgr().redrawn.push_back(GetWindowId());
                return;
            }
            const _Box &e = damage->extents;
            Mgr().damageParts.push_back(Id() + ":" + std::to_string(e.x1) + "," +
                                        std::to_string(e.y1) + "," + std::to_string(e.x2) + "," +
                                        std::to_string(e.y2));
        }
        void SetTitle(const utf::string &text) override { title = text; }
        // The host stack is the manager's list of window IDs, topmost first.
        void OrderAbove(cui::SeamworkWindow *other) override
        {
            Stack().remove(GetWindowId());
            auto it = std::find(Stack().begin(), Stack().end(), other->GetWindowId());
            Stack().insert(it, GetWindowId());
            Calls().push_back("above " + Id() + " " + std::to_string(other->GetWindowId()));
        }
        bool IsAbove(const cui::SeamworkWindow *other) override
        {
            auto self = std::find(Stack().begin(), Stack().end(), GetWindowId());
            auto them = std::find(Stack().begin(), Stack().end(), other->GetWindowId());
            return self != Stack().end() && them != Stack().end() && std::next(self) == them;
        }
        void OrderFront() override
        {
            Stack().remove(GetWindowId());
            Stack().push_front(GetWindowId());
            Calls().push_back("front " + Id());
        }

        utf::string title = "(none)";

    private:
        TestSeamworkMgr &Mgr() const { return static_cast<TestSeamworkMgr &>(GetSeamworkMgr()); }
        std::list<uint32> &Stack() const { return Mgr().hostStack; }
        std::vector<std::string> &Calls() const { return Mgr().stackCalls; }
        std::string Id() const { return std::to_string(GetWindowId()); }

        std::shared_ptr<std::vector<uint32>> mDeleted;
        std::shared_ptr<bool> mAlive;  // false once the test's part of the manager is gone
    };

    explicit TestSeamworkMgr(cui::VM *vm, cui::SeamworkCoordinateConverting *converter = nullptr)
        : SeamworkMgr(vm, converter)
    {
    }
    ~TestSeamworkMgr() override { *alive = false; }
    // Sets the mode flag alone, as a front end's own model may.
    void SetOnFlag(bool on) { mOn = on; }
    size_t WindowCount() const { return mWindows.size(); }
    Window *Find(uint32 id) const
    {
        auto it = mWindows.find(id);
        return it == mWindows.end() ? nullptr : static_cast<Window *>(it->second);
    }
    const std::set<uint32> &PendingRaises() const { return mPendingRaises; }
    size_t DraggingCount() const { return mDraggingWindows.size(); }
    void SetDisplaySize(uint16 width, uint16 height)
    {
        mDisplayMode.width = width;
        mDisplayMode.height = height;
    }
    void OnZOrderUpdated() override { stackCalls.push_back("restacked"); }

    cui::SeamworkWindow *CreateSeamworkWindow(uint32 id) override
    {
        created.push_back(id);
        return new Window(this, id);
    }
    void OnDisplayModeChanged(uint16 width, uint16 height, const VNCDecodePixelFormat &format,
                              uint32 bytesPerLine) override
    {
        modes.push_back(std::to_string(width) + "x" + std::to_string(height) + " " +
                        std::to_string(format.bitsPerPixel) + " " + std::to_string(bytesPerLine));
    }
    bool GetHostDisplayFormat(uint8 *bitsPerPixel, uint8 *depth, bool *trueColour) override
    {
        if (hostBitsPerPixel == 0) {
            return false;
        }
        *bitsPerPixel = hostBitsPerPixel;
        *depth = hostDepth;
        *trueColour = true;
        return true;
    }

    void OnUpdateComplete(_Region *damage) override
    {
        const _Box *e = Region_Extents(damage);
        damages.push_back(Region_IsEmpty(damage)
                              ? std::string("empty")
                              : std::to_string(e->x1) + "," + std::to_string(e->y1) + "," +
                                    std::to_string(e->x2) + "," + std::to_string(e->y2));
        SeamworkMgr::OnUpdateComplete(damage);
    }
    bool IsAuthServiceInstalled() override { return authInstalled; }
    bool StartAuthService() override { return authStarts; }

    std::list<uint32> hostStack;           // topmost first
    std::vector<std::string> stackCalls;   // front, above and restacked, in order
    std::vector<std::string> damageParts;  // "id:extents" of each damaged part handed out
    std::vector<uint32> created;
    std::vector<uint32> redrawn;  // windows asked to redraw whole
    std::shared_ptr<std::vector<uint32>> deleted = std::make_shared<std::vector<uint32>>();
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<std::string> modes;
    std::vector<std::string> damages;  // the extents handed to each completed update
    uint8 hostBitsPerPixel = 0;        // 0: the base's answer, no format asked for
    uint8 hostDepth = 0;
    bool authInstalled = true;
    bool authStarts = true;
};

}  // namespace ombrix::test
