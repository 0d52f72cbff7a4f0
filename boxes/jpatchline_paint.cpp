/*
 * Drawing patch cords (see boxes/jpatchline.h): the cached drawing path,
 * the default look and the per-type paint methods, the signal-probe dashes
 * and the probe messages forwarded to the object feeding a cord, and the
 * "patchline_curved" preference.
 *
 * Invariants:
 * - `path` is null or a path this cord owns; every geometry change drops it
 *   (jpatchline_droppath), so painting rebuilds only what moved.
 * - `pathcurve` and `pathcurved` are the patcher curve height and curved
 *   mode the cached path was built with; paint rebuilds when they differ.
 * - `paintmethod` is the function chosen from the registry at the last
 *   choice (creation, plugging in, "defpaintmethod"), or null for the
 *   default look; re-registering a type reaches cords at their next choice.
 * - One path-building context serves every cord: it is made on first use
 *   and never shared with drawing.
 *
 * Switching curved cords runs one program-wide animation ("jpatchlineanimator"):
 *
 *     idle (start 0) --"patchline_curved" changed, not at start-up-->
 *     running (start = now, progress 0; the clock ticks at once, then every
 *     33 ms) --elapsed >= duration--> idle (progress 1)
 *
 * Every tick sets the repaint qelem, which tells every cord of every
 * patcher that it changed. While running, every cord is drawn curved and
 * wiggles by the progress.
 *
 * Main thread only, except the switch animation's clock: it may fire on
 * the scheduler thread, so it touches only the animator's atomic numbers
 * and its qelem.
 */
#include "boxes/jpatchline.h"
#include "kernel/attr_answers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <unordered_map>

#include "kernel/interned.h"
#include "kernel/obex_internal.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/eventcontext.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/qelem.h"
#include "kivo/sched.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_eachdo.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"
#include "prefs/preferences.h"

