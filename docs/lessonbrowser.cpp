/*
 * The lesson catalogue and the lesson browser: every "lessons" folder (the
 * application's, then each enabled package's) is searched for lesson files
 * (the harvest), the lessons are kept in catalogue order, and lessons whose
 * id the user has not seen before are marked new until the next quit.
 *
 * Ownership: the catalogue owns its lessons. A harvest frees them, except a
 * lesson whose work patcher is open: that one is orphaned and its player
 * frees it when the work patcher goes. The folder search follows no folder
 * twice, so links that loop back end the walk.
 *
 * The browser is a sidebar patcher: per level a header and a bar of squares
 * ("rectbar", one per lesson, coloured by state), the topic menu, and the
 * lesson list below. A browser made for a window's drawer frees itself when
 * its patcher goes (the drawer closes its view); any other is its maker's.
 * Its bubble points at a catalogue lesson, so it is deleted whenever the
 * catalogue may have changed.
 */
#include "docs/lessons.h"
#include "docs/lessonlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/menucmds_internal.h"
#include "files/filecache.h"
#include "kivo/jaccess.h"
#include "patcherview/commands.h"
#include "patcherwindow/drawercontroller.h"
#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "projects/projects_init.h"
#include "ui/jcolor_internal.h"

using kivo::obex::as_method;

namespace kivo_docs_lessonbrowser {

// Shorthand for gensym; equal strings give the same symbol pointer, so every message and name test
// in this file compares symbols with ==.
t_symbol *S(const char *s) { return gensym(s); }

// Kept sorted by lesson_compare, because lesson_add re-sorts after each insert;
// lessonbrowser_lessonat indexes into this order.
std::vector<t_lesson *> *s_lessons = nullptr; // catalogue order; owns the lessons
// Keyed by lesson pointer, so free_catalogue must empty it before any lesson is freed, or a stale
// key could match a later lesson at the same address.
std::map<t_lesson *, t_jsurface *> *s_images = nullptr; // cover images; owns the surfaces
// Ids the user has seen, cloned from the "knownlessons" preference on each search; a lesson whose
// id is missing here is marked new.
t_dictionary *s_known = nullptr;
// Keeps the quit task that saves known ids from being installed more than once.
bool s_quittask = false;
t_class *s_global_class = nullptr;
// Plain object used only as the target of the deferred harvest, so lessonbrowser_harvestlessons
// does nothing before lessonbrowser_initclass has run.
t_object *s_global = nullptr;
t_class *s_browser_class = nullptr;
// Translated header text per level, set in lessonbrowser_initclass; null until then, which
// lb_resized treats as an empty string.
const char *s_headers[3] = {nullptr, nullptr, nullptr};

// One level of the browser: its comment box, its lessons in lesson_compare order, and its rectbar
// with one square per entry of lessons, by the same index.
struct Level {
    t_object *header;
    std::vector<t_lesson *> *lessons;
    t_object *bar;
};

struct t_lessonbrowser {
    t_object ob;
    // The lessons that pass the current topic, in catalogue order; this is what the lesson list
    // reads through lessonbrowser_filteredat.
    std::vector<t_lesson *> *filtered;
    t_object *patcher;
    t_object *view;
    // The view rectangle from the last layout, or 300 by 600 when there is no view.
    t_rect rect;
    Level levels[3];
    t_object *topiclabel;
    t_object *topicmenu;
    t_object *listbox;
    t_object *ownerpatcherview;
    // The empty symbol means all topics.
    t_symbol *topic;
    LessonBubble *bubble; // owned, or null
    char selffree;        // made for a drawer: goes with its patcher
};

// Frees the catalogue before a new search: cover surfaces first, then each lesson, except one
// whose work patcher is still open.
void free_catalogue() {
    if (s_images) {
        for (auto &[lesson, image] : *s_images) jgraphics_surface_destroy(image);
        s_images->clear();
    }
    if (!s_lessons) return;
    for (t_lesson *l : *s_lessons) {
        // Left out of s_lessons but still alive; its player frees it once its work patcher goes.
        if (l->workpatcher) l->orphan = 1; // freed by its player
        else object_free(l);
    }
    s_lessons->clear();
}

// Deferred-call form of lessonbrowser_harvestnow, so a harvest runs from the queue instead of
// inside its caller.
void harvest_now(void *, t_symbol *, short, t_atom *) { lessonbrowser_harvestnow(); }

// Adds every lesson file under folder to the catalogue, going into subfolders at most 32 deep.
// seen holds each folder's canonical path, so a folder reached twice, by a link or from two roots,
// is walked once. If the absolute path cannot be got, the folder is walked without being recorded
// and only the depth limit stops a loop.
void walk(short folder, std::set<std::string> &seen, int depth) {
    if (!folder || depth > 32) return;
    char native[KIVO_PATH_MAX] = "";
    if (path_toabsolutesystempath(folder, "", native) == 0) {
        std::error_code ec;
        const std::string real = std::filesystem::weakly_canonical(native, ec).string();
        // When canonicalising fails the native path is used as the key.
        if (!seen.insert(ec ? std::string(native) : real).second) return;
    }
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return;
    // The whole listing is read and the iterator closed before any lesson is opened or any
    // subfolder walked, so no folder iterator stays open during the recursion.
    std::vector<std::pair<std::string, t_fourcc>> entries;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) entries.emplace_back(name, type);
    path_closefolder(it);
    for (auto &[n, t] : entries) {
        // The name only has to contain ".kivolesson", not end with it.
        if (std::strstr(n.c_str(), ".kivolesson")) {
            if (t_lesson *l = lesson_open(n.c_str(), folder, 0)) lesson_add(l);
        } else if (t == KIVO_FOURCC('f', 'o', 'l', 'd')) {
            short sub = 0;
            if (path_getpath(folder, n.c_str(), &sub) == 0 && sub) walk(sub, seen, depth + 1);
        }
    }
}

