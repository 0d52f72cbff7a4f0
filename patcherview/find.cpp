/*
 * Find in a patcher, the view's side: opening the window's find bar,
 * running the patcher's search from the view's queue, keeping the results,
 * stepping through them, and opening the subpatchers that also match.
 *
 * Invariants:
 * - find_results holds find_count box-id atoms and find_subpatcher_results
 *   2 * find_subpatcher_count atoms (patcher id, count); both arrays are
 *   the view's and are replaced whole by every search.
 * - find_index survives a search, so it may point past the new results;
 *   stepping treats any such index as off the end.
 * - Every bar operation goes to the find bar of the window's root view;
 *   without one it has no effect.
 *
 * Bar:  hidden --patcherview_find--> shown --"finddoneclicked"--> hidden
 *
 * Main thread only.
 */
#include "patcherview/findbar.h"
#include "patcherview/patcherview_hooks.h"
#include "ui/findcomponent.h"
#include "patcherview/canvas_probe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/qelem.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_model.h"
#include "patcherview/patchercomponent.h"
#include "prefs/translation.h"

using kivo::pv::FindBar;
using kivo::pv::FindBarFrame;

namespace {

using kivo::classhelp::M;
using kivo::classhelp::S;

// True only when o is non-null and its class has a method for message, so ask_long can treat a
// master that lacks a query as answering 0.
bool answers(t_object *o, const char *message) { return o && zgetfn(o, S(message)); }

// The window's "assoc" attribute names the view that owns the window. When it resolves to a
// patcher view, that view is the root; otherwise, and also when x has no window, x is its own
// root. This lets a view shown in a tab of another view's window reach that window's frame.
t_patcherview *root_of(t_patcherview *x) {
    t_object *assoc = x->wind ? object_attr_getobj(x->wind, S("assoc")) : nullptr;
    t_patcherview *root = assoc ? patcherview_cast(assoc) : nullptr;
    return root ? root : x;
}

// Takes the frame from the root's framecomponent, not from x's. The dynamic_cast yields null for a
// frame that does not derive from FindBarFrame, which is how every bar operation becomes a no-op
// for such frames.
FindBarFrame *frame_of(t_patcherview *x) {
    if (!x) return nullptr;
    t_patcherview *root = root_of(x);
    auto *c = static_cast<juce::Component *>(root->framecomponent);
    return c ? dynamic_cast<FindBarFrame *>(c) : nullptr;
}

FindBar *bar_of(t_patcherview *x) {
    FindBarFrame *f = frame_of(x);
    return f ? f->getFindBar() : nullptr;
}

// The search runs later, from the queue element, instead of at once, so several triggers in one
// turn of the event loop lead to a single search. A view without find_qelem never searches.
void schedule(t_patcherview *x) {
    if (x->find_qelem) qelem_set(x->find_qelem);
}

// A message answered through the word result, or through an out long
// for masters that answer that way.
long ask_long(t_object *o, const char *message) {
    // Masters without the method count as 0. A nonzero word result wins: a master returning 5
    // gives 5 whatever it wrote to out, while one returning 0 after writing 1 to out gives 1.
    if (!answers(o, message)) return 0;
    long out = 0;
    long r = static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(o, S(message), &out)));
    return r ? r : out;
}

// The scroll message gets 1 as its argument. Focus then goes to the canvas component, so keys
// pressed after stepping go there rather than to the bar.
void focus_and_scroll(t_patcherview *x) {
    object_method(&x->ob, S("scrollselectedobjectsintoview"), reinterpret_cast<void *>(1L));
    if (x->component) x->component->grabKeyboardFocus();
}

// A brief animated mark on one result box, gone by itself.
void tinge_result(t_patcherview *x, long index) {
    // Passes a pointer to the one box-id atom at index and does no range check itself, so callers
    // must keep index within find_count.
    object_method(&x->ob, S("tinge"), reinterpret_cast<void *>(1L), x->find_results + index, nullptr,
                  reinterpret_cast<void *>(0L), reinterpret_cast<void *>(1L), reinterpret_cast<void *>(0L));
}

// Selects one result and marks it, so that the step shows where it went.
void select_result(t_patcherview *x, long index) {
    // Rejects the -1 that stepping back produces with no results, and the 0 that stepping forward
    // produces when find_count is 0.
    if (index < 0 || index >= x->find_count || !x->find_results) return;
    // Replaces the whole selection with the single result box.
    object_attr_setvalueof(&x->ob, S("selectedboxes"), 1, x->find_results + index);
    focus_and_scroll(x);
    tinge_result(x, index);
}

