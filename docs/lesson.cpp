/*
 * Lesson files and lessons: reading a ".kivolesson" dictionary into a
 * lesson, the lesson's state from the activity calendar, the topic table,
 * the headmaster that announces state changes, and opening a lesson as an
 * untitled work patcher with the player in a drawer beside it.
 *
 * States: not started (no calendar event) -> started ("lesson" event on
 * first show) -> completed ("completed_lesson" when the player reaches the
 * last step); "in progress" overrides both while the work patcher is open.
 */
#include "docs/lessons.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files/loading_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "kivo/registry.h"
#include "patcher/patcher_queries.h"
#include "prefs/calendar.h"
#include "prefs/translation.h"
#include "kivo/jdesktop.h"

namespace kivo_docs_lesson {

// Created once by lesson_initclass; a non-null value is what makes later calls to lesson_initclass
// and lesson_new skip class setup.
t_class *s_lesson_class = nullptr;
t_class *s_headmaster_class = nullptr;
// A registered nobox object that lesson_closed and lesson_addevent notify with
// "lesson_status_changed" and the lesson as data; lesson_getheadmaster returns it.
t_object *s_headmaster = nullptr;
// topic -> lessons carrying it (not owned); emptied at every harvest.
std::map<std::string, std::vector<t_lesson *>> *s_topics = nullptr;
// Computed from the work area's width on the first call to lesson_drawerwidth and then reused, so
// a later change of display doesn't alter it.
long s_drawerwidth = -1; // read once, when first needed

t_symbol *S(const char *s) { return gensym(s); }

// The text of a key that may hold a symbol or a string; null when absent.
t_symbol *text_of(t_dictionary *d, const char *key) {
    // A string entry is tried first; otherwise the single atom is read, and only a symbol is
    // accepted, so numbers and other types give null just as a missing key does.
    if (!d || !dictionary_hasentry(d, S(key))) return nullptr;
    const char *str = nullptr;
    if (dictionary_entryisstring(d, S(key)) && dictionary_getstring(d, S(key), &str) == 0 && str) return S(str);
    t_atom a;
    if (dictionary_getatom(d, S(key), &a) != 0) return nullptr;
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a);
    return nullptr;
}

// Turns a missing or non-text entry into the empty symbol, so fields filled this way are never
// null.
t_symbol *text_or_empty(t_dictionary *d, const char *key) {
    t_symbol *s = text_of(d, key);
    return s ? s : S("");
}

// Longs and floats are both read through atom_getlong; a missing key, a failed read or any other
// type yields def.
t_atom_long long_of(t_dictionary *d, const char *key, t_atom_long def) {
    t_atom a;
    if (!d || dictionary_getatom(d, S(key), &a) != 0) return def;
    if (atom_gettype(&a) == AT_LONG || atom_gettype(&a) == AT_FLOAT) return atom_getlong(&a);
    return def;
}