// The box that holds a box object, found through its "#B" obex entry; null for a null object or
// one that has no box.
t_object *box_of(t_object *o) {
    t_object *b = nullptr;
    if (o) object_obex_lookup(o, S("#B"), &b);
    return b;
}

// Hidden boxes keep their previous rectangle; only shown ones are moved.
void place(t_object *o, double x, double y, double w, double h, bool show) {
    t_object *b = box_of(o);
    if (!b) return;
    if (show) object_attr_set_xywh(b, S("patching_rect"), x, y, w, h);
    object_attr_setlong(b, S("hidden"), show ? 0 : 1);
}

// Refills filtered from the whole catalogue, so the list keeps catalogue order whatever the topic.
void lb_filter(t_lessonbrowser *x) {
    x->filtered->clear();
    if (!s_lessons) return;
    for (t_lesson *l : *s_lessons)
        if (x->topic == S("") || lesson_hastopic(l, x->topic)) x->filtered->push_back(l);
}

// Rebuilds the level's lesson list and its squares. The square for index j spans 21*j to 21*j+16,
// 16 wide with a 5 gap; for j = 2 that is 42 to 58. lb_track and level_lesson rely on this spacing
// and on the square index matching lessons.
void lb_updatelevel(t_lessonbrowser *x, int level) {
    Level &lv = x->levels[level];
    lv.lessons->clear();
    if (s_lessons)
        for (t_lesson *l : *s_lessons)
            if (l->level == level) lv.lessons->push_back(l);
    // Stable, so lessons that compare equal keep their catalogue order.
    std::stable_sort(lv.lessons->begin(), lv.lessons->end(),
                     [](const t_lesson *a, const t_lesson *b) { return lesson_compare(a, b) < 0; });
    if (!lv.bar) return;
    // All squares are removed first, so the bar never keeps squares for lessons the level no
    // longer has.
    object_method(lv.bar, S("clear"));
    for (size_t j = 0; j < lv.lessons->size(); ++j) {
        t_atom a[4];
        atom_setsym(a, S(std::to_string(j).c_str()));
        atom_setlong(a + 1, static_cast<t_atom_long>(21 * j));
        atom_setlong(a + 2, static_cast<t_atom_long>(21 * j + 16));
        atom_setlong(a + 3, -1);
        object_method_typed(lv.bar, S("addrect"), 4, a, nullptr);
    }
    for (size_t j = 0; j < lv.lessons->size(); ++j) {
        long state = 0;
        // The bar shows state + 1, the same value lb_getstate returns, so index 1 is a lesson not
        // yet started.
        lesson_status((*lv.lessons)[j], nullptr, &state);
        t_atom a[2];
        atom_setsym(a, S(std::to_string(j).c_str()));
        atom_setlong(a + 1, state + 1);
        object_method_typed(lv.bar, S("set"), 2, a, nullptr);
    }
}

// Width of a header at the 14 point system font plus 5; if the font cannot be made only the 5
// remains.
double header_width(const char *text) {
    t_jfont *f = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 14);
    double w = 0;
    if (f) {
        jfont_text_measure(f, text, &w, nullptr);
        jfont_destroy(f);
    }
    return w + 5;
}

