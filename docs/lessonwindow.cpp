/*
 * The lesson player: a locked patcher of its own, shown in the drawer of a
 * lesson's work patcher, that steps through the lesson. Also the boxes it
 * relies on: "scrubber" (the position dot), "imovie" (a movie clock without
 * picture: this build has no video library, so a movie plays silently and
 * blank while its position runs), and the least "rslider" the step range
 * needs.
 *
 * Invariants: step is 0 .. stepcount-1 (0 with no steps); intro is set from
 * creation until play/pause (or, for a page lesson, the first "next");
 * completed goes to 1 once, when the last step is first shown. The clock
 * runs every 100 ms for the player's whole life; its tick only sets the
 * qelem, and all other work runs on the main thread.
 */
#include "docs/lessons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "files/loading_internal.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"
#include "ui/jcolor_internal.h"

using kivo::obex::as_method;

namespace kivo_docs_lessonwindow {

// S interns a C string as a symbol, and the file compares messages by symbol pointer (msg ==
// S("mouseup")), which relies on equal strings giving the same symbol.
t_symbol *S(const char *s) { return gensym(s); }

// ---- "imovie": a clock standing in for a movie

struct t_imovie {
    // The box header comes first, so the object that object_alloc returns can be handed to
    // jbox_new and the box functions through x->b and x->b.b_ob.
    t_jbox b;
    t_symbol *name;
    char border;
    char autofit;
    // Defaults to 640 x 480 in imovie_new; lw_resized reads this attribute to keep the picture
    // area's aspect.
    t_atom_long moviedim[2];
    double durationms; // 0 until a movie is known; tests and callers set it
    // Only meaningful together with playing: while playing, the current time is position plus the
    // milliseconds since `since`.
    double position;   // ms at `since` (or now, when paused)
    double since;      // systime when play last resumed
    char playing;
};
t_class *s_imovie_class = nullptr;

// Time is worked out on demand rather than by a timer: with position 2000, since 10000 and systime
// 13500, the result is 5500. A read can also stop the clock: with durationms 4000 that 5500 is
// past the end, so playing is cleared and 4000 stored.
double imovie_now(t_imovie *x) {
    if (!x->playing) return x->position;
    double p = x->position + (static_cast<double>(systime_ms()) - x->since);
    if (x->durationms > 0 && p >= x->durationms) {
        // A movie stops at its end.
        x->playing = 0;
        x->position = x->durationms;
        return x->position;
    }
    return p;
}

// The class is made with CLASS_FLAG_NEWDICTIONARY, so the arguments must carry a dictionary;
// without one no object is made.
void *imovie_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_imovie *>(object_alloc(s_imovie_class));
    if (!x) return nullptr;
    // When the box cannot be set up, the half-made object is freed and creation fails with null.
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // Defaults go in before attr_dictionary_process, so attributes in the box text (@name,
    // @moviedim, @durationms) override them.
    x->name = S("");
    x->moviedim[0] = 640;
    x->moviedim[1] = 480;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}
void imovie_free(t_imovie *x) { jbox_free(&x->b); }
// Paints the whole box black; there is no picture to draw.
void imovie_paint(t_imovie *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}
// Reports 0 while no duration is known, which lw_start reads as an unknown length.
void imovie_getdurationms(t_imovie *x, double *out) {
    if (out) *out = x->durationms;
}
// (playing out, fraction out, unused out)
void imovie_getplaystate(t_imovie *x, long *playing, double *fraction, long *unused) {
    // imovie_now runs first because it may stop the clock at the end, so the playing flag reported
    // afterwards is current.
    const double p = imovie_now(x);
    if (playing) *playing = x->playing;
    // With no known duration the fraction is 0 rather than a division by zero.
    if (fraction) *fraction = x->durationms > 0 ? p / x->durationms : 0;
    if (unused) *unused = 0;
}
// The fraction is clamped to 0..1 and `since` is reset, so a playing clock counts on from the new
// point instead of adding time that passed before the jump. With durationms 0 the position stays
// 0.
void imovie_pos(t_imovie *x, double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    x->position = fraction * x->durationms;
    x->since = static_cast<double>(systime_ms());
}
// Elapsed time is folded into position before playing is cleared; in the other order imovie_now
// would return the stale position and the time played would be lost.
void imovie_pause(t_imovie *x) {
    x->position = imovie_now(x);
    x->playing = 0;
}
// Without a known duration, or when already at the end, the clock stays paused, so a player
// without a movie length keeps reading playing as 0. Resuming while already playing just re-bases
// position and since.
void imovie_resume(t_imovie *x) {
    if (x->durationms <= 0) return;
    x->position = imovie_now(x);
    if (x->position >= x->durationms) return;
    x->since = static_cast<double>(systime_ms());
    x->playing = 1;
}

// ---- "rslider": the least the step range needs

struct t_rslider {
    t_jbox b;
    // A value v is drawn at (v - min) / size of the box width; the player uses min 0 and size 200.
    double min, size;
    double lo, hi;
    char ignoreclick;
    t_jrgba color;
};
t_class *s_rslider_class = nullptr;

// size defaults to 128 and the colour to mid grey until attributes override them.
void *rslider_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_rslider *>(object_alloc(s_rslider_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->size = 128;
    x->color = t_jrgba{0.5, 0.5, 0.5, 1};
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}
void rslider_free(t_rslider *x) { jbox_free(&x->b); }
// Needs two numbers; a shorter list is ignored. lo and hi may come in either order, as paint sorts
// them.
void rslider_list(t_rslider *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 2) return;
    x->lo = atom_getfloat(argv);
    x->hi = atom_getfloat(argv + 1);
    jbox_redraw(&x->b);
}
void rslider_paint(t_rslider *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    // A size of 0 or less would divide by zero below, so nothing is drawn.
    if (!g || x->size <= 0) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    // Example: min 0, size 200, lo 50, hi 150 in a box 100 wide gives a = 0.25 and b = 0.75, so a
    // bar from x 25 and 50 wide, 4 pixels tall across the middle; an empty range still draws 1
    // pixel wide.
    const double a = (std::min(x->lo, x->hi) - x->min) / x->size, b = (std::max(x->lo, x->hi) - x->min) / x->size;
    jgraphics_set_source_rgba(g, x->color.red, x->color.green, x->color.blue, x->color.alpha);
    jgraphics_rectangle(g, a * r.width, r.height / 2 - 2, std::max(1.0, (b - a) * r.width), 4);
    jgraphics_fill(g);
}