// Null unless the entry exists and is itself a dictionary.
t_dictionary *dict_of(t_dictionary *d, const char *key) {
    t_object *o = nullptr;
    if (!d || !dictionary_entryisdictionary(d, S(key))) return nullptr;
    if (dictionary_getdictionary(d, S(key), &o) != 0) return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

// Besides the steps, the lesson is removed from every topic list so s_topics keeps no pointer to a
// freed lesson; std::erase removes every copy, including a lesson filed twice under one topic.
void lesson_free(t_lesson *x) {
    if (x->steps) sysmem_freeptr(x->steps);
    x->steps = nullptr;
    if (s_topics)
        for (auto &t : *s_topics) std::erase(t.second, x);
}

// The rect is zeroed first, so if jmonitor_getdisplayrect fills nothing, widths derived from it
// come out as zero.
void workarea(t_rect *r) {
    *r = t_rect{0, 0, 0, 0};
    jmonitor_getdisplayrect(1, 0, r);
}

// Detaches the loaded patcher from its file and names it after the lesson, e.g. title "Filters"
// gives the translated "lesson" followed by "Filters". It is marked clean and unlocked, and its
// default rect is the work area less 64 on each axis, e.g. 1440x900 gives 1376x836, never below
// zero.
void lesson_makeuntitled(t_lesson *x, t_object *p) {
    t_atom a;
    atom_setsym(&a, S(""));
    object_method_typed(p, S("filename"), 1, &a, nullptr);
    char name[1024];
    std::snprintf(name, sizeof name, "%s %s", gensym_tr("lesson")->name, x->title ? x->title->name : "");
    object_attr_setsym(p, S("name"), S(name));
    object_attr_setlong(p, S("dirty"), 0);
    object_attr_setlong(p, S("locked"), 0);
    t_rect wa;
    workarea(&wa);
    t_atom r[4];
    atom_setfloat(r, 0);
    atom_setfloat(r + 1, 0);
    atom_setfloat(r + 2, std::max(0.0, wa.width - 64));
    atom_setfloat(r + 3, std::max(0.0, wa.height - 64));
    object_attr_setvalueof(p, S("defrect"), 4, r);
    atom_setsym(&a, S("audiomute"));
    object_method_typed(p, S("includetoolbaritem"), 1, &a, nullptr);
}

// Each of the nine arguments is the literal symbol "#1" to "#9", handed to the loader as the
// patcher's arguments.
void lesson_makeworkpatcher(t_lesson *x) {
    t_atom args[9];
    for (int i = 0; i < 9; ++i) {
        char h[4];
        std::snprintf(h, sizeof h, "#%d", i + 1);
        atom_setsym(args + i, S(h));
    }
    char name[512];
    std::snprintf(name, sizeof name, "%s", x->start_patcher ? x->start_patcher->name : "");
    t_object *p = nullptr;
    // Only plain file names that pass lesson_safename are loaded; an empty or unsafe start_patcher
    // leaves the lesson without a work patcher.
    if (name[0] && lesson_safename(name)) {
        // Found beside the lesson file first, then along the search path.
        short dir = x->path;
        t_fourcc type = 0;
        char found[512];
        std::snprintf(found, sizeof found, "%s", name);
        // The middle assignment sets dir to the lesson's folder and is also its truth value, so a
        // zero path falls through to the search. If neither lookup succeeds, nameload is tried
        // with the bare name.
        if ((path_exists(x->path, found) && (dir = x->path)) || locatefile_extended(found, &dir, &type, nullptr, 0) == 0)
            p = static_cast<t_object *>(fileload_extended(found, dir, type, 9, args, nullptr));
        else
            p = static_cast<t_object *>(nameload(name, 9, args, 0));
    }
    // Whatever loaded but is not a patcher is treated as if nothing loaded, so no player or drawer
    // is set up.
    if (p && !jpatcher_is_patcher(p)) p = nullptr;
    t_object *view = nullptr;
    if (p) {
        object_attr_setsym(p, S("lesson"), x->filename);
        lesson_makeuntitled(x, p);
        object_method(p, S("vis"));
        view = jpatcher_get_firstview(p);
    }
    // Stored even when no view was found; in that case workview and player are left as they were.
    x->workpatcher = p;
    if (view) {
        x->workview = view;
        x->player = lessonwindow_new(x, view);
        t_rect vr{};
        patcherview_get_rect(view, &vr);
        t_rect wa;
        workarea(&wa);
        // Horizontal space left beside the work view, e.g. a 1440 wide area and a 1000 wide view
        // leave 440.
        const long room = static_cast<long>(wa.width - vr.width);
        long width = lesson_drawerwidth();
        // With minwidth 600 and room 440, the view shrinks to 1440 - 600 = 840 (never below 200)
        // and the drawer becomes 600 wide.
        if (x->minwidth && x->minwidth > room) {
            // Narrow the work view so that it and the drawer fit the screen.
            t_rect nr = vr;
            nr.width = std::max(200.0, wa.width - static_cast<double>(x->minwidth));
            patcherview_set_rect(view, &nr);
            width = static_cast<long>(x->minwidth);
        }
        // Applied after the minwidth step: room 440 with maxwidth 400 gives a 400 drawer, while a
        // room smaller than maxwidth keeps the computed width.
        if (x->maxwidth && room > x->maxwidth) width = static_cast<long>(x->maxwidth);
        object_attr_setlong(view, S("drawerwidth"), width);
        // The drawer opens only if the player was created and exposes a "view" object.
        t_object *pv = x->player ? object_attr_getobj(x->player, S("view")) : nullptr;
        if (pv) object_method(view, S("opendrawerwithpatcherview"), pv);
    }
}


// The C interface is the library's, though defined in this file's namespace.
#pragma GCC visibility push(default)
extern "C" {

// Rejects empty names, either path separator, and ".." anywhere, so "a..b" is refused as well as
// "../x". Returns 1 otherwise.
long lesson_safename(const char *name) {
    if (!name || !name[0]) return 0;
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return 0;
    if (std::strstr(name, "..")) return 0;
    return 1;
}

// 38% of the width, truncated and capped at 500: a width of 1000 gives 380, while 1440 gives 547
// and is capped to 500.
long lesson_drawerwidth_for(double w) {
    long width = static_cast<long>(w * 0.38);
    return width > 500 ? 500 : width;
}

long lesson_drawerwidth(void) {
    if (s_drawerwidth < 0) {
        t_rect wa;
        workarea(&wa);
        s_drawerwidth = lesson_drawerwidth_for(wa.width);
    }
    return s_drawerwidth;
}

// Runs once. It registers both classes as nobox, creates the topic map and allocates the
// headmaster, which is registered under a unique name.
void lesson_initclass(void) {
    if (s_lesson_class) return;
    s_lesson_class = class_new("lesson", nullptr, reinterpret_cast<method>(lesson_free), sizeof(t_lesson), nullptr, 0, 0);
    class_register(S("nobox"), s_lesson_class);
    s_headmaster_class = class_new("headmaster", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
    class_register(S("nobox"), s_headmaster_class);
    s_topics = new std::map<std::string, std::vector<t_lesson *>>();
    s_headmaster = static_cast<t_object *>(object_alloc(s_headmaster_class));
    if (s_headmaster) object_register(S("nobox"), symbol_unique(), s_headmaster);
}

t_object *lesson_getheadmaster(void) { return s_headmaster; }

// Everything after the object header is zeroed, then the text fields are set to the empty symbol
// so readers can use ->name directly; url, coverurl and coverimage stay null.
t_lesson *lesson_new(void) {
    if (!s_lesson_class) lesson_initclass();
    auto *x = static_cast<t_lesson *>(object_alloc(s_lesson_class));
    if (!x) return nullptr;
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_lesson) - sizeof(t_object));
    x->description = x->id = x->title = x->start_patcher = x->end_patcher = x->movie = S("");
    x->html = x->htmlintro = x->filename = S("");
    return x;
}

// Gives milliseconds. Numbers are taken as they are; a symbol "m:s:h" counts its third field in
// hundredths, so "1:30:50" gives 60000 + 30000 + 500 = 90500. Any other form or a missing key
// gives 0.
double lesson_gettime(t_dictionary *d, t_symbol *key) {
    t_atom a;
    if (!d || !key || dictionary_getatom(d, key, &a) != 0) return 0;
    switch (atom_gettype(&a)) {
    case AT_LONG: return static_cast<double>(atom_getlong(&a));
    case AT_FLOAT: return atom_getfloat(&a);
    case AT_SYM: {
        int m = 0, s = 0, h = 0;
        if (std::sscanf(atom_getsym(&a)->name, "%d:%d:%d", &m, &s, &h) == 3)
            return m * 60000.0 + s * 1000.0 + h * 10.0;
        return 0;
    }
    default: return 0;
    }
}

// Non-symbol atoms are filed under the empty topic. Nothing is deduplicated, so a repeated topic
// lists the lesson twice.
void lesson_addtopics(t_lesson *x, long count, t_atom *topics) {
    if (!s_topics || !x) return;
    for (long i = 0; i < count; ++i) {
        t_symbol *t = atom_gettype(topics + i) == AT_SYM ? atom_getsym(topics + i) : S("");
        (*s_topics)[t->name].push_back(x);
    }
}

// On success the caller gets an array from sysmem_newptr with one symbol per topic; with no topics
// both outputs stay zero and null.
void lesson_gettopics(long *count, t_symbol ***topics) {
    *count = 0;
    *topics = nullptr;
    if (!s_topics || s_topics->empty()) return;
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(s_topics->size() * sizeof(t_symbol *))));
    if (!out) return;
    long n = 0;
    for (auto &t : *s_topics) out[n++] = S(t.first.c_str()); // std::map: ascending byte order
    *count = n;
    *topics = out;
}

