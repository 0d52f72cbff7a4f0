/*
 * Search text into tokens, and the normalised form of a token tree.
 *
 * Invariants:
 * - A group owns its member list and every member's parent is that group;
 *   top-level tokens have no parent.
 * - Keys hold at most SEARCHTERM_KEY_MAX characters and words at most
 *   SEARCHTERM_WORD_MAX: longer ones are cut, never written past.
 * - A NOT before a group negates the group only; its first member is not
 *   negated again (that would turn "NOT (a b)" into "NOT (NOT a AND b)").
 * - Gathering the terms of "kind" and "package" into one OR group takes
 *   only the terms that are not NOT: "kind:audio NOT kind:video" must stay
 *   "audio and not video", not "not video or audio".
 */
#include "browser/search_internal.h"

#include "kivo/database.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set once by unibrowser_search_initclass and used by every token allocation.
t_class *s_token_class = nullptr;

// Copies at most max characters and always adds a terminator: "abcdef" with max 3 gives "abc". A
// null source or a failed allocation gives null. The copy is freed with sysmem_freeptr in
// searchterm_token_free.
char *token_strdup(const char *s, size_t max) {
    if (!s) return nullptr;
    const size_t n = std::min(std::strlen(s), max);
    auto *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n + 1)));
    if (!out) return nullptr;
    std::memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

bool has_key(const t_searchterm_token *t) { return t->key && *t->key; }

// A null key matches any token. Otherwise the token's key must be equal to it.
bool key_is(const t_searchterm_token *t, const char *key) {
    return key ? (t->key && !std::strcmp(t->key, key)) : true;
}

// The list that holds a token: its group's members or the top level.
t_linklist *holder(t_searchterm_token *t, t_linklist *top) {
    return t->parent ? t->parent->u.members : top;
}

// A snapshot taken so that callers can chuck or move tokens while walking the list.
std::vector<t_searchterm_token *> items_of(t_linklist *list) {
    std::vector<t_searchterm_token *> out;
    const t_atom_long n = linklist_getsize(list);
    for (t_atom_long i = 0; i < n; ++i) out.push_back(static_cast<t_searchterm_token *>(linklist_getindex(list, i)));
    return out;
}

// Only one flag is kept, with NOT ahead of AND and AND ahead of OR: "NOT OR x" gives NOT.
t_searchterm_flags connective_flag(bool n, bool a, bool o) {
    return n ? SEARCHTERM_NOT : a ? SEARCHTERM_AND : o ? SEARCHTERM_OR : 0;
}

// The cast to unsigned char keeps bytes above 127 in the range std::isspace accepts.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A key at `p`: a run without "(", ")", ":" or space, a ":", and after
// optional white space something that is not white space. Its length, or 0.
size_t key_at(const char *p) {
    // The key run stops only at a plain space, so a tab stays part of the key. Traces: "kind:
    // audio" gives 4; "kind:" followed only by spaces gives 0, so it is read as a word.
    size_t n = 0;
    while (p[n] && p[n] != '(' && p[n] != ')' && p[n] != ':' && p[n] != ' ') ++n;
    if (n == 0 || p[n] != ':') return 0;
    const char *rest = p + n + 1;
    while (*rest && is_space(*rest)) ++rest;
    return *rest ? n : 0;
}

// Connectives are matched in upper case only and must be followed by a space, the end, or "(".
// "NOTE" gives 0, while "NOT(" gives 3.
size_t connective_at(const char *p, const char *word) {
    const size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) return 0;
    return (p[n] == ' ' || p[n] == '\0' || p[n] == '(') ? n : 0;
}

// Closes the current group; a group of one member gives way to it.
t_searchterm_token *close_group(t_searchterm_token *group, t_linklist *top) {
    // The lone member is chucked from the group before the group is deleted, so it is not freed
    // with the group. It takes the group's place in the holding list. A group with zero or several
    // members stays as it is.
    t_searchterm_token *outer = group->parent;
    if (linklist_getsize(group->u.members) == 1) {
        auto *only = static_cast<t_searchterm_token *>(linklist_getindex(group->u.members, 0));
        t_linklist *list = holder(group, top);
        linklist_chuckindex(group->u.members, 0);
        only->parent = outer;
        linklist_insertbeforeobjptr(list, only, group);
        linklist_deleteobject(list, group);
    }
    return outer;
}