// Lays the browser out from the top of the view. Each level that has lessons takes 46: a 27 high
// header, then a 16 high bar. With all three levels y ends at 6 + 3*46 = 144; with topics the
// label sits at 168 and the list starts at 208, with none the list starts at 168 and fills the
// rest of the height.
void lb_resized(t_lessonbrowser *x) {
    t_rect r{0, 0, 300, 600};
    if (x->view) patcherview_get_rect(x->view, &r);
    x->rect = r;
    double y = 6;
    for (int i = 0; i < 3; ++i) {
        Level &lv = x->levels[i];
        const bool has = !lv.lessons->empty();
        place(lv.header, 15, y, header_width(s_headers[i] ? s_headers[i] : ""), 27, has);
        place(lv.bar, 20, y + 27, r.width - 20, 16, has);
        if (has) y += 46;
    }
    long ntopics = 0;
    t_symbol **topics = nullptr;
    lesson_gettopics(&ntopics, &topics);
    if (x->topicmenu) {
        // The topic menu is emptied and refilled on every layout, with "All" first, and stays
        // empty when there are no topics.
        object_method(x->topicmenu, S("clear"));
        if (ntopics > 0) {
            t_atom a;
            atom_setsym(&a, gensym_tr("All"));
            object_method_typed(x->topicmenu, S("append"), 1, &a, nullptr);
            for (long i = 0; i < ntopics; ++i) {
                atom_setsym(&a, topics[i]);
                object_method_typed(x->topicmenu, S("append"), 1, &a, nullptr);
            }
        }
    }
    // The topic array from lesson_gettopics is freed here, so it must not be kept past this call.
    if (topics) sysmem_freeptr(topics);
    double top = y + 24;
    if (ntopics > 0) top = y + 64;
    place(x->topiclabel, 15, y + 24, 95, 20, ntopics > 0);
    place(x->topicmenu, 110, y + 23, 150, 20, ntopics > 0);
    place(x->listbox, 0, top, r.width, r.height - top, true);
}

void lb_refresh(t_lessonbrowser *x) {
    // Levels are rebuilt before the layout, which shows or hides each level by whether its list is
    // empty.
    for (int i = 0; i < 3; ++i) lb_updatelevel(x, i);
    lb_resized(x);
    if (x->listbox) {
        object_method(x->listbox, S("refresh"));
        if (t_object *b = box_of(x->listbox)) jbox_redraw(reinterpret_cast<t_jbox *>(b));
    }
}

// Deleting a null bubble does nothing, so this is safe to call at any time.
void lb_deletebubble(t_lessonbrowser *x) {
    delete x->bubble;
    x->bubble = nullptr;
}

// The bubble of a level square: below the square's centre, for 2.5 s.
void lb_track(t_lessonbrowser *x, t_object *view, t_object *bar, long index, t_lesson *lesson) {
    // At most one bubble exists: the previous one goes before a new one is made, and nothing is
    // shown without both objects or the JUCE message manager.
    lb_deletebubble(x);
    if (!view || !bar || !juce::MessageManager::getInstanceWithoutCreating()) return;
    auto *bubble = new LessonBubble(lesson);
    bubble->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    t_rect r{};
    if (t_object *b = box_of(bar)) object_attr_get_rect(b, S("patching_rect"), &r);
    double sx = 0, sy = 0;
    // The 8 puts the point at the middle of a 16 wide square spaced 21 apart, as laid out in
    // lb_updatelevel; the y is the bar's bottom edge.
    patcherview_canvas_to_screen(view, r.x + 21.0 * static_cast<double>(index) + 8, r.y + r.height, &sx, &sy);
    bubble->setPosition(juce::Point<int>(juce::roundToInt(sx), juce::roundToInt(sy)));
    bubble->setVisible(true);
    bubble->startTimer(2500);
    x->bubble = bubble;
}

// Deferred so that a browser is never freed inside its own notify call.
void lb_free_later(t_lessonbrowser *x, t_symbol *, short, t_atom *) { object_free(x); }

// The view command "lessonbrowser": the browser in the view's drawer. A
// view without a drawer (inside a box or a drawer itself) has none to show.
t_kivo_err cmd_lessonbrowser(t_object *view, t_symbol *, long, t_atom *, t_atom *rv) {
    t_object *controller = view ? object_attr_getobj(view, S("drawercontroller")) : nullptr;
    if (controller) drawercontroller_lessons(controller);
    if (rv) atom_setlong(rv, controller ? 1 : 0);
    return KIVO_ERR_NONE;
}