// ---- "scrubber"

struct t_scrubber {
    t_jbox b;
    // The dot's position as a fraction 0..1 of the box width.
    double value;
};
t_class *s_scrubber_class = nullptr;

void *scrubber_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_scrubber *>(object_alloc(s_scrubber_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 0x4f, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->value = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}
void scrubber_free(t_scrubber *x) { jbox_free(&x->b); }
void scrubber_paint(t_scrubber *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    // The dot is 7 pixels wide, so it travels over width - 7: in a box 207 wide a value of 0.5
    // puts its left edge at 100, and 1 puts it flush with the right edge.
    jgraphics_ellipse(g, (r.width - 7) * x->value, r.height / 2 - 3.5, 7, 7);
    jgraphics_fill(g);
}
void scrubber_mouse(t_scrubber *x, t_object *view, t_pt p, const char *msg) {
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    // The inverse of paint, centring the dot on the pointer: in a box 207 wide a click at x 103.5
    // gives 0.5. A box 7 or less wide gives 0, which avoids dividing by zero or a negative span.
    x->value = r.width > 7 ? std::clamp((p.x - 3.5) / (r.width - 7), 0.0, 1.0) : 0;
    // The value is stored before the notice goes out, so a listener that asks for "getvalue" (as
    // lw_scrub does) reads the new position.
    object_notify(x, S(msg), view);
    jbox_redraw(&x->b);
}
void scrubber_mousedown(t_scrubber *x, t_object *v, t_pt p, long) { scrubber_mouse(x, v, p, "mousedown"); }
void scrubber_mousedrag(t_scrubber *x, t_object *v, t_pt p, long) { scrubber_mouse(x, v, p, "mousedrag"); }
void scrubber_mouseup(t_scrubber *x, t_object *v, t_pt p, long) { scrubber_mouse(x, v, p, "mouseup"); }
void scrubber_getvalue(t_scrubber *x, double *out) {
    if (out) *out = x->value;
}
// Values outside 0..1 are clamped, so the player can send any ratio.
void scrubber_set(t_scrubber *x, double v) {
    x->value = std::clamp(v, 0.0, 1.0);
    jbox_redraw(&x->b);
}

// ---- the player

struct t_lessonwindow {
    t_object ob;
    // Borrowed; set to null when the work patcher is freed, after which lessonwindow_notify
    // ignores everything but free notices.
    t_lesson *lesson;
    // The player's own locked patcher, freed last in lessonwindow_free.
    t_object *patcher;
    // The patcher view over `patcher`, attached so its free and attr_modified notices reach the
    // player.
    t_object *view;
    t_rect rect;
    t_object *heading;
    t_object *range;
    t_object *scrubber;
    t_object *prev, *next;
    t_object *play, *replay;
    t_object *content;
    t_object *caption;
    t_object *comment;
    t_object *time;
    // Index into lesson->steps; cur() returns null when it is out of range.
    t_atom_long step;
    // When set, playback pauses at the current step's stop; when clear, lw_checkautostop moves on
    // to the step that contains the position instead.
    char autostop;
    // Both in ms; duration is 100 for a page lesson or a movie of unknown length.
    double position;
    double duration;
    char playing;
    // The play state the buttons were last set for; lw_start sets it to 255, which never equals 0
    // or 1, so the first update always redraws them.
    unsigned char shownplaying;
    // The position the time text was last set for; -1 from lw_start forces the first redraw the
    // same way.
    double shownposition;
    // Play state at the scrubber's mousedown, so that mouseup can resume only what was playing.
    char wasplaying;
    char completed;
    char intro;
    // Attached, so its free notice ends the player.
    t_object *workpatcher;
    t_object *ownerpatcherview;
    // The clock fires every 100 ms on its own thread; the qelem moves that work to the main
    // thread.
    t_clock *clock;
    t_qelem *qelem;
    t_symbol *drawerviewname;
    // The step panel beside the work patcher; rebuilt when the panel step it should show changes.
    t_object *panel;
    // What the text boxes were last told, kept so that the player reads the
    // same whatever boxes the build has.
    char captiontext[256];
    char timetext[64];
    char commenttext[1024];
    // Kept so that callers can read whether the buttons were enabled even when a button box is
    // missing.
    char prevusable, nextusable;
};
t_class *s_lessonwindow_class = nullptr;

// The box that holds an object is found under the "#B" obex entry; null for a null object or one
// in no box.
t_object *box_of(t_object *o) {
    t_object *b = nullptr;
    if (o) object_obex_lookup(o, S("#B"), &b);
    return b;
}

// A missing box is ignored, so the player still runs when some text box could not be made.
void set_text(t_object *box, const char *text) {
    if (!box) return;
    t_atom a;
    atom_setsym(&a, S(text));
    object_method_typed(box, S("set"), 1, &a, nullptr);
}

// Sends eight floats to "remap_off": the first four are black when dark and white otherwise, the
// last four the named colour, with light grey when the name is unknown.
void remap(t_object *button, long dark, const char *colour) {
    if (!button) return;
    const t_jrgba to = jcolor_named(colour, t_jrgba{0.8, 0.8, 0.8, 1});
    const double v = dark ? 0 : 1;
    const double vals[8] = {v, v, v, 1, to.red, to.green, to.blue, to.alpha};
    t_atom a[8];
    for (int i = 0; i < 8; ++i) atom_setfloat(a + i, vals[i]);
    object_method_typed(button, S("remap_off"), 8, a, nullptr);
}

// Layout goes through the owning box's patching_rect; objects without a box are skipped.
void place(t_object *o, double x, double y, double w, double h) {
    if (t_object *b = box_of(o)) object_attr_set_xywh(b, S("patching_rect"), x, y, w, h);
}

// Null without a lesson, without steps or with step out of range; callers use this to skip step
// work safely.
const t_lessonstep *cur(t_lessonwindow *x) {
    t_lesson *l = x->lesson;
    if (!l || !l->steps || x->step < 0 || x->step >= l->stepcount) return nullptr;
    return l->steps + x->step;
}

bool has_movie(t_lessonwindow *x) { return x->lesson && x->lesson->hasmovie; }

// The 100 ms update calls this every time, so unchanged positions return early. Example: position
// 65000 of 125000 shows "01:05 / 02:05" and sets the scrubber to 0.52; the scrubber is left alone
// when the duration is 0 or less.
void lw_updatetime(t_lessonwindow *x) {
    if (x->position == x->shownposition) return;
    lessonwindow_timetext(x->position, x->duration, x->timetext, sizeof x->timetext);
    set_text(x->time, x->timetext);
    if (x->scrubber && x->duration > 0) {
        t_atom a;
        atom_setfloat(&a, x->position / x->duration);
        object_method_typed(x->scrubber, S("set"), 1, &a, nullptr);
    }
    x->shownposition = x->position;
}

// Acts only on a change: swaps the play/pause picture and, when the owner view has "audiomute",
// tells it whether the lesson is playing.
void lw_updateplaystate(t_lessonwindow *x) {
    if (static_cast<unsigned char>(x->playing) == x->shownplaying) return;
    if (x->play) object_attr_setsym(x->play, S("filename"), S(x->playing ? "roundpause.svg" : "roundplay.svg"));
    if (x->ownerpatcherview && object_getmethod(x->ownerpatcherview, S("audiomute")))
        object_method(x->ownerpatcherview, S("audiomute"), reinterpret_cast<void *>(static_cast<t_atom_long>(x->playing)));
    x->shownplaying = static_cast<unsigned char>(x->playing);
    if (x->play) {
        const t_lessonstep *st = cur(x);
        const bool last = x->lesson && x->step >= x->lesson->stepcount - 1;
        bool highlight = false;
        // The play button is highlighted while paused and before the last step when pressing it
        // would start or move on: at the very start of step 0, or at or past the current step's
        // stop (e.g. stop 30000, position 30100).
        if (!x->playing && !last && st)
            highlight = (x->step == 0 && x->position == x->lesson->steps[0].start) || x->position >= st->stop;
        remap(x->play, 0, highlight ? "lesson_play" : "patcherbrowser_results_textcolor");
        // The button pulses only in the intro, as a hint to press it.
        object_method(x->play, S("pulsate"), reinterpret_cast<void *>(static_cast<t_atom_long>(x->intro)));
    }
}

// A movie lesson takes its position and play state from the content's getplaystate, scaled by the
// player's duration; a page lesson is pinned at 0 and not playing.
void lw_update(t_lessonwindow *x) {
    if (has_movie(x) && x->content) {
        long playing = 0, unused = 0;
        double fraction = 0;
        object_method(x->content, S("getplaystate"), &playing, &fraction, &unused);
        x->position = fraction * x->duration;
        x->playing = playing ? 1 : 0;
    } else {
        x->position = 0;
        x->playing = 0;
    }
    lw_updateplaystate(x);
    lw_updatetime(x);
}

// An unusable button ignores clicks and is drawn in the light row colour.
void lw_setusable(t_lessonwindow *x, t_object *button, bool usable) {
    if (!button) return;
    object_attr_setlong(button, S("ignoreclick"), usable ? 0 : 1);
    remap(button, 1, usable ? "patcherbrowser_results_textcolor" : "patcherbrowser_results_lightrowbg");
}

// The field is cleared and the panel detached before it is freed, so its free notice no longer
// reaches the player.
void lw_freepanel(t_lessonwindow *x) {
    if (!x->panel) return;
    t_object *p = x->panel;
    x->panel = nullptr;
    object_detach_byptr(x, p);
    object_free(p);
}

// Brings every shown part in line with step, intro and position: caption, step panel (movie
// lessons), the completion event, comment, prev/next buttons, the range bar, then play state and
// time.
void lw_updateforstep(t_lessonwindow *x) {
    t_lesson *l = x->lesson;
    if (!l) return;
    if (x->intro)
        std::snprintf(x->captiontext, sizeof x->captiontext, str_tr("Click the %s Button to Start the Lesson"),
                      "\xe2\x96\xb6");
    else
        std::snprintf(x->captiontext, sizeof x->captiontext, str_tr("Step %ld / %ld"),
                      static_cast<long>(x->step + 1), static_cast<long>(l->stepcount));
    set_text(x->caption, x->captiontext);
    const t_lessonstep *st = cur(x);
    if (l->hasmovie) {
        // Panel step: -1 for the intro of step 0, otherwise step + 1; 1000 (the completed panel)
        // once the last step is within its final 100 ms.
        long wanted = -1;
        t_symbol *text = S("");
        if (!(x->intro && x->step == 0)) {
            wanted = static_cast<long>(x->step + 1);
            text = st ? st->description : S("");
        }
        // Example: duration 60000 and position 59950 on the last step gives 1000.
        if (l->stepcount > 0 && x->step == l->stepcount - 1 && x->position > x->duration - 100) {
            wanted = 1000;
            text = S("");
        }
        // -100 when there is no panel, which matches no wanted value, so a panel is made.
        const long shown = x->panel ? static_cast<long>(object_attr_getlong(x->panel, S("step"))) : -100;
        if (shown != wanted) {
            lw_freepanel(x);
            if (x->ownerpatcherview && x->workpatcher) {
                t_rect dr{};
                jpatcher_get_defrect(x->workpatcher, &dr);
                long drawer = 0;
                object_method(x->ownerpatcherview, S("getdrawerwidth"), &drawer);
                // The panel spans the work patcher's width less the drawer: a default rect 1200
                // wide with a 456 drawer gives 744.
                const long width = static_cast<long>(dr.width - drawer);
                t_atom a[5];
                atom_setobj(a, x->ownerpatcherview);
                atom_setobj(a + 1, &x->ob);
                atom_setlong(a + 2, wanted);
                atom_setsym(a + 3, text);
                atom_setlong(a + 4, width);
                x->panel = static_cast<t_object *>(object_new_typed(S("nobox"), S("lessondesc"), 5, a));
                if (x->panel) object_attach_byptr_register(x, x->panel, S("nobox"));
            }
        }
    }
    // The completion event is recorded once, the first time the last step is shown.
    if (l->stepcount > 0 && x->step == l->stepcount - 1 && !x->completed) {
        x->completed = 1;
        lesson_addevent(l, 1);
    }
    // The comment is empty in the intro or when there is no current step.
    std::snprintf(x->commenttext, sizeof x->commenttext, "%s", x->intro || !st ? "" : st->comment->name);
    set_text(x->comment, x->commenttext);
    // Previous is usable past step 0 or once past the current step's start (to restart it); next
    // before the last step, or in the intro when there are steps.
    x->prevusable = x->step > 0 || (st && x->position > st->start);
    x->nextusable = x->step < l->stepcount - 1 || (x->intro && x->step < l->stepcount);
    lw_setusable(x, x->prev, x->prevusable);
    lw_setusable(x, x->next, x->nextusable);
    // Step bounds are scaled to 0..200 to match the range slider's @size 200: start 15000 and stop
    // 30000 of 60000 give 50 and 100.
    if (x->range && st && x->duration > 0) {
        t_atom a[2];
        atom_setfloat(a, st->start / x->duration * 200);
        atom_setfloat(a + 1, st->stop / x->duration * 200);
        object_method_typed(x->range, S("list"), 2, a, nullptr);
    }
    lw_updateplaystate(x);
    lw_updatetime(x);
}

// Addresses starting with "http" go to the content as they are; other names must pass
// lesson_safename and are read from the lesson's content folder, which is resolved on first use.
// Any failure leaves the content as it was.
void lw_loadurl(t_lessonwindow *x, t_symbol *name) {
    if (!x->content || !name || !name->name[0]) return;
    if (!std::strncmp(name->name, "http", 4)) {
        t_atom a;
        atom_setsym(&a, name);
        object_method_typed(x->content, S("url"), 1, &a, nullptr);
        return;
    }
    // A page name stays inside the lesson's html folder.
    if (!lesson_safename(name->name)) return;
    if (!x->lesson->contentpath && lesson_resolvecontenturl(x->lesson) != 0) return;
    char full[2048];
    if (path_toabsolutesystempath(x->lesson->contentpath, name->name, full) != 0) return;
    t_atom a;
    atom_setsym(&a, S(full));
    object_method_typed(x->content, S("readfile"), 1, &a, nullptr);
}

// Sends the content a one-float message such as "pos".
void lw_content_fraction(t_lessonwindow *x, const char *msg, double f) {
    if (!x->content) return;
    t_atom a;
    atom_setfloat(&a, f);
    object_method_typed(x->content, S(msg), 1, &a, nullptr);
}

// A movie lesson seeks to the step's start as a fraction of the duration and resumes only when
// asked; a page lesson loads the step's page.
void lw_startstep(t_lessonwindow *x, long resume) {
    const t_lessonstep *st = cur(x);
    if (!st) return;
    if (has_movie(x)) {
        if (x->duration > 0) lw_content_fraction(x, "pos", st->start / x->duration);
        if (resume && x->content) object_method(x->content, S("resume"));
    } else {
        lw_loadurl(x, st->name);
    }
}

// Finds the step whose [start, stop) holds the time. Example: duration 60000, fraction 0.5 gives t
// 30000, which falls in a step [30000, 60000), not in [0, 30000). When no step holds it, nothing
// changes.
void lw_seek(t_lessonwindow *x, double fraction) {
    const double t = fraction * x->duration;
    t_lesson *l = x->lesson;
    for (t_atom_long i = 0; l && i < l->stepcount; ++i) {
        if (l->steps[i].start <= t && t < l->steps[i].stop) {
            x->step = i;
            x->position = t;
            lw_content_fraction(x, "pos", fraction);
            lw_updateforstep(x);
            return;
        }
    }
}

// Restarts the current step, guarded against a step past the end.
void lw_replay(t_lessonwindow *x, long resume) {
    if (x->lesson && x->step < x->lesson->stepcount) {
        lw_updateforstep(x);
        lw_startstep(x, resume);
    }
}

// In a page lesson the first "next" only leaves the intro, so step 0 is shown rather than skipped.
// On the last step the step stays and is shown and started again.
void lw_next(t_lessonwindow *x, long resume) {
    t_lesson *l = x->lesson;
    if (!l) return;
    if (x->intro && !l->hasmovie) x->intro = 0;
    else if (x->step < l->stepcount - 1) ++x->step;
    lw_updateforstep(x);
    lw_startstep(x, resume);
}

// More than a quarter into the step restarts it; otherwise the previous step starts. For a step
// 10000..20000 the threshold is 12500: at 13000 it replays, at 11000 it goes back a step.
void lw_prev(t_lessonwindow *x) {
    const t_lessonstep *st = cur(x);
    if (!st) return;
    if (x->position > st->start + 0.25 * (st->stop - st->start)) {
        lw_replay(x, 0);
    } else if (x->step > 0) {
        --x->step;
        lw_updateforstep(x);
        lw_startstep(x, 0);
    }
}

// Any play/pause ends the intro. At or past the step's stop it moves on and plays the next step
// instead of toggling.
void lw_playpause(t_lessonwindow *x) {
    x->intro = 0;
    const t_lessonstep *st = cur(x);
    if (st && x->position >= st->stop) {
        lw_next(x, 1);
        return;
    }
    const char was = x->playing;
    x->playing = was ? 0 : 1;
    if (x->content) {
        // A movie pauses or resumes; a page lesson has nothing to play and reloads the step's
        // page.
        if (has_movie(x)) object_method(x->content, S(was ? "pause" : "resume"));
        else if (st) lw_loadurl(x, st->name);
    }
    lw_updateforstep(x);
}

// Mousedown remembers whether the lesson was playing and pauses; every event seeks to the dot;
// mouseup resumes only if it was playing.
void lw_scrub(t_lessonwindow *x, t_symbol *msg) {
    double v = 0;
    if (x->scrubber) object_method(x->scrubber, S("getvalue"), &v);
    if (msg == S("mousedown")) {
        x->wasplaying = x->playing;
        if (has_movie(x) && x->content) object_method(x->content, S("pause"));
    }
    lw_seek(x, v);
    if (msg == S("mouseup") && x->wasplaying && has_movie(x) && x->content) object_method(x->content, S("resume"));
}

// Acts while playing once the position reaches the step's stop or the movie's last 100 ms.
void lw_checkautostop(t_lessonwindow *x) {
    const t_lessonstep *st = cur(x);
    if (!x->playing || !st) return;
    if (!(x->position >= st->stop || x->position > x->duration - 100)) return;
    // With autostop the movie pauses; otherwise the step is moved to the one that holds the
    // position, so playback runs on into the next step.
    if (x->autostop && has_movie(x) && x->content) object_method(x->content, S("pause"));
    else if (x->duration > 0) lw_seek(x, x->position / x->duration);
    lw_update(x);
    lw_updateforstep(x);
}

// The qelem's work on the main thread: read the content's state first, then check for a stop.
void lw_qfn(t_lessonwindow *x) {
    lw_update(x);
    lw_checkautostop(x);
}

// The clock is set again before anything else, keeping a steady 100 ms beat; the real work waits
// for the qelem.
void lw_tick(t_lessonwindow *x) {
    clock_fdelay(x->clock, 100);
    qelem_set(x->qelem);
}

// Stacks the boxes from the view's size: a 36-pixel heading, the content, a 24-pixel caption/time
// row, a 42-pixel control row, and the comment in what is left.
void lw_resized(t_lessonwindow *x) {
    if (!x->view) return;
    t_rect r{};
    patcherview_get_rect(x->view, &r);
    x->rect = r;
    const double W = r.width, H = r.height;
    place(x->heading, 0, 0, W, 36);
    double mw = 640, mh = 800;
    if (has_movie(x) && x->content) {
        long ac = 0;
        t_atom *av = nullptr;
        // The attribute array is freed whether or not it held two values; 640 x 800 stands when
        // the movie reports no size or for a page lesson.
        if (object_attr_getvalueof(x->content, S("moviedim"), &ac, &av) == 0 && ac >= 2) {
            mw = static_cast<double>(atom_getlong(av));
            mh = static_cast<double>(atom_getlong(av + 1));
        }
        if (av) sysmem_freeptr(av);
    }
    double cw = W, ch = 0;
    lessonwindow_contentsize(W, H, mw, mh, has_movie(x), &cw, &ch);
    place(x->content, 0, 36, cw, ch);
    const double y = 36 + ch;
    place(x->caption, 0, y, W / 2, 24);
    place(x->time, W / 2, y, W / 2, 24);
    const double y2 = y + 24;
    // The range bar and scrubber share one rect, so the dot runs over the step's bar.
    place(x->range, 100, y2 + 8, W - 200, 27);
    place(x->scrubber, 100, y2 + 8, W - 200, 27);
    place(x->prev, 14.5, y2 + 11, 21, 21);
    place(x->next, W - 85.5, y2 + 11, 21, 21);
    place(x->replay, W - 35.5, y2 + 11, 21, 21);
    place(x->play, 50, y2, 42, 42);
    place(x->comment, 0, y2 + 50, W, H - y2 - 50);
}

// Boxes are made at -100, -100 out of sight until lw_resized places them. The buttons and scrubber
// are attached so their mouse notices reach lessonwindow_notify.
void lw_makeboxes(t_lessonwindow *x) {
    const std::string font = mayquote(systemfontname());
    auto text_box = [&](const char *size, const char *colour, const char *extra) {
        return lesson_newobject(x->patcher, std::string("@kivoclass comment @patching_rect -100 -100 1 1 @fontsize ") + size +
                                        " @fontname " + font + " @text \"\" @textcolor " + colour + extra);
    };
    x->heading = text_box("14", "1 1 1 1", "");
    x->caption = text_box("12", "1 1 1 1", "");
    x->comment = text_box("12", "0.75 0.75 0.75 1", "");
    auto button = [&](const char *file, const char *hint) {
        t_object *b = lesson_newobject(x->patcher, std::string("@kivoclass svgcolor @draggable 0 @filename ") + file +
                                               " @patching_rect -100 -100 1 1 @hint " + hint);
        if (b) object_attach_byptr_register(x, b, S("nobox"));
        return b;
    };
    if (has_movie(x)) {
        x->scrubber = lesson_newobject(x->patcher, "@kivoclass scrubber @patching_rect -100 -100 10 10");
        if (x->scrubber) object_attach_byptr_register(x, x->scrubber, S("nobox"));
        const t_jrgba c = jcolor_named("lesson_range", t_jrgba{0.4, 0.6, 0.9, 1});
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "@kivoclass rslider @bgcolor 0 0 0 0 @color %.2f %.2f %.2f %.2f @patching_rect -100 -100 1 1 "
                      "@ignoreclick 1 @min 0 @size 200 @hint \"Scrub Video\"",
                      c.red, c.green, c.blue, c.alpha);
        x->range = lesson_newobject(x->patcher, buf);
        x->prev = button("rewind.svg", "\"Previous Step\"");
        x->next = button("ffwd.svg", "\"Next Step\"");
        x->play = button("roundplay.svg", "\"Play / Pause\"");
        x->replay = button("replay.svg", "Replay");
        x->content = lesson_newobject(x->patcher, std::string("@kivoclass imovie @patching_rect -100 -100 10 10 @name ") +
                                              mayquote(x->lesson->movie->name) + " @border 0 @autofit 1");
        x->time = text_box("12", "1 1 1 1", " @textjustification 2");
    } else {
        x->prev = button("backarrow.svg", "\"Previous Step\"");
        x->next = button("fwdarrow.svg", "\"Next Step\"");
        // Without a web engine the page area stays blank.
        if (class_findbyname(S("box"), S("jweb")))
            x->content = lesson_newobject(x->patcher, "@kivoclass jweb @patching_rect -100 -100 10 10");
        // A page lesson shows its intro page first.
        lw_loadurl(x, x->lesson->htmlintro);
    }
}

