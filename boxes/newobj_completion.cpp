/*
 * The object box as its own completion source: the answers the in-box
 * editor asks for while the user types (which token the caret completes,
 * candidate names, the text with a chosen name, argument and attribute
 * records), and the set-up of the box's text field for editing.
 *
 * Invariants:
 *   - every array handed out is new, owned by the asker and freed with
 *     sysmem_freeptr; the texts inside records are borrowed (symbol table);
 *   - the history table handed out is new and freed by the asker with
 *     object_free;
 *   - the file database of objects answers -1 in this program, so names
 *     come from the classes registered in the patcher's class name space,
 *     the "box" name space included: without that, an object box in an
 *     ordinary patcher would never offer a name;
 *   - there is no reference information, so attributes come from the
 *     class's own settable attributes, and arguments and descriptions are
 *     empty.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/jnewobj_internal.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/hashtab.h"
#include "kivo/jaccess.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "prefs/history.h"

// Whether Return ends object-box editing (else Return is typed as text).
extern "C" KIVO_EXPORT long g_kivo_newobj_return_enters;
long g_kivo_newobj_return_enters = 1;

namespace {

constexpr long kMaxNames = 1024;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

t_symbol *classnamespace(t_jnewobj *x) {
    t_jpatcher *p = jpatcher_cast(x->j_box.b_patcher);
    return p && p->classnamespace && p->classnamespace->name[0] ? p->classnamespace : gensym("box");
}

// UTF-8 characters in s (the editor counts characters, not bytes).
long char_count(const char *s, size_t bytes) {
    long n = 0;
    for (size_t i = 0; i < bytes; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
    return n;
}

template <typename T>
T *new_array(size_t n) {
    return reinterpret_cast<T *>(sysmem_newptrclear(static_cast<t_ptr_size>(std::max<size_t>(n, 1) * sizeof(T))));
}

void jnewobj_tokenmode_imp(t_jnewobj *, const char *text, long caret, const char **start, long *mode) {
    *mode = 0;
    if (!text) return;
    const char *p = text;
    while (*p && blank(*p)) ++p;
    if (start) *start = p;
    const long skipped = char_count(text, static_cast<size_t>(p - text));
    const char *e = p;
    while (*e && !blank(*e)) ++e;
    if (!*e) return; // no blank after the first word
    const long firstEnd = skipped + char_count(p, static_cast<size_t>(e - p));
    if (caret <= firstEnd) return;
    for (const char *w = e; *w;) {
        while (*w && blank(*w)) ++w;
        if (!*w) break;
        if (*w == '@') {
            *mode = 2;
            return;
        }
        while (*w && !blank(*w)) ++w;
    }
    *mode = 1;
}

} // namespace

extern "C" {

long jnewobj_tokenmode(t_jnewobj *x, const char *text, long caret, const char **start) {
    long mode = 0;
    jnewobj_tokenmode_imp(x, text, caret, start, &mode);
    return mode;
}

void jnewobj_autocompletion_query(t_jnewobj *x, const char *text, long mode, long *count, t_symbol ***names,
                                  t_symbol ***kinds, t_hashtab **history) {
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (kinds) *kinds = nullptr;
    if (history) *history = nullptr;
    if (!x || !text || !count || !names) return;
    const size_t tl = std::strlen(text);
    t_symbol *ns = classnamespace(x);

    long n = 0;
    t_symbol **all = nullptr;
    class_namespace_getclassnames(ns, &n, &all);
    std::vector<t_symbol *> found;
    if (all) {
        std::vector<t_symbol *> sorted(all, all + n);
        sysmem_freeptr(all);
        std::sort(sorted.begin(), sorted.end(),
                  [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
        for (t_symbol *s : sorted) {
            if (static_cast<long>(found.size()) >= kMaxNames) break;
            const bool begins = std::strncmp(s->name, text, tl) == 0;
            if (mode == 0 && begins) found.push_back(s);
            else if (mode == 1 && tl >= 2 && !begins && std::strstr(s->name, text)) found.push_back(s);
            // Mode 2 matches reference digests, and there are none.
        }
    }
    if (!found.empty()) {
        *names = new_array<t_symbol *>(found.size());
        if (kinds) *kinds = new_array<t_symbol *>(found.size());
        if (!*names || (kinds && !*kinds)) {
            if (*names) sysmem_freeptr(*names);
            if (kinds && *kinds) sysmem_freeptr(*kinds);
            *names = nullptr;
            if (kinds) *kinds = nullptr;
            return;
        }
        for (size_t i = 0; i < found.size(); ++i) {
            (*names)[i] = found[i];
            if (kinds) (*kinds)[i] = gensym("object");
        }
        *count = static_cast<long>(found.size());
    }
    // In the "box" name space the answer would be the database's, which
    // carries the history of typed names; keep that part of it.
    if (history && ns == gensym("box")) {
        long hn = 0;
        t_historyentry *entries = nullptr;
        userhistory_search(gensym("newobj"), text, &hn, &entries);
        if (t_hashtab *h = hashtab_new(0)) {
            for (long i = 0; i < hn; ++i)
                if (entries[i].text) hashtab_storelong(h, entries[i].text, entries[i].date);
            *history = h;
        }
        if (entries) sysmem_freeptr(entries);
    }
}

void jnewobj_replacenametext(t_jnewobj *, const char *name, const char *old, long, char **out, long *start,
                             long *end) {
    if (out) *out = nullptr;
    if (!name || !old || !out) return;
    const char *p = old;
    while (*p && blank(*p)) ++p;
    while (*p && !blank(*p)) ++p;
    std::string s = std::string(name) + p;
    *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(s.size() + 1)));
    if (!*out) return;
    std::memcpy(*out, s.c_str(), s.size() + 1);
    const long len = char_count(name, std::strlen(name));
    if (start) *start = len;
    if (end) *end = len;
}

void jnewobj_getdescription(t_jnewobj *, t_symbol *, t_symbol *, char **out) {
    if (out) *out = nullptr;
}

void jnewobj_getnametextandicon(t_jnewobj *, t_symbol *, t_symbol *, char **text, void **icon) {
    if (text) *text = nullptr;
    if (icon) *icon = nullptr;
}

void jnewobj_getargumentinfo(t_jnewobj *, t_symbol *, long *count, void **records) {
    if (count) *count = 0;
    if (records) *records = nullptr;
}

// The attribute record the editor reads (48 bytes).
struct AttributeRecord {
    t_symbol *name;
    char *type;
    char *description;
    char *digest;
    char marked;
    long size;
};

void jnewobj_getattributeinfo(t_jnewobj *x, t_symbol *name, long *count, AttributeRecord **records) {
    if (count) *count = 0;
    if (records) *records = nullptr;
    if (!x || !name || !count || !records) return;
    t_class *c = class_findbyname(classnamespace(x), name);
    if (!c) return;
    long n = 0;
    t_symbol **attrs = nullptr;
    class_attr_getnames(c, &n, &attrs);
    if (!attrs) return;
    std::vector<AttributeRecord> out;
    for (long i = 0; i < n; ++i) {
        auto *a = reinterpret_cast<t_attr *>(class_attr_get(c, attrs[i]));
        if (!a || (a->flags & ATTR_FLAG_NOUSERSET)) continue;
        out.push_back(AttributeRecord{attrs[i], a->type ? const_cast<char *>(a->type->name) : nullptr, nullptr, nullptr, 0, 1});
    }
    sysmem_freeptr(attrs);
    std::sort(out.begin(), out.end(),
              [](const AttributeRecord &p, const AttributeRecord &q) { return std::strcmp(p.name->name, q.name->name) < 0; });
    if (out.empty()) return;
    *records = new_array<AttributeRecord>(out.size());
    if (!*records) return;
    std::copy(out.begin(), out.end(), *records);
    *count = static_cast<long>(out.size());
}

// Object-box text fields grow with their text and are edited in unlocked
// patchers through the editing controller.
void jnewobj_textfield_setup(t_jnewobj *x) {
    t_object *tf = x ? x->j_box.b_textfield : nullptr;
    if (!tf) return;
    object_attr_setchar(tf, gensym("editwhenunlocked"), 1);
    object_attr_setchar(tf, gensym("autofixwidth"), 1);
    object_attr_setchar(tf, gensym("editonclick"), 0);
    object_attr_setchar(tf, gensym("wantsreturn"), g_kivo_newobj_return_enters ? 0 : 1);
}

void jnewobj_completion_addmethods(t_class *c) {
    using kivo::classhelp::as_method;
    class_addmethod(c, as_method(jnewobj_tokenmode), "tokenmode", AT_CANT, 0);
    class_addmethod(c, as_method(jnewobj_autocompletion_query), "autocompletion_query", AT_CANT, 0);
    class_addmethod(c, as_method(jnewobj_replacenametext), "replacenametext", AT_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getdescription), "getdescription", AT_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getnametextandicon), "getnametextandicon", AT_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getargumentinfo), "getargumentinfo", AT_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getattributeinfo), "getattributeinfo", AT_CANT, 0);
}

} // extern "C"
