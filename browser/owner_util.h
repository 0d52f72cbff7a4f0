/*
 * Helpers the category owners share: tab and condition dictionaries built
 * from atoms (never re-parsed text), SQL quoting of names from the
 * database, markup escaping, method casts.
 *
 * Used by: browser/owners_*.cpp only. C++.
 */
#ifndef KIVO_BROWSER_OWNER_UTIL_H
#define KIVO_BROWSER_OWNER_UTIL_H

#include <string>
#include <vector>

#include "browser/categoryowner.h"
#include "kivo/kivo.h"

namespace kivo::owners {

template <typename F>
inline method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

inline t_symbol *S(const char *s) { return gensym(s); }

// A key's text: a symbol or a string object; empty when absent.
std::string dict_text(t_dictionary *d, const char *key);
double dict_float(t_dictionary *d, const char *key, double def);

// {"tabs": [{"label": L}...], "defaultvalue": 0}; the labels as symbols.
t_dictionary *tab_dictionary(const std::vector<t_symbol *> &labels);
// A new {"category": name} (empty dictionary for a null name).
t_dictionary *category_dictionary(t_symbol *name);

// A value inside '...' in SQL: quotes doubled.
std::string sql_quote(const std::string &text);
// A value inside a LIKE pattern in '...': escaped for LIKE; the caller adds
// " ESCAPE '\'" (like_escape_clause) after the pattern.
std::string sql_like(const std::string &text);
const char *like_escape_clause();

// A dictionary read from a row's JSON text (_meta), or null when it is
// not a JSON object. The caller's.
t_dictionary *json_dictionary(const char *text);

// Markup text of a plain text.
std::string markup(const std::string &text);

// Name up to its last '.', or whole.
std::string cut_suffix(const std::string &name);

// The items of a list of symbols.
std::vector<t_symbol *> list_symbols(t_linklist *list);

// The collection-tab state shared by the image, video and snippet owners.
struct CollectionTabs {
    t_linklist *user = nullptr; // symbols, not owned
    t_linklist *full = nullptr; // symbols, not owned; null for the snippet owner
    bool done = false, closed = false, pending = false;

    void init(bool withfull);
    void free();
    void teardown();
    void finalize();
    // Notifications: a collection change tears down now or at close.
    bool notify(t_object *owner, t_object *sender, t_symbol *msg, void *data);
    void close();
    t_linklist *shown(bool includefactory) const { return includefactory && full ? full : user; }
    void baseresult(t_object *owner, long pass, const char *filename);
    t_dictionary *filtertab(bool includefactory) const;
    t_dictionary *ouc(bool includefactory, long tab) const;
    // True when the row passes the collection test of the condition.
    static bool passes(t_dictionary *extra, const char *filename);
};

// The "Include Built-in Content" checkbox some owners place in the panel.
struct BuiltinCheckbox {
    t_object *panel = nullptr;   // remembered at layout, not owned
    t_object *patcher = nullptr; // the panel's patcher, not owned
    t_object *box = nullptr;     // the checkbox, owned by the patcher; null when none

    void layout(t_object *owner, t_object *panel, t_object *patcher, const t_rect *area, char flag);
    // True when the notification is the checkbox's "modified": its value
    // is stored in *flag and *classflag.
    bool notify(t_object *sender, t_symbol *msg, char *flag, char *classflag);
    // Frees the checkbox (the comment stays in the patcher).
    void close(t_object *owner);
};

// The remembered results view of an owner ("photogrid" by default).
t_symbol *results_class_read(const char *ownerclass);
void results_class_write(const char *ownerclass, t_symbol *value);

// Frees a box the owner placed in a patcher.
void free_box(t_object *patcher, t_object *box);

} // namespace kivo::owners

#endif