// The patcher's one-line description: what its box is, and its file.
std::string describe(t_object *patcher) {
    // Gives an empty string for a patcher without a box. For a "newobj" box with a file, the
    // result is "abstraction " plus the file name. Without a file, the text after the box's first
    // blank is used, so box text "p synth" gives "subpatcher synth", and text without a blank
    // gives "subpatcher ". Any other box class gives its class name, followed by the file name
    // when there is one.
    t_object *box = jpatcher_get_box(patcher);
    if (!box) return {};
    t_symbol *file = jpatcher_get_filename(patcher);
    const bool hasfile = file && file->name[0];
    std::string out;
    if (object_classname(box) == S("newobj")) {
        if (hasfile) return std::string("abstraction ") + file->name;
        t_object *tf = jbox_get_textfield(box);
        const char *text = tf ? static_cast<const char *>(object_method(tf, S("getptr"))) : nullptr;
        const char *blank = text ? std::strchr(text, ' ') : nullptr;
        out = std::string("subpatcher ") + (blank ? blank + 1 : "");
    } else {
        out = object_classname(box)->name;
        if (hasfile) out += std::string(" ") + file->name;
    }
    // Keeps at most 511 bytes.
    if (out.size() > 511) out.resize(511);
    return out;
}

// ---- messages from the find bar and from code

void m_updatefind(t_patcherview *x) { schedule(x); }

// Ignored while the view is locked. Otherwise the bar is opened with this view as its master, the
// text is put in the bar, and a search is queued, which reads the text back from the bar.
void m_executefind(t_patcherview *x, const char *text) {
    if (x->locked) return;
    const juce::String s = juce::String::fromUTF8(text ? text : "");
    // The bar would refuse it: nothing to show, nothing to search.
    if (s.length() > kivo::pv::kFindTextMaxLength) return;
    patcherview_find(x);
    if (FindBar *bar = bar_of(x)) bar->setFindText(s);
    schedule(x);
}

void m_findnextclicked(t_patcherview *x) {
    // At or past the end wraps: a search that shrank the results leaves
    // the index beyond them.
    long next = x->find_index + 1;
    // With find_count 0, next becomes 0, and select_result rejects it while find_index stays at 0.
    if (next >= x->find_count) next = 0;
    x->find_index = next;
    select_result(x, next);
}

void m_findprevclicked(t_patcherview *x) {
    const long old = x->find_index;
    // For find_count 3: old 0 or old 5 both give 2, and old 3 also gives 2 through old - 1. With
    // no results the index becomes -1, which select_result rejects.
    x->find_index = (old < 1 || old > x->find_count) ? x->find_count - 1 : old - 1;
    select_result(x, x->find_index);
}

void m_findselectallclicked(t_patcherview *x) {
    // With no results, nothing is selected or scrolled.
    if (x->find_count < 1 || !x->find_results) return;
    object_attr_setvalueof(&x->ob, S("selectedboxes"), x->find_count, x->find_results);
    focus_and_scroll(x);
}

// A fresh search is queued, and the results still held are tinged right away, because the queued
// search has not run yet.
void m_findreturnkeypressed(t_patcherview *x) {
    schedule(x);
    for (long i = 0; i < x->find_count && x->find_results; ++i) tinge_result(x, i);
}

// Accepts the bar's message about the first result label and does nothing with it.
void m_findresults1clicked(t_patcherview *, long, long) {}

// A single matching subpatcher is opened directly. With several, a menu pops up at (sx, sy), and
// its item id maps back to pair id - 1.
void m_findresults2clicked(t_patcherview *x, long sx, long sy) {
    if (x->find_subpatcher_count < 1 || !x->find_subpatcher_results) return;
    long chosen = 0;
    if (x->find_subpatcher_count > 1) {
        t_jpopupmenu *menu = patcherview_find_subpatchermenu(x);
        if (!menu) return;
        const int id = jpopupmenu_popup(menu, {static_cast<double>(sx), static_cast<double>(sy)}, 1);
        jpopupmenu_destroy(menu);
        // The menu ran the event loop: a search may have replaced the results.
        if (id < 1 || id > x->find_subpatcher_count) return;
        chosen = id - 1;
    }
    // Each pair holds the patcher id symbol at 2 * chosen and its match count at 2 * chosen + 1.
    t_object *sub = jpatcher_frompatcherid(atom_getsym(x->find_subpatcher_results + 2 * chosen));
    if (!sub) return;
    t_object *view = jpatcher_get_firstview(sub);
    FindBarFrame *frame = frame_of(x);
    // A tab in this window is used only when x is the window's root view and the frame can switch
    // to a tab showing the subpatcher's view. Otherwise the subpatcher is made visible and its
    // first view is looked up again, because it may not have existed before.
    if (!(view && root_of(x) == x && frame && frame->showTabForPatcherview(view))) {
        object_method(sub, S("vis"));
        view = jpatcher_get_firstview(sub);
    }
    if (!view) return;
    FindBar *bar = bar_of(x);
    if (!bar) return;
    const std::string text = bar->getFindText().toStdString();
    // m_executefind returns at once on a locked view, so the view is unlocked first; the
    // subpatcher then searches the same text in its own bar.
    object_attr_setchar(view, S("locked"), 0);
    object_method(view, S("executefind"), const_cast<char *>(text.c_str()));
}