// Enables the command only for a view that has a drawer controller, matching what
// cmd_lessonbrowser reports.
long en_lessonbrowser(t_object *view, t_symbol *) {
    return view && object_attr_getobj(view, S("drawercontroller")) ? 1 : 0;
}

// A bar that is not one of the browser's own falls back to level 0; an index outside that level's
// lessons gives null.
t_lesson *level_lesson(t_lessonbrowser *x, t_object *bar, long index) {
    int level = 0;
    for (int i = 0; i < 3; ++i)
        if (x->levels[i].bar == bar) level = i;
    auto *v = x->levels[level].lessons;
    return index >= 0 && static_cast<size_t>(index) < v->size() ? (*v)[static_cast<size_t>(index)] : nullptr;
}

void lb_notify(t_lessonbrowser *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // The patcher frees its boxes and view with it, so every pointer into it is cleared before
    // anything else can use them.
    if (msg == S("free") && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->view = nullptr;
        // Its boxes went with the patcher.
        for (auto &lv : x->levels) lv.header = lv.bar = nullptr;
        x->topiclabel = x->topicmenu = x->listbox = nullptr;
        lb_deletebubble(x);
        // Only a browser made for a drawer goes with its patcher; any other stays alive for
        // whoever made it.
        if (x->selffree) defer_low(x, reinterpret_cast<t_deferfn>(lb_free_later), nullptr, 0, nullptr);
        return;
    }
    if (msg == S("modified") && sender && sender == x->topicmenu) {
        t_symbol *topic = object_attr_getsym(x->topicmenu, S("activename"));
        // A missing name and the translated "All" both mean no topic filter.
        x->topic = !topic || topic == gensym_tr("All") ? S("") : topic;
        lb_filter(x);
        if (x->listbox) object_method(x->listbox, S("refresh"));
        return;
    }
    // Takes attribute changes of any patcherview this browser listens to, the one in view among
    // them.
    if (msg == S("attr_modified") && sender && object_classname(static_cast<t_object *>(sender)) == S("patcherview")) {
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, S("getname"))) : nullptr;
        if (name == S("rect") || name == S("visible")) lb_resized(x);
        // Refiltering when the view becomes visible picks up catalogue changes made while it was
        // hidden.
        if (name == S("visible") && object_attr_getlong(static_cast<t_object *>(sender), S("visible")) == 1) {
            lb_filter(x);
            if (x->listbox) object_method(x->listbox, S("refresh"));
        }
        return;
    }
    if (msg == S("rectbar_click") || msg == S("rectbar_track")) {
        auto *bar = static_cast<t_object *>(sender);
        bool known = false;
        // Ignores rectbar messages from bars that are not this browser's.
        for (auto &lv : x->levels) known = known || lv.bar == bar;
        if (!known) return;
        const long index = static_cast<long>(object_attr_getlong(bar, S("mouseover")));
        // A mouseover of -1 means the pointer is over no square; moving off the squares removes
        // the bubble.
        if (index == -1) {
            if (msg == S("rectbar_track")) lb_deletebubble(x);
            return;
        }
        t_lesson *l = level_lesson(x, bar, index);
        // A click opens the lesson unless it is remote; hovering shows the bubble for remote
        // lessons too. For tracking, data is the view the pointer is in.
        if (msg == S("rectbar_click") && l && !l->remote) lesson_show(l);
        if (msg == S("rectbar_track") && l) lb_track(x, static_cast<t_object *>(data), bar, index, l);
        return;
    }
    if (msg == S("lesson_status_changed")) {
        // A harvest (null data) may have freed the lesson the bubble shows.
        if (!data) lb_deletebubble(x);
        lb_filter(x);
        lb_refresh(x);
    }
}

// Called by each level's rectbar through its statesupplier attribute. A level or index out of
// range gives 1, the value for state 0.
long lb_getstate(t_lessonbrowser *x, long level, long index) {
    if (level < 0 || level > 2) return 1;
    auto *v = x->levels[level].lessons;
    if (index < 0 || static_cast<size_t>(index) >= v->size()) return 1;
    long state = 0;
    lesson_status((*v)[static_cast<size_t>(index)], nullptr, &state);
    return state + 1;
}

// Reports every command as enabled and returns what object_commandenabled says for it.
long lb_updatecommand(t_lessonbrowser *x, t_symbol *cmd, long *enabled) {
    if (enabled) *enabled = 1;
    return object_commandenabled(&x->ob, cmd);
}

void lb_closesidebar(t_lessonbrowser *x) {
    if (x->ownerpatcherview) object_method(x->ownerpatcherview, S("closesidebar"));
}

