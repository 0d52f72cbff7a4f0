/*
 * The activity calendar (see calendar.h).
 *
 * Invariants:
 * - Days keep the order in which they first appeared (file order, then
 *   recording order); a day's events keep recording order, and a path name
 *   and type appear at most once a day.
 * - Every recording writes the whole file at once; clients hear "modified"
 *   after each save.
 * - Without the calendar object, recording does nothing, searches find
 *   nothing and every day's state is 0.
 */
#include "prefs/calendar.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/commonsyms.h"
#include "kernel/classhelp.h"
#include "prefs/preferences.h"

namespace {

// The file name that both calendar_restore (through the guarded reader) and calendar_autosave
// (through the JSON writer) use, so reads and writes reach the same file in the preferences store.
constexpr const char *kCalendarFile = "kivocalendar.json";
// Seconds in a day. range_list steps back from now by whole multiples of it, so "3daysago" uses
// the local date of now minus 259200 seconds.
constexpr t_atom_long kDay = 86400;

using kivo::classhelp::as_method;

// One calendar day. key is the interned date text; it serves as the top-level key in the file and
// as the lookup key in the index.
struct Day {
    t_symbol *key;
    std::vector<t_datedevent *> events;
};

// days keeps days in the order they first appeared. index maps a day key to that day's position in
// days, so a lookup needs no scan. modified is set by record and cleared by calendar_autosave.
struct t_calendar {
    t_object ob;
    std::vector<Day> *days;
    std::unordered_map<t_symbol *, std::size_t> *index;
    char modified;
};

// s_class is registered once by calendar_init. s_calendar is the single instance that every extern
// function reads; it is null before calendar_init and after calendar_reset, and then each function
// returns its empty answer.
t_class *s_class = nullptr;
t_calendar *s_calendar = nullptr;

// ---- events

void event_free(t_datedevent *e) {
    // Accepts null. It frees the two strings the event owns; kind, type and filekind are interned
    // symbols and are not freed.
    if (!e) return;
    if (e->pathname) object_free(e->pathname);
    if (e->name) object_free(e->name);
    delete e;
}

// Takes the suffix from the last path component only, so a dot in a folder name is ignored:
// "/a.b/c" has no suffix, and "/x/y.json" gives ".json". With no suffix it asks with the empty
// symbol. A null answer becomes the empty symbol, so filekind is never null.
t_symbol *filekind_of(const char *pathname, t_symbol *type) {
    const char *slash = std::strrchr(pathname, '/');
    const char *dot = std::strrchr(slash ? slash : pathname, '.');
    t_symbol *kind = filekind_suffixtokindname(gensym(dot ? dot : ""), type);
    return kind ? kind : gensym("");
}

// Null kind, type and name become empty values, so later comparisons and writes need no null
// checks. pathname must not be null, because filekind_of scans it. If either string cannot be
// made, the partly built event is freed and null is returned.
t_datedevent *event_new(t_atom_long time, const char *pathname, const char *name, t_symbol *type,
                        t_symbol *kind) {
    auto *e = new t_datedevent{};
    e->time = time;
    e->kind = kind ? kind : gensym("");
    e->type = type ? type : gensym("");
    e->pathname = string_new(pathname);
    e->name = string_new(name ? name : "");
    e->filekind = filekind_of(pathname, e->type);
    if (!e->pathname || !e->name) {
        event_free(e);
        return nullptr;
    }
    return e;
}

// Gives "" when the event has no path string, so callers can pass the result to strcmp directly.
const char *path_of(const t_datedevent *e) {
    const char *p = e->pathname ? string_getptr(e->pathname) : nullptr;
    return p ? p : "";
}

// Converts seconds to a local date and zero-pads month and day, as in 2024-03-07. Keys with
// four-digit years therefore sort as text in date order. The same date always gives the same
// interned symbol, so keys can be compared by pointer.
t_symbol *day_key(t_atom_long time) {
    t_datetime d;
    systime_secondstodate(static_cast<uint64_t>(time), &d);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", static_cast<int>(d.year), static_cast<int>(d.month),
                  static_cast<int>(d.day));
    return gensym(buf);
}

// Finds the day or appends a new one. The index entry is written before push_back, so it records
// size() before the push, which is the new day's position. The returned reference is valid only
// until the next append, because push_back can move the vector's storage.
Day &day_of(t_calendar *x, t_symbol *key) {
    auto it = x->index->find(key);
    if (it != x->index->end()) return (*x->days)[it->second];
    (*x->index)[key] = x->days->size();
    x->days->push_back(Day{key, {}});
    return x->days->back();
}

// Read-only lookup that returns null for a day never recorded; unlike day_of, it never creates a
// day.
const Day *find_day(t_calendar *x, t_symbol *key) {
    auto it = x->index->find(key);
    return it == x->index->end() ? nullptr : &(*x->days)[it->second];
}

