/*
 * The project's browser interface: the messages a "projectview" box sends
 * its model to draw the tree of categories and items, and to hand back the
 * clicks, drags, drops and menu choices made on it.
 *
 * Invariants:
 * - A category reference is a record of the category table; one the table
 *   does not hold, or an index past its list, is ignored (nothing written,
 *   0 answered). References are compared, never read, until they are known.
 * - The tooltip text lives in one buffer that stays valid until the next
 *   "getitempathname".
 * - Menu label arrays are made here with sysmem_newptr and belong to the
 *   caller, who frees them with sysmem_freeptr after the popup.
 * - The cached selection is set only between "regenerate_cacheselection"
 *   and "regenerate_restoreselection"; while it is set, a selection does
 *   not clear the parent marks, so they survive the rebuild. It is only
 *   compared with the lists' entries, so an item freed meanwhile is never
 *   read.
 *
 * Main thread only.
 */
#include "projects/project_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/loading_internal.h"
#include "files/search_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/eventcontext.h"
#include "kivo/attr_conv.h"
#include "kivo/jdrag.h"
#include "kivo/kivo.h"
#include "patcher/patcher_writer.h"
#include "prefs/translation.h"

namespace kivo_project_browser {
namespace {

using kivo::obex::as_method;

t_symbol *S(const char *s) { return gensym(s); }

constexpr std::size_t kTooltipSize = 2048;
char s_tooltip[kTooltipSize] = "";

// ---- categories and items

t_linklist *list_for(t_project *x, const t_project_category *cat) {
    const long ci = project_category_index(cat);
    return ci >= 0 ? x->items[ci] : nullptr;
}

// The item at index in a known category's list, or null.
t_project_dataspec *item_at(t_project *x, const t_project_category *cat, t_atom_long index) {
    t_linklist *l = list_for(x, cat);
    if (!l || index < 0 || index >= linklist_getsize(l)) return nullptr;
    return static_cast<t_project_dataspec *>(linklist_getindex(l, index));
}

void set_item_name(t_project_dataspec *spec, t_symbol *name) {
    spec->name = name;
    std::size_t i = 0;
    for (; name->name[i] && i + 1 < sizeof spec->lowername; ++i)
        spec->lowername[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name->name[i])));
    spec->lowername[i] = '\0';
}

std::string lower(const char *s) {
    std::string out = s ? s : "";
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

t_symbol **new_labels(std::initializer_list<const char *> labels) {
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(labels.size() * sizeof(t_symbol *))));
    if (!out) return nullptr;
    std::size_t i = 0;
    for (const char *l : labels) out[i++] = S(l);
    return out;
}

void hand_menu(long *count, t_symbol ***labels, std::initializer_list<const char *> entries) {
    t_symbol **array = new_labels(entries);
    *count = array ? static_cast<long>(entries.size()) : 0;
    *labels = array;
}

// ---- drags

// The category's own test of a drag (its accepted and excluded kinds as
// drag roles).
bool category_accepts_drag(const t_project_category *cat, t_jdrag *drag) {
    if (cat->accepted) {
        const t_atom_long n = linklist_getsize(cat->accepted);
        for (t_atom_long i = 0; i < n; ++i)
            if (jdrag_matchdragrole(drag, static_cast<t_symbol *>(linklist_getindex(cat->accepted, i)), 0)) return true;
        return false;
    }
    if (cat->excluded) {
        const t_atom_long n = linklist_getsize(cat->excluded);
        for (t_atom_long i = 0; i < n; ++i)
            if (jdrag_matchdragrole(drag, static_cast<t_symbol *>(linklist_getindex(cat->excluded, i)), 0))
                return false;
    }
    return true;
}

t_object *drag_source(t_jdrag *drag) { return drag ? jdrag_getobject(drag, 0) : nullptr; }

bool from_own_view(t_project *x, t_jdrag *drag) {
    t_object *src = drag_source(drag);
    return src && src == x->viewbox;
}

// ---- the details box and the view

void show_details(t_project *x, t_project_dataspec *spec, const char *text) {
    project_setdetails(x, spec, text);
}

// Tells every dependent that the item's file now lies in folder, and
// brings the watchers and the open patchers' path identifiers up to date.
void locality_changed(t_project *x, t_project_dataspec *spec, short folder) {
    t_project_pathrecord rec;
    std::snprintf(rec.name, sizeof rec.name, "%s", spec->name->name);
    rec.folder = folder;
    object_notify(x, S("modified"), &rec);
    project_watch_dataspec_forfile(x, spec, folder);
    project_update_view(x);
    for (t_project_dataspec *s : kivo::projects::list_items<t_project_dataspec>(x->items[0]))
        if (s && s->patcher && project_spec_ispatcher(s)) object_method(s->patcher, S("updatepathids"));
}