void lb_searchlessons(t_lessonbrowser *) {
    t_atom a;
    atom_setsym(&a, S("#store/search/categories%3Alessons"));
    kivo_showbrowserwindow(S("pman"), S("showbrowserwindow"), 1, &a);
}

// Replaces any view made earlier, detaching from it and freeing it, and lays the boxes out for the
// new one. Returns null when the patcher is gone.
t_object *lb_makepatcherview(t_lessonbrowser *x, t_symbol *holder) {
    if (x->view) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
        x->view = nullptr;
    }
    if (!x->patcher) return nullptr;
    t_atom a[2];
    atom_setobj(a, x->patcher);
    atom_setsym(a + 1, holder ? holder : S(""));
    x->view = static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), holder ? 2 : 2, a));
    if (x->view) {
        // Registered and attached so that the view's attribute changes come to lb_notify.
        object_attach_byptr_register(x, x->view, S("nobox"));
        // The owner attribute is how lessonbrowser_forview gets from a view back to its browser.
        object_attr_setobj(x->view, S("owner"), &x->ob);
        lb_resized(x);
    }
    return x->view;
}

void *lb_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_lessonbrowser *>(object_alloc(s_browser_class));
    if (!x) return nullptr;
    // Zeroes every field after the object header, so all pointers start null and selffree starts
    // 0.
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_lessonbrowser) - sizeof(t_object));
    // The first browser runs the lesson search if no catalogue exists yet.
    if (!s_lessons) lessonbrowser_findlessons();
    x->filtered = new std::vector<t_lesson *>();
    for (auto &lv : x->levels) lv.lessons = new std::vector<t_lesson *>();
    x->topic = S("");
    // Listening to the head master brings lesson_status_changed to lb_notify.
    if (t_object *h = lesson_getheadmaster()) object_attach_byptr_register(x, h, S("nobox"));
    return x;
}

// Frees the view before the patcher it shows, and detaches from each first so their free
// notifications do not come back into this browser.
void lb_free(t_lessonbrowser *x) {
    lb_deletebubble(x);
    if (t_object *h = lesson_getheadmaster()) object_detach_byptr(x, h);
    if (x->view) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
    }
    if (x->patcher) {
        object_detach_byptr(x, x->patcher);
        object_free(x->patcher);
    }
    delete x->filtered;
    for (auto &lv : x->levels) delete lv.lessons;
}