namespace {

using kivo::obex::as_method;
using kivo::obex::from_method;

using PaintFn = void (*)(t_object *line, t_object *view, long selected, long extra);

// The drawing parameters of a new patcher. The patcher record has no
// per-patcher cord style yet, so every patcher draws with these.
struct CordStyle {
    bool outline = true;
    double contrast = 0.3;
    double curve = 0.3;
    double width = 3.0;
    double outlinewidth = 0.5;
};

CordStyle style_of(t_jpatchline *) { return CordStyle{}; }

// Points further out than this are pulled in: nothing there is visible, and
// dashing or stroking a path millions of units long would stall a repaint.
constexpr double kCoordLimit = 1.0e6;

struct PaintEntry {
    method fn = nullptr;
    long a = 0, b = 0;
};

std::unordered_map<t_symbol *, PaintEntry> &registry() {
    static std::unordered_map<t_symbol *, PaintEntry> table;
    return table;
}

long g_curved = 1;

long midcount(t_jpatchline *x) { return x->trail ? static_cast<long>(x->trail->count) : 0; }
bool pending(t_jpatchline *x) { return !(x->box1 && x->box2); }

// False for a point that cannot be drawn; huge ones are pulled in.
bool sane(t_pt &p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    p.x = std::clamp(p.x, -kCoordLimit, kCoordLimit);
    p.y = std::clamp(p.y, -kCoordLimit, kCoordLimit);
    return true;
}

t_jgraphics *pathcontext() {
    // Lives for the program: cords keep copies of what it builds.
    static t_jgraphics *g = jgraphics_create(nullptr);
    return g;
}

// ---- the curved-cord switch animation

constexpr double kSwitchTick = 33;

struct SwitchAnimator {
    t_object ob;
    t_clock *clock;   // owned
    t_qelem *repaint; // owned
    // Written by the clock (possibly on the scheduler thread) and by the
    // switch, read by path building on the main thread.
    std::atomic<double> start;    // system-timer ms; 0 while idle
    std::atomic<double> duration; // ms
    std::atomic<double> progress; // 0 to 1
};

t_class *g_switchclass = nullptr;
// Made at the first switch and kept for the program.
SwitchAnimator *g_switch = nullptr;

long redraw_cords(t_object *patcher, void *);

void switch_tick(SwitchAnimator *x) {
    double start = x->start.load(std::memory_order_acquire);
    const double elapsed = systimer_gettime() - start;
    const double duration = x->duration.load(std::memory_order_relaxed);
    if (start > 0 && elapsed < duration) {
        x->progress.store(std::max(0.0, elapsed / duration), std::memory_order_relaxed);
        clock_delay(x->clock, static_cast<long>(kSwitchTick));
    } else {
        x->progress.store(1.0, std::memory_order_relaxed);
        // A switch made since this tick read `start` keeps its own.
        x->start.compare_exchange_strong(start, 0.0, std::memory_order_acq_rel);
    }
    qelem_set(x->repaint);
}

void switch_repaint(SwitchAnimator *) { patcher_eachdo(redraw_cords, nullptr); }

void switch_free(SwitchAnimator *x) {
    if (x->clock) {
        clock_unset(x->clock);
        clock_free(x->clock);
    }
    if (x->repaint) qelem_free(x->repaint);
    x->clock = nullptr;
    x->repaint = nullptr;
    if (g_switch == x) g_switch = nullptr;
}

SwitchAnimator *switch_animator() {
    if (g_switch) return g_switch;
    if (!g_switchclass) {
        g_switchclass = class_new("jpatchlineanimator", nullptr, as_method(switch_free), sizeof(SwitchAnimator),
                                  nullptr, 0);
        if (!g_switchclass) return nullptr;
        class_register(KSYM("nobox"), g_switchclass);
    }
    auto *x = static_cast<SwitchAnimator *>(object_alloc(g_switchclass));
    if (!x) return nullptr;
    new (&x->start) std::atomic<double>(0.0);
    new (&x->duration) std::atomic<double>(0.0);
    new (&x->progress) std::atomic<double>(0.0);
    x->clock = clock_new(x, as_method(switch_tick));
    x->repaint = qelem_new(x, as_method(switch_repaint));
    g_switch = x;
    if (!x->clock || !x->repaint) {
        object_free(&x->ob);
        return nullptr;
    }
    return x;
}

// Starts the switch animation; false when there is no animator to run it.
bool switch_start(long on) {
    SwitchAnimator *x = switch_animator();
    if (!x) return false;
    const bool shift = (jkeyboard_getcurrentmodifiers() & eShiftKey) != 0;
    x->duration.store(shift ? 2500.0 : (on ? 1000.0 : 500.0), std::memory_order_relaxed);
    x->progress.store(0.0, std::memory_order_relaxed);
    // 0 means idle, so a timer still at its origin starts just after it.
    const double now = systimer_gettime();
    x->start.store(now > 0 ? now : 1e-6, std::memory_order_release);
    clock_delay(x->clock, 0);
    return true;
}

bool switch_running(double *progress) {
    if (!g_switch) return false;
    const double start = g_switch->start.load(std::memory_order_acquire);
    const double p = g_switch->progress.load(std::memory_order_relaxed);
    if (!(start > 0) || !(p < 1)) return false;
    if (progress) *progress = p;
    return true;
}

bool switch_started() { return g_switch && g_switch->start.load(std::memory_order_acquire) > 0; }

// ---- animation state of one path build

struct AnimState {
    double w = 1;        // wiggle: 1 is at rest
    double t = 1;        // travel of the moving end: 1 is arrived
    bool forced = false; // curves whatever the preference says
    const t_jpatchline_animation *a = nullptr;
};

AnimState anim_state(t_jpatchline *x) {
    AnimState st;
    double p = 0;
    if (switch_running(&p)) {
        st.w = p;
        st.forced = true;
        st.a = x->animation;
        return st;
    }
    const t_jpatchline_animation *a = x->animation;
    if (!a) return st;
    st.a = a;
    st.forced = true;
    if (a->removing) {
        st.t = a->progress;
    } else if (a->split > a->progress) {
        st.t = a->progress / a->split;
    } else {
        const double rest = 1 - a->split;
        st.w = rest > 0 ? (a->progress - a->split) / rest : 1;
    }
    return st;
}

// The travelling end on its way from where it was.
t_pt travelled(const t_pt &from, const t_pt &p, double t) {
    return t_pt{from.x * (1 - t) + p.x * t, from.y * (1 - t) + p.y * t};
}

double curve_height(t_jpatchline *x, double h) {
    if (midcount(x) != 0) return h;
    t_pt s, e;
    if (jpatchline_getstartpoint(x, &s) || jpatchline_getendpoint(x, &e)) return h;
    double dx = std::fabs(e.x - s.x), dy = std::fabs(e.y - s.y);
    if (dx > 20 && dy < 20) return h - h * (20 - dy) / 40;
    return h;
}

// A cubic from (x0, y0) to (x1, y1) that leaves downwards and arrives from
// above; w < 1 adds the wiggle of a cord being connected.
void add_curve(t_jgraphics *g, double x0, double y0, double x1, double y1, double H, double w, double o) {
    auto T = [o](double v) { return std::trunc(v) + o; };
    if (w == 1 && x1 == x0) {
        jgraphics_line_to(g, T(x1), T(y1));
        return;
    }
    double L = std::hypot(x1 - x0, y1 - y0);
    if (L < 100) H = H * L / 100;
    double a = 0;
    if (w < 1) {
        a = 25 * std::exp(-1.5 * w) * std::sin(4 * M_PI * w);
        if (L < 100) a *= L / 100;
    }
    double dy = std::fabs(y1 - y0);
    if (dy > 50) H *= 1 + 0.8 * std::min(dy - 50, 140.0) / 140;
    double p1x = x0, p1y = y0, p2x = x0, p2y = y0;
    if (L > 0) {
        double nx = -(y1 - y0) / L, ny = (x1 - x0) / L;
        p1x = x0 + a * nx;
        p1y = y0 + a * ny;
        p2x = x1 - a * nx;
        p2y = y1 - a * ny;
    }
    double c1 = std::trunc(p1x), c2 = std::trunc(p2x);
    if (y0 > y1) {
        double k = std::trunc(std::min({30.0, 2 * std::fabs(x1 - x0) * H, y0 - y1}));
        if (x1 > x0) {
            c1 += k;
            c2 -= k;
        } else {
            c1 -= k;
            c2 += k;
        }
    }
    jgraphics_curve_to(g, c1 + o, T(p1y + 100 * H), c2 + o, T(p2y - 100 * H), T(x1), T(y1));
}

t_jrgba own_or_default(t_jpatchline *x, t_symbol *attr, t_jrgba fallback) {
    if (x->owncolor) return x->patchlinecolor;
    t_jrgba c = fallback;
    jpatcher_getdefaultcolor(x->patcher, attr, &c);
    return c;
}

t_jrgba contrast_of(const t_jrgba &c, double amount) {
    t_jrgba out = c;
    jgraphics_jrgba_contrasting(&out, &c, amount);
    return out;
}

double stroke_width(const CordStyle &st) { return st.width > 1 ? st.width - 1 : st.width; }

void stroke_outline(t_jgraphics *g, t_jpath *path, double w, t_jgraphics_line_cap cap, double width,
                    const t_jrgba &colour, bool fill) {
    t_jpath *outline = jgraphics_path_createstroked(path, w, JGRAPHICS_LINE_JOIN_MITER, cap);
    if (!outline) return;
    jgraphics_new_path(g);
    jgraphics_append_path(g, outline);
    jgraphics_set_dash(g, nullptr, 0, 0);
    if (fill) jgraphics_fill_preserve(g);
    jgraphics_set_line_width(g, width);
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_stroke(g);
    jgraphics_path_destroy(outline);
}

// The two strokes every typed cord is drawn with: solid, then dashed.
void paint_typed(t_jpatchline *x, t_jgraphics *g, const t_jrgba &first, const t_jrgba &second,
                 const double *dashes, int ndashes, const t_jrgba *outline) {
    CordStyle st = style_of(x);
    t_jpath *path = static_cast<t_jpath *>(x->path);
    double w = stroke_width(st);
    jgraphics_new_path(g);
    jgraphics_append_path(g, path);
    jgraphics_set_line_width(g, w);
    jgraphics_set_source_jrgba(g, &first);
    jgraphics_stroke_preserve(g);
    jgraphics_set_dash(g, const_cast<double *>(dashes), ndashes, 0);
    jgraphics_set_source_jrgba(g, &second);
    jgraphics_stroke(g);
    jgraphics_set_dash(g, nullptr, 0, 0);
    if (outline && st.outline)
        stroke_outline(g, path, w, JGRAPHICS_LINE_CAP_BUTT, st.outlinewidth, *outline, false);
}

t_jgraphics *paint_target(t_object *line, t_object *view, t_jpatchline **x) {
    *x = jpatchline_cast(line);
    if (!*x) return nullptr;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    return g && jpatchline_getpath(*x) ? g : nullptr;
}

void paint_signal(t_object *line, t_object *view, long, long) {
    t_jpatchline *x;
    t_jgraphics *g = paint_target(line, view, &x);
    if (!g) return;
    t_jpatcher *p = jpatcher_cast(x->patcher);
    t_jrgba base = own_or_default(x, KSYM("default_sigplcolor"), p ? p->default_sigplcolor : t_jrgba{0.3, 0.3, 0.3, 1});
    t_jrgba grey = {180 / 255.0, 180 / 255.0, 180 / 255.0, 1};
    double dashes[32];
    int n = 2;
    dashes[0] = dashes[1] = 4;
    if (x->probephase) {
        // The probe moves the dashes along the cord: the first and last
        // entries split one dash between them by the phase.
        double f = std::fmod(static_cast<double>(x->probephase), 16.0) / 16.0;
        if (f == 0) f = 0.01;
        dashes[0] = f * 8;
        for (int i = 1; i < 31; ++i) dashes[i] = 4;
        dashes[31] = (1 - f) * 8;
        n = 32;
    }
    paint_typed(x, g, base, contrast_of(base, 0.75), dashes, n, &grey);
}

void paint_matrix(t_object *line, t_object *view, long, long) {
    t_jpatchline *x;
    t_jgraphics *g = paint_target(line, view, &x);
    if (!g) return;
    t_jpatcher *p = jpatcher_cast(x->patcher);
    t_jrgba base =
        own_or_default(x, KSYM("default_matrixplcolor"), p ? p->default_matrixplcolor : t_jrgba{0.3, 0.3, 0.3, 1});
    t_jrgba contrast = contrast_of(base, 0.75);
    const double dashes[2] = {4, 2};
    paint_typed(x, g, contrast, base, dashes, 2, &contrast);
}

void paint_texture(t_object *line, t_object *view, long, long) {
    t_jpatchline *x;
    t_jgraphics *g = paint_target(line, view, &x);
    if (!g) return;
    t_jrgba base = x->owncolor ? x->patchlinecolor : t_jrgba{142 / 255.0, 198 / 255.0, 243 / 255.0, 1};
    t_jrgba contrast = contrast_of(base, 0.75);
    const double dashes[2] = {4, 2};
    paint_typed(x, g, contrast, base, dashes, 2, &contrast);
}

void paint_default(t_jpatchline *x, t_jgraphics *g) {
    CordStyle st = style_of(x);
    t_jpatcher *p = jpatcher_cast(x->patcher);
    t_jrgba colour = x->owncolor ? x->patchlinecolor : (p ? p->default_plcolor : t_jrgba{0.2, 0.2, 0.2, 1});
    t_jpath *path = static_cast<t_jpath *>(x->path);
    jgraphics_set_source_jrgba(g, &colour);
    if (st.outline) {
        // The cord's outline filled and its edge stroked: drawn as a stroke
        // as wide as the outline's outer edge in the edge colour, then one
        // as wide as its inner edge in the cord's colour. Stroking the
        // outline itself would trace a path of hundreds of points for every
        // cord on every repaint.
        const double w = stroke_width(st), ow = st.outlinewidth;
        t_jrgba edge = contrast_of(colour, st.contrast);
        jgraphics_new_path(g);
        jgraphics_append_path(g, path);
        jgraphics_set_line_join(g, JGRAPHICS_LINE_JOIN_MITER);
        jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
        jgraphics_set_line_width(g, w + ow);
        jgraphics_set_source_jrgba(g, &edge);
        if (w - ow > 0) {
            jgraphics_stroke_preserve(g);
            jgraphics_set_line_width(g, w - ow);
            jgraphics_set_source_jrgba(g, &colour);
        }
        jgraphics_stroke(g);
    } else {
        jgraphics_new_path(g);
        jgraphics_append_path(g, path);
        jgraphics_set_line_width(g, 1);
        jgraphics_stroke(g);
    }
}

bool needs_rebuild(t_jpatchline *x) {
    if (!x->path) return true;
    CordStyle st = style_of(x);
    // The animations change the shape at every frame.
    return x->pathcurve != st.curve || x->pathcurved != g_curved || x->animation || switch_started();
}

void msg_paint(t_jpatchline *x, t_object *view, long selected, long extra) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    if (needs_rebuild(x) && jpatchline_updatepath(x)) return;
    if (!x->path) return;
    jgraphics_save(g);
    if (x->paintmethod) from_method<PaintFn>(reinterpret_cast<method>(x->paintmethod))(&x->ob, view, selected, extra);
    else paint_default(x, g);
    jgraphics_restore(g);

