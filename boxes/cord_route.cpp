/*
 * Cord routing: the A* grid search ("astar", include/kivo/astar.h) and the
 * cord's "route", "lineup" and "movementcost" messages.
 *
 * Invariants of a search:
 * - every node it made lives in `nodes` (a record beginning with an
 *   "astarnode" header that is never an object of its own) and goes with
 *   the search's next start or astar_free (also after a time-out);
 * - `cells` maps each cell reached to its node; a node is open or closed,
 *   never both, and a closed node never opens again;
 * - the open heap may hold stale entries (a node improved after it was
 *   pushed, or closed since): an entry counts only while its node is open
 *   and carries the entry's insertion number. Among live entries the one of
 *   lowest f comes first, and among equal f the one inserted last.
 * Cells are keyed by their full 64-bit coordinates, so no two cells share
 * a key however far apart they lie. A search's memory (node blocks, cell
 * tiles, heap) goes on to the next search up to a fixed bound, so a
 * "route" rarely touches memory fresh from the system.
 *
 * A cord keeps its route data (obstacle rectangles and the cell raster
 * made from them) in `routedata` only during one "route" call. Main thread
 * only.
 */
#include "boxes/cord_route.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "boxes/jpatchline.h"
#include "kernel/classhelp.h"
#include "kivo/astar.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"