// A linear scan of that topic's list; an unknown topic gives 0.
long lesson_hastopic(t_lesson *x, t_symbol *topic) {
    if (!s_topics || !topic) return 0;
    auto it = s_topics->find(topic->name);
    if (it == s_topics->end()) return 0;
    for (t_lesson *l : it->second)
        if (l == x) return 1;
    return 0;
}

// Lessons keep no topic list of their own, so after this lesson_hastopic answers 0 until
// lesson_addtopics runs again.
void lesson_cleartopics(void) {
    if (s_topics) s_topics->clear();
}

// Without a metadata dictionary, the title, level, id and width fields keep their earlier values.
// Topics are appended, not replaced, so reading the same lesson twice without lesson_cleartopics
// files it twice.
void lesson_fromdictionary(t_lesson *x, t_dictionary *d, long remote) {
    x->remote = remote ? 1 : 0;
    x->url = x->coverurl = nullptr;
    if (t_dictionary *m = dict_of(d, "metadata")) {
        x->title = text_or_empty(m, "title");
        x->estimated_time = long_of(m, "estimated_time", 0);
        x->description = text_or_empty(m, "description");
        t_symbol *level = text_of(m, "level");
        x->level = 0;
        // Any level other than these two, including a missing one, counts as 0.
        if (level == S("intermediate")) x->level = 1;
        else if (level == S("advanced")) x->level = 2;
        x->sequence = long_of(m, "sequence", 0);
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_hasentry(m, S("topics")) && !dictionary_entryisdictionary(m, S("topics")) && dictionary_getatoms(m, S("topics"), &ac, &av) == 0 && ac > 0)
            lesson_addtopics(x, ac, av);
        x->id = text_or_empty(m, "id");
        // Negative widths are clamped to 0, which the work-patcher layout treats as no limit.
        x->minwidth = std::max<t_atom_long>(0, long_of(m, "minwidth", 0));
        x->maxwidth = std::max<t_atom_long>(0, long_of(m, "maxwidth", 0));
    }
    // A remote lesson keeps only metadata and the remote section: file fields are emptied, steps
    // dropped, and hasmovie forced to 1.
    if (remote) {
        if (t_dictionary *r = dict_of(d, "remote")) {
            x->url = text_of(r, "url");
            x->coverurl = text_of(r, "coverurl");
            x->size = long_of(r, "size", 0);
        }
        x->start_patcher = x->end_patcher = x->movie = x->coverimage = S("");
        if (x->steps) sysmem_freeptr(x->steps);
        x->steps = nullptr;
        x->stepcount = 0;
        x->hasmovie = 1;
        x->downloading = 0;
        return;
    }
    if (t_dictionary *f = dict_of(d, "files")) {
        x->start_patcher = text_or_empty(f, "start_patcher");
        x->end_patcher = text_or_empty(f, "end_patcher");
        x->movie = text_or_empty(f, "movie");
        // Unlike its neighbours this may stay null, because text_of is used.
        x->coverimage = text_of(f, "coverimage");
        x->html = text_or_empty(f, "html");
        x->htmlintro = text_or_empty(f, "htmlintro");
    }
    x->hasmovie = x->movie && x->movie != S("") ? 1 : 0;
    long ac = 0;
    t_atom *av = nullptr;
    t_atom single;
    if (dictionary_entryisatomarray(d, S("steps"))) {
        if (dictionary_getatoms(d, S("steps"), &ac, &av) != 0) ac = 0;
    } else if (dictionary_entryisdictionary(d, S("steps")) && dictionary_getatom(d, S("steps"), &single) == 0) {
        // A reader may keep an array of one dictionary as the dictionary.
        ac = 1;
        av = &single;
    }
    // With no steps the lesson's existing steps are left as they were rather than cleared.
    if (ac <= 0) return;
    auto *steps = reinterpret_cast<t_lessonstep *>(sysmem_newptrclear(static_cast<long>(ac * sizeof(t_lessonstep))));
    if (!steps) return;
    auto step_dict = [&](long i) -> t_dictionary * {
        return atomisdictionary(av + i) ? reinterpret_cast<t_dictionary *>(atom_getobj(av + i)) : nullptr;
    };
    // A step without "stop" ends where the next one starts, and the last ends at -1. Starts of 0,
    // 5000 and 12000 give stops of 5000, 12000 and -1. A non-dictionary step reads as start 0 with
    // empty texts and number i + 1.
    for (long i = 0; i < ac; ++i) {
        t_dictionary *s = step_dict(i);
        t_lessonstep &st = steps[i];
        st.start = lesson_gettime(s, S("start"));
        if (s && dictionary_hasentry(s, S("stop"))) st.stop = lesson_gettime(s, S("stop"));
        else if (i == ac - 1) st.stop = -1;
        else st.stop = lesson_gettime(step_dict(i + 1), S("start"));
        st.description = text_or_empty(s, "description");
        st.comment = text_or_empty(s, "comment");
        st.number = long_of(s, "number", i + 1);
        // Step names are kept only for lessons without a movie.
        st.name = x->hasmovie ? S("") : text_or_empty(s, "name");
    }
    // Old steps are freed only after the new array is fully built.
    if (x->steps) sysmem_freeptr(x->steps);
    x->steps = steps;
    x->stepcount = ac;
}

