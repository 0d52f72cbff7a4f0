/*
 * The application object's messages that open and close patcher documents
 * by name, for scripts and message boxes: "openfile", "openfilefront",
 * "closefile", and the registry notification that keeps the open-front
 * table honest.
 *
 * Invariants:
 * - A name symbol's binding names the patcher "openfile" opened under it
 *   until "closefile" breaks the link or the patcher is freed. `s_bound`
 *   records each such binding, and the messages that act on a name's
 *   patcher trust the binding only while it is the one recorded: a
 *   symbol's binding is anyone's to set, and may hold an object of another
 *   class, a pointer that is no object at all, or a patcher freed since.
 *   Its pointer is compared, never read, until it is known to be ours.
 * - Every patcher in the open-front table carries its name in the instance
 *   attribute "openfrontname" and has the application object attached; its
 *   entry goes when it is freed.
 * - Main thread only: "openfile" defers its work there.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/headless_internal.h"
#include "app/kivo_internal.h"
#include "app/startup.h"
#include "files/loading_internal.h"
#include "kivo/attr.h"
#include "kivo/files.h"
#include "kivo/hashtab.h"
#include "kivo/jpatcher.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "patcher/patcher_exportimage.h"

namespace {

t_hashtab *s_openfront = nullptr; // name -> patcher (not owned); made on first use
std::vector<std::pair<t_symbol *, t_object *>> s_bound; // name -> patcher "openfile" bound (not owned)

// Registers the patcher (if it is not) and attaches the application object
// to it, so that kivo_notify hears of its free.
void watch_free(t_kivo *x, t_object *p) {
    t_symbol *ns = nullptr, *regname = nullptr;
    if (object_findregisteredbyptr(&ns, &regname, p) != KIVO_ERR_NONE)
        object_register(gensym("nobox"), symbol_unique(), p);
    object_attach_byptr(x, p);
}

void unbind(t_symbol *name) {
    std::erase_if(s_bound, [name](const auto &b) { return b.first == name; });
}

} // namespace

void kivo_bindpatcher(t_kivo *x, t_symbol *name, t_object *p) {
    watch_free(x, p);
    unbind(name);
    s_bound.emplace_back(name, p);
    name->thing = p;
}

namespace {

// Names whose "openfile" is loading now. The name's binding comes only
// once the load returns, so without this a document that opens itself
// under its own name would recurse until the stack ran out.
std::vector<t_symbol *> s_opening;

struct Opening {
    t_symbol *name;
    explicit Opening(t_symbol *n) : name(n) { s_opening.push_back(n); }
    ~Opening() { s_opening.erase(std::find(s_opening.begin(), s_opening.end(), name)); }
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;
};

const t_fourcc kKLSN = KIVO_FOURCC('k', 'L', 's', 'n');
const t_fourcc kKPAK = KIVO_FOURCC('k', 'P', 'a', 'k');
const t_fourcc kKPRJ = KIVO_FOURCC('k', 'P', 'r', 'j');
const t_fourcc kKZIP = KIVO_FOURCC('k', 'Z', 'i', 'p');


void openfile_work(void *x, t_symbol *name, short argc, t_atom *argv) {
    if (!name || argc < 2) return;
    if (name->thing) {
        object_error(nullptr, "openfile: %s: symbol in use", name->name);
        return;
    }
    if (std::find(s_opening.begin(), s_opening.end(), name) != s_opening.end()) {
        object_error(nullptr, "openfile: %s: already opening a document under this name (it opens itself?)",
                     name->name);
        return;
    }
    const Opening opening(name);
    char file[2048];
    std::strncpy(file, atom_getsym(argv)->name, sizeof file - 1);
    file[sizeof file - 1] = 0;
    short path = static_cast<short>(atom_getlong(argv + 1));
    void *made = nullptr;
    if (path) {
        made = fileload(file, path);
    } else {
        const t_fourcc types[] = {KIVO_FOURCC('k', 'v', 'o', 'b'), KIVO_FOURCC('T', 'E', 'X', 'T'),
                                  KIVO_FOURCC('J', 'S', 'O', 'N'), kKPRJ, kKZIP, kKLSN, kKPAK};
        t_fourcc type = 0;
        if (!kivo_locate_document(file, sizeof file, &path, &type, types, 7)) {
            object_error(nullptr, "openfile: %s: file not found", file);
            return;
        }
        // Lessons, packages and projects open through the document opener,
        // which binds nothing to the name.
        if (type == kKLSN || type == kKPAK || type == kKPRJ || type == kKZIP) {
            dropload(file, path);
            return;
        }
        made = fileload(file, path);
    }
    if (!made) return;
    object_method(made, gensym("front"));
    auto *p = static_cast<t_object *>(made);
    if (jpatcher_is_patcher(p))
        kivo_bindpatcher(static_cast<t_kivo *>(x), name, p);
    else
        name->thing = p;
}

} // namespace

extern "C" {

bool kivo_locate_document(char *file, size_t size, short *path, t_fourcc *type, const t_fourcc *types,
                          short ntypes) {
    const std::string here = kivo::app::from_working_folder(file);
    struct stat st;
    const bool in_working_folder = here != file && stat(here.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    auto from_here = [&] {
        char full[KIVO_PATH_MAX];
        strncpy_zero(full, here.c_str(), sizeof full);
        if (!in_working_folder || locatefile_extended(full, path, type, types, ntypes)) return false;
        strncpy_zero(file, full, static_cast<long>(size));
        return true;
    };
    const bool bare = !std::strpbrk(file, "/\\:");
    if (!bare && from_here()) return true;
    if (!locatefile_extended(file, path, type, types, ntypes)) return true;
    return bare && from_here();
}

void kivo_openfile(t_kivo *x, t_symbol *name, t_symbol *file, t_atom_long path) {
    if (!name || !file) return;
    t_atom av[2];
    atom_setsym(av, file);
    atom_setlong(av + 1, path);
    // defer runs the work at once when this is the main thread.
    defer(x, openfile_work, name, 2, av);
}

void kivo_openfilefront(t_kivo *x, t_symbol *name, t_symbol *file, t_atom_long path) {
    if (!name || !file) return;
    t_object *open = nullptr;
    if (s_openfront && !hashtab_lookup(s_openfront, name, &open) && open) {
        object_method(open, gensym("vis"));
        return;
    }
    // A binding that was there before is not this open's patcher:
    // "openfile" refused the name in use.
    t_object *before = name->thing;
    kivo_openfile(x, name, file, path);
    t_object *p = name->thing;
    if (!p || p == before) return; // deferred, or nothing opened
    if (!s_openfront) s_openfront = hashtab_new(0);
    if (s_openfront) {
        hashtab_flags(s_openfront, HASHTAB_FLAG_NOFREE);
        hashtab_store(s_openfront, name, p);
    }
    // An attribute of the patcher alone, holding its value itself; users
    // cannot set it.
    if (t_object *attr = attribute_new("openfrontname", gensym("symbol"), ATTR_FLAG_NOUSERSET, nullptr, nullptr))
        if (object_addattr(p, attr) != KIVO_ERR_NONE) object_free(attr);
    object_attr_setsym(p, gensym("openfrontname"), name);
    watch_free(x, p);
    unbind(name);
    name->thing = nullptr;
}

t_object *kivo_named_patcher(const char *who, t_symbol *name) {
    t_object *thing = name ? name->thing : nullptr;
    if (!thing) {
        object_error(nullptr, "%s: no patcher associated with %s", who, name ? name->name : "(null)");
        return nullptr;
    }
    for (const auto &[bound, p] : s_bound)
        if (bound == name && p == thing) return p;
    object_error(nullptr, "%s: %s is bound to something other than a patcher that \"openfile\" opened",
                 who, name->name);
    return nullptr;
}

void kivo_exportimage_named(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    if (argc >= 1 && argv && atom_gettype(argv) == AT_SYM &&
        !kivo_named_patcher("exportimage", atom_getsym(argv)))
        return;
    kivo_exportimage(&x->ob, s, argc, argv);
}

void kivo_closefile(t_kivo *, t_symbol *name) {
    t_object *p = kivo_named_patcher("closefile", name);
    if (!p) return;
    object_method(p, gensym("clean"));
    name->thing = nullptr;
    unbind(name);
    object_free(p);
}

t_object *kivo_openfront_get(t_symbol *name) {
    t_object *open = nullptr;
    if (!s_openfront || !name || hashtab_lookup(s_openfront, name, &open) != KIVO_ERR_NONE) return nullptr;
    return open;
}

t_kivo_err kivo_notify(t_kivo *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg != gensym("free") || !sender) return KIVO_ERR_NONE;
    // A bound patcher freed by other means than "closefile" (its window
    // closed, a script) leaves its name free and unbound.
    std::erase_if(s_bound, [sender](const auto &b) {
        if (b.second != sender) return false;
        if (b.first->thing == sender) b.first->thing = nullptr;
        return true;
    });
    if (!s_openfront) return KIVO_ERR_NONE;
    t_symbol *name = object_attr_getsym(static_cast<t_object *>(sender), gensym("openfrontname"));
    t_object *held = nullptr;
    if (name && !hashtab_lookup(s_openfront, name, &held) && held == sender) {
        hashtab_chuckkey(s_openfront, name);
        object_detach_byptr(x, sender);
    }
    return KIVO_ERR_NONE;
}

} // extern "C"
