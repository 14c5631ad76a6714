// One window update that moves 200 windows and reverses their stacking, decoded with the
// decoder alone (the baseline) and decoded into the Seamwork manager's window model, which
// moves, restacks and hands out the damage. The floor does the least of that work the model
// must do: each window's box found by its id and replaced, the old and new boxes and those of
// the restacked windows made one damage region, and the damage handed out from the top of the
// stack down (each window given what is left of it within its box), with the same region calls
// and no window objects, signals or checks.
#include <benchmark/benchmark.h>

#include <string.h>

#include <unordered_map>
#include <vector>

#include "benchRatio.h"
#include "cuiSeamworkMgr.h"
#include "cuiSeamworkWindow.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "libvncstream.h"
#include "region.h"
#include "unicode.h"
#include "vncDecode.h"

namespace {

const int kWindows = 200;
const int32_t kVendor = 0x58424F00;

vncstream::Bytes Update(int step)
{
    vncstream::Bytes b;
    b.Update(kWindows + 1);
    for (int w = 1; w <= kWindows; w++) {
        b.Rect((uint32_t)(w * 4 + step % 50), (uint32_t)(w * 2), 300, 200, kVendor + 0x6C)
            .U32((uint32_t)w);
    }
    b.Rect(0, 0, 0, 0, kVendor + 0x6F).U32(kWindows);
    for (int w = 1; w <= kWindows; w++) {
        b.U32((uint32_t)(step % 2 == 0 ? w : kWindows + 1 - w));
    }
    return b;
}

class BenchWindow : public cui::SeamworkWindow {
public:
    using SeamworkWindow::SeamworkWindow;
    void Update(const _Region *) override {}
    void SetTitle(const utf::string &) override {}
    void OrderAbove(cui::SeamworkWindow *) override {}
    bool IsAbove(const cui::SeamworkWindow *) override { return false; }
    void OrderFront() override {}
};

class BenchMgr : public cui::SeamworkMgr {
public:
    explicit BenchMgr(cui::VM *vm) : SeamworkMgr(vm, nullptr)
    {
        DynBuf empty = {};
        for (uint32 w = 1; w <= kWindows; w++) {
            UpdateSeamworkWindowAdd(w, empty, empty);
        }
    }
    cui::SeamworkWindow *CreateSeamworkWindow(uint32 id) override
    {
        return new BenchWindow(this, id);
    }
    void OnDisplayModeChanged(uint16, uint16, const VNCDecodePixelFormat &, uint32) override {}
    _Region *Damage() { return mDamage; }
};

// The floor's windows: boxes by id, the stack, and the damage collected since the last update.
struct FloorModel {
    FloorModel()
    {
        for (uint32 w = 1; w <= kWindows; w++) {
            boxes[w] = _Box{};
        }
        collected = Region_Create(nullptr, 0);
        damage = Region_Create(nullptr, 0);
        part = Region_Create(nullptr, 0);
        visible = Region_Create(nullptr, 0);
    }
    ~FloorModel()
    {
        for (_Region *r : {collected, damage, part, visible}) {
            Region_Destroy(r);
        }
    }
    void Collect(const _Box &box)
    {
        if (box.x1 < box.x2 && box.y1 < box.y2) {
            _Region rect;
            _Box b = box;
            Region_Init(&rect, &b, 0);
            Region_Append(collected, &rect);
        }
    }
    void Move(uint32 id, int16 x, int16 y, uint16 w, uint16 h)
    {
        auto it = boxes.find(id);
        if (it == boxes.end()) {
            return;
        }
        Collect(it->second);
        it->second = _Box{};
        it->second.x1 = x;
        it->second.y1 = y;
        it->second.x2 = x + w;
        it->second.y2 = y + h;
        Collect(it->second);
    }
    void End()
    {
        for (size_t i = 0; i + 1 < stack.size(); i++) {  // every window but the bottom one moves
            Collect(boxes[stack[i]]);
        }
        Bool overlap;
        Region_Validate(collected, &overlap);
        Region_Union(damage, damage, collected);
        Region_Empty(collected);
        RegionHandOut handOut;
        Region_HandOutStart(&handOut, damage);
        for (size_t i = 0; i < stack.size() && Region_NotEmpty(damage); i++) {
            Region_Reset(visible, &boxes[stack[i]]);
            Region_HandOutPart(&handOut, part, visible);
            if (Region_NotEmpty(part)) {
                Region_HandOutTake(&handOut, part);
            }
        }
        Region_Empty(damage);
    }
    std::unordered_map<uint32, _Box> boxes;
    std::vector<uint32> stack;
    _Region *collected, *damage, *part, *visible;
};

// Reads from one recorded update; model and floor are null for the baseline.
struct Stream {
    std::vector<uint8> bytes;
    size_t pos = 0;
    VNCDecoder *dec = nullptr;
    BenchMgr *model = nullptr;
    FloorModel *floor = nullptr;
    int updates = 0;
};

void Read(void *u, void *buf, size_t n)
{
    Stream *s = static_cast<Stream *>(u);
    if (s->bytes.size() - s->pos < n) {
        return;  // the end of the recording
    }
    memcpy(buf, s->bytes.data() + s->pos, n);
    s->pos += n;
    VNCDecode_DataReady(s->dec);
}

VNCDecodeCallbacks Callbacks(bool withModel, bool withFloor)
{
    VNCDecodeCallbacks cb = {};
    cb.read = Read;
    cb.error = [](void *, VNCDecodeError) { abort(); };
    cb.updateEnd = [](VNCDecoder *, void *u) {
        Stream *s = static_cast<Stream *>(u);
        s->updates++;
        if (s->model != nullptr) {
            s->model->OnUpdateComplete(s->model->Damage());
            Region_Empty(s->model->Damage());
        } else if (s->floor != nullptr) {
            s->floor->End();
        }
    };
    if (withFloor) {
        cb.windowRect = [](void *u, uint32 id, int16 x, int16 y, uint16 w, uint16 h) {
            static_cast<Stream *>(u)->floor->Move(id, x, y, w, h);
        };
        cb.zOrder = [](void *u, const uint32 *ids, uint32 count) {
            static_cast<Stream *>(u)->floor->stack.assign(ids, ids + count);
        };
    } else if (withModel) {
        cb.windowRect = [](void *u, uint32 id, int16 x, int16 y, uint16 w, uint16 h) {
            static_cast<Stream *>(u)->model->UpdateSeamworkWindowRect(id, x, y, w, h);
        };
        cb.zOrder = [](void *u, const uint32 *ids, uint32 count) {
            static_cast<Stream *>(u)->model->UpdateSeamworkZOrder(ids, count);
        };
    } else {
        cb.windowRect = [](void *, uint32, int16, int16, uint16, uint16) {};
        cb.zOrder = [](void *, const uint32 *, uint32) {};
    }
    return cb;
}

void Decode(benchmark::State &state, BenchMgr *model, FloorModel *floor, const char *keep,
            const char *compare)
{
    Stream s;
    s.bytes = Update(0).Append(Update(1)).Data();
    s.model = model;
    s.floor = floor;
    VNCDecodeCallbacks cb = Callbacks(model != nullptr, floor != nullptr);
    benchratio::Run run(state);
    for (auto _ : state) {
        s.pos = 0;
        VNCDecode_Create(&s.dec);
        VNCDecode_SetCallbacks(s.dec, &cb);
        VNCDecode_Start(s.dec, &s, 1);
        VNCDecode_Destroy(s.dec);
    }
    if (s.updates != 2 * (int)state.iterations()) {
        state.SkipWithError("not every update was decoded");
    }
    state.SetItemsProcessed(state.iterations() * 2);
    if (keep != nullptr) {
        run.KeepAs(keep);
    }
    if (compare != nullptr) {
        run.CompareTo(compare, "x_decoder");
        run.CompareTo("floor", "x_floor");
    }
}

ombrix::test::CuiTestDb &Db()
{
    static bool unicode = (Unicode_Init(0, NULL, NULL), true);
    (void)unicode;
    static ombrix::test::CuiTestDb db;
    return db;
}

void BM_DecoderAlone(benchmark::State &state)
{
    Decode(state, nullptr, nullptr, "decoder", nullptr);
}

void BM_WindowModelFloor(benchmark::State &state)
{
    FloorModel floor;
    Decode(state, nullptr, &floor, "floor", nullptr);
}

void BM_WindowModel(benchmark::State &state)
{
    Db();
    cui::VM vm("/vm/#bench/");
    BenchMgr mgr(&vm);
    Decode(state, &mgr, nullptr, nullptr, "decoder");
}

BENCHMARK(BM_DecoderAlone);
BENCHMARK(BM_WindowModelFloor);
BENCHMARK(BM_WindowModel);

}  // namespace