// "song.txt" -> "song.bak.txt"; "song" -> "song.bak". The stem keeps at
// most 511 bytes.
std::string backup_name(const char *name) {
    const char *dot = std::strrchr(name, '.');
    const std::size_t stem = std::min<std::size_t>(dot ? static_cast<std::size_t>(dot - name) : std::strlen(name), 511);
    std::string out(name, stem);
    out += ".bak";
    if (dot) out += dot;
    return out;
}

// The name the re-saved patcher gets: its extension replaced by
// ".kivohelp" for help files, else ".kivopat".
std::string resaved_name(const char *name) {
    const char *dot = std::strrchr(name, '.');
    if (!dot) return std::string(name) + ".kivopat";
    const std::string ext = dot;
    const bool help = ext.find(".help") != std::string::npos || ext.find(".kivohelp") != std::string::npos;
    return std::string(name, static_cast<std::size_t>(dot - name)) + (help ? ".kivohelp" : ".kivopat");
}

// "Update Dependencies": re-saves a patcher item's file in the current
// format, keeping the old file as a backup beside it.
void update_dependencies(t_project *x, t_project_dataspec *spec) {
    if (!project_spec_ispatcher(spec)) return;
    const bool wasopen = spec->patcher != nullptr;
    if (t_object *p = spec->patcher) {
        // Still attached, the project hears the patcher's "free" and
        // forgets it (m_notify); the extra count keeps a project without a
        // window from freeing itself when its last patcher closes here.
        ++x->openpatchers;
        object_method(p, S("wclose"));
        --x->openpatchers;
        if (spec->patcher) return; // the user kept it open
    }
    char name[KIVO_PATH_MAX];
    short folder = 0;
    long locality = spec->local;
    if (project_locate_dataspec(x, spec, name, &folder, &locality) == 0 && folder != kProjectEmbedded) {
        if (spec->watcher) filewatcher_stop(spec->watcher);
        const std::string bak = backup_name(name);
        path_copyfile(folder, name, folder, bak.c_str());
        t_fourcc type = 0;
        if (path_getkivofiletype(name, folder, &type) != 0) type = 0;
        // The item is a patcher whatever its file's suffix says ("song.txt"):
        // a type that would open it as anything else reads it as one.
        t_fourcc patchertypes[TYPELIST_SIZE];
        short npatchertypes = 0;
        typelist_make(patchertypes, 1, &npatchertypes);
        if (!type || type == KIVO_FOURCC('T', 'E', 'X', 'T') || !typelist_included(type, patchertypes, npatchertypes))
            type = KIVO_FOURCC('J', 'S', 'O', 'N');
        eventcontext_begin(0, 0, nullptr, x);
        auto *p = static_cast<t_object *>(fileload_type(name, folder, type));
        eventcontext_end();
        if (p && object_classname(p) != S("jpatcher")) p = nullptr; // not ours to save or free
        if (p) {
            const std::string saved = resaved_name(name);
            jpatcher_saveto(p, nullptr, saved.c_str(), folder, 0);
            object_free(p);
            spec->nodependencycache = 0;
            if (saved != spec->name->name) {
                project_chuck_dataspec(x, spec);
                set_item_name(spec, S(saved.c_str()));
                if (project_add_dataspec(x, spec) != 0) {
                    // No category takes it any more: it cannot stay listed.
                    project_delete_dataspec(x, spec, 1);
                    project_update_view(x);
                    return;
                }
            }
        }
        if (spec->watcher) object_free(spec->watcher);
        spec->watcher = nullptr;
        project_watch_dataspec_forfile(x, spec, folder);
    }
    project_update_dependencies_forspec(x, spec);
    project_update_view(x);
    if (wasopen) project_open_dataspec_vis(x, spec, 1);
}

// ---- the messages, in the order they are registered

t_atom_long m_getnumcategories(t_project *x) {
    (void)x;
    return project_category_count();
}

t_project_category *m_getcategoryreference(t_project *, t_atom_long position) {
    return project_category_get(static_cast<long>(position));
}