void append_word(t_dictionary *d, const char *key, const char *word) {
    if (!d) return;
    // "tag" and "tags" land in the same "tags" array.
    if (!std::strcmp(key, "tag")) key = "tags";
    t_symbol *k = gensym(key);
    t_atomarray *arr = nullptr;
    if (dictionary_getatomarray(d, k, reinterpret_cast<t_object **>(&arr)) == KIVO_ERR_NONE && arr) {
        // Taken out and put back, so that the keys stand in the order of
        // their last update.
        dictionary_chuckentry(d, k);
    } else {
        // A new array is made when the key has none or holds something that is not an atom array.
        arr = atomarray_new(0, nullptr);
        if (!arr) return;
    }
    t_atom a;
    atom_setsym(&a, gensym(word));
    atomarray_appendatom(arr, &a);
    // The array goes back in at the end, whether it is new or was just chucked.
    dictionary_appendatomarray(d, k, reinterpret_cast<t_object *>(arr));
}

// Adapts the class constructor: the enum type and flags travel in pointer-sized arguments and are
// turned back into integers here.
void *searchterm_token_new_imp(void *type, void *parent, void *key, void *value, void *flags) {
    return searchterm_token_new(static_cast<t_searchterm_tokentype>(reinterpret_cast<intptr_t>(type)),
                                static_cast<t_searchterm_token *>(parent), static_cast<const char *>(key),
                                static_cast<const char *>(value),
                                static_cast<t_searchterm_flags>(reinterpret_cast<intptr_t>(flags)));
}

} // namespace

extern "C" {

void unibrowser_search_initclass(void) {
    // Safe to call repeatedly; only the first successful call registers the class.
    if (s_token_class) return;
    t_class *c = class_new("searchterm_token", reinterpret_cast<method>(reinterpret_cast<void (*)()>(searchterm_token_new_imp)),
                           reinterpret_cast<method>(reinterpret_cast<void (*)()>(searchterm_token_free)),
                           sizeof(t_searchterm_token), nullptr, AT_CANT, 0);
    if (!c) return;
    class_register(gensym("nobox"), c);
    s_token_class = c;
    // Symbols used by the search code are created up front.
    for (const char *s : {"searchterm_token", "sqlresult", "tags", "other", "filelist", "getcontents", "optimized",
                          "elements", "getnames", "snippetinfo", "file", "docs", "unibrowser", "quibsnippet"})
        gensym(s);
    // Components that show the object of the day find the function by name.
    gensym("##unibrowser_search_ootd##")->thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(&unibrowser_search_ootd));
}

// A term with no value, or an empty one, is refused with null. The class is made on first use, so
// callers need no separate initialisation. A group gets a fresh member list and a term gets a
// capped copy of its value.
t_searchterm_token *searchterm_token_new(t_searchterm_tokentype type, t_searchterm_token *parent, const char *key,
                                         const char *value, t_searchterm_flags flags) {
    if (type == SEARCHTERM_TERM && (!value || !*value)) return nullptr;
    unibrowser_search_initclass();
    auto *x = static_cast<t_searchterm_token *>(object_alloc(s_token_class));
    if (!x) return nullptr;
    x->type = type;
    x->parent = parent;
    x->key = token_strdup(key, SEARCHTERM_KEY_MAX);
    x->flags = flags;
    if (type == SEARCHTERM_GROUP) x->u.members = linklist_new();
    else x->u.value = token_strdup(value, SEARCHTERM_WORD_MAX);
    return x;
}

void searchterm_token_free(t_searchterm_token *x) {
    if (!x) return;
    // The key and value are freed with sysmem_freeptr because token_strdup allocated them with
    // sysmem_newptr.
    if (x->key) sysmem_freeptr(x->key);
    x->key = nullptr;
    if (x->type == SEARCHTERM_GROUP) {
        if (x->u.members) object_free(x->u.members);
    } else if (x->u.value) {
        sysmem_freeptr(x->u.value);
    }
    // The value and the member list share the union, so this clears whichever was set.
    x->u.value = nullptr;
}

