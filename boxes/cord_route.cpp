/*
 * Cord routing: the A* grid search ("astar", include/kivo/astar.h) and the
 * cord's "route", "lineup" and "movementcost" messages.
 *
 * Invariants of a search:
 * - every node it made is in `nodes` (a record with an "astarnode" header
 *   that is never an object of its own) and goes with the search's next
 *   start or astar_free (also after a time-out), whatever table it was in;
 * - a cell is in at most one of the open and closed tables;
 * - the open list orders by f, and among equal f the node inserted last
 *   comes first (the key's second half is the negated insertion count).
 * Cells are keyed by their full 64-bit coordinates, so no two cells share
 * a key however far apart they lie.
 *
 * A cord keeps its route data (obstacle rectangles) in `routedata` only
 * during one "route" call. Main thread only.
 */
#include "boxes/cord_route.h"

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <deque>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <unordered_map>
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

struct _astar {
    t_object ob;
    t_object *owner;
    std::map<std::pair<t_atom_long, long long>, t_astarnode *> *openlist;
    struct CellHash {
        size_t operator()(const std::pair<t_atom_long, t_atom_long> &c) const noexcept {
            const uint64_t a = static_cast<uint64_t>(c.first), b = static_cast<uint64_t>(c.second);
            return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
        }
    };
    struct OpenEntry {
        t_astarnode *node;
        long long order;
    };
    std::unordered_map<std::pair<t_atom_long, t_atom_long>, OpenEntry, CellHash> *opentable;
    std::unordered_map<std::pair<t_atom_long, t_atom_long>, t_astarnode *, CellHash> *closedtable;
    std::deque<t_astarnode> *nodes; // every node made, in blocks: freeing is one step
    t_atom_long startx, starty, goalx, goaly;
    t_atom_long orthogonal;
    t_atom_long timelimit;
    long long inserted;
};

namespace {

using kivo::classhelp::M;
using Cell = std::pair<t_atom_long, t_atom_long>;

t_class *s_astar_class = nullptr;
t_class *s_astarnode_class = nullptr;

// A search that has made this many nodes has run out of room: past it a
// far-away goal would only eat memory until the time limit.
constexpr size_t kMaxNodes = 1'000'000;

constexpr int kDirX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kDirY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

void astar_release(t_astar *x) {
    delete x->nodes;
    delete x->openlist;
    delete x->opentable;
    delete x->closedtable;
    x->nodes = nullptr;
    x->openlist = nullptr;
    x->opentable = nullptr;
    x->closedtable = nullptr;
}

void astar_clear(t_astar *x) {
    x->nodes->clear();
    x->openlist->clear();
    x->opentable->clear();
    x->closedtable->clear();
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

void open_insert(t_astar *x, t_astarnode *node) {
    const Cell key{node->x, node->y};
    if (x->closedtable->count(key)) return;
    const long long order = -(++x->inserted);
    (*x->openlist)[{node->f, order}] = node;
    (*x->opentable)[key] = {node, order};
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
    x->openlist = new (std::nothrow) std::map<std::pair<t_atom_long, long long>, t_astarnode *>();
    x->opentable = new (std::nothrow) std::unordered_map<Cell, _astar::OpenEntry, _astar::CellHash>();
    x->closedtable = new (std::nothrow) std::unordered_map<Cell, t_astarnode *, _astar::CellHash>();
    x->nodes = new (std::nothrow) std::deque<t_astarnode>();
    if (!x->openlist || !x->opentable || !x->closedtable || !x->nodes) {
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
    astar_clear(x);
    auto movement = x->owner ? reinterpret_cast<astar_movementcost_fn>(zgetfn(x->owner, gensym("movementcost")))
                             : nullptr;
    auto heuristic = x->owner ? reinterpret_cast<astar_heuristiccost_fn>(zgetfn(x->owner, gensym("heuristiccost")))
                              : nullptr;
    x->startx = startx;
    x->starty = starty;
    x->goalx = goalx;
    x->goaly = goaly;
    try {
        t_astarnode *start = &x->nodes->emplace_back();
        start->x = startx;
        start->y = starty;
        open_insert(x, start);
        static const int kOrtho[4] = {1, 3, 5, 7};
        static const int kAll[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        const int *dirs = x->orthogonal ? kOrtho : kAll;
        const int ndirs = x->orthogonal ? 4 : 8;
        for (;;) {
            if (x->openlist->empty()) return -1;
            if (Clock::now() > deadline || x->timelimit < 0) return -1;
            auto first = x->openlist->begin();
            t_astarnode *node = first->second;
            x->openlist->erase(first);
            const Cell here{node->x, node->y};
            x->opentable->erase(here);
            (*x->closedtable)[here] = node;
            if (node->x == goalx && node->y == goaly) return 0;
            for (int k = 0; k < ndirs; ++k) {
                const int d = dirs[k];
                const t_atom_long nx = node->x + kDirX[d], ny = node->y + kDirY[d];
                const Cell key{nx, ny};
                if (x->closedtable->count(key)) continue;
                const bool goal = nx == goalx && ny == goaly;
                t_atom_long step = 0;
                if (!goal)
                    step = movement ? movement(x->owner, x, node, nx, ny, d) : astar_defaultmovementcost(node, nx, ny);
                const t_atom_long g = node->g + step;
                t_astarnode *next = nullptr;
                if (auto open = x->opentable->find(key); open != x->opentable->end()) {
                    if (open->second.node->g <= g) continue;
                    next = open->second.node;
                    x->openlist->erase({next->f, open->second.order});
                    x->opentable->erase(open);
                } else {
                    if (x->nodes->size() >= kMaxNodes) return -1;
                    next = &x->nodes->emplace_back();
                }
                next->g = g;
                next->h = heuristic ? heuristic(x->owner, x, nx, ny) : astar_defaultheuristiccost(x, nx, ny);
                next->f = next->g + next->h;
                next->parent = node;
                next->direction = d;
                next->x = nx;
                next->y = ny;
                open_insert(x, next);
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
    auto found = x->closedtable->find({x->goalx, x->goaly});
    if (found == x->closedtable->end()) return -1;
    long n = 0;
    for (t_astarnode *p = found->second; p; p = p->parent) ++n;
    auto *block = reinterpret_cast<t_atom_long *>(sysmem_newptr(static_cast<t_ptr_size>(n) * 2 * sizeof(t_atom_long)));
    if (!block) return -1;
    long i = n;
    for (t_astarnode *p = found->second; p; p = p->parent) {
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

struct RouteData {
    juce::RectangleList<int> obstacles;
    juce::RectangleList<int> grown;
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