t_lesson *lesson_open(const char *name, short path, long show) {
    if (!name) return nullptr;
    t_dictionary *d = nullptr;
    // Failure is reported to the console and returns null.
    if (dictionary_read(name, path, &d) != 0 || !d) {
        error("lesson %s: can't open", name);
        return nullptr;
    }
    t_lesson *x = lesson_new();
    if (!x) {
        object_free(d);
        return nullptr;
    }
    x->filename = S(name);
    x->path = path;
    lesson_fromdictionary(x, d, 0);
    // The texts are symbols, which outlive the dictionary.
    object_free(d);
    if (show) lesson_show(x);
    return x;
}

// An open work patcher is only brought forward and no event is added. Otherwise a "lesson" event
// is recorded before loading, so it is logged even if the work patcher fails to load.
void lesson_show(t_lesson *x) {
    if (!x) return;
    if (x->workpatcher) {
        object_method(x->workpatcher, S("vis"));
        return;
    }
    lesson_addevent(x, 0);
    lesson_makeworkpatcher(x);
}

// Observers are notified before an orphaned lesson is freed, so the pointer they receive is still
// valid.
void lesson_closed(t_lesson *x) {
    if (!x) return;
    x->workpatcher = nullptr;
    x->workview = nullptr;
    x->player = nullptr;
    if (s_headmaster) object_notify(s_headmaster, S("lesson_status_changed"), x);
    if (x->orphan) object_free(x);
}