// The C interface is the library's, though defined in this file's namespace.
#pragma GCC visibility push(default)
extern "C" {

// Orders lessons for the catalogue and the levels: lessons with sequence -1 come before all others
// and sort by title ignoring case, a missing title counting as empty; the rest sort by sequence.
// So titles "b" and "A" at -1 come first as "A", "b", then sequences 1 and 3.
long lesson_compare(const t_lesson *a, const t_lesson *b) {
    const bool au = a->sequence == -1, bu = b->sequence == -1;
    if (au != bu) return au ? -1 : 1;
    if (au) return strcasecmp(a->title ? a->title->name : "", b->title ? b->title->name : "");
    return a->sequence < b->sequence ? -1 : a->sequence > b->sequence ? 1 : 0;
}

// Queues a harvest rather than running one; does nothing until lessonbrowser_initclass has made
// s_global.
void lessonbrowser_harvestlessons(void) {
    if (s_global) defer(s_global, harvest_now, nullptr, 0, nullptr);
}

// The null data of the notification tells every browser that lessons may have been freed, so each
// deletes its bubble before refreshing.
void lessonbrowser_harvestnow(void) {
    free_catalogue();
    lesson_cleartopics();
    lessonbrowser_findlessons();
    if (t_object *h = lesson_getheadmaster()) object_notify(h, S("lesson_status_changed"), nullptr);
}

void lessonbrowser_findlessons(void) {
    if (!s_lessons) s_lessons = new std::vector<t_lesson *>();
    short base = 0;
    // A failed lookup of the application's "lessons" folder leaves base at 0.
    if (path_sysnameinpath("lessons", &base) != 0) base = 0;
    t_linklist *folders = packages_createsubpathlist("lessons", base);
    // Known ids are read again from the preferences on each search, replacing the previous copy.
    if (s_known) object_free(s_known);
    s_known = nullptr;
    if (t_dictionary *prefs = simpleprefs_dictionary()) {
        t_object *k = nullptr;
        if (dictionary_getdictionary(prefs, S("knownlessons"), &k) == 0 && k)
            s_known = dictionary_clone(reinterpret_cast<t_dictionary *>(k));
    }
    if (!s_known) s_known = dictionary_new();
    if (!s_quittask) {
        s_quittask = true;
        quittask_install(reinterpret_cast<t_quittaskfn>(lessonbrowser_saveknownlessons), nullptr);
    }
    // One seen set for all roots, so a folder found under two package paths is walked only once.
    std::set<std::string> seen;
    if (folders) {
        for (t_atom_long i = 0, n = linklist_getsize(folders); i < n; ++i) {
            // The linklist stores each path number in place of an object pointer.
            const short path = static_cast<short>(reinterpret_cast<t_atom_long>(linklist_getindex(folders, i)));
            walk(path, seen, 0);
        }
        object_free(folders);
    }
}

// Searches one folder with its own seen set, so it may add lessons that the catalogue already has
// from an earlier search.
void lesson_checkfolder(short folder) {
    std::set<std::string> seen;
    walk(folder, seen, 0);
}

// Appends a lesson to the catalogue, taking ownership of it, loads its cover image if one is
// found, marks it new unless its id is known, and re-sorts the whole catalogue.
void lesson_add(t_lesson *x) {
    if (!x) return;
    if (!s_lessons) s_lessons = new std::vector<t_lesson *>();
    s_lessons->push_back(x);
    if (!s_images) s_images = new std::map<t_lesson *, t_jsurface *>();
    if (x->coverimage && x->coverimage->name[0]) {
        // A cover beside its lesson file is taken first; then the search
        // path, with the cache folder (where covers of remote lessons are
        // fetched to) looked in before it.
        char name[2048];
        std::snprintf(name, sizeof name, "%s", x->coverimage->name);
        short path = 0;
        // The lesson's own folder is used only when lesson_safename accepts the name.
        bool found = lesson_safename(name) && x->path && path_exists(x->path, name);
        if (found) {
            path = x->path;
        } else {
            // The default path is set to the cache folder just for the lookup and put back right
            // after it.
            const short saved = path_getdefault();
            path_setdefault(kivocache_getpath(), 0);
            t_fourcc type = 0;
            found = locatefile_extended(name, &path, &type, nullptr, 0) == 0;
            path_setdefault(saved, 0);
        }
        if (found)
            if (t_jsurface *image = jgraphics_image_surface_create_from_file(name, path)) (*s_images)[x] = image;
    }
    // A lesson with no id, or any lesson added before the known ids are loaded, counts as new.
    x->isnew = s_known && x->id && dictionary_hasentry(s_known, x->id) ? 0 : 1;
    std::stable_sort(s_lessons->begin(), s_lessons->end(),
                     [](const t_lesson *a, const t_lesson *b) { return lesson_compare(a, b) < 0; });
}

long lessonbrowser_lessoncount(void) { return s_lessons ? static_cast<long>(s_lessons->size()) : 0; }

t_lesson *lessonbrowser_lessonat(long index) {
    if (!s_lessons || index < 0 || static_cast<size_t>(index) >= s_lessons->size()) return nullptr;
    return (*s_lessons)[static_cast<size_t>(index)];
}

// Records the ids of all catalogued lessons as known and stores the whole set under "knownlessons"
// in the preferences. Ids are only added, never removed, so lessons that have gone stay known.
// Installed as the quit task, so lessons stay marked new until the next quit.
void lessonbrowser_saveknownlessons(void) {
    if (!s_known) s_known = dictionary_new();
    if (s_lessons)
        for (t_lesson *l : *s_lessons)
            if (l->id && l->id != S("")) {
                // Deleting before appending replaces an existing entry instead of adding a second
                // one with the same key.
                if (dictionary_hasentry(s_known, l->id)) dictionary_deleteentry(s_known, l->id);
                dictionary_appendlong(s_known, l->id, 1);
            }
    if (t_dictionary *prefs = simpleprefs_dictionary()) {
        if (dictionary_hasentry(prefs, S("knownlessons"))) dictionary_deleteentry(prefs, S("knownlessons"));
        // The preferences get their own clone, so later changes to s_known do not reach them until
        // the next save.
        dictionary_appenddictionary(prefs, S("knownlessons"), reinterpret_cast<t_object *>(dictionary_clone(s_known)));
        simpleprefs_watcher_qfn();
    }
}

// Row geometry of the lesson list for a row width w. A new lesson's title starts 20 further right.
// For w = 300 and a lesson that is not new: titlex 17, titlew 143, descw 143, imagex 170, buttonx
// 213.
void lessonlist_rowgeometry(double w, long isnew, t_lessonrowgeom *g) {
    const double x0 = isnew ? 37 : 17;
    g->titlex = x0;
    g->titlew = w - 140 - x0;
    g->descw = w - 157;
    g->imagex = w - 130;
    g->buttonx = w - 65 - 22;
    g->buttony = 25;
}

// Hit test of the row button, with the same centre as lessonlist_rowgeometry: for w = 300, x from
// 213 up to but not including 258, and y strictly between 24 and 70.
long lessonlist_overbutton(double w, double dx, double dy) {
    const double cx = w - 65;
    return cx - 22 <= dx && dx < cx + 23 && 24 < dy && dy < 70 ? 1 : 0;
}

t_object *lessonbrowser_make(void) {
    auto *x = static_cast<t_lessonbrowser *>(object_new(S("nobox"), S("lessonbrowser")));
    if (!x) return nullptr;
    // The background comes from the "browser_background" named colour, with a dark grey used when
    // that colour is not defined.
    const t_jrgba bg = jcolor_named("browser_background", t_jrgba{0.2, 0.2, 0.2, 1});
    x->patcher = jpatcher_new_lockedwindow(dictionary_sprintf(
        "@defrect 0 0 300 600 @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 @toolbarvisible 0", bg.red,
        bg.green, bg.blue, bg.alpha));
    // Without a patcher the browser is still returned, with no boxes; lessonbrowser_makeview frees
    // it in that case.
    if (!x->patcher) return &x->ob;
    object_attach_byptr_register(x, x->patcher, S("nobox"));
    const std::string font = mayquote(systemfontname());
    // A square's colour is its lesson's state colour: the bar colours it by
    // "getstate", state + 1, from "color" (not started) to "color6".
    std::string squares;
    // One colour attribute per state from 0 to LESSON_DOWNLOADING.
    for (long state = 0; state <= LESSON_DOWNLOADING; ++state) {
        t_jrgba c{};
        lesson_colorforstate(state, &c);
        char attr[128];
        std::snprintf(attr, sizeof attr, " @color%s %.3f %.3f %.3f %.3f", state ? std::to_string(state + 1).c_str() : "",
                      c.red, c.green, c.blue, c.alpha);
        squares += attr;
    }
    for (int i = 0; i < 3; ++i) {
        // Boxes start off screen at size 1 until lb_resized places and shows them.
        x->levels[i].header = lesson_newobject(x->patcher, "@kivoclass comment @patching_rect -100 -100 1 1 @fontsize 14 @fontname " +
                                                       font + " @textcolor 1 1 1 1 @text " + s_headers[i]);
        char id[16];
        std::snprintf(id, sizeof id, "%d", i);
        // Each bar gets the level number as its id, and all bars get the same colour attributes.
        x->levels[i].bar = lesson_newobject(x->patcher, std::string("@kivoclass rectbar @patching_rect -100 -100 1 1 @showcaption 0 @toggle 0 @id ") + id + squares);
        if (x->levels[i].bar) {
            // With statesupplier set, the bar asks this browser "getstate" for its squares'
            // colours, answered by lb_getstate.
            object_attr_setobj(x->levels[i].bar, S("statesupplier"), &x->ob);
            // Attaching is what brings rectbar_click and rectbar_track to lb_notify.
            object_attach_byptr_register(x, x->levels[i].bar, S("box"));
        }
    }
    x->topiclabel = lesson_newobject(x->patcher, "@kivoclass comment @patching_rect -100 -100 1 1 @fontsize 12 @fontname " +
                                                     font + " @textcolor 1 1 1 1 @text " + mayquote(str_tr("Topic:")));
    x->topicmenu = lesson_newobject(x->patcher, "@kivoclass lessontopicmenu @patching_rect -100 -100 1 1");
    if (x->topicmenu) object_attach_byptr_register(x, x->topicmenu, S("box"));
    x->listbox = lesson_newobject(x->patcher, "@kivoclass lessonlist @patching_rect 0 0 300 600");
    // The lesson list reads the filtered lessons through this browser.
    if (x->listbox) object_attr_setobj(x->listbox, S("browser"), &x->ob);
    lb_filter(x);
    lb_refresh(x);
    return &x->ob;
}

// Makes a browser for a window's drawer and returns its view, not the browser; the browser is
// found again through lessonbrowser_forview. selffree makes it free itself when its patcher goes,
// and nothing is left if no view could be made.
t_object *lessonbrowser_makeview(t_object *owner) {
    auto *x = reinterpret_cast<t_lessonbrowser *>(lessonbrowser_make());
    if (!x) return nullptr;
    t_object *view = x->patcher ? lb_makepatcherview(x, nullptr) : nullptr;
    if (!view) {
        object_free(&x->ob);
        return nullptr;
    }
    x->ownerpatcherview = owner;
    x->selffree = 1;
    return view;
}

// Null unless the view's owner is a lessonbrowser.
t_object *lessonbrowser_forview(t_object *view) {
    t_object *owner = view ? object_attr_getobj(view, S("owner")) : nullptr;
    return owner && object_classname(owner) == S("lessonbrowser") ? owner : nullptr;
}

// Both accessors check the class name, so passing any other object gives 0 or null instead of a
// wrong cast.
long lessonbrowser_filteredcount(t_object *browser) {
    if (!browser || object_classname(browser) != S("lessonbrowser")) return 0;
    return static_cast<long>(reinterpret_cast<t_lessonbrowser *>(browser)->filtered->size());
}

t_lesson *lessonbrowser_filteredat(t_object *browser, long index) {
    if (!browser || object_classname(browser) != S("lessonbrowser")) return nullptr;
    auto *v = reinterpret_cast<t_lessonbrowser *>(browser)->filtered;
    return index >= 0 && static_cast<size_t>(index) < v->size() ? (*v)[static_cast<size_t>(index)] : nullptr;
}

t_jsurface *lessonbrowser_getimage(t_lesson *lesson) {
    if (!s_images) return nullptr;
    auto it = s_images->find(lesson);
    return it == s_images->end() ? nullptr : it->second;
}

// Gives a box by name: "header0" to "header2", "bar0" to "bar2", "topiclabel", "topicmenu" or
// "listbox"; any other name gives null.
t_object *lessonbrowser_getbox(t_object *browser, const char *which) {
    if (!browser || !which || object_classname(browser) != S("lessonbrowser")) return nullptr;
    auto *x = reinterpret_cast<t_lessonbrowser *>(browser);
    const std::string w = which;
    for (int i = 0; i < 3; ++i) {
        if (w == "header" + std::to_string(i)) return x->levels[i].header;
        if (w == "bar" + std::to_string(i)) return x->levels[i].bar;
    }
    if (w == "topiclabel") return x->topiclabel;
    if (w == "topicmenu") return x->topicmenu;
    if (w == "listbox") return x->listbox;
    return nullptr;
}

void lessonbrowser_initclass(void) {
    // Runs only once; later calls return at once.
    if (s_browser_class) return;
    s_global_class = class_new("lessonbrowserglobal", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
    class_register(S("nobox"), s_global_class);
    s_global = static_cast<t_object *>(object_alloc(s_global_class));
    // The level headers are shown with their quotes, so that the comment box
    // reads them as one text.
    s_headers[0] = str_tr("\"Getting Started with Kivo\"");
    s_headers[1] = str_tr("\"Building Projects\"");
    s_headers[2] = str_tr("\"Specialized Topics\"");
    t_class *c = class_new("lessonbrowser", as_method(lb_new), as_method(lb_free), sizeof(t_lessonbrowser), nullptr,
                           AT_GIMME, 0);
    class_addmethod(c, as_method(lb_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(lb_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(lb_makepatcherview), "makepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(lb_getstate), "getstate", AT_CANT, 0);
    class_addmethod(c, as_method(lb_refresh), "refresh", 0);
    class_addmethod(c, as_method(lb_closesidebar), "closesidebar", 0);
    class_addmethod(c, as_method(lb_searchlessons), "searchlessons", 0);
    class_addattr(c, attr_offset_new("view", S("object"), 0, nullptr, nullptr, offsetof(t_lessonbrowser, view)));
    class_addattr(c, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                     offsetof(t_lessonbrowser, ownerpatcherview)));
    class_register(S("nobox"), c);
    s_browser_class = c;
    lesson_initclass();
    lessonlist_initclass();
    // The patcherview class may not be registered yet; a null class is ignored here and the
    // command is added later through lessonbrowser_addviewcommand.
    lessonbrowser_addviewcommand(class_findbyname(S("nobox"), S("patcherview")));
}

void lessonbrowser_addviewcommand(t_class *viewclass) {
    // The view class is registered only once a display is known, after
    // start-up: its first window view's drawer asks for the command again.
    static t_class *s_done = nullptr;
    // Only the last class the command was added to is remembered, so a repeat call for that class
    // does nothing.
    if (!viewclass || viewclass == s_done) return;
    s_done = viewclass;
    patcherview_addcommand(viewclass, as_method(cmd_lessonbrowser), as_method(en_lessonbrowser), "lessonbrowser", 0);
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_docs_lessonbrowser