namespace kivo::astar_search {

// A node as the search keeps it: the exported header first, so that
// parent pointers and astar_getpath see plain t_astarnode records.
struct AstarRec {
    t_astarnode node;
    long long seq; // insertion number of its live heap entry
    bool closed;
};

struct HeapEntry {
    t_atom_long f;
    long long seq;
    AstarRec *rec;
};

// Heap order: the top is the lowest f, and among equal f the latest.
struct HeapAfter {
    bool operator()(const HeapEntry &a, const HeapEntry &b) const noexcept {
        return a.f != b.f ? a.f > b.f : a.seq < b.seq;
    }
};

// 8 x 8 cells reached by the search (see CellTable).
struct Tile {
    t_atom_long tx, ty;
    uint64_t closed; // bit k: cells[k] is closed
    AstarRec *cells[64];
};

constexpr size_t kBlock = 8192;        // nodes per block
constexpr size_t kKeptBlocks = 8;      // about 7 MB of nodes
constexpr size_t kKeptSlots = 1 << 13; // tile index slots: 4,096 tiles, 2 MB
constexpr size_t kKeptHeap = 1 << 16;  // heap entries, 1.5 MB
constexpr size_t kInitialSlots = 1024;

// Memory that one search hands on to the next. Every "route" makes a new
// search, and memory fresh from the system costs a page fault for each
// 4 KB first touched: in a patch of a few hundred boxes, more than the
// search itself. What is kept is bounded (the constants above); a larger
// search frees the rest when it ends.
struct SpareMemory {
    std::mutex mutex;
    std::vector<std::unique_ptr<AstarRec[]>> blocks;
    std::vector<uint32_t> index;
    std::vector<std::unique_ptr<Tile[]>> tiles;
    std::vector<HeapEntry> heap;
};

SpareMemory &spare_memory() {
    static SpareMemory spare;
    return spare;
}

// Nodes in blocks that never move (parents point into them).
class NodePool {
public:
    ~NodePool() { clear(); }
    AstarRec *make() {
        if (used_ == kBlock) {
            blocks_.push_back(take_block());
            used_ = 0;
        }
        AstarRec *r = &blocks_.back()[used_++];
        *r = AstarRec{};
        ++size_;
        return r;
    }
    size_t size() const { return size_; }
    void clear() {
        SpareMemory &spare = spare_memory();
        std::lock_guard lock(spare.mutex);
        for (auto &b : blocks_)
            if (spare.blocks.size() < kKeptBlocks) spare.blocks.push_back(std::move(b));
        blocks_.clear();
        used_ = kBlock;
        size_ = 0;
    }

private:
    static std::unique_ptr<AstarRec[]> take_block() {
        SpareMemory &spare = spare_memory();
        {
            std::lock_guard lock(spare.mutex);
            if (!spare.blocks.empty()) {
                auto b = std::move(spare.blocks.back());
                spare.blocks.pop_back();
                return b;
            }
        }
        return std::make_unique_for_overwrite<AstarRec[]>(kBlock);
    }
    std::vector<std::unique_ptr<AstarRec[]>> blocks_;
    size_t used_ = kBlock; // records used in the last block
    size_t size_ = 0;
};

// The cells reached, in tiles of 8 x 8 cells found by their tile
// coordinates (open addressing). A cell's neighbours mostly share its
// tile, so a step's look-ups stay in memory the search just touched.

class CellTable {
public:
    ~CellTable() {
        if (index_.empty() || index_.size() > kKeptSlots) return;
        SpareMemory &spare = spare_memory();
        std::lock_guard lock(spare.mutex);
        if (spare.index.size() < index_.size()) {
            spare.index.swap(index_);
            spare.tiles.swap(tiles_);
        }
    }
    void clear() {
        if (index_.empty()) {
            SpareMemory &spare = spare_memory();
            std::lock_guard lock(spare.mutex);
            index_.swap(spare.index);
            tiles_.swap(spare.tiles);
        }
        if (index_.size() > kKeptSlots) {
            std::vector<uint32_t>().swap(index_);
            tiles_.resize(std::min(tiles_.size(), kKeptSlots / 2 / kTileChunk));
        }
        if (index_.empty()) index_.resize(kInitialSlots);
        std::fill(index_.begin(), index_.end(), 0u);
        count_ = 0;
        last_ = nullptr;
    }
    AstarRec *find(t_atom_long x, t_atom_long y) {
        Tile *t = tile(x >> 3, y >> 3);
        return t ? t->cells[bit(x, y)] : nullptr;
    }
    // Answers from the tile alone, without reading the node.
    bool closed(t_atom_long x, t_atom_long y) {
        Tile *t = tile(x >> 3, y >> 3);
        return t && (t->closed >> bit(x, y) & 1);
    }
    // The node must be in the table.
    void close(AstarRec *rec) {
        rec->closed = true;
        tile(rec->node.x >> 3, rec->node.y >> 3)->closed |= uint64_t{1} << bit(rec->node.x, rec->node.y);
    }
    // The cell must not be in the table yet.
    void insert(AstarRec *rec) {
        const t_atom_long x = rec->node.x, y = rec->node.y;
        Tile *t = tile(x >> 3, y >> 3);
        if (!t) t = add_tile(x >> 3, y >> 3);
        t->cells[bit(x, y)] = rec;
    }

private:
    static unsigned bit(t_atom_long x, t_atom_long y) { return static_cast<unsigned>(((y & 7) << 3) | (x & 7)); }
    static size_t hash(t_atom_long x, t_atom_long y) {
        uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    Tile *tile(t_atom_long tx, t_atom_long ty) {
        if (last_ && last_->tx == tx && last_->ty == ty) return last_;
        if (index_.empty()) return nullptr;
        const size_t mask = index_.size() - 1;
        for (size_t i = hash(tx, ty) & mask;; i = (i + 1) & mask) {
            const uint32_t k = index_[i];
            if (!k) return nullptr;
            Tile *t = at(k);
            if (t->tx == tx && t->ty == ty) return last_ = t;
        }
    }
    Tile *add_tile(t_atom_long tx, t_atom_long ty) {
        if (index_.empty()) index_.resize(kInitialSlots);
        if (2 * (count_ + 1) > index_.size()) grow();
        if (count_ == tiles_.size() * kTileChunk) tiles_.push_back(std::make_unique_for_overwrite<Tile[]>(kTileChunk));
        const uint32_t k = static_cast<uint32_t>(++count_);
        Tile &t = *at(k);
        t.tx = tx;
        t.ty = ty;
        t.closed = 0;
        std::fill(std::begin(t.cells), std::end(t.cells), nullptr);
        place(k);
        return last_ = &t;
    }
    void place(uint32_t k) {
        const size_t mask = index_.size() - 1;
        const Tile &t = *at(k);
        size_t i = hash(t.tx, t.ty) & mask;
        while (index_[i]) i = (i + 1) & mask;
        index_[i] = k;
    }
    void grow() {
        index_.assign(index_.size() * 2, 0u);
        for (uint32_t k = 1; k <= count_; ++k) place(k);
    }
    Tile *at(uint32_t k) { return &tiles_[(k - 1) / kTileChunk][(k - 1) % kTileChunk]; }
    static constexpr size_t kTileChunk = 256;
    std::vector<uint32_t> index_; // tile number (from 1); 0: empty
    std::vector<std::unique_ptr<Tile[]>> tiles_; // chunks of tiles, kept when cleared
    size_t count_ = 0; // tiles in use
    Tile *last_ = nullptr; // the tile of the last look-up
};

// The open heap, whose storage goes on to the next search.
struct OpenHeap {
    std::vector<HeapEntry> entries;
    ~OpenHeap() {
        if (entries.capacity() == 0 || entries.capacity() > kKeptHeap) return;
        SpareMemory &spare = spare_memory();
        std::lock_guard lock(spare.mutex);
        if (spare.heap.capacity() < entries.capacity()) spare.heap.swap(entries);
    }
    void clear() {
        if (entries.capacity() == 0) {
            SpareMemory &spare = spare_memory();
            std::lock_guard lock(spare.mutex);
            entries.swap(spare.heap);
        }
        entries.clear();
    }
};

} // namespace kivo::astar_search

using kivo::astar_search::AstarRec;
using kivo::astar_search::CellTable;
using kivo::astar_search::HeapAfter;
using kivo::astar_search::HeapEntry;
using kivo::astar_search::NodePool;
using kivo::astar_search::OpenHeap;

struct _astar {
    t_object ob;
    t_object *owner;
    OpenHeap *open;
    CellTable *cells;
    NodePool *nodes; // every node made
    t_atom_long startx, starty, goalx, goaly;
    t_atom_long orthogonal;
    t_atom_long timelimit;
    long long inserted;
};

namespace {

using kivo::classhelp::M;

t_class *s_astar_class = nullptr;
t_class *s_astarnode_class = nullptr;

// A search that has made this many nodes has run out of room: past it a
// far-away goal would only eat memory until the time limit.
constexpr size_t kMaxNodes = 1'000'000;

constexpr int kDirX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kDirY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

void astar_release(t_astar *x) {
    delete x->nodes;
    delete x->open;
    delete x->cells;
    x->nodes = nullptr;
    x->open = nullptr;
    x->cells = nullptr;
}

void astar_clear(t_astar *x) {
    x->nodes->clear();
    x->open->clear();
    x->cells->clear();
    x->inserted = 0;
}

void astar_initclasses() {
    if (s_astar_class) return;
    t_class *n = class_new("astarnode", nullptr, nullptr, sizeof(t_astarnode), nullptr, 0);
    class_register(gensym("nobox"), n);
    s_astarnode_class = n;
    t_class *c = class_new("astar", nullptr, M(astar_release), sizeof(t_astar), nullptr, 0);
    class_register(gensym("nobox"), c);
    s_astar_class = c;
}

int32_t clamp32(t_atom_long v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

void open_push(t_astar *x, AstarRec *rec) {
    rec->seq = ++x->inserted;
    auto &heap = x->open->entries;
    heap.push_back({rec->node.f, rec->seq, rec});
    std::push_heap(heap.begin(), heap.end(), HeapAfter{});
}

// The open node of lowest f (latest among equals), or null when none is
// left; stale entries met on the way are dropped.
AstarRec *open_pop(t_astar *x) {
    auto &heap = x->open->entries;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), HeapAfter{});
        const HeapEntry e = heap.back();
        heap.pop_back();
        if (!e.rec->closed && e.rec->seq == e.seq) return e.rec;
    }
    return nullptr;
}

} // namespace

