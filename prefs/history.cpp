/*
 * The history of typed object texts (see history.h).
 *
 * Invariants:
 * - A class's list holds each text once; the front is the most recent and
 *   carries the class's counter, which only grows during a run.
 * - The index finds a text's entry without walking the list, so recording
 *   stays cheap however long the history grows; searching walks the list.
 * - Nothing is read before the first use and nothing written at quit when
 *   the history was never used.
 */
#include "prefs/history.h"

#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#include "kivo/commonsyms.h"
#include "prefs/preferences.h"

namespace {

constexpr const char *kHistoryFile = "userhistory.kivopref";

struct ClassHistory {
    std::list<t_historyentry> entries; // front: most recent
    std::unordered_map<t_symbol *, std::list<t_historyentry>::iterator> index;
    t_atom_long counter = 0;
};

bool s_ready = false;
std::vector<t_symbol *> s_order; // classes, in the order they appeared
std::unordered_map<t_symbol *, ClassHistory> s_classes;

ClassHistory &class_of(t_symbol *cls) {
    auto it = s_classes.find(cls);
    if (it != s_classes.end()) return it->second;
    s_order.push_back(cls);
    return s_classes[cls];
}

t_symbol *sym_or_empty(t_dictionary *d, const char *key) {
    t_symbol *s = nullptr;
    if (dictionary_getsym(d, gensym(key), &s) != KIVO_ERR_NONE || !s) return gensym("");
    return s;
}

void restore() {
    t_dictionary *d = kivo::prefs::read_guarded("history", kHistoryFile, nullptr);
    if (!d) return;
    long nkeys = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &nkeys, &keys);
    for (long k = 0; k < nkeys; ++k) {
        if (!dictionary_entryisatomarray(d, keys[k])) continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, keys[k], &ac, &av) != KIVO_ERR_NONE || ac < 1) continue;
        ClassHistory &h = class_of(keys[k]);
        for (long i = 0; i < ac; ++i) {
            t_object *o = av[i].type == AT_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
            if (!o || !object_classname_compare(o, _sym(dictionary))) continue;
            auto *ed = reinterpret_cast<t_dictionary *>(o);
            t_historyentry e{sym_or_empty(ed, "text"), sym_or_empty(ed, "kind"), sym_or_empty(ed, "othertext"), 0};
            // A file written by hand may repeat a text: the first (most
            // recent) one stands.
            if (h.index.count(e.text)) continue;
            h.entries.push_back(e);
            h.index[e.text] = std::prev(h.entries.end());
        }
        // Stored dates are not used: file order is the order.
        t_atom_long n = static_cast<t_atom_long>(h.entries.size());
        h.counter = n;
        for (t_historyentry &e : h.entries) e.date = n--;
    }
    if (keys) dictionary_freekeys(d, nkeys, keys);
    object_free(reinterpret_cast<t_object *>(d));
}

} // namespace

extern "C" {

void userhistory_init(void) {
    if (s_ready) return;
    s_ready = true;
    restore();
}

void userhistory_add(t_symbol *classname, t_symbol *text, t_symbol *kind, t_symbol *othertext) {
    if (!classname || !text) return;
    userhistory_init();
    ClassHistory &h = class_of(classname);
    auto found = h.index.find(text);
    if (found != h.index.end()) {
        h.entries.erase(found->second);
        h.index.erase(found);
    }
    t_historyentry e{text, kind ? kind : gensym(""), othertext ? othertext : gensym(""), ++h.counter};
    h.entries.push_front(e);
    h.index[text] = h.entries.begin();
}

void userhistory_search(t_symbol *classname, const char *fragment, long *count, t_historyentry **entries) {
    userhistory_init();
    auto it = s_classes.find(classname);
    if (it == s_classes.end()) return;
    const char *frag = fragment ? fragment : "";
    std::vector<const t_historyentry *> found;
    for (const t_historyentry &e : it->second.entries)
        if (!*frag || std::strstr(e.text->name, frag)) found.push_back(&e);
    if (count) *count = 0;
    if (found.empty() || !entries) return;
    auto *out = reinterpret_cast<t_historyentry *>(
        sysmem_newptr(static_cast<t_ptr_size>(found.size() * sizeof(t_historyentry))));
    if (!out) return;
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = *found[i];
    *entries = out;
    if (count) *count = static_cast<long>(found.size());
}

void userhistory_save(void) {
    if (!s_ready || s_order.empty()) return;
    t_dictionary *d = dictionary_new();
    if (!d) return;
    for (t_symbol *cls : s_order) {
        const ClassHistory &h = s_classes[cls];
        std::vector<t_atom> av(h.entries.size());
        std::size_t i = 0;
        for (const t_historyentry &e : h.entries) {
            t_dictionary *ed = dictionary_new();
            if (!ed) continue;
            dictionary_appendsym(ed, gensym("kind"), e.kind);
            if (e.othertext && e.othertext != gensym("")) dictionary_appendsym(ed, gensym("othertext"), e.othertext);
            dictionary_appendlong(ed, gensym("date"), e.date);
            dictionary_appendsym(ed, gensym("text"), e.text);
            atom_setobj(&av[i++], ed);
        }
        t_atomarray *arr = atomarray_new(static_cast<long>(i), av.data());
        if (!arr) {
            for (std::size_t j = 0; j < i; ++j) object_free(atom_getobj(&av[j]));
            continue;
        }
        atomarray_flags(arr, 1);
        dictionary_appendatomarray(d, cls, reinterpret_cast<t_object *>(arr));
    }
    kivo::prefs::write_json(d, kHistoryFile);
    object_free(reinterpret_cast<t_object *>(d));
}

void userhistory_reset(void) {
    s_ready = false;
    s_order.clear();
    s_classes.clear();
}

} // extern "C"