void m_finddoneclicked(t_patcherview *x) {
    // find_shown is always cleared, but find_shown_locked only when the view is locked, so each
    // lock mode keeps its own record of the bar.
    x->find_shown = 0;
    if (x->locked) x->find_shown_locked = 0;
    if (FindBarFrame *f = frame_of(x)) f->setFindVisible(false, false);
}

// With the view itself as master, Select All is always offered.
long m_find_enableselectall(t_patcherview *) { return 1; }

// Reports the flag of the current lock mode, which patcherview_find and m_finddoneclicked keep.
long m_find_active(t_patcherview *x) { return x->locked ? x->find_shown_locked : x->find_shown; }

// The copy is the caller's (sysmem_freeptr).
void m_getfindtext(t_patcherview *x, char **out) {
    // Leaves *out untouched when there is no bar or the allocation fails.
    FindBar *bar = bar_of(x);
    if (!bar || !out) return;
    const juce::String text = bar->getFindText();
    const size_t n = text.getNumBytesAsUTF8();
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n + 1)));
    if (!copy) return;
    // Copies n + 1 bytes so that the terminating zero comes along.
    std::memcpy(copy, text.toRawUTF8(), n + 1);
    *out = copy;
}

void m_setfindtext(t_patcherview *x, const char *text) {
    if (FindBar *bar = bar_of(x)) bar->setFindText(juce::String::fromUTF8(text ? text : ""));
}

void m_getfindflags(t_patcherview *x, long *out) {
    FindBar *bar = bar_of(x);
    // Leaves *out untouched when there is no bar.
    if (bar && out) *out = static_cast<long>(bar->getFindFlags());
}

void m_setfindflags(t_patcherview *x, long flags) {
    // The long is cast back to the bar's unsigned flags, the reverse of m_getfindflags.
    if (FindBar *bar = bar_of(x)) bar->setFindFlags(static_cast<unsigned long>(flags));
}

void m_setfindresult1text(t_patcherview *x, const char *text) {
    if (FindBar *bar = bar_of(x)) bar->setFindResult1Text(juce::String::fromUTF8(text ? text : ""));
}

void m_setfindresult2text(t_patcherview *x, const char *text) {
    if (FindBar *bar = bar_of(x)) bar->setFindResult2Text(juce::String::fromUTF8(text ? text : ""));
}

void m_setfindenablement(t_patcherview *x, long flag) {
    if (FindBar *bar = bar_of(x)) bar->setFindEnablement(flag != 0);
}

} // namespace