void lesson_addevent(t_lesson *x, long completed) {
    if (!x) return;
    char full[2048] = "";
    // The calendar entry is keyed by the absolute path; if that conversion fails, the bare file
    // name is used instead.
    if (path_toabsolutesystempath(x->path, x->filename ? x->filename->name : "", full) != 0)
        std::snprintf(full, sizeof full, "%s", x->filename ? x->filename->name : "");
    calendar_addevent(full, x->title ? x->title->name : "", S("lesson"),
                      S(completed ? "completed_lesson" : "lesson"));
    if (s_headmaster) object_notify(s_headmaster, S("lesson_status_changed"), x);
}

// Returns 1 and fills date only when a calendar event decided the state. An open work patcher
// comes first, then a remote lesson's download state, then the calendar.
long lesson_status(t_lesson *x, t_datetime *date, long *state) {
    if (date) *date = t_datetime{};
    if (x->workpatcher) {
        *state = LESSON_INPROGRESS;
        return 0;
    }
    if (x->remote) {
        *state = x->downloading ? LESSON_DOWNLOADING : LESSON_NOTDOWNLOADED;
        return 0;
    }
    t_symbol *kind = S("completed_lesson");
    t_datetime found{};
    // kind enters holding "completed_lesson", and the state is chosen from what calendar_search
    // leaves in it.
    calendar_search(x->filename ? x->filename->name : "", S("lesson"), CALENDAR_SEARCH_KIND, &found, &kind);
    if (kind == S("completed_lesson")) {
        *state = LESSON_COMPLETED;
    } else if (kind) {
        *state = LESSON_STARTED;
    } else {
        *state = LESSON_NOTSTARTED;
        return 0;
    }
    if (date) *date = found;
    return 1;
}