// Any earlier view is detached and freed first, so the player holds one view at a time. With flag
// set the view also gets an empty symbol argument.
t_object *lw_makepatcherview(t_lessonwindow *x, long flag) {
    if (x->view) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
        x->view = nullptr;
    }
    t_atom a[2];
    atom_setobj(a, x->patcher);
    atom_setsym(a + 1, S(""));
    x->view = static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), flag ? 2 : 1, a));
    if (x->view) {
        object_attach_byptr_register(x, x->view, S("nobox"));
        object_attr_setobj(x->view, S("owner"), &x->ob);
    }
    return x->view;
}

// Deferred from lessonwindow_alloc so the first step is shown once the view is in place.
void lw_initializecontent_later(t_lessonwindow *x, t_symbol *, short, t_atom *) { lw_updateforstep(x); }

// Starts the clock at once; duration is 100 until the content reports a positive length.
void lw_start(t_lessonwindow *x) {
    clock_fdelay(x->clock, 0);
    x->duration = 100;
    bool known = !(has_movie(x) && x->content); // a page lesson runs 100 ms
    if (has_movie(x) && x->content) {
        double d = 0;
        object_method(x->content, S("getdurationms"), &d);
        known = d > 0;
        x->duration = known ? d : 100;
    }
    x->shownplaying = 255;
    x->shownposition = -1;
    t_lesson *l = x->lesson;
    // A movie whose length is not known yet (none without a video library)
    // keeps its open end until a later start learns it.
    if (known && l->stepcount > 0 && l->steps[l->stepcount - 1].stop == -1)
        l->steps[l->stepcount - 1].stop = x->duration - 1;
    lw_update(x);
}