// Scans left to right, holding a pending key and pending connectives until the next word or "("
// uses them. "kind:audio NOT (a b)" gives a "kind" term "audio", then a NOT group holding terms
// "a" and "b". Returns the top-level list, which the caller owns.
t_linklist *unibrowser_search_searchstring_to_tokenlist(const char *text) {
    t_linklist *top = linklist_new();
    // A null text gives an empty list; a failed list allocation returns null.
    if (!top || !text) return top;
    t_searchterm_token *group = nullptr;
    long depth = 0;
    std::string key;
    bool haskey = false, pnot = false, pand = false, por = false;
    auto add = [&](t_searchterm_token *t) { linklist_append(group ? group->u.members : top, t); };
    const char *p = text;
    while (*p) {
        while (*p && is_space(*p)) ++p;
        if (!*p) break;
        // A key is looked for only when none is pending, so in "a:b:c" the key is "a" and the word
        // is "b:c".
        if (!haskey) {
            if (const size_t n = key_at(p)) {
                // Only the stored key is cut to SEARCHTERM_KEY_MAX; p still moves past the whole
                // key and its colon.
                key.assign(p, std::min<size_t>(n, SEARCHTERM_KEY_MAX));
                haskey = true;
                p += n + 1;
                continue;
            }
        }
        if (const size_t n = connective_at(p, "NOT")) {
            pnot = true;
            p += n;
            continue;
        }
        if (const size_t n = connective_at(p, "AND")) {
            pand = true;
            p += n;
            continue;
        }
        if (const size_t n = connective_at(p, "OR")) {
            por = true;
            p += n;
            continue;
        }
        if (*p == '(') {
            // If the group cannot be made, depth and group stay as they are, and the members that
            // follow go to the enclosing level.
            auto *g = searchterm_token_new(SEARCHTERM_GROUP, group, haskey ? key.c_str() : nullptr, nullptr,
                                           connective_flag(pnot, pand, por));
            if (g) {
                add(g);
                group = g;
                ++depth;
            }
            // The key and the other connectives reach the first member too,
            // but the group alone carries the NOT.
            pnot = false;
            ++p;
            continue;
        }
        if (*p == ')') {
            // A ")" with no open group is skipped.
            if (depth > 0) {
                --depth;
                group = close_group(group, top);
            }
            ++p;
            continue;
        }
        std::string word;
        if (*p == '"') {
            const char *end = std::strchr(p + 1, '"');
            // An unclosed quote runs to the end of the text. Empty quotes give an empty word,
            // which makes no token but still clears the pending key and connectives.
            const size_t n = end ? static_cast<size_t>(end - p - 1) : std::strlen(p + 1);
            word.assign(p + 1, std::min<size_t>(n, SEARCHTERM_WORD_MAX));
            p = end ? end + 1 : p + 1 + n;
        } else {
            const char *start = p;
            while (*p && !is_space(*p) && *p != '(' && *p != ')') ++p;
            word.assign(start, std::min<size_t>(static_cast<size_t>(p - start), SEARCHTERM_WORD_MAX));
        }
        if (!word.empty()) {
            if (auto *t = searchterm_token_new(SEARCHTERM_TERM, group, haskey ? key.c_str() : nullptr, word.c_str(),
                                               connective_flag(pnot, pand, por)))
                add(t);
        }
        // Cleared after every word, so a key or connective applies only to the next word.
        haskey = pnot = pand = por = false;
        key.clear();
    }
    while (depth-- > 0 && group) group = close_group(group, top);
    return top;
}

long unibrowser_search_optimize_find(t_searchterm_token *token, t_searchterm_find *find) {
    if (!token || !find) return 0;
    return token->type == find->type && key_is(token, find->key) ? 1 : 0;
}