const char *lesson_statetext(long state) {
    static const char *const texts[] = {"Not Started", "Started", "Completed", "In Progress", "Not Downloaded",
                                        "Downloading"};
    // Indexed by state; anything outside 0 to 5 gives the empty string, and valid texts are
    // translated.
    if (state < 0 || state > 5) return "";
    return str_tr(texts[state]);
}

void lesson_colorforstate(long state, t_jrgba *c) {
    static const char *const names[] = {"lesson_todo", "lesson_step_circle", "calendar_success",
                                        "lesson_inprogress", "lesson_remote", "lesson_downloading"};
    const char *name = state >= 0 && state <= 5 ? names[state] : "lesson_todo";
    *c = t_jrgba{0.5, 0.5, 0.5, 1};
    jcolor_getcolor(S(name), c, nullptr);
}

// The html entry must be a plain name resolving to a folder under the lesson's folder; contentpath
// changes only on success, and every failure gives -1.
t_kivo_err lesson_resolvecontenturl(t_lesson *x) {
    if (!x || !x->html || !x->html->name[0]) return -1;
    if (!lesson_safename(x->html->name)) return -1;
    short sub = 0;
    if (path_getpath(x->path, x->html->name, &sub) != 0 || !sub) return -1;
    x->contentpath = sub;
    return 0;
}

// Names starting with '/' are split into folder and file; others are looked up on the search path.
// It always returns 0, and a lookup failure produces no message.
long kivo_openlesson(void *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return 0;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", atom_getsym(argv)->name);
    short path = 0;
    t_fourcc type = 0;
    if (name[0] == '/') {
        char file[2048];
        if (path_frompathname(name, &path, file) == 0) lesson_open(file, path, 1);
    } else if (locatefile_extended(name, &path, &type, nullptr, 0) == 0) {
        lesson_open(name, path, 1);
    }
    return 0;
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_docs_lesson

// Formats twice: the first pass only measures. The text then goes through "%s", so a '%' in it is
// not interpreted again. The box's inner object is returned, or null for empty text, a format
// error or a failed box.
t_object *lesson_newobject(t_object *patcher, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n <= 0) return nullptr;
    // One extra byte holds vsnprintf's terminator, which the resize below drops again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, fmt);
    std::vsnprintf(text.data(), text.size(), fmt, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    t_object *box = newobject_sprintf(patcher, "%s", text.c_str());
    return box ? jbox_get_object(box) : nullptr;
}