    jgraphics_save(g);
    jgraphics_set_dash(g, nullptr, 0, 0);
    if ((x->box1 != nullptr) != (x->box2 != nullptr)) {
        t_pt loose;
        long err = x->box1 ? jpatchline_getendpoint(x, &loose) : jpatchline_getstartpoint(x, &loose);
        if (!err && sane(loose)) {
            jgraphics_new_path(g);
            jgraphics_ellipse(g, loose.x - 3, loose.y - 3, 6, 6);
            jgraphics_set_source_rgba(g, 0.7, 0.7, 0.7, 1.0);
            jgraphics_fill(g);
        }
    }
    if (selected && !x->editactive) {
        jgraphics_new_path(g);
        jgraphics_append_path(g, static_cast<t_jpath *>(x->path));
        jgraphics_set_line_width(g, 5);
        jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_BUTT);
        jgraphics_set_source_rgba(g, 0, 0.2, 0.8, 0.35);
        jgraphics_stroke(g);
    }
    jgraphics_restore(g);
}

t_jpath *msg_getpath(t_jpatchline *x) { return jpatchline_getpath(x); }

bool paints_signal(t_jpatchline *x) {
    auto it = registry().find(KSYM("signal"));
    return x->paintmethod && it != registry().end() && x->paintmethod == reinterpret_cast<void *>(it->second.fn);
}