// Everything after the object header is zeroed first, so every pointer field starts null and every
// flag 0.
void *lessonwindow_alloc(t_lesson *lesson, t_object *workview) {
    auto *x = static_cast<t_lessonwindow *>(object_alloc(s_lessonwindow_class));
    if (!x) return nullptr;
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_lessonwindow) - sizeof(t_object));
    x->lesson = lesson;
    x->autostop = 1;
    x->intro = 1;
    x->rect = t_rect{600, 100, 250, 600};
    x->clock = clock_new(x, reinterpret_cast<method>(lw_tick));
    x->qelem = qelem_new(x, reinterpret_cast<method>(lw_qfn));
    // The work patcher is attached so its free notice ends the player.
    if (workview) {
        x->workpatcher = patcherview_get_patcher(workview);
        if (x->workpatcher) object_attach_byptr_register(x, x->workpatcher, S("nobox"));
    }
    const t_jrgba bg = jcolor_named("browser_background", t_jrgba{0.2, 0.2, 0.2, 1});
    x->patcher = jpatcher_new_lockedwindow(dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title Lesson @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 "
        "@toolbarid lessonwindow",
        600.0, 100.0, 250.0, 600.0, bg.red, bg.green, bg.blue, bg.alpha));
    x->ownerpatcherview = workview;
    x->drawerviewname = gensym_tr("Lesson");
    if (x->patcher) lw_makeboxes(x);
    // With a work view the player's view goes in that view's drawer and the player becomes its
    // caption owner; without one the player shows its own window.
    if (x->patcher) {
        if (workview) {
            lw_makepatcherview(x, 1);
            object_attr_setobj(workview, S("captionowner"), &x->ob);
        } else {
            lw_makepatcherview(x, 0);
            object_method(x->patcher, S("vis"));
        }
    }
    lw_start(x);
    // The content's first step shows once the view is in place.
    if (x->heading) set_text(x->heading, lesson->description ? lesson->description->name : "");
    remap(x->replay, 1, "patcherbrowser_results_textcolor");
    remap(x->play, 1, "lesson_button_background");
    // Step is set to 0 again after lw_start, before the deferred first update shows it.
    x->step = 0;
    defer_low(x, reinterpret_cast<t_deferfn>(lw_initializecontent_later), nullptr, 0, nullptr);
    lw_resized(x);
    return x;
}

