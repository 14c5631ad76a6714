// A Seamwork manager with the front end's parts of a test: windows that report their deletion,
// and the display modes it was told of.
#pragma once

#include <memory>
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
            : SeamworkWindow(mgr, id), mDeleted(mgr->deleted), mRedrawn(&mgr->redrawn)
        {
        }
        ~Window() override { mDeleted->push_back(GetId()); }
        void Update(const _Region *damage) override
        {
            if (damage == nullptr) {
                mRedrawn->push_back(GetId());
            }
        }

    private:
        std::shared_ptr<std::vector<uint32>> mDeleted;
        std::vector<uint32> *mRedrawn;  // asked while the manager lives
    };

    explicit TestSeamworkMgr(cui::VM *vm, cui::SeamworkCoordinateConverting *converter = nullptr)
        : SeamworkMgr(vm, converter)
    {
    }
    // Sets the mode flag alone, as a front end's own model may.
    void SetOnFlag(bool on) { mOn = on; }
    size_t WindowCount() const { return mWindows.size(); }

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

    std::vector<uint32> created;
    std::vector<uint32> redrawn;  // windows asked to redraw whole
    std::shared_ptr<std::vector<uint32>> deleted = std::make_shared<std::vector<uint32>>();
    std::vector<std::string> modes;
    std::vector<std::string> damages;  // the extents handed to each completed update
    uint8 hostBitsPerPixel = 0;        // 0: the base's answer, no format asked for
    uint8 hostDepth = 0;
    bool authInstalled = true;
    bool authStarts = true;
};

}  // namespace ombrix::test