void msg_showprobe(t_jpatchline *x, double value, long *redraw) {
    if (redraw) *redraw = 0;
    if (!paints_signal(x)) return;
    if (value != 0) {
        x->probephase = static_cast<signed char>(x->probephase >= 31 || x->probephase < 0 ? 0 : x->probephase + 1);
        if (redraw) *redraw = 1;
    } else if (x->probephase == 0 && redraw) {
        *redraw = 1;
    }
}

void msg_exitprobe(t_jpatchline *x, long *redraw) {
    if (redraw) *redraw = 0;
    if (!paints_signal(x)) return;
    x->probephase = 0;
    if (redraw) *redraw = 1;
}

// Walks the objects that feed the cord's outlet (through subpatcher inlet
// objects) for the first that has the method "TYPE_SUFFIX"; false without.
template <typename Found>
bool each_probe_source(t_jpatchline *x, const char *suffix, Found found) {
    if (!x->box1 || !x->outlet) return false;
    // A chain longer than this is a loop in damaged data, not a patch.
    for (long n = 0; n < 4096; ++n) {
        t_object *owner = nullptr;
        t_symbol *type = nullptr;
        long index = 0;
        if (!outlet_gets2_nth(x->outlet, n, &owner, &type, &index, 0)) return false;
        if (!owner || !type) continue;
        char name[256];
        std::snprintf(name, sizeof name, "%s_%s", type->name, suffix);
        method m = zgetfn(owner, gensym(name));
        if (m) {
            found(owner, m, index);
            return true;
        }
    }
    return false;
}