// ---- ranges

std::vector<int> range_days(t_symbol *range) {
    // Each range lists the offsets, in days back from today, that it covers. For example,
    // "last2weeks" covers offsets 7 through 13 and "last30days" covers 14 through 29. A null or
    // unlisted range gives no offsets and so no days.
    static const std::pair<const char *, std::vector<int>> table[] = {
        {"today", {0}}, {"yesterday", {1}}, {"2daysago", {2}}, {"3daysago", {3}}, {"4daysago", {4}},
        {"5daysago", {5}}, {"6daysago", {6}}, {"7daysago", {7}},
        {"last2weeks", {7, 8, 9, 10, 11, 12, 13}},
        {"last30days", {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
    };
    for (const auto &r : table)
        if (range && gensym(r.first) == range) return r.second;
    return {};
}

// The days of the range that have events, in the table's order.
std::vector<const Day *> range_list(t_calendar *x, t_symbol *range) {
    std::vector<t_symbol *> keys;
    // Now is read once, so every offset is measured from the same instant even if a day boundary
    // passes during the loop.
    const t_atom_long now = static_cast<t_atom_long>(systime_seconds());
    for (int d : range_days(range)) keys.push_back(day_key(now - d * kDay));
    std::vector<const Day *> out;
    // The walk is over the stored days, so the result follows the calendar's own day order rather
    // than the order of the offsets; a range's keys that have no recorded day are simply absent.
    for (const Day &day : *x->days)
        if (std::find(keys.begin(), keys.end(), day.key) != keys.end()) out.push_back(&day);
    return out;
}

// Sums the event counts over the same list that calendar_getnthiteminrange walks, so every n from
// 0 to the count minus 1 reaches an event.
t_atom_long calendar_numitemsinrange(t_calendar *x, t_symbol *range) {
    t_atom_long n = 0;
    for (const Day *d : range_list(x, range)) n += static_cast<t_atom_long>(d->events.size());
    return n;
}

// Treats the range's events as one flat list and subtracts each day's size until n falls inside a
// day. With day sizes 3 and 2 and n = 4, the first day fails (4 is not below 3), n becomes 1, and
// the second day's second event is returned. A larger n leaves *event untouched.
void calendar_getnthiteminrange(t_calendar *x, t_symbol *range, t_atom_long n, t_datedevent **event) {
    if (!event || n < 0) return;
    for (const Day *d : range_list(x, range)) {
        const auto size = static_cast<t_atom_long>(d->events.size());
        if (n < size) {
            *event = d->events[static_cast<std::size_t>(n)];
            return;
        }
        n -= size;
    }
}

// ---- the object

void *calendar_new() {
    auto *x = static_cast<t_calendar *>(object_alloc(s_class));
    if (!x) return nullptr;
    // The containers are heap objects owned by the instance and deleted in calendar_free.
    x->days = new std::vector<Day>();
    x->index = new std::unordered_map<t_symbol *, std::size_t>();
    x->modified = 0;
    return x;
}

void calendar_free(t_calendar *x) {
    // Events belong to their day, so each one is freed here before the containers go.
    for (Day &d : *x->days)
        for (t_datedevent *e : d.events) event_free(e);
    delete x->days;
    delete x->index;
}

// Accepts a value stored either as a string or as a symbol, and returns null when the key holds
// neither.
const char *text_of(t_dictionary *d, const char *key) {
    const char *s = nullptr;
    if (dictionary_getstring(d, gensym(key), &s) == KIVO_ERR_NONE && s) return s;
    t_symbol *sym = nullptr;
    if (dictionary_getsym(d, gensym(key), &sym) == KIVO_ERR_NONE && sym) return sym->name;
    return nullptr;
}

// Each top-level key is a day key and its value an array of event dictionaries. Keys are read in
// file order, so days keep file order. Day keys are used as stored, not recomputed from the event
// times.
void calendar_restore(t_calendar *x) {
    t_dictionary *d = kivo::prefs::read_guarded("calendar", kCalendarFile, nullptr);
    if (!d) return;
    long nkeys = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &nkeys, &keys);
    for (long k = 0; k < nkeys; ++k) {
        long ac = 0;
        t_atom *av = nullptr;
        // A key whose value is not an atom array is skipped whole.
        if (!dictionary_entryisatomarray(d, keys[k]) ||
            dictionary_getatoms(d, keys[k], &ac, &av) != KIVO_ERR_NONE)
            continue;
        for (long i = 0; i < ac; ++i) {
            t_object *o = av[i].type == AT_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
            if (!o || !object_classname_compare(o, _sym(dictionary))) continue;
            auto *ed = reinterpret_cast<t_dictionary *>(o);
            const char *path = text_of(ed, "pathname");
            const char *ts = text_of(ed, "timestring");
            // An event needs a non-empty path and a time string; name, kind and type may be
            // missing and become empty in event_new.
            if (!path || !*path || !ts) continue;
            char *end = nullptr;
            // The time is decimal text written by to_dictionary. Only its start must parse, so
            // "123abc" reads as 123, while text with no leading digits leaves end at ts and the
            // event is skipped.
            const long long time = std::strtoll(ts, &end, 10);
            if (end == ts) continue;
            t_symbol *kind = nullptr, *type = nullptr;
            dictionary_getsym(ed, gensym("kind"), &kind);
            dictionary_getsym(ed, gensym("type"), &type);
            // An event that cannot be built is dropped without creating its day.
            if (t_datedevent *e = event_new(time, path, text_of(ed, "name"), type, kind))
                day_of(x, keys[k]).events.push_back(e);
        }
    }
    if (keys) dictionary_freekeys(d, nkeys, keys);
    object_free(reinterpret_cast<t_object *>(d));
}

// Builds one entry per day in days order, each an atom array of event dictionaries, in the shape
// calendar_restore reads back.
t_dictionary *to_dictionary(t_calendar *x) {
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    for (const Day &day : *x->days) {
        std::vector<t_atom> av;
        for (const t_datedevent *e : day.events) {
            t_dictionary *ed = dictionary_new();
            if (!ed) continue;
            char ts[32];
            // The time is written as decimal text, which calendar_restore parses with strtoll.
            std::snprintf(ts, sizeof ts, "%lld", static_cast<long long>(e->time));
            dictionary_appendstring(ed, gensym("timestring"), ts);
            dictionary_appendstring(ed, gensym("pathname"), path_of(e));
            dictionary_appendstring(ed, gensym("name"), e->name ? string_getptr(e->name) : "");
            dictionary_appendsym(ed, gensym("kind"), e->kind);
            dictionary_appendsym(ed, gensym("type"), e->type);
            t_atom a;
            atom_setobj(&a, ed);
            av.push_back(a);
        }
        t_atomarray *arr = atomarray_new(static_cast<long>(av.size()), av.data());
        // When the array cannot be made, the event dictionaries already built are freed and that
        // day is left out of the written file.
        if (!arr) {
            for (t_atom &a : av) object_free(atom_getobj(&a));
            continue;
        }
        atomarray_flags(arr, 1);
        dictionary_appendatomarray(d, day.key, reinterpret_cast<t_object *>(arr));
    }
    return d;
}

// A null pathname, or one that path_frompathname rejects, records nothing. A repeat of the same
// path and type on the same day frees the old event and appends the new one, so reopening a file
// moves it to the end of that day's recording order.
void record(t_atom_long time, const char *pathname, const char *name, t_symbol *type, t_symbol *kind) {
    t_calendar *x = s_calendar;
    if (!x || !pathname) return;
    short path = 0;
    char filename[KIVO_PATH_MAX];
    if (path_frompathname(pathname, &path, filename) != 0) return;
    t_datedevent *e = event_new(time, pathname, name, type, kind);
    if (!e) return;
    Day &day = day_of(x, day_key(time));
    for (auto it = day.events.begin(); it != day.events.end(); ++it) {
        // Only the first match is removed. The break is needed because erase invalidates it, and
        // the loop must not advance it afterwards.
        if ((*it)->type == e->type && std::strcmp(path_of(*it), pathname) == 0) {
            event_free(*it);
            day.events.erase(it);
            break;
        }
    }
    // After the append the file is written at once, through calendar_autosave, which the modified
    // flag lets through.
    day.events.push_back(e);
    x->modified = 1;
    calendar_autosave();
}

// Cuts after the later of the last '/' and the last ':'. Both pointers point into the same string,
// so the later one wins: "disk:folder/file.txt" gives "file.txt", and "a:b" gives "b".
const char *last_component(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *colon = std::strrchr(path, ':');
    const char *cut = slash > colon ? slash : colon;
    return cut ? cut + 1 : path;
}

} // namespace