// The clock is unset before it is freed, so no tick runs once freeing has begun; the view goes
// before the patcher it shows.
void lessonwindow_free(t_lessonwindow *x) {
    if (x->clock) {
        clock_unset(x->clock);
        clock_free(x->clock);
    }
    if (x->qelem) qelem_free(x->qelem);
    lw_freepanel(x);
    if (x->workpatcher) object_detach_byptr(x, x->workpatcher);
    if (x->view) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
        x->view = nullptr;
    }
    if (x->patcher) {
        t_object *p = x->patcher;
        x->patcher = nullptr;
        object_free(p);
    }
}

// Deferred so the player is not freed inside the work patcher's own free notice.
void lessonwindow_free_later(t_lessonwindow *x, t_symbol *, short, t_atom *) { object_free(x); }

// The work patcher's free ends the player: detach, drop the lesson and hand it to lesson_closed,
// then free later. A panel's or view's free only clears that field.
void lessonwindow_notify(t_lessonwindow *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender == x->workpatcher && x->workpatcher) {
            object_detach_byptr(x, x->workpatcher);
            x->workpatcher = nullptr;
            x->ownerpatcherview = nullptr;
            t_lesson *l = x->lesson;
            x->lesson = nullptr;
            lesson_closed(l);
            // Freed after the work patcher has finished going.
            defer_low(x, reinterpret_cast<t_deferfn>(lessonwindow_free_later), nullptr, 0, nullptr);
            return;
        }
        if (sender == x->panel) x->panel = nullptr;
        if (sender == x->view) x->view = nullptr;
        return;
    }
    // Once the lesson is gone, only free notices are handled.
    if (!x->lesson) return;
    if (msg == S("attr_modified") && sender == x->view) {
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, S("getname"))) : nullptr;
        if (name == S("rect") || name == S("visible")) lw_resized(x);
        return;
    }
    if (sender == x->scrubber && (msg == S("mousedown") || msg == S("mousedrag") || msg == S("mouseup"))) {
        lw_scrub(x, msg);
        return;
    }
    // The buttons act on mouseup only.
    if (msg != S("mouseup")) return;
    if (sender == x->prev) lw_prev(x);
    else if (sender == x->play) lw_playpause(x);
    else if (sender == x->next) lw_next(x, 0);
    else if (sender == x->replay) lw_replay(x, 1);
    (void)s;
}