long send_probe(t_jpatchline *x, const char *name) {
    bool sent = each_probe_source(x, name, [](t_object *owner, method m, long) {
        from_method<void (*)(t_object *)>(m)(owner);
    });
    return sent ? 0 : -1;
}

void msg_startprobe(t_jpatchline *x, long *result) {
    x->probing = 1;
    long r = send_probe(x, "startprobe");
    if (result) *result = r;
}

void msg_endprobe(t_jpatchline *x) { jpatchline_endprobe(x); }

long msg_getprobevalue(t_jpatchline *x, void *, long *ac, t_atom **av) {
    if (ac) *ac = 0;
    if (!ac || !av) return -1;
    using ValueFn = void (*)(t_object *, long, long, long *, long *, t_atom **);
    bool found = each_probe_source(x, "probevalue", [&](t_object *owner, method m, long index) {
        long err = 0;
        from_method<ValueFn>(m)(owner, -1, index, &err, ac, av);
        if (err) *ac = 0;
    });
    return found ? 0 : -1;
}

void msg_pulsate(t_jpatchline *x, t_atom_long on) {
    x->pulsate = on ? 1 : 0;
    jpatcher_linenotify(x->patcher, &x->ob, KSYM("pulsate"));
}

long redraw_cords(t_object *patcher, void *) {

    if (t_jpatcher *p = jpatcher_cast(patcher))
        jpatcher_each(p->lines, [](t_object *c) {
            if (t_jpatchline *x = jpatchline_cast(c)) jpatchline_notifychanged(x);
            return false;
        });
    return 0;
}