extern "C" {

t_atom_long astar_defaultmovementcost(t_astarnode *node, t_atom_long x, t_atom_long y) {
    const int32_t dx = std::abs(clamp32(node ? node->x - x : 0)), dy = std::abs(clamp32(node ? node->y - y : 0));
    return dx == dy ? 14 * dx : 10 * (dx + dy);
}

t_atom_long astar_defaultheuristiccost(t_astar *search, t_atom_long x, t_atom_long y) {
    if (!search) return 0;
    const int32_t dx = std::abs(clamp32(x - search->goalx)), dy = std::abs(clamp32(y - search->goaly));
    return static_cast<t_atom_long>(10 * (static_cast<int64_t>(dx) + dy));
}

t_astar *astar_new(t_object *owner, t_atom_long timelimit) {
    astar_initclasses();
    auto *x = static_cast<t_astar *>(object_alloc(s_astar_class));
    if (!x) return nullptr;
    x->owner = owner;
    x->timelimit = timelimit;
    x->orthogonal = 0;
    x->inserted = 0;
    x->open = new (std::nothrow) OpenHeap();
    x->cells = new (std::nothrow) CellTable();
    x->nodes = new (std::nothrow) NodePool();
    if (!x->open || !x->cells || !x->nodes) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void astar_setorthogonal(t_astar *search, long orthogonal) {
    if (search) search->orthogonal = orthogonal != 0;
}

long astar_process(t_astar *x, t_atom_long startx, t_atom_long starty, t_atom_long goalx, t_atom_long goaly) {
    if (!x) return -1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point deadline = t0 + std::chrono::milliseconds(x->timelimit);
    auto movement = x->owner ? reinterpret_cast<astar_movementcost_fn>(zgetfn(x->owner, gensym("movementcost")))
                             : nullptr;
    auto heuristic = x->owner ? reinterpret_cast<astar_heuristiccost_fn>(zgetfn(x->owner, gensym("heuristiccost")))
                              : nullptr;
    x->startx = startx;
    x->starty = starty;
    x->goalx = goalx;
    x->goaly = goaly;
    try {
        astar_clear(x);
        AstarRec *start = x->nodes->make();
        start->node.x = startx;
        start->node.y = starty;
        x->cells->insert(start);
        open_push(x, start);
        static const int kOrtho[4] = {1, 3, 5, 7};
        static const int kAll[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        const int *dirs = x->orthogonal ? kOrtho : kAll;
        const int ndirs = x->orthogonal ? 4 : 8;
        for (;;) {
            AstarRec *rec = open_pop(x);
            if (!rec) return -1;
            if (Clock::now() > deadline || x->timelimit < 0) return -1;
            x->cells->close(rec);
            t_astarnode *node = &rec->node;
            if (node->x == goalx && node->y == goaly) return 0;
            for (int k = 0; k < ndirs; ++k) {
                const int d = dirs[k];
                const t_atom_long nx = node->x + kDirX[d], ny = node->y + kDirY[d];
                if (x->cells->closed(nx, ny)) continue;
                AstarRec *next = x->cells->find(nx, ny);
                const bool goal = nx == goalx && ny == goaly;
                t_atom_long step = 0;
                if (!goal)
                    step = movement ? movement(x->owner, x, node, nx, ny, d) : astar_defaultmovementcost(node, nx, ny);
                const t_atom_long g = node->g + step;
                if (next) {
                    // Improved: its older heap entry goes stale.
                    if (next->node.g <= g) continue;
                } else {
                    if (x->nodes->size() >= kMaxNodes) return -1;
                    next = x->nodes->make();
                    next->node.x = nx;
                    next->node.y = ny;
                    x->cells->insert(next);
                }
                next->node.g = g;
                next->node.h = heuristic ? heuristic(x->owner, x, nx, ny) : astar_defaultheuristiccost(x, nx, ny);
                next->node.f = next->node.g + next->node.h;
                next->node.parent = node;
                next->node.direction = d;
                open_push(x, next);
            }
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

long astar_getpath(t_astar *x, long *count, t_atom_long **points) {
    if (count) *count = 0;
    if (points) *points = nullptr;
    if (!x || !count || !points) return -1;
    AstarRec *goal = x->cells ? x->cells->find(x->goalx, x->goaly) : nullptr;
    if (!goal || !goal->closed) return -1;
    long n = 0;
    for (t_astarnode *p = &goal->node; p; p = p->parent) ++n;
    auto *block = reinterpret_cast<t_atom_long *>(sysmem_newptr(static_cast<t_ptr_size>(n) * 2 * sizeof(t_atom_long)));
    if (!block) return -1;
    long i = n;
    for (t_astarnode *p = &goal->node; p; p = p->parent) {
        --i;
        block[2 * i] = p->x;
        block[2 * i + 1] = p->y;
    }
    *count = n;
    *points = block;
    return 0;
}

void astar_free(t_astar *search) {
    if (search) object_free(search);
}

} // extern "C"

// ---- the cord's side

namespace {

// The cells a rectangle's interior touches along one axis: cell c spans
// [3c, 3c + 3), so it meets [lo, lo + len) when 3c + 3 > lo and 3c < lo + len.
std::pair<int64_t, int64_t> cell_span(int64_t lo, int64_t len) {
    auto floordiv = [](int64_t a) { return a >= 0 ? a / 3 : -((-a + 2) / 3); };
    return {floordiv(lo), floordiv(lo + len + 2) - 1};
}

// The obstacle rectangles of one route, and a raster of what each cell
// meets (2: a box, 1: only a grown box, 0: neither) over the cells the
// grown boxes touch, so that a step's cost is one look-up instead of a
// walk over every box. Boxes spread over more cells than the raster may
// hold are asked of the rectangle lists themselves.
struct RouteData {
    juce::RectangleList<int> obstacles;
    juce::RectangleList<int> grown;
    std::vector<uint8_t> raster;
    int64_t cx0 = 0, cy0 = 0, columns = 0, rows = 0;

    static constexpr int64_t kMaxRasterCells = 8 << 20;

    void build_raster() {
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (const auto &r : grown) {
            if (r.isEmpty()) continue;
            const auto [ax, bx] = cell_span(r.getX(), r.getWidth());
            const auto [ay, by] = cell_span(r.getY(), r.getHeight());
            x0 = std::min(x0, ax), x1 = std::max(x1, bx), y0 = std::min(y0, ay), y1 = std::max(y1, by);
        }
        if (x0 > x1 || y0 > y1) return; // nothing to meet
        if ((x1 - x0 + 1) > kMaxRasterCells / (y1 - y0 + 1)) return;
        cx0 = x0, cy0 = y0, columns = x1 - x0 + 1, rows = y1 - y0 + 1;
        raster.assign(static_cast<size_t>(columns * rows), 0);
        auto fill = [&](const juce::RectangleList<int> &list, uint8_t level) {
            for (const auto &r : list) {
                if (r.isEmpty()) continue;
                const auto [ax, bx] = cell_span(r.getX(), r.getWidth());
                const auto [ay, by] = cell_span(r.getY(), r.getHeight());
                for (int64_t cy = ay; cy <= by; ++cy) {
                    uint8_t *row = raster.data() + (cy - cy0) * columns;
                    std::fill(row + (ax - cx0), row + (bx - cx0) + 1, level);
                }
            }
        };
        fill(grown, 1);
        fill(obstacles, 2);
    }

    bool indexed() const { return !raster.empty(); }

    // What cell (cx, cy) meets, from the raster.
    uint8_t cell_level(t_atom_long cx, t_atom_long cy) const {
        if (cx < cx0 || cy < cy0 || cx - cx0 >= columns || cy - cy0 >= rows) return 0;
        return raster[static_cast<size_t>((cy - cy0) * columns + (cx - cx0))];
    }
};

RouteData *route_data(t_jpatchline *x) { return static_cast<RouteData *>(x->routedata); }

long s_route_timelimit = 1500;

int trunc_int(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(v < -2147483648.0 ? -2147483648.0 : v > 2147483647.0 ? 2147483647.0 : std::trunc(v));
}

bool rect_of(t_object *box, juce::Rectangle<int> &out) {
    t_rect r{};
    if (!box || jbox_get_patching_rect(box, &r) != 0) return false;
    out = juce::Rectangle<int>(trunc_int(r.x), trunc_int(r.y), trunc_int(r.width), trunc_int(r.height));
    return true;
}

// Sets the cord's midpoints from patcher points, offset as the patcher is.
void set_points(t_jpatchline *x, const std::vector<t_pt> &pts) {
    double ox = 0, oy = 0;
    if (x->patcher) jpatcher_getoffset(x->patcher, &ox, &oy);
    std::vector<t_atom> av(pts.size() * 2);
    for (size_t i = 0; i < pts.size(); ++i) {
        atom_setfloat(&av[2 * i], pts[i].x + ox);
        atom_setfloat(&av[2 * i + 1], pts[i].y + oy);
    }
    object_attr_setvalueof(&x->ob, gensym("midpoints"), static_cast<long>(av.size()), av.data());
}

bool ends_of(t_jpatchline *x, t_pt &s, t_pt &e) {
    if (jpatchline_getstartpoint(x, &s) != 0 || jpatchline_getendpoint(x, &e) != 0) return false;
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(e.x) && std::isfinite(e.y);
}

} // namespace

long jpatchline_lineup(t_jpatchline *x) {
    t_pt s{}, e{};
    if (!x || !ends_of(x, s, e)) return 0;
    if (e.y > s.y) {
        const double m = (s.y + e.y) / 2;
        set_points(x, {{s.x, m}, {e.x, m}});
    } else {
        const double c = (s.x + e.x) / 2;
        set_points(x, {{s.x, s.y + 10}, {c, s.y + 10}, {c, e.y - 10}, {e.x, e.y - 10}});
    }
    return 0;
}

long jpatchline_route_build(t_jpatchline *x) {
    if (!x || !x->patcher) return -1;
    jpatchline_route_release(x);
    auto *data = new (std::nothrow) RouteData();
    if (!data) return -1;
    juce::Rectangle<int> src, dst;
    const bool hasSrc = rect_of(x->box1, src), hasDst = rect_of(x->box2, dst);
    long n = 0;
    t_atom *boxes = nullptr;
    jpatcher_getboxes(x->patcher, &n, &boxes);
    for (long i = 0; i < n; ++i) {
        auto *box = static_cast<t_object *>(atom_getobj(boxes + i));
        juce::Rectangle<int> r;
        if (!rect_of(box, r)) continue;
        // A box around the source or destination (a panel behind them)
        // would otherwise wall the cord in.
        if (box != x->box1 && hasSrc && r.contains(src)) continue;
        if (box != x->box2 && hasDst && r.contains(dst)) continue;
        data->obstacles.addWithoutMerging(r);
        juce::Rectangle<int> g(r.getX() - 10, r.getY() - 10, std::max(0, r.getWidth() + 20),
                               std::max(0, r.getHeight() + 20));
        data->grown.addWithoutMerging(g);
    }
    if (boxes) sysmem_freeptr(boxes);
    try {
        data->build_raster();
    } catch (const std::bad_alloc &) {
        data->raster.clear(); // the lists answer alone
    }
    x->routedata = data;
    return 0;
}

void jpatchline_route_release(t_jpatchline *x) {
    if (!x || !x->routedata) return;
    delete route_data(x);
    x->routedata = nullptr;
}

t_atom_long jpatchline_movementcost(t_jpatchline *x, t_astar *, t_astarnode *node, t_atom_long cx, t_atom_long cy,
                                    t_atom_long direction) {
    t_atom_long cost = astar_defaultmovementcost(node, cx, cy);
    if (!node || node->direction != direction) cost *= 2;
    if (3 * cx < 0 || 3 * cy < 0) return cost * 10;
    if (RouteData *data = x ? route_data(x) : nullptr) {
        if (data->indexed()) {
            const uint8_t level = data->cell_level(cx, cy);
            return level == 2 ? cost * 50 : level == 1 ? cost * 2 : cost;
        }
        const juce::Rectangle<int> cell(clamp32(3 * cx), clamp32(3 * cy), 3, 3);
        if (data->obstacles.intersectsRectangle(cell)) return cost * 50;
        if (data->grown.intersectsRectangle(cell)) return cost * 2;
    }
    return cost;
}

long jpatchline_route(t_jpatchline *x) {
    t_pt s{}, e{};
    if (!x) return -1;
    if (!ends_of(x, s, e)) return -1;
    if (jpatchline_route_build(x) != 0) return -1;
    t_astar *search = astar_new(&x->ob, s_route_timelimit);
    if (!search) {
        jpatchline_route_release(x);
        return jpatchline_lineup(x), -1;
    }
    astar_setorthogonal(search, 1);
    const t_atom_long sx = trunc_int(s.x) / 3, sy = trunc_int(s.y) / 3 + 1;
    const t_atom_long gx = trunc_int(e.x) / 3, gy = trunc_int(e.y) / 3 - 1;
    long count = 0;
    t_atom_long *cells = nullptr;
    const long found = astar_process(search, sx, sy, gx, gy);
    if (found == 0) astar_getpath(search, &count, &cells);
    astar_free(search);
    jpatchline_route_release(x);
    if (found != 0) {
        jpatchline_lineup(x);
        return -1;
    }
    if (count == 0 || !cells) return 0;
    std::vector<std::pair<t_atom_long, t_atom_long>> path;
    for (long i = 0; i < count; ++i) path.emplace_back(cells[2 * i], cells[2 * i + 1]);
    sysmem_freeptr(cells);
    if (path.size() == 1) path.push_back(path.front());
    auto step = [&](size_t i) { return std::make_pair(path[i + 1].first - path[i].first, path[i + 1].second - path[i].second); };
    std::vector<t_pt> kept;
    auto keep = [&](size_t i) {
        kept.push_back({3.0 * static_cast<double>(path[i].first), 3.0 * static_cast<double>(path[i].second)});
    };
    keep(0);
    for (size_t i = 1; i + 1 < path.size(); ++i)
        if (step(i - 1) != step(i)) keep(i);
    keep(path.size() - 1);
    if (kept.size() == 2) {
        kept[1].y = kept[0].y;
    } else {
        if (kept[kept.size() - 1].x == kept[kept.size() - 2].x) kept.pop_back();
        if (kept.size() >= 2 && kept[1].x == kept[0].x) kept.erase(kept.begin());
    }
    kept.front().x = s.x;
    kept.back().x = e.x;
    set_points(x, kept);
    return 0;
}

long jpatchline_route_settimelimit(long ms) {
    const long old = s_route_timelimit;
    s_route_timelimit = ms;
    return old;
}

void jpatchline_route_addmethods(t_class *c) {
    if (!c) return;
    class_addmethod(c, M(jpatchline_route), "route", 0);
    class_addmethod(c, M(jpatchline_lineup), "lineup", 0);
    class_addmethod(c, M(jpatchline_movementcost), "movementcost", AT_CANT, 0);
}