// Within one list level, gathers the non-NOT terms with the key into one group. It also merges in
// the other groups with that key and the same flags. The first existing group with the key is the
// target; otherwise a new AND group is made when there are at least two such terms and the list is
// not itself inside a keyed group.
void unibrowser_search_do_optimize(t_linklist *list, const char *key) {
    if (!list || !key) return;
    const std::vector<t_searchterm_token *> items = items_of(list);
    t_searchterm_find wantgroup{SEARCHTERM_GROUP, key};
    t_searchterm_token *target = nullptr;
    for (auto *t : items)
        if (unibrowser_search_optimize_find(t, &wantgroup)) {
            target = t;
            break;
        }
    auto gatherable = [key](t_searchterm_token *t) {
        return t->type == SEARCHTERM_TERM && key_is(t, key) && !(t->flags & SEARCHTERM_NOT);
    };
    if (!target) {
        std::vector<t_searchterm_token *> terms;
        for (auto *t : items)
            if (gatherable(t)) terms.push_back(t);
        // A first term without a parent means the list is the top level.
        if (terms.size() >= 2 && (!terms[0]->parent || !has_key(terms[0]->parent))) {
            target = searchterm_token_new(SEARCHTERM_GROUP, terms[0]->parent, key, nullptr, SEARCHTERM_AND);
            // The new group stands where the first gathered term stood.
            if (target) linklist_insertbeforeobjptr(list, target, terms[0]);
        }
    }
    if (!target) return;
    // The walk runs backwards, so the moved terms join the target in reverse text order.
    // "kind:audio kind:video" gives the group (video, audio).
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        t_searchterm_token *t = *it;
        if (t == target) continue;
        if (gatherable(t)) {
            // Chucking removes the term from the list without freeing it.
            linklist_chuckobject(list, t);
            t->parent = target;
            linklist_append(target->u.members, t);
        } else if (t->type == SEARCHTERM_GROUP && key_is(t, key) && t->flags == target->flags) {
            for (auto *m : items_of(t->u.members)) {
                linklist_chuckobject(t->u.members, m);
                m->parent = target;
                linklist_append(target->u.members, m);
            }
            linklist_deleteobject(list, t);
        }
    }
}

// Gathers "kind" and "package" at this level, then writes the normalised text and adds the words
// to elements, recursing into groups with the group's key. "kind:audio kind:video foo" gives
// "kind:(video OR audio) foo ", with video and audio under "kind" and foo under "other".
void unibrowser_search_optimize(t_linklist *list, t_string *text, t_dictionary *elements, const char *parentkey) {
    if (!list) return;
    unibrowser_search_do_optimize(list, "kind");
    unibrowser_search_do_optimize(list, "package");
    auto put = [text](const char *s) {
        if (text) string_append(text, s);
    };
    const bool gathering_key = parentkey && (!std::strcmp(parentkey, "kind") || !std::strcmp(parentkey, "package"));
    long index = 0;
    for (auto *t : items_of(list)) {
        const bool first = index++ == 0;
        if (t->type == SEARCHTERM_GROUP) {
            // Empty groups write nothing, but they still use up an index, so the next token is not
            // counted as first.
            if (linklist_getsize(t->u.members) == 0) continue;
            if (t->flags & SEARCHTERM_NOT) put("NOT ");
            else if (t->flags & SEARCHTERM_OR) put("OR ");
            if (has_key(t)) {
                put(t->key);
                put(":");
            }
            put("(");
            unibrowser_search_optimize(t->u.members, text, elements, t->key);
            // Drops the trailing space after the group's last member, so that ") " closes it
            // neatly.
            if (text) string_chop(text, 1);
            put(") ");
            continue;
        }
        // Inside a kind or package group, each non-NOT term is turned into an OR, so the group's
        // values are alternatives. "OR " is written before every one but the first.
        if (gathering_key && !(t->flags & SEARCHTERM_NOT) && t->parent && has_key(t->parent)) {
            t->flags = SEARCHTERM_OR;
            if (!first) put("OR ");
        } else if (t->flags & SEARCHTERM_NOT) {
            put("NOT ");
        } else if ((t->flags & SEARCHTERM_OR) && !first) {
            put("OR ");
        }
        // A key is written only when the enclosing group has none; otherwise the group's own
        // "key:(" stands for it.
        if (!parentkey && has_key(t)) {
            put(t->key);
            put(":");
        }
        put(t->u.value);
        put(" ");
        // Negated terms, and terms directly inside a NOT group, stay in the text but are not added
        // to elements.
        if ((t->flags & SEARCHTERM_NOT) || (t->parent && (t->parent->flags & SEARCHTERM_NOT))) continue;
        // The word is filed under the enclosing group's key, else the term's own key, else
        // "other".
        const char *k = parentkey ? parentkey : has_key(t) ? t->key : "other";
        append_word(elements, k, t->u.value);
    }
}

} // extern "C"