t_atom_long m_getnumitemsforcategory(t_project *x, t_project_category *cat) {
    t_linklist *l = list_for(x, cat);
    return l ? linklist_getsize(l) : 0;
}

void m_getitemincategory(t_project *x, t_project_category *cat, t_atom_long index, const char **name,
                         const char **kind, long *flags) {
    t_project_dataspec *spec = item_at(x, cat, index);
    if (!spec) return;
    if (name) *name = spec->name->name;
    if (kind) *kind = spec->kind ? spec->kind->name : "";
    if (flags)
        *flags = (spec->toplevel ? 1 : 0) | (spec->isexplicit ? 2 : 0) | (spec->local ? 4 : 0) |
                 (spec->missing ? 8 : 0) | (spec->localchanged ? 16 : 0) | (spec->marked ? 32 : 0);
}

void m_getcategoryheadername(t_project *, t_project_category *cat, const char **text) {
    if (!text || project_category_index(cat) < 0) return;
    std::string s = lower(cat->name->name);
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    *text = S(s.c_str())->name;
}

void m_getcategoryheadericon(t_project *, const char **text) {
    if (text) *text = "";
}

void m_categoryitemclicked(t_project *, t_project_category *, t_atom_long, void *) {}

void m_categoryitemdoubleclicked(t_project *x, t_project_category *cat, t_atom_long index) {
    if (t_project_dataspec *spec = item_at(x, cat, index)) project_open_dataspec_vis(x, spec, 1);
}

void m_getitempathname(t_project *x, t_project_category *cat, t_atom_long index, const char **text) {
    s_tooltip[0] = '\0';
    if (text) *text = s_tooltip;
    if (project_category_index(cat) < 0) return;
    t_project_dataspec *spec = item_at(x, cat, index);
    if (!spec) return;
    if (spec->missing || spec->folder == kProjectEmbedded) {
        std::snprintf(s_tooltip, sizeof s_tooltip, "%s", spec->name->name);
        return;
    }
    char name[KIVO_PATH_MAX], full[KIVO_PATH_MAX];
    short folder = 0;
    long locality = spec->local;
    if (project_locate_dataspec(x, spec, name, &folder, &locality) == 0 && folder != kProjectEmbedded &&
        path_topathname(folder, name, full) == 0 &&
        path_nameconform(full, s_tooltip, PATH_STYLE_SLASH, PATH_TYPE_BOOT) == 0)
        return;
    sprintf_tr(s_tooltip, sizeof s_tooltip, "unable to locate %s", spec->name->name);
}

t_atom_long m_candropfiles(t_project *, t_project_category *cat, t_atom_long index, long count, t_atom *paths) {
    if (!cat) return index != 0;
    if (project_category_index(cat) < 0 || count <= 0 || !paths) return 0;
    for (long i = 0; i < count; ++i) {
        t_symbol *path = atom_getsym(paths + i);
        char file[KIVO_PATH_MAX] = "";
        short folder = 0;
        t_symbol *kind = nullptr;
        if (!path || !path->name[0] || path_frompathname(path->name, &folder, file) != 0 || !file[0] ||
            filekind_getname(file, folder, &kind) != KIVO_ERR_NONE || !project_category_accepts_kind(cat, kind))
            return 0;
    }
    return 1;
}