// Every command is reported enabled; autostop shows its check state, lesson_related is refused and
// showanswer needs an end patcher name.
long lessonwindow_updatecommand(t_lessonwindow *x, t_symbol *cmd, long *enabled) {
    if (enabled) *enabled = 1;
    if (cmd == S("autostop")) {
        jmenu_command_setstate(S("autostop"), x->autostop);
        return 1;
    }
    if (cmd == S("lesson_related")) return 0;
    if (cmd == S("showanswer")) return x->lesson && x->lesson->end_patcher && x->lesson->end_patcher->name[0];
    return object_commandenabled(&x->ob, cmd);
}

// Flips autostop; the menu's check mark follows through updatecommand.
void lessonwindow_autostop(t_lessonwindow *x) { x->autostop = x->autostop ? 0 : 1; }

// The name must pass lesson_safename; the lesson's own folder is tried, then a search with
// locatefile_extended, and the answer is shown only if found.
void lessonwindow_showanswer(t_lessonwindow *x) {
    if (!x->lesson || !x->lesson->end_patcher || !x->lesson->end_patcher->name[0]) return;
    if (!lesson_safename(x->lesson->end_patcher->name)) return;
    char name[512];
    std::snprintf(name, sizeof name, "%s", x->lesson->end_patcher->name);
    short dir = x->lesson->path;
    t_fourcc type = 0;
    if (!(path_exists(x->lesson->path, name) && (dir = x->lesson->path)) && locatefile_extended(name, &dir, &type, nullptr, 0) != 0)
        return;
    if (auto *p = static_cast<t_object *>(fileload_unique(name, dir, type, 1))) object_method(p, S("vis"));
}