extern "C" {

// find_index is left as it is; stepping copes with an index past the new results. Calling this
// with both arrays already empty only zeroes the counts.
void patcherview_clearsearchresults(t_patcherview *x) {
    if (!x) return;
    if (x->find_results) sysmem_freeptr(x->find_results);
    if (x->find_subpatcher_results) sysmem_freeptr(x->find_subpatcher_results);
    x->find_results = x->find_subpatcher_results = nullptr;
    x->find_count = x->find_subpatcher_count = 0;
}

// An unlocked view is its own master. A locked view uses findmaster, and only when findmaster
// exists and answers "showfind" with nonzero; otherwise the bar and both shown flags are left as
// they are. Select All appears only if the master answers "find_enableselectall" with nonzero.
void patcherview_find(t_patcherview *x) {
    FindBarFrame *frame = frame_of(x);
    if (!frame) return;
    t_object *master = &x->ob;
    if (x->locked) {
        master = x->findmaster;
        if (!master || !ask_long(master, "showfind")) return;
    }
    frame->setFindVisible(true, ask_long(master, "find_enableselectall") != 0);
    x->find_shown = 1;
    if (x->locked) x->find_shown_locked = 1;
    if (FindBar *bar = frame->getFindBar()) bar->setFindMaster(master);
}

void patcherview_findqfn(t_patcherview *x) {
    // Locked views never search; the bar's text and flags are read at run time, not at scheduling
    // time.
    if (!x || x->locked) return;
    FindBar *bar = bar_of(x);
    if (!bar) return;
    const std::string text = bar->getFindText().toStdString();
    const long flags = static_cast<long>(bar->getFindFlags());
    patcherview_clearsearchresults(x);
    if (x->patcher) {
        long count = 0, pcount = 0;
        t_atom *ids = nullptr, *pairs = nullptr;
        // The patcher fills both counts and both arrays. The view keeps the arrays, and
        // patcherview_clearsearchresults frees them with sysmem_freeptr. Without a patcher the
        // results stay empty and the labels report 0 matches.
        object_method(x->patcher, S("find"), const_cast<char *>(text.c_str()), reinterpret_cast<void *>(flags),
                      &count, &ids, &pcount, &pairs);
        // A failed search may still have filled one array: keep only what
        // is consistent.
        x->find_results = ids;
        x->find_count = ids ? count : 0;
        x->find_subpatcher_results = pairs;
        x->find_subpatcher_count = pairs ? pcount : 0;
    }
    // Stepping and selecting are enabled only while there is at least one match.
    m_setfindenablement(x, x->find_count != 0);

    char label[256];
    // A count of 1 gives "1 match" and 3 gives "3 matches", with the word passed through str_tr.
    std::snprintf(label, sizeof label, "%ld %s", x->find_count, str_tr(x->find_count == 1 ? "match" : "matches"));
    m_setfindresult1text(x, label);
    // The second label is empty with no subpatcher matches. With one subpatcher it shows that
    // subpatcher's count, taken from atom 1 of the only pair; with several it shows how many
    // subpatchers matched.
    label[0] = 0;
    if (x->find_subpatcher_count == 1)
        sprintf_tr(label, sizeof label, "(%lld in a subpatcher)",
                   static_cast<long long>(atom_getlong(x->find_subpatcher_results + 1)));
    else if (x->find_subpatcher_count > 1)
        sprintf_tr(label, sizeof label, "(%ld subpatchers have matches)", x->find_subpatcher_count);
    m_setfindresult2text(x, label);
}

void patcherview_find_activated(t_patcherview *x) {
    FindBarFrame *frame = frame_of(x);
    // Re-searches only when the window's bar is visible, so activating a view with a hidden bar
    // costs nothing.
    if (frame && frame->isFindVisible()) schedule(x);
}

t_jpopupmenu *patcherview_find_subpatchermenu(t_patcherview *x) {
    // A single match needs no menu, because m_findresults2clicked opens it directly.
    if (!x || x->find_subpatcher_count < 2 || !x->find_subpatcher_results) return nullptr;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    t_jrgba header{0.5, 0.5, 0.5, 1.0};
    jpopupmenu_setheadercolor(menu, &header);
    if (t_jfont *font = jfont_create(systemfontsym()->name, JGRAPHICS_FONT_SLANT_NORMAL,
                                     JGRAPHICS_FONT_WEIGHT_BOLD, 11.5)) {
        jpopupmenu_setfont(menu, font);
        jfont_destroy(font);
    }
    const t_jrgba text{61 / 255.0, 53 / 255.0, 53 / 255.0, 1.0};
    const t_jrgba bg{244 / 255.0, 251 / 255.0, 215 / 255.0, 1.0};
    const t_jrgba highlight{216 / 255.0, 221 / 255.0, 192 / 255.0, 1.0};
    jpopupmenu_setcolors(menu, text, bg, text, highlight);
    // Item ids are i + 1, so a chosen id maps back to pair id - 1. A pair whose patcher no longer
    // resolves is skipped, which leaves a gap in the ids but keeps that mapping.
    for (long i = 0; i < x->find_subpatcher_count; ++i) {
        const t_atom *pair = x->find_subpatcher_results + 2 * i;
        t_object *sub = jpatcher_frompatcherid(atom_getsym(pair));
        if (!sub) continue;
        const long long n = static_cast<long long>(atom_getlong(pair + 1));
        char suffix[64];
        // n = 1 gives " (1 match)"; n = 2 gives " (2 matches)".
        std::snprintf(suffix, sizeof suffix, " (%lld match%s)", n, n == 1 ? "" : "es");
        const std::string item = describe(sub) + suffix;
        jpopupmenu_additem(menu, static_cast<int>(i + 1), item.c_str(), nullptr, 0, 0, nullptr);
    }
    return menu;
}

void patcherview_find_addmethods(t_class *c) {
    struct Msg {
        const char *name;
        method m;
    };
    // "findtextchanged" shares m_updatefind, so each edit of the text queues a search rather than
    // running one.
    const Msg direct[] = {
        {"updatefind", M(m_updatefind)},
        {"executefind", M(m_executefind)},
        {"findnextclicked", M(m_findnextclicked)},
        {"findprevclicked", M(m_findprevclicked)},
        {"findselectallclicked", M(m_findselectallclicked)},
        {"findtextchanged", M(m_updatefind)},
        {"findreturnkeypressed", M(m_findreturnkeypressed)},
        {"findresults1clicked", M(m_findresults1clicked)},
        {"findresults2clicked", M(m_findresults2clicked)},
        {"finddoneclicked", M(m_finddoneclicked)},
        {"find_enableselectall", M(m_find_enableselectall)},
        {"find_active", M(m_find_active)},
        {"getfindtext", M(m_getfindtext)},
        {"setfindtext", M(m_setfindtext)},
        {"getfindflags", M(m_getfindflags)},
        {"setfindflags", M(m_setfindflags)},
        {"setfindresult1text", M(m_setfindresult1text)},
        {"setfindresult2text", M(m_setfindresult2text)},
        {"setfindenablement", M(m_setfindenablement)},
    };
    // Every message is registered as AT_CANT, so these methods are reached only through direct
    // calls with C arguments.
    for (const Msg &m : direct) class_addmethod(c, m.m, m.name, AT_CANT, 0);
}

} // extern "C"