t_atom_long m_dropfiles(t_project *x, t_project_category *cat, t_atom_long index, long count, t_atom *paths) {
    if (count <= 0 || !paths) return 0;
    if (cat && project_category_index(cat) < 0) return 0;
    const long at = cat ? static_cast<long>(index) : -1;
    long added = 0;
    for (long i = 0; i < count; ++i) {
        t_symbol *path = atom_getsym(paths + i);
        char file[KIVO_PATH_MAX] = "";
        short folder = 0;
        if (!path || !path->name[0] || path_frompathname(path->name, &folder, file) != 0 || !folder) continue;
        if (file[0]) {
            if (project_add_file(x, file, folder, at, nullptr)) added = 1;
        } else if (object_method(x, S("addfolder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(folder)))) {
            added = 1;
        }
    }
    return added;
}

t_atom_long m_item_acceptsdrag(t_project *x, t_project_category *cat, t_atom_long, t_jdrag *drag) {
    return project_item_acceptsdrag(x, cat, drag);
}

t_atom_long m_item_dragdrop(t_project *x, t_project_category *cat, t_atom_long index, t_jdrag *drag) {
    if (!drag || jdrag_itemcount(drag) <= 0) return 0;
    const bool own = from_own_view(x, drag);
    // Reordering a sorted view is refused when the drag is offered; a drop
    // that comes anyway is refused the same way, as is one the category
    // would not take.
    if (own && x->sortmode != 0) return 0;
    if (!cat) {
        cat = project_cat_from_dragsource(x, drag);
        index = -1;
    }
    t_linklist *list = list_for(x, cat);
    if (!list || !category_accepts_drag(cat, drag)) return 0;
    t_object *source = drag_source(drag);
    const std::string text = jdrag_getitemstring(drag, 0, 0, 0);

    const std::string key = lower(text.c_str());
    t_project_dataspec *existing = nullptr;
    long existingat = -1;
    for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(list)) {
        ++existingat;
        if (spec && key == spec->lowername) {
            existing = spec;
            break;
        }
    }
    if (existing) linklist_chuckobject(list, existing);

    t_project_dataspec *spec = own ? existing : nullptr;
    if (!spec) {
        t_symbol *role = source ? object_attr_getsym(source, S("dragrole")) : nullptr;
        const long toplevel = cat->name == S("patchers") && linklist_getsize(list) == 0;
        if (!text.empty()) spec = project_create_dataspec(x, S(text.c_str()), role, 1, 0, toplevel, 0);
        if (!spec) {
            // Nothing replaces the item of that name: it goes back where it was.
            if (existing) linklist_insertindex(list, existing, existingat);
            return 1;
        }
        if (existing) {
            // The new item takes the old one's place; an open patcher stays
            // open and moves over to it rather than being closed by the drop.
            spec->patcher = existing->patcher;
            existing->patcher = nullptr;
            project_delete_dataspec(x, existing, 1);
        }
    }

    const t_atom_long size = linklist_getsize(list);
    t_atom_long at = index < 0 ? size : (own ? index : index + 1);
    if (at > size) at = size;
    if (at >= size) linklist_append(list, spec);
    else linklist_insertindex(list, spec, at);
    if (spec != existing) {
        t_project_pathrecord rec;
        project_dataspec_topath(x, spec, &rec);
        project_watch_dataspec_forfile(x, spec, rec.folder);
        object_notify(x, S("add"), &rec);
    }
    return 1;
}

t_atom_long m_getdragdescription(t_project *x, t_project_category *cat, t_atom_long index, t_symbol **name,
                                 t_symbol **kind) {
    t_project_dataspec *spec = item_at(x, cat, index);
    if (!spec) return 0;
    if (name) *name = spec->name;
    if (kind) *kind = spec->kind ? spec->kind : S("");
    return 1;
}

void m_getcontextualmenu(t_project *x, t_project_category *cat, t_atom_long index, long *count,
                         t_symbol ***labels) {
    t_project_dataspec *spec = item_at(x, cat, index);
    if (!spec || !count || !labels) return;
    const bool device = project_is_device(x) != 0;
    if (device && spec->folder == kProjectEmbedded) return hand_menu(count, labels, {"Open"});
    const short projectfolder = project_getprojectfolder(x);
    if (!projectfolder || spec->missing || spec->folder == kProjectEmbedded)
        return hand_menu(count, labels, {"(Open", "(Reveal in Finder", "-", "Remove From Project"});

    const char *include = spec->isexplicit ? "Remove From Project" : "Include in Project";
    const char *onload = "(Open on Project Load";
    if (project_spec_ispatcher(spec) && spec->isexplicit)
        onload = spec->toplevel ? "Don't Open on Project Load" : "Open on Project Load";
    char name[KIVO_PATH_MAX];
    short found = 0;
    const bool inproject = [&] {
        std::snprintf(name, sizeof name, "%s", spec->name->name);
        return project_path_resolvefile_recursive(name, projectfolder, &found) == 0;
    }();
    const char *five, *six;
    if (spec->local) {
        std::snprintf(name, sizeof name, "%s", spec->name->name);
        t_fourcc type = 0;
        const bool global = locatefile_extended_flags_internal(name, &found, &type, nullptr, 0, 8) == 0;
        five = global ? "Use Global Version" : "(Use Global Version";
        six = inproject ? "(Overwrite Project-Local Version" : "Create Project-Local Version";
    } else {
        std::snprintf(name, sizeof name, "%s", spec->name->name);
        if (project_doresolvefile(x, name, &found, 0) != 0) {
            five = "Create Project-Local Version";
            six = "(Overwrite Project-Local Version";
        } else if (!inproject) {
            five = "Use Project-Searchpath Version";
            six = "Create Project-Local Version";
        } else {
            five = "Use Project-Local Version";
            six = "Overwrite Project-Local Version";
        }
    }
    const char *seven = project_spec_ispatcher(spec) ? "Update Dependencies" : "(Update Dependencies";
    hand_menu(count, labels, {"Open", "Reveal in Finder", "-", include, onload, five, six, seven});
}

void m_contextualmenuresult(t_project *x, t_project_category *cat, t_atom_long index, t_atom_long choice) {
    t_project_dataspec *spec = item_at(x, cat, index);
    if (!spec) return;
    switch (choice) {
    case 0:
        project_open_dataspec_vis(x, spec, 1);
        return;
    case 1: {
        char name[KIVO_PATH_MAX];
        short folder = 0;
        long locality = spec->local;
        if (project_locate_dataspec(x, spec, name, &folder, &locality) != 0 || folder == kProjectEmbedded) return;
        auto *ws = static_cast<t_object *>(object_new(S("nobox"), S("workspace")));
        if (!ws) return;
        object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(folder)), name);
        object_free(ws);
        return;
    }
    case 3:
        if (x->viewbox) object_method(x->viewbox, S("deselect"));
        if (spec->isexplicit) {
            if (project_spec_holdsproject(spec, x)) return;
            project_delete_dataspec(x, spec, 0);
        } else {
            spec->isexplicit = 1;
            project_add_dependencies_forspec(x, spec);
        }
        project_update_view(x);
        return;
    case 4:
        spec->toplevel = spec->toplevel ? 0 : 1;
        project_update_view(x);
        return;
    case 5: {
        char name[kTooltipSize];
        std::snprintf(name, sizeof name, "%s", spec->name->name);
        short folder = 0;
        long locality = spec->local ? 0 : 1;
        t_fourcc type = 0;
        if (project_locatefile_flags(x, name, &folder, &type, nullptr, 0, &locality, 0) == 0 && !spec->local &&
            !locality) {
            short copied = 0;
            if (project_copylocalfile(x, cat, name, folder, &copied) == 0) {
                folder = copied;
                spec->folder = 0;
            }
        }
        spec->local = spec->local ? 0 : 1;
        locality_changed(x, spec, folder);
        return;
    }
    case 6: {
        char name[KIVO_PATH_MAX];
        short folder = 0;
        long locality = spec->local;
        if (project_locate_dataspec(x, spec, name, &folder, &locality) != 0 || folder == kProjectEmbedded) return;
        short copied = 0;
        if (project_copylocalfile(x, cat, name, folder, &copied) != 0) return;
        spec->local = 1;
        spec->folder = 0;
        locality_changed(x, spec, copied);
        return;
    }
    case 7:
        update_dependencies(x, spec);
        return;
    default:
        return;
    }
}