extern "C" {

void calendar_init(void) {
    // The class is registered only once, even after calendar_reset. The kind and range names are
    // interned up front.
    if (!s_class) {
        t_class *c = class_new("calendar", as_method(calendar_new), as_method(calendar_free),
                               sizeof(t_calendar), nullptr, 0);
        if (!c) return;
        class_addmethod(c, as_method(calendar_numitemsinrange), "numitemsinrange", AT_CANT, 0);
        class_addmethod(c, as_method(calendar_getnthiteminrange), "getnthiteminrange", AT_CANT, 0);
        class_register(_sym(nobox), c);
        s_class = c;
        for (const char *s : {"completed_lesson", "lesson", "document", "project", "helpfile", "today",
                              "yesterday", "2daysago", "3daysago", "4daysago", "5daysago", "6daysago",
                              "7daysago", "last2weeks", "last30days", "morethan30days"})
            gensym(s);
    }
    // A second call with the instance alive changes nothing and does not reread the file.
    if (s_calendar) return;
    s_calendar = static_cast<t_calendar *>(object_new(_sym(nobox), gensym("calendar")));
    if (!s_calendar) return;
    object_register(_sym(nobox), symbol_unique(), s_calendar);
    // Restoring comes after object_new, so the containers exist before day_of fills them.
    calendar_restore(s_calendar);
}

// Hands out the object header of the single instance for notifications, or null when there is
// none.
t_object *calendar_get(void) { return s_calendar ? &s_calendar->ob : nullptr; }

void calendar_addevent(const char *pathname, const char *name, t_symbol *type, t_symbol *kind) {
    // The current time decides the day key, through day_key inside record.
    record(static_cast<t_atom_long>(systime_seconds()), pathname, name, type, kind);
}

void calendar_addevent_at(t_atom_long time, const char *pathname, const char *name, t_symbol *type,
                          t_symbol *kind) {
    record(time, pathname, name, type, kind);
}

// Does nothing unless a recording set modified. The flag is cleared and "modified" is sent even
// when the dictionary could not be built, so clients hear of each change once.
void calendar_autosave(void) {
    t_calendar *x = s_calendar;
    if (!x || !x->modified) return;
    if (t_dictionary *d = to_dictionary(x)) {
        kivo::prefs::write_json(d, kCalendarFile);
        object_free(reinterpret_cast<t_object *>(d));
    }
    x->modified = 0;
    object_notify(x, gensym("modified"), nullptr);
}

void calendar_search(const char *filename, t_symbol *type, long flags, t_datetime *date, t_symbol **kind) {
    // *kind is both input and output, so the wanted kind is read before the outputs are cleared.
    t_symbol *wanted = (flags & CALENDAR_SEARCH_KIND) && kind ? *kind : nullptr;
    if (kind) *kind = nullptr;
    if (date) *date = t_datetime{};
    t_calendar *x = s_calendar;
    if (!x || !filename) return;
    std::vector<const Day *> days;
    for (const Day &d : *x->days) days.push_back(&d);
    // Sorting the keys as text gives date order, oldest first; reversing gives newest first.
    // Within a day, events keep recording order.
    std::sort(days.begin(), days.end(),
              [](const Day *a, const Day *b) { return std::strcmp(a->key->name, b->key->name) < 0; });
    if (!(flags & CALENDAR_SEARCH_OLDEST_FIRST)) std::reverse(days.begin(), days.end());
    for (const Day *d : days) {
        for (const t_datedevent *e : d->events) {
            if (e->type != type || std::strcmp(last_component(path_of(e)), filename) != 0) continue;
            if (date) systime_secondstodate(static_cast<uint64_t>(e->time), date);
            if (kind) *kind = e->kind;
            if (!wanted || e->kind == wanted) return;
            // Only the first matching event of a day is considered. If its kind is not the wanted
            // one, the search moves on to the next day, and when no day matches, the outputs keep
            // the values of the last match examined.
            break;
        }
    }
}

long calendar_daystate(long year, long month, long day) {
    t_calendar *x = s_calendar;
    if (!x) return 0;
    char buf[256];
    // Builds the key in the same form as day_key, so 2024, 3, 7 finds the day keyed "2024-03-07".
    std::snprintf(buf, sizeof buf, "%ld-%02ld-%02ld", year, month, day);
    const Day *d = find_day(x, gensym(buf));
    if (!d || d->events.empty()) return 0;
    static t_symbol *const completed = gensym("completed_lesson");
    for (const t_datedevent *e : d->events)
        if (e->kind == completed) return 2;
    return 1;
}

long calendar_dayevents(long year, long month, long day, long max, t_datedevent **out) {
    t_calendar *x = s_calendar;
    if (!x) return 0;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%ld-%02ld-%02ld", year, month, day);
    const Day *d = find_day(x, gensym(buf));
    if (!d) return 0;
    const long n = static_cast<long>(d->events.size());
    // Copies at most max pointers, and out may be null to ask only for the count. A day with 5
    // events and max 3 fills 3 slots and answers 5.
    for (long i = 0; out && i < n && i < max; ++i) out[i] = d->events[static_cast<std::size_t>(i)];
    return n;
}

long calendar_todayisspecial(void) {
    t_datetime now;
    systime_secondstodate(systime_seconds(), &now);
    // Today's state comes from the current local date, through the same lookup as any other day.
    return calendar_daystate(now.year, now.month, now.day);
}

void calendar_reset(void) {
    // object_free runs calendar_free on the instance. Clearing the pointer lets calendar_init
    // build a new instance from the file; the class stays registered.
    if (s_calendar) object_free(s_calendar);
    s_calendar = nullptr;
}

} // extern "C"