// ---- what tests and benchmarks drive and read (canvas_probe.h)

namespace {

// The find bar of a view's own frame, as the window shows it.
FindComponent *findcomponent_of(t_object *view) {
    // Unlike frame_of, this uses the view's own framecomponent and not the root's. It gives null
    // unless the frame is a FindBarFrame whose bar is a FindComponent.
    t_patcherview *x = view ? patcherview_cast(view) : nullptr;
    auto *c = x ? static_cast<juce::Component *>(x->framecomponent) : nullptr;
    auto *frame = c ? dynamic_cast<FindBarFrame *>(c) : nullptr;
    return frame ? dynamic_cast<FindComponent *>(frame->getFindBar()) : nullptr;
}

} // namespace

extern "C" {

long pvprobe_find_attachframe(t_object *view) {
    t_patcherview *x = view ? patcherview_cast(view) : nullptr;
    // Gives -1 for a non-view, or for a view that already has any frame.
    if (!x || x->framecomponent) return -1;
    x->framecomponent = kivo::view::frame_new(view);
    return x->framecomponent ? 0 : -1;
}

void pvprobe_find_detachframe(t_object *view) {
    t_patcherview *x = view ? patcherview_cast(view) : nullptr;
    // Only the frame of a view without a window: a window's frame is its
    // content.
    if (!x || x->wind || !x->framecomponent) return;
    delete static_cast<juce::Component *>(x->framecomponent);
    x->framecomponent = nullptr;
}

// out is written only when 0 is returned; the label texts are cut to fit their arrays.
long pvprobe_find_bar(t_object *view, t_pvprobe_findbar *out) {
    FindComponent *f = findcomponent_of(view);
    t_patcherview *x = view ? patcherview_cast(view) : nullptr;
    if (!f || !out || !x) return -1;
    auto *frame = dynamic_cast<FindBarFrame *>(static_cast<juce::Component *>(x->framecomponent));
    out->visible = frame && frame->isFindVisible() ? 1 : 0;
    out->selectall = f->isSelectAllVisible() ? 1 : 0;
    out->enabled = f->getNextButton().isEnabled() ? 1 : 0;
    out->master = f->getFindMaster();
    f->getResult1Label().getText().copyToUTF8(out->label1, sizeof out->label1);
    f->getResult2Label().getText().copyToUTF8(out->label2, sizeof out->label2);
    return 0;
}

long pvprobe_find_describemenu(t_jpopupmenu *menu, char *buf, long size) {
    juce::PopupMenu *m = menu ? jpopupmenu_getjucemenu(menu) : nullptr;
    if (!m || !buf || size <= 0) return -1;
    std::string out;
    // Each item becomes a line of the form "id text\n".
    for (juce::PopupMenu::MenuItemIterator it(*m); it.next();)
        out += std::to_string(it.getItem().itemID) + " " + it.getItem().text.toStdString() + "\n";
    // snprintf cuts the text to size - 1 bytes and terminates it. The full length is returned, so
    // a result of size or more means buf was truncated.
    std::snprintf(buf, static_cast<size_t>(size), "%s", out.c_str());
    return static_cast<long>(out.size());
}

} // extern "C"