void m_getheadercontextualmenu(t_project *, t_project_category *cat, long *count, t_symbol ***labels) {
    if (project_category_index(cat) < 0 || !count || !labels) return;
    hand_menu(count, labels, {"Add Existing File...", "Add New File..."});
}

void m_headercontextualmenuresult(t_project *x, t_project_category *cat, t_atom_long choice) {
    if (project_category_index(cat) < 0) return;
    if (choice == 0) {
        t_atom rv;
        object_handlecommand(&x->ob, S("addexistingfile"), 0, nullptr, &rv);
    } else if (choice == 1) {
        project_do_add_newfile(x, cat);
    }
}

void m_headeritemclicked(t_project *, t_project_category *, void *) {}

void m_headeritemselected(t_project *x, t_project_category *cat) {
    if (project_category_index(cat) < 0) return;
    show_details(x, nullptr, cat->name->name);
}

long clear_mark(t_project *, t_project_dataspec *spec, t_project_category *, void *) {
    spec->marked = 0;
    return 0;
}

void m_categoryitemselected(t_project *x, t_project_category *cat, t_atom_long index) {
    if (cat && project_category_index(cat) < 0) return;
    t_project_dataspec *spec = cat ? item_at(x, cat, index) : nullptr;
    if (!x->cachedselection) project_iterate_specs(x, clear_mark, nullptr);
    show_details(x, spec, nullptr);
}

t_project_dataspec *m_regenerate_cacheselection(t_project *x, t_project_category *cat, t_atom_long index) {
    x->cachedselection = item_at(x, cat, index);
    return x->cachedselection;
}

