/*
 * The project file: a project as a dictionary, stored as the JSON text of
 * "<name>.kivoproj" in the project folder, or under "project" in a device
 * patcher's dictionary.
 *
 * Keys are written in a fixed order. Every folder is written twice: in
 * portable form ("bootpath") and relative to the project folder
 * ("projectrelativepath"), so that a project folder moved together with
 * its neighbours still finds them when the absolute path has gone.
 *
 * Reading never trusts the file: a key of the wrong type is ignored, an
 * unknown category only warns (items are filed by their kind), an item of
 * no category is reported and dropped, and a path that cannot be resolved
 * drops its entry.
 */
#include "projects/project_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "files/relativepath.h"
#include "kivo/attr_conv.h"
#include "kivo/charset.h"
#include "kivo/jgraphics.h"
#include "kivo/json.h"
#include "kivo/kivo.h"

namespace kivo_project_file {
namespace {

t_symbol *S(const char *s) { return gensym(s); }

bool empty(t_symbol *s) { return !s || !s->name[0]; }

// Reads key as an integer only when it is present and holds a number. A float such as 2.7 is
// accepted and converted by atom_getlong. Any other type leaves out untouched and returns false,
// so callers keep their defaults.
bool get_long(t_dictionary *d, const char *key, t_atom_long &out) {
    t_atom a;
    if (!dictionary_hasentry(d, S(key)) || dictionary_getatom(d, S(key), &a) != KIVO_ERR_NONE) return false;
    if (atom_gettype(&a) == AT_LONG || atom_gettype(&a) == AT_FLOAT) {
        out = atom_getlong(&a);
        return true;
    }
    return false;
}

// Collapses any nonzero number to 1 and zero to 0 (5 becomes 1). On a missing or non-numeric key,
// out keeps its previous value; this is how readonly keeps its default of 1.
bool get_flag(t_dictionary *d, const char *key, char &out) {
    t_atom_long v = 0;
    if (!get_long(d, key, v)) return false;
    out = v ? 1 : 0;
    return true;
}

// Yields the sub-dictionary under key, or null when the key is absent or holds anything other than
// a dictionary. This lets the readers skip a malformed section with one test.
t_dictionary *get_dict(t_dictionary *d, const char *key) {
    t_object *sub = nullptr;
    if (!dictionary_entryisdictionary(d, S(key)) || dictionary_getdictionary(d, S(key), &sub) != KIVO_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

// The portable form of a folder's full path: the file database's form.
bool portable_form(const char *full, char *out) {
    // Fails both on a conversion error and on an empty result, so an empty bootpath is never
    // written.
    return path_nameconform(full, out, PATH_STYLE_SLASH, PATH_TYPE_DB) == 0 && out[0];
}

// Matches this five-character prefix in upper or lower case only. A portable path that starts with
// it gets no projectrelativepath.
bool app_relative(const char *portable) {
    return !std::strncmp(portable, "MVN:/", 5) || !std::strncmp(portable, "mvn:/", 5);
}

// "bootpath" and, after it, "projectrelativepath".
void append_paths(t_project *x, t_dictionary *d, const char *full) {
    char portable[KIVO_PATH_MAX];
    if (!portable_form(full, portable)) return;
    dictionary_appendstring(d, S("bootpath"), portable);
    // A relative path is added only when the project has a path of its own and the folder does not
    // carry the prefix above. Otherwise bootpath alone is stored.
    if (!project_has_path(x) || app_relative(portable)) return;
    char rel[KIVO_PATH_MAX];
    // A failed relative conversion just omits the key, leaving folder_from with bootpath only.
    if (path_torelativepath(x->folder, full, rel) == 0) dictionary_appendstring(d, S("projectrelativepath"), rel);
}

t_dictionary *item_dictionary(t_project *x, t_project_dataspec *spec) {
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    // The kind falls back to the symbol "file". local and toplevel are written only when set, so
    // the reader's defaults of 0 reproduce the unset case.
    dictionary_appendsym(d, S("kind"), spec->kind ? spec->kind : S("file"));
    if (spec->local) dictionary_appendlong(d, S("local"), 1);
    if (spec->toplevel) dictionary_appendlong(d, S("toplevel"), 1);
    char full[KIVO_PATH_MAX];
    // Only an item with a nonzero folder that converts to a full path gets a singleton holding
    // that folder's paths. The item's name is its key in the category dictionary, not stored here.
    if (spec->folder && path_topathname(spec->folder, "", full) == 0) {
        t_dictionary *single = dictionary_new();
        if (single) {
            append_paths(x, single, full);
            dictionary_appenddictionary(d, S("singleton"), &single->ob);
        }
    }
    return d;
}

std::string conformed_text(const char *s) {
    char *c = nullptr;
    // Uses the converted text only when kivostring_conform reports 1 and hands back a buffer,
    // which is freed after copying. Otherwise the input comes back unchanged.
    if (kivostring_conform(s, -1, &c, nullptr) == 1 && c) {
        std::string r = c;
        sysmem_freeptr(c);
        return r;
    }
    return s;
}

// A folder from a stored "bootpath" (or "path"), else from its
// "projectrelativepath" against the project folder; 0 when neither works.
// *fullout (may be null) receives the folder's full path.
short folder_from(t_project *x, t_dictionary *d, const char *pathkey, std::string *fullout) {
    char *p = project_dictionary_getconformedstring(d, S(pathkey));
    if (!p) return 0;
    short folder = 0;
    char name[KIVO_PATH_MAX] = {};
    // Overlong text is refused before conversion, so name cannot overflow. When the path splits
    // off a final name, that name is resolved as a subfolder, and a failure there yields 0.
    if (std::strlen(p) < KIVO_PATH_MAX && path_frompathname(p, &folder, name) == 0) {
        if (name[0]) {
            short sub = 0;
            folder = path_getpath(folder, name, &sub) == 0 ? sub : 0;
        }
        // Here fullout receives the stored text exactly as read.
        if (folder && fullout) *fullout = p;
    } else {
        folder = 0;
    }
    sysmem_freeptr(p);
    if (folder) return folder;
    // This is the fallback: projectrelativepath is resolved against the project folder. It is
    // skipped, returning 0, for a project with no folder or an embedded one.
    char *rel = project_dictionary_getconformedstring(d, S("projectrelativepath"));
    if (!rel) return 0;
    const short base = project_getprojectfolder(x);
    short found = 0;
    if (base && base != kProjectEmbedded && path_fromrelativepath(base, rel, name, &found, 0) == 0) {
        if (name[0]) {
            short sub = 0;
            found = path_getpath(found, name, &sub) == 0 ? sub : 0;
        }
        char full[KIVO_PATH_MAX];
        // Here fullout gets the resolved folder's rebuilt full path, since the stored relative
        // text is not absolute.
        if (found && fullout && path_topathname(found, "", full) == 0) *fullout = full;
        folder = found;
    }
    sysmem_freeptr(rel);
    return folder;
}

// This is the deferred opener for top-level patchers found while reading. It holds only the item's
// name, checks that the project is still live, and looks the item up again. An item that was
// renamed or removed meanwhile is not opened.
void open_later(void *target, t_symbol *name, short, t_atom *) {
    if (!project_islive(target) || !name) return;
    auto *x = static_cast<t_project *>(target);
    t_project_dataspec *spec = nullptr;
    if (!project_itemname_is_unique(x, name->name, &spec) && spec) project_open_dataspec(x, spec);
}

// A dictionary's JSON text as a file holds it, or empty.
std::string text_of(t_dictionary *d) {
    std::string out;
    t_jsonwriter *w = d ? jsonwriter_new() : nullptr;
    t_handle text = nullptr;
    // Takes the text only when every writer step succeeds and the text is non-empty; otherwise an
    // empty string is returned. The writer is freed in both cases.
    if (w && jsonwriter_writedictionary(w, d) == 0 && jsonwriter_getoutput(w, &text) == 0 && text && *text)
        out = *text; // the writer's text ends in a NUL
    if (w) object_free(w);
    return out;
}

// The project file's text for the project as it stands, or empty.
std::string file_text(t_project *x) {
    // Serializes into a fresh dictionary and frees it once the text is taken. The result is a
    // snapshot used only for comparison.
    t_dictionary *d = project_serialize(x);
    std::string out = text_of(d);
    if (d) object_free(d);
    return out;
}

bool has_own_file(t_project *x) {
    // Only a named project with a real folder that is not a device has a .kivoproj file of its
    // own.
    return x && x->folder && x->folder != kProjectEmbedded && !project_is_device(x) && x->name && x->name->name[0];
}

void set_filetext(t_project *x, const std::string &text) {
    if (x->filetext) sysmem_freeptr(x->filetext);
    x->filetext = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(text.size() + 1)));
    // Copies the text including its NUL. If allocation fails, filetext stays null and
    // project_save_ifchanged then skips saving.
    if (x->filetext) std::memcpy(x->filetext, text.c_str(), text.size() + 1);
}

} // namespace

// The header's functions, defined inside the namespace so that its
// helpers need no using-directive (which a unity build would carry into
// the next source). The compiler does not carry the header's visibility
// to a C function defined in a namespace: it is given here again.
#pragma GCC visibility push(default)
extern "C" {
// Defined inside the namespace, these would take the hidden visibility of
// the build; they are the header's (default) functions.
#pragma GCC visibility push(default)

t_dictionary *project_serialize_contents(t_project *x, long leaveouttoplevel) {
    t_dictionary *contents = dictionary_new();
    if (!contents) return nullptr;
    for (long ci = 0; ci < PROJECT_NUMCATEGORIES; ++ci) {
        t_linklist *list = x->items[ci];
        t_project_category *cat = project_category_get(ci);
        // Categories with no list, no category record or no items are left out. A category whose
        // items are all skipped below is still written, as an empty dictionary.
        if (!list || !cat || linklist_getsize(list) <= 0) continue;
        t_dictionary *cd = dictionary_new();
        if (!cd) continue;
        for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(list)) {
            // Only explicit items with their own folder state are saved. With leaveouttoplevel
            // set, items opened on project load are left out as well.
            if (!spec || spec->folder == kProjectEmbedded || !spec->isexplicit) continue;
            if (leaveouttoplevel && spec->toplevel) continue;
            if (t_dictionary *item = item_dictionary(x, spec)) dictionary_appenddictionary(cd, spec->name, &item->ob);
        }
        dictionary_appenddictionary(contents, cat->name, &cd->ob);
    }
    return contents;
}

t_dictionary *project_serialize_searchpath(t_project *x) {
    t_dictionary *sp = dictionary_new();
    // Gives back an empty dictionary when the project has no search path list, and null only when
    // allocation fails.
    if (!sp || !x->searchpath) return sp;
    long written = 0;
    for (t_project_searchpath_entry *e : kivo::projects::list_items<t_project_searchpath_entry>(x->searchpath)) {
        // The project's own entry is skipped; project_deserialize adds it back through
        // project_searchpath_addself.
        if (!e || e->self || !e->path || e->path == S("<none>")) continue;
        t_dictionary *ed = dictionary_new();
        if (!ed) continue;
        char full[KIVO_PATH_MAX];
        const char *path = e->path->name;
        // The folder's current full path is preferred over the entry's stored path text whenever
        // the folder converts.
        if (e->folder && path_topathname(e->folder, "", full) == 0) path = full;
        append_paths(x, ed, path);
        dictionary_appendsym(ed, S("label"), e->label ? e->label : S(""));
        dictionary_appendlong(ed, S("recursive"), e->recursive ? 1 : 0);
        dictionary_appendlong(ed, S("enabled"), e->enabled ? 1 : 0);
        // Keys count only written entries (0, 1, 2, ...), so skipped entries leave no gaps. The
        // reader walks the keys in stored order.
        char key[32];
        std::snprintf(key, sizeof key, "%ld", written++);
        dictionary_appenddictionary(sp, S(key), &ed->ob);
    }
    return sp;
}

t_dictionary *project_serialize(t_project *x) {
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    // A device project's name is not written; when read, a device takes its name from its owner
    // instead.
    if (!project_is_device(x)) dictionary_appendsym(d, S("name"), x->name);
    dictionary_appendlong(d, S("version"), 1);
    dictionary_appendlong(d, S("creationdate"), static_cast<t_atom_long>(systime_datetoseconds(&x->creationdate)));
    dictionary_appendlong(d, S("modificationdate"),
                          static_cast<t_atom_long>(systime_datetoseconds(&x->modificationdate)));
    // x->viewrect itself is updated here, so the window's current width and height persist in the
    // project as well as in the file.
    if (x->window) {
        t_object *view = static_cast<t_object *>(object_attr_getobj(x->window, S("firstview")));
        t_atom_long r[4] = {};
        if (view && object_attr_getlong_array(view, S("rect"), 4, r) == 4)
            for (int i = 2; i < 4; ++i) x->viewrect[i] = static_cast<double>(r[i]); // the size only
    }
    t_atom rect[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(rect + i, x->viewrect[i]);
    dictionary_appendatoms(d, S("viewrect"), 4, rect);
    dictionary_appendlong(d, S("autoorganize"), x->autoorganize ? 1 : 0);
    dictionary_appendlong(d, S("hideprojectwindow"), x->hideprojectwindow ? 1 : 0);
    dictionary_appendlong(d, S("showdependencies"), x->showdependencies ? 1 : 0);
    dictionary_appendlong(d, S("autolocalize"), x->autolocalize ? 1 : 0);
    if (!empty(x->browsertext)) dictionary_appendsym(d, S("browsertext"), x->browsertext);
    if (t_dictionary *c = project_serialize_contents(x, 0)) dictionary_appenddictionary(d, S("contents"), &c->ob);
    if (t_dictionary *layout = dictionary_new()) dictionary_appenddictionary(d, S("layout"), &layout->ob);
    if (t_dictionary *sp = project_serialize_searchpath(x)) dictionary_appenddictionary(d, S("searchpath"), &sp->ob);
    dictionary_appendlong(d, S("detailsvisible"), x->detailsvisible ? 1 : 0);
    dictionary_appendlong(d, S("akvdtype"), static_cast<t_atom_long>(x->akvdtype));
    dictionary_appendlong(d, S("readonly"), x->readonly ? 1 : 0);
    dictionary_appendlong(d, S("devpathtype"), x->devpathtype);
    dictionary_appendsym(d, S("devpath"), x->devpath ? x->devpath : S("."));
    dictionary_appendlong(d, S("sortmode"), x->sortmode);
    // The cover image is stored as base64 PNG text; an empty encoding writes no key.
    if (x->coverimage) {
        char *text = nullptr;
        long size = 0;
        jgraphics_write_image_surface_to_base64(x->coverimage, JGRAPHICS_FILEFORMAT_PNG, &text, &size);
        if (text && text[0]) dictionary_appendstring(d, S("coverimage"), text);
        if (text) sysmem_freeptr(text);
    }
    return d;
}

void project_deserialize_searchpath(t_project *x, t_dictionary *d) {
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != KIVO_ERR_NONE) return;
    for (long i = 0; i < n; ++i) {
        t_dictionary *ed = get_dict(d, keys[i]->name);
        if (!ed) continue;
        std::string path;
        // The key "path" is used instead of bootpath when present. An entry whose folder resolves
        // by neither that key nor projectrelativepath is dropped.
        if (!folder_from(x, ed, dictionary_hasentry(ed, S("path")) ? "path" : "bootpath", &path) || path.empty())
            continue;
        t_symbol *label = nullptr;
        if (dictionary_getsym(ed, S("label"), &label) != KIVO_ERR_NONE || !label) label = S("");
        // Absent flags default to recursive off and enabled on.
        t_atom_long recursive = 0, enabled = 1;
        get_long(ed, "recursive", recursive);
        get_long(ed, "enabled", enabled);
        t_symbol *ps = S(path.c_str());
        if (!empty(ps)) project_searchpath_doadd(x, ps, recursive ? 1 : 0, -1, enabled ? 1 : 0, label);
    }
    if (keys) dictionary_freekeys(d, n, keys);
}

void project_deserialize_contents(t_project *x, t_dictionary *d) {
    long ncat = 0;
    t_symbol **cats = nullptr;
    if (dictionary_getkeys_ordered(d, &ncat, &cats) != KIVO_ERR_NONE) return;
    for (long c = 0; c < ncat; ++c) {
        // An unknown category only warns: its items are still read, and project_add_dataspec
        // decides where each one goes.
        if (!project_resolve_catname(cats[c]->name))
            object_warn(&x->ob, "invalid category %s in project %s", cats[c]->name, x->name->name);
        t_dictionary *cd = get_dict(d, cats[c]->name);
        if (!cd) continue;
        long nitems = 0;
        t_symbol **names = nullptr;
        if (dictionary_getkeys_ordered(cd, &nitems, &names) != KIVO_ERR_NONE) continue;
        for (long i = 0; i < nitems; ++i) {
            t_dictionary *id = get_dict(cd, names[i]->name);
            if (!id) continue;
            t_symbol *name = S(conformed_text(names[i]->name).c_str());
            if (empty(name)) continue;
            t_atom_long local = 0, toplevel = 0;
            get_long(id, "local", local);
            get_long(id, "toplevel", toplevel);
            t_symbol *kind = nullptr;
            if (dictionary_getsym(id, S("kind"), &kind) != KIVO_ERR_NONE || empty(kind)) kind = nullptr;
            short folder = 0;
            if (t_dictionary *single = get_dict(id, "singleton")) folder = folder_from(x, single, "bootpath", nullptr);

            t_project_dataspec *spec = nullptr;
            // An item already listed under this name and not missing is only promoted to explicit
            // with the stored flags. A missing one is deleted and recreated from the stored entry,
            // so the stored folder and kind apply.
            if (!project_itemname_is_unique(x, name->name, &spec) && spec) {
                if (!spec->missing) {
                    spec->isexplicit = 1;
                    spec->local = local ? 1 : 0;
                    spec->toplevel = toplevel ? 1 : 0;
                    continue;
                }
                project_delete_dataspec(x, spec, 1);
            }
            spec = project_create_dataspec(x, name, kind, 1, local ? 1 : 0, toplevel ? 1 : 0, folder);
            if (!spec) continue;
            // An item no category takes is reported and freed, not kept.
            if (project_add_dataspec(x, spec) != 0) {
                object_error(&x->ob, "project: error adding dataspec for %s (invalid data type)", name->name);
                project_free_dataspec(x, spec);
                continue;
            }
            project_add_dependencies_forspec(x, spec);
            // Top-level patchers are opened later through defer_low, by name, unless suppressopen
            // is set.
            if (!x->suppressopen && spec->toplevel && project_spec_ispatcher(spec))
                defer_low(x, open_later, spec->name, 0, nullptr);
        }
        if (names) dictionary_freekeys(cd, nitems, names);
    }
    if (cats) dictionary_freekeys(d, ncat, cats);
}

long project_deserialize(t_project *x, t_dictionary *d) {
    // Returns -1 for null arguments, or for a stored name that differs from the project's, before
    // anything is changed. Otherwise it returns 0, even when sections are malformed.
    if (!x || !d) return -1;
    // A device project takes its name from its owner's entry, and the stored name is not checked.
    if (project_is_device(x) && x->owner) {
        t_symbol *devname = nullptr;
        object_obex_lookupsym(x->owner, S("##devicename##"), &devname);
        if (empty(devname)) post("bad name");
        x->name = devname ? devname : S("");
    } else {
        t_symbol *stored = project_dictionary_getconformedsym(d, S("name"));
        if (stored && stored != x->name) {
            object_error(&x->ob, "wrong name");
            return -1;
        }
    }
    if (empty(x->name)) object_warn(&x->ob, "project has invalid name (project_deserialize()): what went wrong?");
    t_atom_long v = 0;
    // A newer version only warns; reading continues.
    if (get_long(d, "version", v) && v > 1)
        object_warn(&x->ob, "project %s created with a newer version of Kivo", x->name->name);

    // Negative dates are ignored, so the cast to an unsigned count never wraps.
    if (get_long(d, "creationdate", v) && v >= 0) systime_secondstodate(static_cast<uint64_t>(v), &x->creationdate);
    if (get_long(d, "modificationdate", v) && v >= 0)
        systime_secondstodate(static_cast<uint64_t>(v), &x->modificationdate);
    long ac = 0;
    t_atom *av = nullptr;
    // viewrect is applied only when all four atoms are numbers; otherwise the current rect stays.
    if (dictionary_getatoms(d, S("viewrect"), &ac, &av) == KIVO_ERR_NONE && ac == 4 && av) {
        bool numbers = true;
        for (long i = 0; i < 4; ++i)
            numbers = numbers && (atom_gettype(av + i) == AT_LONG || atom_gettype(av + i) == AT_FLOAT);
        if (numbers)
            for (long i = 0; i < 4; ++i) x->viewrect[i] = atom_getfloat(av + i);
    }
    get_flag(d, "preferlocal", x->preferlocal);
    get_flag(d, "hideprojectwindow", x->hideprojectwindow);
    get_flag(d, "showdependencies", x->showdependencies);
    get_flag(d, "autolocalize", x->autolocalize);
    get_flag(d, "detailsvisible", x->detailsvisible);
    t_symbol *text = nullptr;
    x->browsertext = dictionary_getsym(d, S("browsertext"), &text) == KIVO_ERR_NONE && text ? text : S("");
    // Keeps the low 32 bits of the stored number, and 0 when the key is absent or not a number.
    x->akvdtype = get_long(d, "akvdtype", v) ? static_cast<t_fourcc>(static_cast<uint64_t>(v) & 0xffffffffu) : 0;
    const char *cover = nullptr;
    if (dictionary_entryisstring(d, S("coverimage")) &&
        dictionary_getstring(d, S("coverimage"), &cover) == KIVO_ERR_NONE && cover && cover[0]) {
        // The previous cover surface is destroyed before it is replaced. An absent or empty key
        // leaves the existing one.
        if (x->coverimage) jgraphics_surface_destroy(x->coverimage);
        x->coverimage = jgraphics_image_surface_create_from_base64(cover, static_cast<long>(std::strlen(cover)));
    }
    // A file without the key predates writable devices.
    char ro = 1;
    get_flag(d, "readonly", ro);
    x->readonly = ro;

    t_atom_long devtype = 0;
    get_long(d, "devpathtype", devtype);
    t_symbol *devpath = nullptr;
    // These defaults (type 0, devpath ".") match what project_serialize writes when no devpath is
    // set.
    if (dictionary_getsym(d, S("devpath"), &devpath) != KIVO_ERR_NONE || !devpath) devpath = S(".");
    project_set_devpathtype(x, static_cast<long>(devtype));
    project_set_devpath(x, devpath);
    if (!project_is_device(x)) {
        object_attr_setdisabled(&x->ob, S("devpathtype"), 1);
        object_attr_setdisabled(&x->ob, S("devpath"), 1);
    }
    // An embedded project keeps its mark; it has no folder of its own.
    if (x->folder != kProjectEmbedded) x->folder = project_getprojectfolder(x);

    char organize = 0;
    if (get_flag(d, "autoorganize", organize)) {
        x->autoorganize = organize;
        project_organize_setup(x, 1);
    }
    // Order matters here: stored entries first, then the project's own entry, then the rebuild,
    // and the contents only after the search path is complete.
    if (x->searchpath) linklist_clear(x->searchpath);
    if (t_dictionary *sp = get_dict(d, "searchpath")) project_deserialize_searchpath(x, sp);
    project_searchpath_addself(x);
    project_searchpath_rebuild(x);
    if (t_dictionary *contents = get_dict(d, "contents")) project_deserialize_contents(x, contents);
    // Without the key, sortmode keeps its current value.
    if (get_long(d, "sortmode", v)) x->sortmode = static_cast<long>(v);
    return 0;
}

// Snapshots the text the project would write now. Calling this after loading makes
// project_save_ifchanged treat the loaded state as unchanged.
void project_filetext_remember(t_project *x) {
    if (!has_own_file(x)) return;
    set_filetext(x, file_text(x));
}

void project_save_ifchanged(t_project *x) {
    // Only a project read from its file writes it back: one made without
    // a file has none the user asked for.
    if (!has_own_file(x) || !x->filetext || x->nosave) return;
    // Identical text means nothing is written and the modification date stays as it was.
    if (file_text(x) == x->filetext) return;
    t_datetime was = x->modificationdate;
    // The date is set before serializing again, so the written file carries it. The remembered
    // text includes it too, so the next comparison finds no change.
    systime_datetime(&x->modificationdate);
    t_dictionary *d = project_serialize(x);
    if (!d) return;
    const std::string file = std::string(x->name->name) + ".kivoproj";
    // The snapshot is taken from the very dictionary that is written, so it matches the file's
    // content.
    const std::string text = text_of(d);
    const t_kivo_err err = dictionary_write(d, file.c_str(), x->folder);
    object_free(d);
    // A failed write has said so; the next change tries again.
    if (err != KIVO_ERR_NONE) {
        // Restoring the old date leaves the project as it was before the attempt, and the
        // remembered text still differs from the project's current text.
        x->modificationdate = was;
        return;
    }
    set_filetext(x, text);
}

#pragma GCC visibility pop
} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_project_file
