// What the patcher-view tests share: patchers made from dictionary text,
// views made on them (without a window unless a test asks for one), the
// main loop pumped, and everything freed in an order that leaves nothing
// behind. Views are read through the library's probe functions.
#ifndef KIVO_TESTS_PATCHERVIEW_PV_FIXTURE_H
#define KIVO_TESTS_PATCHERVIEW_PV_FIXTURE_H

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "kivo/sched.h"
#include "kivo_test.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/canvas_probe.h"

namespace kivo::test::pv {

inline bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Without a window manager some window-manager atoms do not exist, and the
// UI library asks for them anyway; Xlib's default handler would end the
// process.
inline int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// One object box of the dictionary form.
struct BoxSpec {
    std::string id;
    std::string text;
    double x, y, w, h;
    int inlets = 1, outlets = 1;
    std::string extra; // more "key": value pairs, with a leading comma
    std::string kivoclass = "newobj";
};

struct LineSpec {
    std::string from;
    int outlet;
    std::string to;
    int inlet;
    std::string extra; // with a leading comma
};

inline std::string patcher_json(const std::vector<BoxSpec> &boxes, const std::vector<LineSpec> &lines = {},
                                const std::string &patcherExtra = "") {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[100.0,100.0,640.0,480.0]" << patcherExtra << ",\"boxes\":[";
    for (size_t i = 0; i < boxes.size(); ++i) {
        const BoxSpec &b = boxes[i];
        o << (i ? "," : "") << "{\"box\":{\"id\":\"" << b.id << "\",\"kivoclass\":\"" << b.kivoclass
          << "\",\"text\":\"" << b.text << "\",\"patching_rect\":[" << b.x << "," << b.y << "," << b.w << ","
          << b.h << "],\"numinlets\":" << b.inlets << ",\"numoutlets\":" << b.outlets << b.extra << "}}";
    }
    o << "],\"lines\":[";
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineSpec &l = lines[i];
        o << (i ? "," : "") << "{\"patchline\":{\"source\":[\"" << l.from << "\"," << l.outlet
          << "],\"destination\":[\"" << l.to << "\"," << l.inlet << "]" << l.extra << "}}";
    }
    o << "]}}";
    return o.str();
}

// A patcher from dictionary text, kept in `owned` to be freed by
// free_patchers; null when the text does not load.
inline t_object *load_patcher(const char *name, const std::string &json, std::vector<t_object *> &owned) {
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer(name, 0, json.c_str(), static_cast<long>(json.size()), 0, nullptr));
    if (p) owned.push_back(p);
    return p;
}

// A dictionary as JSON text.
inline std::string json_text(t_dictionary *d) {
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string out = h && *h ? std::string(*h) : std::string();
    object_free(w);
    return out;
}

inline void free_patchers(std::vector<t_object *> &owned) {
    for (t_object *p : owned) object_free(p);
    owned.clear();
}

class PatcherViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        patcherview_initclass();
        pump(1);
    }

    void TearDown() override {
        // Views first: a patcher's free takes its views with it, but views
        // a test made must not outlive the patchers they show.
        free_patchers(patchers);
        pump(1);
    }

    // A patcher from dictionary text; freed by TearDown.
    t_object *load(const std::string &json) {
        return load_patcher("pvtest.kivopat", json, patchers);
    }

    // A view of p. windowClass "" makes no window; "jwind" a real one.
    // Freed with its patcher (or by the test, which then calls forget).
    t_object *make_view(t_object *p, const char *windowClass = "") {
        t_atom av[2];
        atom_setobj(av, p);
        atom_setsym(av + 1, gensym(windowClass));
        auto *v = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
        settle(v);
        return v;
    }

    // The box with the given id ("obj-1" …), or null.
    static t_object *box(t_object *p, const char *id) {
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            if (t_symbol *s = object_attr_getsym(b, gensym("id")); s && std::strcmp(s->name, id) == 0) return b;
        return nullptr;
    }

    static t_object *first_line(t_object *p) { return jpatcher_get_firstline(p); }

    // The main loop, with the scheduler polled at the real time as the
    // application's timer thread would have it (no timer thread runs here),
    // so that clocks such as the patcher animator's fire.
    static void pump(double ms) {
        const double end = systimer_gettime() + ms;
        do {
            kivo::app::mainpump_run_for(std::min(5.0, std::max(0.0, end - systimer_gettime())));
            poll_clocks();
        } while (systimer_gettime() < end);
    }

    static bool pump_until(const std::function<bool()> &done, double timeout_ms = 3000) {
        const double end = systimer_gettime() + timeout_ms;
        for (;;) {
            if (done()) return true;
            if (systimer_gettime() >= end) return done();
            pump(std::min(5.0, end - systimer_gettime()));
        }
    }

    static void poll_clocks() {
        double now = systimer_gettime();
        sched_takepoll(1, &now);
        kivo::app::mainpump_service();
    }

    // Runs what the view has queued (bounds updates, repaints).
    static void settle(t_object *view) {
        pump(1);
        if (view) pvprobe_flush(view);
    }

    std::vector<t_object *> patchers;
};

} // namespace kivo::test::pv

#endif