void m_regenerate_restoreselection(t_project *x) {
    t_project_dataspec *cached = x->cachedselection;
    if (cached && x->viewbox) {
        // The lists are searched by pointer: a cached item that was freed
        // meanwhile is simply not found.
        for (long ci = 0; ci < PROJECT_NUMCATEGORIES; ++ci) {
            const t_atom_long at = x->items[ci] ? linklist_objptr2index(x->items[ci], cached) : -1;
            if (at < 0) continue;
            object_method(x->viewbox, S("restoreselection"), project_category_get(ci),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(at)));
            break;
        }
    }
    x->cachedselection = nullptr;
}

void m_linkaction(t_project *x, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM || atom_getsym(argv) != S("showparents")) return;
    if (!x->viewbox) return;
    t_project_category *cat = nullptr;
    long index = -1;
    object_method(x->viewbox, S("getselection"), &cat, &index);
    t_project_dataspec *spec = cat ? item_at(x, cat, index) : nullptr;
    if (!spec) return;
    project_dataspec_markparents(spec);
    project_update_view(x);
}

} // namespace

// The header's functions, defined inside the namespace so that a unity
// build carries no using-directive into the next source.
extern "C" {
#pragma GCC visibility push(default)

long project_item_acceptsdrag(t_project *x, t_project_category *cat, t_jdrag *drag) {
    if (!x || !drag) return 0;
    if (from_own_view(x, drag) && x->sortmode != 0) return 0;
    if (!cat) return project_cat_from_dragsource(x, drag) ? 1 : 0;
    if (project_category_index(cat) < 0) return 0;
    return category_accepts_drag(cat, drag) ? 1 : 0;
}

// Choosing a category for a drag belongs with adding files; this body
// stands in where that one is not linked, and gives way to it.
__attribute__((weak)) t_project_category *project_cat_from_dragsource(t_project *x, t_jdrag *drag) {
    if (!x || !drag) return nullptr;
    for (long i = 0, n = project_category_count(); i < n; ++i) {
        t_project_category *cat = project_category_get(i);
        if (cat && category_accepts_drag(cat, drag)) return cat;
    }
    return nullptr;
}

// Adding new files belongs with adding and organising files; until that
// is linked in, the header menu's "Add New File..." says it is missing.
__attribute__((weak)) void project_do_add_newfile(t_project *x, t_project_category *) {
    object_error(&x->ob, "project %s: addnewfile is not available", x->name->name);
}

void project_browser_classinit(t_class *c) {
    struct Msg {
        const char *name;
        method fn;
    };
    const Msg cant[] = {
        {"getnumcategories", as_method(m_getnumcategories)},
        {"getcategoryreference", as_method(m_getcategoryreference)},
        {"getnumitemsforcategory", as_method(m_getnumitemsforcategory)},
        {"getitemincategory", as_method(m_getitemincategory)},
        {"getcategoryheadername", as_method(m_getcategoryheadername)},
        {"getcategoryheadericon", as_method(m_getcategoryheadericon)},
        {"categoryitemclicked", as_method(m_categoryitemclicked)},
        {"categoryitemdoubleclicked", as_method(m_categoryitemdoubleclicked)},
        {"getitempathname", as_method(m_getitempathname)},
        {"candropfiles", as_method(m_candropfiles)},
        {"dropfiles", as_method(m_dropfiles)},
        {"item_acceptsdrag", as_method(m_item_acceptsdrag)},
        {"item_dragdrop", as_method(m_item_dragdrop)},
        {"getdragdescription", as_method(m_getdragdescription)},
        {"getcontextualmenu", as_method(m_getcontextualmenu)},
        {"contextualmenuresult", as_method(m_contextualmenuresult)},
        {"getheadercontextualmenu", as_method(m_getheadercontextualmenu)},
        {"headercontextualmenuresult", as_method(m_headercontextualmenuresult)},
        {"headeritemclicked", as_method(m_headeritemclicked)},
        {"headeritemselected", as_method(m_headeritemselected)},
        {"categoryitemselected", as_method(m_categoryitemselected)},
        {"regenerate_cacheselection", as_method(m_regenerate_cacheselection)},
        {"regenerate_restoreselection", as_method(m_regenerate_restoreselection)},
        {"linkaction", as_method(m_linkaction)},
    };
    for (const Msg &m : cant) class_addmethod(c, m.fn, m.name, AT_CANT, 0);
}

#pragma GCC visibility pop
} // extern "C"
} // namespace kivo_project_browser