// Gives the drawer's "lessonbrowser" command its menu text from the state.
void lessonwindow_caption(t_lessonwindow *, t_symbol *s, long state, t_symbol **out) {
    if (s == S("lessonbrowser") && out) *out = gensym_tr(state ? "Hide Lesson" : "Show Lesson");
}


// The C interface is the library's, though defined in this file's namespace.
#pragma GCC visibility push(default)
extern "C" {

// Minutes are floored and seconds wrapped at 60: 65000 of 125000 gives "01:05 / 02:05".
void lessonwindow_timetext(double position, double duration, char *out, size_t size) {
    auto mins = [](double ms) { return static_cast<int>(std::floor(ms / 60000)); };
    auto secs = [](double ms) { return static_cast<int>(std::fmod(std::trunc(ms / 1000), 60)); };
    std::snprintf(out, size, "%.2d:%.2d / %.2d:%.2d", mins(position), secs(position), mins(duration), secs(duration));
}

// The content fills the width with the movie's aspect; when less than 98 pixels would stay below
// it, the height becomes H - 134 and a movie's width shrinks to keep its aspect. Example: 800 x
// 600 with a 640 x 480 movie gives 600 tall at first, then 466 tall and about 621 wide.
void lessonwindow_contentsize(double W, double H, double mw, double mh, long movie, double *cw, double *ch) {
    *cw = W;
    *ch = mw > 0 ? mh * W / mw : 0;
    if (H - (36 + *ch) < 98) {
        *ch = H - 134;
        if (movie && mh > 0) *cw = *ch * mw / mh;
    }
}

// No player without a lesson.
t_object *lessonwindow_new(t_lesson *lesson, t_object *workview) {
    if (!lesson) return nullptr;
    return static_cast<t_object *>(lessonwindow_alloc(lesson, workview));
}

// Marks the work patcher clean, then asks it to close.
void lessonwindow_closeworkpatcher(t_object *player) {
    auto *x = reinterpret_cast<t_lessonwindow *>(player);
    if (!x || !x->workpatcher) return;
    object_attr_setlong(x->workpatcher, S("dirty"), 0);
    object_method(x->workpatcher, S("wclose"));
}

// Only a player with an owner view can save.
void lessonwindow_saveworkpatcher(t_object *player) {
    auto *x = reinterpret_cast<t_lessonwindow *>(player);
    if (x && x->ownerpatcherview) object_method(x->ownerpatcherview, S("windsaveas"));
}

// Seeks to the step that holds 0, then replays it and plays.
void lessonwindow_replaylessonvideo(t_object *player) {
    auto *x = reinterpret_cast<t_lessonwindow *>(player);
    if (!x || !x->lesson) return;
    lw_seek(x, 0);
    lw_replay(x, 1);
}

// Test and tool access to what the player shows.
const char *lessonwindow_shown(t_object *player, const char *which) {
    // The returned text is the player's own buffers; unknown names give an empty string.
    auto *x = reinterpret_cast<t_lessonwindow *>(player);
    if (!x || !which) return "";
    if (!std::strcmp(which, "caption")) return x->captiontext;
    if (!std::strcmp(which, "time")) return x->timetext;
    if (!std::strcmp(which, "comment")) return x->commenttext;
    return "";
}

// Runs once, guarded by the player class. imovie and rslider are registered only when no box class
// of that name exists.
void lessonwindow_initclass(void) {
    if (s_lessonwindow_class) return;
    auto box_class = [](const char *name, method mnew, method mfree, long size, const char *rect) {
        t_class *c = class_new(name, mnew, mfree, size, nullptr, AT_GIMME, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, rect);
        return c;
    };
    // The scrubber.
    t_class *c = box_class("scrubber", as_method(scrubber_new), as_method(scrubber_free), sizeof(t_scrubber), "0 0 200 10");
    class_addmethod(c, as_method(scrubber_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(scrubber_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(scrubber_mousedrag), "mousedrag", AT_CANT, 0);
    class_addmethod(c, as_method(scrubber_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(scrubber_getvalue), "getvalue", AT_CANT, 0);
    class_addmethod(c, as_method(scrubber_set), "set", AT_FLOAT, 0);
    class_register(S("box"), c);
    s_scrubber_class = c;
    // The movie clock.
    if (!class_findbyname(S("box"), S("imovie"))) {
        c = box_class("imovie", as_method(imovie_new), as_method(imovie_free), sizeof(t_imovie), "0 0 320 240");
        class_addmethod(c, as_method(imovie_paint), "paint", AT_CANT, 0);
        class_addmethod(c, as_method(imovie_getdurationms), "getdurationms", AT_CANT, 0);
        class_addmethod(c, as_method(imovie_getplaystate), "getplaystate", AT_CANT, 0);
        class_addmethod(c, as_method(imovie_pos), "pos", AT_FLOAT, 0);
        class_addmethod(c, as_method(imovie_pause), "pause", 0);
        class_addmethod(c, as_method(imovie_resume), "resume", 0);
        class_addattr(c, attr_offset_new("name", S("symbol"), 0, nullptr, nullptr, offsetof(t_imovie, name)));
        class_addattr(c, attr_offset_new("border", S("char"), 0, nullptr, nullptr, offsetof(t_imovie, border)));
        class_addattr(c, attr_offset_new("autofit", S("char"), 0, nullptr, nullptr, offsetof(t_imovie, autofit)));
        class_addattr(c, attr_offset_new("durationms", S("float64"), 0, nullptr, nullptr, offsetof(t_imovie, durationms)));
        class_addattr(c, attr_offset_array_new("moviedim", S("long"), 2, 0, nullptr, nullptr, 0, offsetof(t_imovie, moviedim)));
        class_register(S("box"), c);
        s_imovie_class = c;
    }
    if (!class_findbyname(S("box"), S("rslider"))) {
        c = box_class("rslider", as_method(rslider_new), as_method(rslider_free), sizeof(t_rslider), "0 0 100 20");
        class_addmethod(c, as_method(rslider_paint), "paint", AT_CANT, 0);
        class_addmethod(c, as_method(rslider_list), "list", AT_GIMME, 0);
        class_addattr(c, attr_offset_new("min", S("float64"), 0, nullptr, nullptr, offsetof(t_rslider, min)));
        class_addattr(c, attr_offset_new("size", S("float64"), 0, nullptr, nullptr, offsetof(t_rslider, size)));
        class_addattr(c, attr_offset_new("ignoreclick", S("char"), 0, nullptr, nullptr, offsetof(t_rslider, ignoreclick)));
        class_addattr(c, attr_offset_array_new("color", S("float64"), 4, 0, nullptr, nullptr, 0, offsetof(t_rslider, color)));
        class_register(S("box"), c);
        s_rslider_class = c;
    }
    // The player.
    c = class_new("lessonwindow", nullptr, as_method(lessonwindow_free), sizeof(t_lessonwindow), nullptr, 0, 0);
    class_addmethod(c, as_method(lessonwindow_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(lessonwindow_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(lw_makepatcherview), "makepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(lessonwindow_autostop), "autostop", 0);
    class_addmethod(c, as_method(lessonwindow_showanswer), "showanswer", 0);
    class_addmethod(c, as_method(lessonwindow_caption), "caption", AT_CANT, 0);
    class_addmethod(c, as_method(lw_prev), "prev", 0);
    class_addmethod(c, as_method(lw_playpause), "playpause", 0);
    // AT_DEFLONG lets "next" without an argument arrive with resume 0.
    class_addmethod(c, as_method(lw_next), "next", AT_DEFLONG, 0);
    class_addmethod(c, as_method(lw_replay), "replay", AT_DEFLONG, 0);
    class_addmethod(c, as_method(lw_qfn), "update", 0);
    class_addmethod(c, as_method(lw_start), "start", 0);
    class_addattr(c, attr_offset_new("view", S("object"), 0, nullptr, nullptr, offsetof(t_lessonwindow, view)));
    class_addattr(c, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                     offsetof(t_lessonwindow, ownerpatcherview)));
    class_addattr(c, attr_offset_new("drawerviewname", S("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_lessonwindow, drawerviewname)));
    class_addattr(c, attr_offset_new("step", S("long"), 0, nullptr, nullptr, offsetof(t_lessonwindow, step)));
    class_addattr(c, attr_offset_new("content", S("object"), 0, nullptr, nullptr, offsetof(t_lessonwindow, content)));
    class_addattr(c, attr_offset_new("panel", S("object"), 0, nullptr, nullptr, offsetof(t_lessonwindow, panel)));
    // The autostop field is exposed under the name "autostopping".
    class_addattr(c, attr_offset_new("autostopping", S("char"), 0, nullptr, nullptr, offsetof(t_lessonwindow, autostop)));
    class_register(S("nobox"), c);
    s_lessonwindow_class = c;
    // The step panel class is registered with the player that makes its panels.
    lessondesc_initclass();
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_docs_lessonwindow