t_kivo_err curved_get(t_object *, t_object *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    return kivo::attr::answer_long(ac, av, g_curved);
}

t_kivo_err curved_set(t_object *, t_object *, long ac, t_atom *av) {
    long v = ac > 0 && av ? (atom_getlong(av) ? 1 : 0) : 0;
    if (v == g_curved) return KIVO_ERR_NONE;
    jpatchline_setcurved(v);
    // At start-up the stored preferences set it before any cord exists.
    t_eventcontext *ec = eventcontext_get();
    if (ec && ec->eclass == EVENTCONTEXT_CLASS_STARTUP) return KIVO_ERR_NONE;
    // Without the animator the cords take their new shape at once.
    if (!switch_start(v)) patcher_eachdo(redraw_cords, nullptr);
    return KIVO_ERR_NONE;
}

} // namespace

extern "C" {

void jpatchline_paint_initclass(t_class *c) {
    if (!c) return;
    class_addmethod(c, as_method(msg_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(msg_getpath), "getpath", AT_CANT, 0);
    class_addmethod(c, as_method(msg_showprobe), "showprobe", AT_CANT, 0);
    class_addmethod(c, as_method(msg_exitprobe), "exitprobe", AT_CANT, 0);
    class_addmethod(c, as_method(msg_startprobe), "startprobe", AT_CANT, 0);
    class_addmethod(c, as_method(msg_endprobe), "endprobe", AT_CANT, 0);
    class_addmethod(c, as_method(msg_getprobevalue), "getprobevalue", AT_CANT, 0);
    class_addmethod(c, as_method(msg_pulsate), "pulsate", AT_LONG, 0);
    jpatchline_addpaintmethod(KSYM("signal"), as_method(paint_signal), 3, 3);
    jpatchline_addpaintmethod(KSYM("vxm_matrix"), as_method(paint_matrix), 3, 3);
    jpatchline_addpaintmethod(KSYM("vxm_gl_texture"), as_method(paint_texture), 3, 3);
    preferences_define("patchline_curved", "long", "Curved Patch Cords", "onoff", "Patching", 0,
                       as_method(curved_get), as_method(curved_set), 0);
}

t_kivo_err jpatchline_addpaintmethod(t_symbol *type, method fn, long a, long b) {
    if (!type || !fn) {
        error("jpatchline_addpaintmethod: needs a type and a function");
        return KIVO_ERR_GENERIC;
    }
    registry()[type] = PaintEntry{fn, a, b};
    return KIVO_ERR_NONE;
}

void jpatchline_choosepaintmethod(t_jpatchline *x) {
    if (!x) return;
    t_symbol *type = jpatchline_gettype(x);
    if (!type) type = x->defpaintmethod;
    x->paintmethod = nullptr;
    if (!type) return;
    auto it = registry().find(type);
    if (it != registry().end()) x->paintmethod = reinterpret_cast<void *>(it->second.fn);
}

t_jpatchlineanimator_state jpatchlineanimator_getstate(void) {
    t_jpatchlineanimator_state st{0, 0, 0};
    if (!g_switch) return st;
    st.start = g_switch->start.load(std::memory_order_acquire);
    st.duration = g_switch->duration.load(std::memory_order_relaxed);
    st.progress = g_switch->progress.load(std::memory_order_relaxed);
    return st;
}

void jpatchlineanimator_tick(void) {
    if (g_switch) switch_tick(g_switch);
}

long jpatchline_curved(void) { return g_curved; }
void jpatchline_setcurved(long on) { g_curved = on ? 1 : 0; }

void jpatchline_droppath(t_jpatchline *x) {
    if (!x) return;
    jgraphics_path_destroy(static_cast<t_jpath *>(x->path));
    x->path = nullptr;
    x->bounds = t_rect{};
}

long jpatchline_updatepath(t_jpatchline *x) {
    if (!x) return -1;
    t_jgraphics *g = pathcontext();
    if (!g) return -1;
    CordStyle st = style_of(x);
    const AnimState anim = anim_state(x);
    const double w = anim.w;
    const long C = anim.forced ? 1 : g_curved;
    const double H = curve_height(x, st.curve);
    x->pathcurve = st.curve;
    x->pathcurved = C;
    double o = 0.5;
    if (st.outline) o = std::isfinite(st.width) && static_cast<long long>(st.width) % 2 == 0 ? 0 : 0.5;
    auto T = [o](double v) { return std::trunc(v) + o; };

    const bool loose = pending(x);
    const bool curvedstart = C && loose && x->straightthresh == 0;
    jgraphics_new_path(g);
    bool have = false;
    t_pt prev{};
    t_pt s;
    bool haves = !jpatchline_getstartpoint(x, &s);
    if (anim.a && anim.a->startmoving) {
        if (!haves) haves = !jpatchline_getendpoint(x, &s);
        if (haves) s = travelled(anim.a->from, s, anim.t);
    }
    if (haves && sane(s)) {
        jgraphics_move_to(g, T(s.x), T(s.y));
        prev = s;
        have = true;
    }
    long n = midcount(x);
    for (long i = 0; i < n; ++i) {
        t_pt m = x->trail->pts[i];
        if (!sane(m)) continue;
        if (!have) {
            jgraphics_move_to(g, T(m.x), T(m.y));
        } else if (curvedstart && i == 0) {
            add_curve(g, prev.x, prev.y, m.x, m.y, H, w, o);
        } else {
            jgraphics_line_to(g, T(m.x), T(m.y));
        }
        prev = m;
        have = true;
    }
    t_pt e;
    bool havee = !jpatchline_getendpoint(x, &e);
    if (anim.a && anim.a->endmoving) {
        if (!havee) havee = !jpatchline_getstartpoint(x, &e);
        if (havee) e = travelled(anim.a->from, e, anim.t);
    }
    if (!havee || !sane(e)) {
        if (n > 0 && have) jgraphics_ellipse(g, T(prev.x) - 2, T(prev.y) - 2, 4, 4);
    } else if (!have) {
        jgraphics_move_to(g, T(e.x), T(e.y));
        have = true;
    } else if (C && (n == 0 || (n == 1 && curvedstart))) {
        add_curve(g, prev.x, prev.y, e.x, e.y, H, w, o);
    } else {
        jgraphics_line_to(g, T(e.x), T(e.y));
    }
    if (!have) return -1;
    jgraphics_path_roundcorners(g, C ? 50 * H : 3);

    t_jpath *built = jgraphics_copy_path(g);
    if (!built) return -1;
    juce::Rectangle<float> r = built->path.getBounds();
    double grow = loose ? 3 : 2;
    jgraphics_path_destroy(static_cast<t_jpath *>(x->path));
    x->path = built;
    x->bounds = t_rect{r.getX() - grow, r.getY() - grow, r.getWidth() + 2 * grow, r.getHeight() + 2 * grow};
    return 0;
}

t_jpath *jpatchline_getpath(t_jpatchline *x) {
    if (!x) return nullptr;
    if (!x->path) jpatchline_updatepath(x);
    return static_cast<t_jpath *>(x->path);
}

long jpatchline_getbounds(t_jpatchline *x, t_rect *r) {
    if (!x || !r) return -1;
    if (!jpatchline_getpath(x)) return -1;
    *r = x->bounds;
    return 0;
}

void jpatchline_endprobe(t_jpatchline *x) {
    if (!x || !x->probing) return;
    send_probe(x, "endprobe");
    x->probing = 0;
}

} // extern "C"
