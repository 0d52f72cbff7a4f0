/*
 * Snippets: the "snippetinfo" of a snippet file, whether a patcher takes a
 * dragged snippet (a file, or a "snippet:" URL naming a row of the file
 * database), pasting a dropped snippet, and finding snippet files through
 * the database.
 *
 * Invariants:
 * - A name or URL from a drag reaches SQL only as a bound value.
 * - Each drag question remembers its last answer for one patcher and one
 *   text; a question that cannot be evaluated is refused and clears it.
 * - A dropped snippet lands 10 units left of and above the drop point.
 * - "objects" and "image" are always rewritten, "name", "tags" and
 *   "description" only when missing.
 *
 * Main thread only.
 */
#include "browser/snippets.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser/search_internal.h"
#include "editing/controller_internal.h"
#include "kivo/attr.h"
#include "kivo/database.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/images.h"

namespace snippet_local {
namespace {

// The file type that the dragged-name lookup in jpatcher_wantsdrag_snippet is limited to.
const t_fourcc kSnippetType = KIVO_FOURCC('k', 'S', 'n', 'p');

t_symbol *ss(const char *s) { return gensym(s); }

// Holds the last answer given for one patcher and one drag text, so repeated drag-over questions
// skip the lookup.
struct DragCache {
    t_object *patcher = nullptr;
    std::string text;
    bool answer = false;
    void clear() {
        patcher = nullptr;
        text.clear();
        answer = false;
    }
    // Compares against the stored text, which was cut at remember(). Callers must therefore cut
    // the text they look up to the same length.
    bool hit(t_object *p, const std::string &t) const { return patcher && patcher == p && text == t; }
    // Stores the text cut to max and hands back the answer, so callers can return the call
    // directly.
    bool remember(t_object *p, const std::string &t, size_t max, bool a) {
        patcher = p;
        text = t.substr(0, max);
        answer = a;
        return a;
    }
};

// One cache for file-name drags and one for URL drags. s_lookups counts the file and database
// lookups that actually ran.
DragCache s_snippetcache, s_urlcache;
long s_lookups = 0;

// A null patcher, or one with an unset or empty class name space, counts as "box".
t_symbol *namespace_of(t_object *patcher) {
    t_jpatcher *x = reinterpret_cast<t_jpatcher *>(patcher);
    return x && x->classnamespace && x->classnamespace->name[0] ? x->classnamespace : ss("box");
}

// An entry that is missing or an empty text counts as none.
bool has_text(t_dictionary *d, const char *key) {
    t_atom a;
    if (!d || dictionary_getatom(d, ss(key), &a) != KIVO_ERR_NONE) return false;
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a)->name[0] != 0;
    if (atom_gettype(&a) == AT_OBJ && atom_getobj(&a) &&
        object_classname(static_cast<t_object *>(atom_getobj(&a))) == ss("string"))
        return string_getptr(static_cast<t_string *>(atom_getobj(&a)))[0] != 0;
    // Any other value, such as a number or a non-string object, counts as text being present.
    return true;
}

// Reads a symbol or a string object. Anything else, or a missing key, gives "".
std::string text_at(t_dictionary *d, const char *key) {
    t_atom a;
    if (!d || dictionary_getatom(d, ss(key), &a) != KIVO_ERR_NONE) return {};
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a)->name;
    if (atom_gettype(&a) == AT_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        if (o && object_classname(o) == ss("string")) return string_getptr(reinterpret_cast<t_string *>(o));
    }
    return {};
}

// The old entry is deleted first, so the key holds a single string value.
void put_text(t_dictionary *d, const char *key, const std::string &v) {
    if (dictionary_hasentry(d, ss(key))) dictionary_deleteentry(d, ss(key));
    dictionary_appendstring(d, ss(key), v.c_str());
}

bool starts(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The surface as base64 text of a PNG; the surface is destroyed.
std::string png_base64_of(t_jsurface *surface) {
    std::string out;
    char *text = nullptr;
    long size = 0;
    // The encoder's buffer is copied and then freed. If encoding fails, the result is empty, but
    // the surface is still destroyed, so callers must not use it afterwards.
    jgraphics_write_image_surface_to_base64(surface, JGRAPHICS_FILEFORMAT_PNG, &text, &size);
    if (text) {
        out = text;
        sysmem_freeptr(text);
    }
    jgraphics_surface_destroy(surface);
    return out;
}

// The base64 PNG of a blank 256 by 256 picture with alpha, made once.
const std::string &default_thumbnail() {
    // Built on first use only. If the surface cannot be made, the empty text stays for the rest of
    // the run.
    static std::string s_thumb = [] {
        t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
        return surface ? png_base64_of(surface) : std::string();
    }();
    return s_thumb;
}

// The patcher's saved name for an untitled snippet.
std::string untitled_name(t_object *patcher) {
    // The top-level patcher's file name is preferred, then its name, then the fixed text.
    t_object *top = jpatcher_get_toppatcher(patcher);
    if (!top) top = patcher;
    t_symbol *f = jpatcher_get_filename(top);
    if (f && f->name[0]) return f->name;
    t_symbol *n = jpatcher_get_name(top);
    if (n && n->name[0]) return n->name;
    return "untitled patcher";
}

// The "type" a snippet belongs in; false for a name space that is not
// recognised (posted, "type" left alone).
void set_type(t_dictionary *info, t_symbol *ns) {
    const char *type = nullptr;
    // A plain "box" patcher takes ordinary snippets, so any "type" is removed rather than written.
    if (ns == ss("box")) {
        if (dictionary_hasentry(info, ss("type"))) dictionary_deleteentry(info, ss("type"));
        return;
    }
    if (ns == ss("dsp.quib")) type = "quibaudio";
    else if (ns == ss("vxm.quib")) type = "quibvoxim";
    else if (ns == ss("pexo")) type = "pexo";
    if (!type) {
        error("unknown class name space %s", ns->name);
        return;
    }
    put_text(info, "type", type);
}

// The "snippetinfo" of a snippet file (the caller frees it), or null.
t_dictionary *info_of_file(const char *name, short path) {
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIVO_ERR_NONE || !d) return nullptr;
    t_object *patcher = nullptr, *info = nullptr;
    t_dictionary *out = nullptr;
    // Both the "patcher" entry and its "snippetinfo" must be dictionaries. The clone survives the
    // freeing of the file dictionary below.
    if (dictionary_getdictionary(d, ss("patcher"), &patcher) == KIVO_ERR_NONE && patcher &&
        object_classname(patcher) == ss("dictionary") &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), ss("snippetinfo"), &info) ==
            KIVO_ERR_NONE &&
        info && object_classname(info) == ss("dictionary"))
        out = dictionary_clone(reinterpret_cast<t_dictionary *>(info));
    object_free(d);
    return out;
}

// Whether a patcher of the name space takes a snippet of that type.
bool accepts_type(t_symbol *ns, const char *type) {
    // Quib name spaces take only their own type. Every other patcher takes untyped snippets and
    // any type not starting with "quib": a "box" patcher refuses "quibaudio", and "dsp.quib"
    // refuses an untyped snippet.
    if (ns == ss("dsp.quib")) return type && !std::strcmp(type, "quibaudio");
    if (ns == ss("vxm.quib")) return type && !std::strcmp(type, "quibvoxim");
    return !type || !starts(type, "quib");
}

// One value of the first row of a query with bound values, or "" (and
// false) when there is no database or no row.
bool first_value(const std::string &sql, const std::vector<std::string> &params, std::string &out,
                 bool *isnull = nullptr) {
    // Counts the lookup before running it. Returns true only when a row exists. isnull reports a
    // row whose first column is NULL, in which case out stays "".
    out.clear();
    t_database *db = kivodb_getdb();
    if (!db) return false;
    t_db_result *r = nullptr;
    ++s_lookups;
    if (unibrowser_search_run(db, sql, params, &r) != 0 || !r) return false;
    const bool row = db_result_numrecords(r) > 0;
    const char *v = row ? db_result_string(r, 0, 0) : nullptr;
    if (v) out = v;
    if (isnull) *isnull = row && !v;
    object_free(r);
    return row;
}

// The native folder of a database path text.
std::string snippet_native_text(const char *dbpath) {
    char native[KIVO_PATH_MAX];
    // Native form, falling back to the database text when the conversion fails or is empty;
    // trailing slashes are then stripped as below.
    if (path_nameconform(dbpath, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH) != 0 || !native[0])
        std::snprintf(native, sizeof native, "%s", dbpath);
    std::string n = native;
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
}

std::string snippet_folder_text(short path) {
    char full[KIVO_PATH_MAX];
    // A path of 0, or a failed lookup, gives "", which callers treat as "no folder".
    if (!path || path_topathname(path, "", full) != 0) return {};
    return snippet_native_text(full);
}

t_symbol *url_of(t_object *src) {
    if (!src) return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *out = nullptr;
    // The "url" attribute may be a symbol or a string object; other value types give null.
    if (object_attr_getvalueof(src, ss("url"), &ac, &av) == 0 && ac > 0 && av) {
        if (atom_gettype(av) == AT_SYM) out = atom_getsym(av);
        else if (atom_gettype(av) == AT_OBJ && atom_getobj(av) &&
                 object_classname(static_cast<t_object *>(atom_getobj(av))) == ss("string"))
            out = gensym(string_getptr(static_cast<t_string *>(atom_getobj(av))));
    }
    // The attribute value array is freed on every path.
    if (av) sysmem_freeptr(av);
    return out && out->name[0] ? out : nullptr;
}

// The name of a "snippet:" URL: up to the first tab or newline.
bool url_name(const char *url, char *name) {
    // name must hold at least SNIPPET_URL_MAX bytes: it is cleared to that size, and the scan
    // writes up to 527 characters plus a terminator. "snippet:Env.kivosnip" followed by a newline
    // gives "Env.kivosnip". An empty name counts as failure.
    std::memset(name, 0, SNIPPET_URL_MAX);
    return url && std::sscanf(url, "snippet:%527[^\t\n]", name) == 1 && name[0];
}

// Adapts the "getsnippetinfo" message to jpatcher_getsnippetinfo.
long getsnippetinfo_msg(t_object *patcher, t_object *view, t_dictionary *info, long count, t_atom *boxes) {
    return jpatcher_getsnippetinfo(patcher, view, info, count, boxes);
}

} // namespace
} // namespace snippet_local
using namespace snippet_local;

extern "C" {

// Fills info for the given boxes, or for all the patcher's boxes when none are given. "name",
// "tags" and "description" are set only when missing, while "type", "objects" and "image" are
// always rewritten. Returns 0, including when patcher or info is null.
long jpatcher_getsnippetinfo(t_object *patcher, t_object *view, t_dictionary *info, long count, t_atom *boxes) {
    if (!patcher || !info) return 0;
    if (!view) view = jpatcher_get_firstview(patcher);
    t_atom *own = nullptr;
    if (count <= 0 || !boxes) {
        count = 0;
        // Boxes fetched here are owned by this call and freed at the end; boxes passed in are not
        // freed.
        jpatcher_getboxes(patcher, &count, &own);
        boxes = own;
    }
    if (!has_text(info, "name")) {
        char name[512];
        std::snprintf(name, sizeof name, "Untitled Snippet (from %s)", untitled_name(patcher).c_str());
        put_text(info, "name", name);
    }
    const t_symbol *ns = namespace_of(patcher);
    set_type(info, const_cast<t_symbol *>(ns));

    // The indexes follow the order of kWords below.
    enum { MIDI, JAVASCRIPT, JAVA, AUDIO, VIDEO, OPENGL, KVL, QUIB, NWORDS };
    bool words[NWORDS] = {};
    std::vector<t_symbol *> classes;
    for (long i = 0; boxes && i < count; ++i) {
        t_object *box = static_cast<t_object *>(atom_getobj(boxes + i));
        t_object *o = box ? jbox_get_object(box) : nullptr;
        t_symbol *cls = o ? object_classname(o) : nullptr;
        if (!cls || !cls->name[0]) continue;
        const char *c = cls->name;
        // An object with a port-deleted method, or a class name containing "midi", counts as MIDI.
        if (zgetfn(o, ss("inportdeleted")) || zgetfn(o, ss("outportdeleted")) || std::strstr(c, "midi"))
            words[MIDI] = true;
        if (starts(c, "js")) words[JAVASCRIPT] = true;
        if (starts(c, "kvj")) words[JAVA] = true;
        if (std::strchr(c, '~')) words[AUDIO] = true;
        // "vxm." classes count as video unless they are "vxm.gl.", which count as OpenGL instead.
        if (starts(c, "vxm.") && !starts(c, "vxm.gl.")) words[VIDEO] = true;
        if (starts(c, "vxm.gl.")) words[OPENGL] = true;
        if (starts(c, "live.")) words[KVL] = true;
        if (object_attr_get(o, ss("quib"))) words[QUIB] = true;
        bool seen = false;
        // A linear check that keeps each class once, in the order first seen.
        for (t_symbol *s : classes) seen = seen || s == cls;
        if (!seen) classes.push_back(cls);
    }
    std::string objects;
    // Each class name is cut to 511 characters, and the names are joined with ", ", giving for
    // example "js, cycle~".
    for (t_symbol *s : classes) objects += (objects.empty() ? "" : ", ") + std::string(s->name).substr(0, 511);
    put_text(info, "objects", objects);

    if (!has_text(info, "tags")) {
        static const char *const kWords[] = {"midi", "javascript", "java", "audio", "video", "opengl", "kvl", "quib"};
        std::vector<const char *> on;
        for (int w = 0; w < NWORDS; ++w)
            if (words[w]) on.push_back(kWords[w]);
        // The name-space tag follows the word tags: a "dsp.quib" patcher holding cycle~ gets
        // "audio, quibaudio".
        if (ns == ss("dsp.quib")) on.push_back("quibaudio");
        else if (ns == ss("vxm.quib")) on.push_back("quibvoxim");
        else if (ns == ss("pexo")) on.push_back("pexo");
        std::string tags;
        for (const char *w : on) tags += (tags.empty() ? "" : ", ") + std::string(w);
        put_text(info, "tags", tags.substr(0, 2047));
    }
    if (!has_text(info, "description")) {
        t_rect r{};
        // Describes the span of the boxes, for example "120 x 45, containing 3 objects".
        jpatcher_boxspan(patcher, view, count, boxes, &r);
        char text[512];
        std::snprintf(text, sizeof text, "%d x %d, containing %ld %s", static_cast<int>(r.width),
                      static_cast<int>(r.height), count, count == 1 ? "object" : "objects");
        put_text(info, "description", text);
    }
    std::string image;
    // Without boxes or a view, the blank default picture is used.
    if (count > 0 && view) {
        if (t_jsurface *surface = patcherview_getexportimagesurface_ex(view, 0, count, boxes, 0, 0, t_rect{}))
            image = png_base64_of(surface);
    }
    put_text(info, "image", image.empty() ? default_thumbnail() : image);
    if (own) sysmem_freeptr(own);
    return 0;
}

// Answers whether the dragged item names a snippet file this patcher takes. The text of the drag's
// first item is looked up on the search path as a snippet file, its "snippetinfo" is read, and its
// "type" is checked against the patcher's name space.
long jpatcher_wantsdrag_snippet(t_object *patcher, t_jdrag *drag, void *) {
    const char *item = drag ? jdrag_getitemstring(drag, 0, 0, 0) : nullptr;
    const std::string text = item ? item : "";
    // The cache is keyed on the first 511 characters, the same length remember() keeps below.
    if (s_snippetcache.hit(patcher, text.substr(0, 511))) return s_snippetcache.answer;
    if (text.empty()) {
        s_snippetcache.clear();
        return 0;
    }
    char name[2048];
    // Copied into a writable buffer for locatefile_extended; text longer than 2047 bytes is cut.
    std::snprintf(name, sizeof name, "%s", text.c_str());
    short path = 0;
    t_fourcc type = 0;
    ++s_lookups;
    t_dictionary *info = nullptr;
    if (locatefile_extended(name, &path, &type, &kSnippetType, 1) == 0) info = info_of_file(name, path);
    if (!info) {
        s_snippetcache.clear();
        return 0;
    }
    const std::string t = text_at(info, "type");
    // A missing "type" is passed as null and is taken by non-quib patchers. A "type" that is
    // present but not text gives "", which only non-quib patchers take.
    const bool ok = accepts_type(namespace_of(patcher), dictionary_hasentry(info, ss("type")) ? t.c_str() : nullptr);
    object_free(info);
    return s_snippetcache.remember(patcher, text, 511, ok);
}

// Reads the "url" attribute of the dragged object at index, and answers whether it is a "snippet:"
// URL naming a live database row this patcher takes. When url is given, the URL text is copied
// into it, whether accepted or not, once a row exists.
long jpatcher_wantsdrag_url(t_object *patcher, t_jdrag *drag, long index, char *url) {
    t_symbol *u = drag ? url_of(jdrag_getobject(drag, index)) : nullptr;
    if (!u) return 0;
    const std::string text = std::string(u->name).substr(0, SNIPPET_URL_MAX - 1);
    auto give = [url](const std::string &t, bool a) {
        if (url) std::snprintf(url, SNIPPET_URL_MAX, "%s", t.c_str());
        return static_cast<long>(a);
    };
    // The cached text equals this text here, so the same URL is written out.
    if (s_urlcache.hit(patcher, text)) return give(s_urlcache.text, s_urlcache.answer);
    char name[SNIPPET_URL_MAX];
    if (!starts(text.c_str(), "snippet:") || !url_name(text.c_str(), name)) {
        s_urlcache.clear();
        return 0;
    }
    std::string meta;
    bool nullmeta = false;
    // A file name with no live row is refused, and the cache is cleared.
    if (!first_value("SELECT _meta FROM _things WHERE _kind = 'snippetfile' AND _status = '' AND _filename = ?1",
                     {name}, meta, &nullmeta)) {
        s_urlcache.clear();
        return 0;
    }
    const t_symbol *ns = namespace_of(patcher);
    bool ok;
    // Quib patchers need a non-null meta naming their exact type. Other patchers refuse any meta
    // whose type starts with "quib", and take rows whose meta is NULL.
    if (ns == ss("dsp.quib")) ok = !nullmeta && meta.find("\"type\" : \"quibaudio\"") != std::string::npos;
    else if (ns == ss("vxm.quib")) ok = !nullmeta && meta.find("\"type\" : \"quibvoxim\"") != std::string::npos;
    else ok = meta.find("\"type\" : \"quib") == std::string::npos;
    s_urlcache.remember(patcher, text, SNIPPET_URL_MAX - 1, ok);
    return give(text, ok);
}

void jpatcher_drag_url(t_object *patcher, t_jdrag *drag, long index, t_object *view) {
    // Starts empty, so url_name fails unless jpatcher_wantsdrag_url wrote a URL into it.
    char url[SNIPPET_URL_MAX] = "";
    char name[SNIPPET_URL_MAX];
    if (jpatcher_wantsdrag_url(patcher, drag, index, url) && url_name(url, name))
        jpatcher_snippet_drop(patcher, drag, index, view, name);
}

// A name with separators is treated as a path and conformed to absolute Kivo form. Otherwise the
// folder comes from the first live database row with that file name, and nothing happens when
// there is none. The paste point is the drop point moved by 10.
void jpatcher_snippet_drop(t_object *patcher, t_jdrag *drag, long, t_object *view, const char *name) {
    if (!patcher || !name || !name[0]) return;
    double x = 0, y = 0;
    if (drag) jdrag_getlocation(drag, view, &x, &y);
    x -= 10;
    y -= 10;
    if (path_namehasseparators(name, nullptr)) {
        char full[KIVO_PATH_MAX];
        if (path_nameconform(name, full, PATH_STYLE_KIVO, PATH_TYPE_ABSOLUTE) != 0 || !full[0])
            std::snprintf(full, sizeof full, "%s", name);
        jpatcher_snippet_do_drop(patcher, view, full, x, y);
        return;
    }
    std::string folder;
    if (!first_value("SELECT _path FROM _things WHERE _kind = 'snippetfile' AND _status = '' AND _filename = ?1",
                     {name}, folder) ||
        folder.empty())
        return;
    char full[2048];
    // Native folder and file name joined with "/" into a 2048-byte buffer.
    std::snprintf(full, sizeof full, "%s/%s", snippet_native_text(folder.c_str()).c_str(), name);
    jpatcher_snippet_do_drop(patcher, view, full, x, y);
}

void jpatcher_snippet_do_drop(t_object *patcher, t_object *view, const char *fullpath, double x, double y) {
    t_jpatchercontroller *c = patcher ? jpatcher_getcontroller(patcher) : nullptr;
    if (!c || !fullpath) return;
    // The view is set only around the paste and set back to null right after.
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_pastefileat(c, fullpath, nullptr, x, y);
    jpatchercontroller_setpatcherview(c, nullptr);
}

// The database id of a live snippet file in the given folder, or 0 when the folder, its database
// form or the row is missing. A NULL id also gives 0.
long snippet_file_to_dbid(const char *filename, short path) {
    const std::string folder = snippet_folder_text(path);
    if (!filename || folder.empty()) return 0;
    // The database keeps folders in its own form (support folder, home,
    // application or absolute).
    char dbform[KIVO_PATH_MAX];
    kivodb_pathname_conform(folder.c_str(), dbform);
    if (!dbform[0]) return 0;
    std::string id;
    if (!first_value("SELECT _id FROM _things WHERE _kind = 'snippetfile' AND _status = '' AND _path = ?1 AND "
                     "_filename = ?2",
                     {dbform, filename}, id))
        return 0;
    return std::atol(id.c_str());
}

// Finds a snippet file by the "id" in d, or else by its "name". Writes the file name (at most 511
// characters, so the buffer needs 512 bytes) and the path id of the first row whose folder
// resolves. Returns 0 on success, the query's own code when the query fails, and -1 otherwise.
long snippet_locate(t_dictionary *d, char *filename, short *path) {
    if (filename) filename[0] = '\0';
    if (path) *path = 0;
    if (!d || !filename || !path) return -1;
    t_atom_long id = 0;
    std::string sql = "SELECT _filename, _path FROM _things WHERE _kind IS 'snippetfile' AND _status IS ''";
    std::vector<std::string> params;
    if (dictionary_getlong(d, ss("id"), &id) == KIVO_ERR_NONE && id) {
        sql += " AND _id IS " + std::to_string(static_cast<long long>(id));
    } else {
        // The name may be a string entry or any non-empty text value; a symbol passes through
        // has_text.
        if (!dictionary_entryisstring(d, ss("name")) && !has_text(d, "name")) return -1;
        sql += " AND _name IS ?1";
        params.push_back(text_at(d, "name").substr(0, 2047));
    }
    t_database *db = kivodb_getdb();
    if (!db) return -1;
    t_db_result *r = nullptr;
    const long rc = unibrowser_search_run(db, sql, params, &r);
    if (rc != 0 || !r) return rc ? rc : -1;
    long out = -1;
    // Stops at the first row that resolves, since out then becomes 0; rows with missing columns or
    // folders that are gone are skipped.
    for (long i = 0; i < db_result_numrecords(r) && out != 0; ++i) {
        const char *file = db_result_string(r, i, 0), *folder = db_result_string(r, i, 1);
        if (!file || !folder) continue;
        const std::string full = snippet_native_text(folder) + "/" + file;
        short p = 0;
        char name[KIVO_PATH_MAX] = "";
        if (path_frompathname(full.c_str(), &p, name) != 0 || !p) continue;
        std::snprintf(filename, 512, "%s", file);
        *path = p;
        out = 0;
    }
    object_free(r);
    return out;
}

// Looks for a snippet named after the object plus " Example": "cycle~" looks for "cycle~ Example".
// Returns 1 when one is found.
long snippet_exists_forobjectname(const char *name) {
    if (!name || !name[0]) return 0;
    t_dictionary *d = dictionary_new();
    char text[512];
    std::snprintf(text, sizeof text, "%s Example", name);
    dictionary_appendstring(d, ss("name"), text);
    char file[512];
    short path = 0;
    const long rc = snippet_locate(d, file, &path);
    object_free(d);
    return rc == 0 && path != 0;
}

// Saves the selected boxes, or all boxes when nothing is selected, as "<name>.kivosnip" in the
// user's snippets folder, and adds the file to the database. Names holding "/" or ".." are
// refused. Returns 0 or -1, and sets *id when the row can be found.
long patcherview_savesnippetwithname(t_object *view, const char *name, long, long *id) {
    if (id) *id = 0;
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    if (!patcher || !name || !name[0] || std::strchr(name, '/') || std::strstr(name, "..")) return -1;
    t_jpatchercontroller *c = jpatcher_getcontroller(patcher);
    if (!c) return -1;
    long count = 0;
    t_atom *boxes = nullptr, *all = nullptr;
    // A failed or empty selection read frees anything returned and falls back to all boxes.
    if (object_attr_getvalueof(view, ss("selectedboxes"), &count, &boxes) != KIVO_ERR_NONE || count <= 0) {
        if (boxes) sysmem_freeptr(boxes);
        boxes = nullptr;
        jpatcher_getboxes(patcher, &count, &all);
    }
    t_atom *use = boxes ? boxes : all;
    t_dictionary *pd = nullptr;
    // No boxes, or a failed copy, gives -1 without writing anything.
    long rc = count > 0 ? jpatchercontroller_copytodictionary(c, count, use, &pd) : -1;
    t_dictionary *info = rc == 0 ? dictionary_new() : nullptr;
    if (info) {
        // The name is set first, so jpatcher_getsnippetinfo keeps it instead of making an untitled
        // one.
        put_text(info, "name", name);
        jpatcher_getsnippetinfo(patcher, view, info, count, use);
        // The patcher's own "tags" and "description" are taken from the info only when they are
        // missing or empty.
        if (!has_text(pd, "tags")) put_text(pd, "tags", text_at(info, "tags"));
        if (!has_text(pd, "description")) put_text(pd, "description", text_at(info, "description"));
        if (t_symbol *ns = namespace_of(patcher); ns != ss("box"))
            dictionary_appendsym(pd, ss("classnamespace"), ns);
        dictionary_appenddictionary(pd, ss("snippetinfo"), reinterpret_cast<t_object *>(info));
        t_dictionary *file = dictionary_new();
        dictionary_appenddictionary(file, ss("patcher"), reinterpret_cast<t_object *>(pd));
        // pd now sits inside the file dictionary, so it is cleared here and not freed a second
        // time at the end.
        pd = nullptr;
        short folder = snippet_getuserfolder();
        const short user = path_userkivofolder();
        // The folder is created when missing; a failed creation leaves 0, and the save returns -1.
        if (!folder && user && path_createfolder(user, "snippets", &folder) != 0) folder = 0;
        const std::string fname = std::string(name) + ".kivosnip";
        // A file name of 512 characters or more is not written.
        rc = folder && fname.size() < 512 ? dictionary_write(file, fname.c_str(), folder) : -1;
        object_free(file);
        if (rc == 0) {
            char full[KIVO_PATH_MAX];
            if (path_topathname(folder, fname.c_str(), full) == 0) {
                char native[KIVO_PATH_MAX];
                if (path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH) != 0) std::snprintf(native, sizeof native, "%s", full);
                // The new file is added to the database before its id is looked up below.
                kivodb_addfile(native);
            }
            if (id) *id = snippet_file_to_dbid(fname.c_str(), folder);
        } else {
            error("snippet: could not save %s", fname.c_str());
            rc = -1;
        }
    }
    if (pd) object_free(pd);
    if (boxes) sysmem_freeptr(boxes);
    if (all) sysmem_freeptr(all);
    return rc == 0 ? 0 : -1;
}

void snippet_showbrowserforname(const char *filename) {
    // Does nothing unless the "##taleprim_file##" symbol has an object bound to it. The browser
    // text for "foo.kivosnip" is "#browse/false/kind/snippet/foo.kivosnip"; the unibrowser object
    // made from it is freed right away.
    if (!filename || !ss("##taleprim_file##")->thing) return;
    char text[2048];
    std::snprintf(text, sizeof text, "#browse/false/kind/snippet/%s", filename);
    if (void *b = object_new(ss("nobox"), ss("unibrowser"), gensym(text), ss("file")))
        object_free(b);
}

void snippet_showbrowserforid(int id) {
    std::string file;
    // The id is a number written into the SQL directly. A missing row or an empty file name does
    // nothing.
    if (first_value("SELECT _filename FROM _things WHERE _id = " + std::to_string(id), {}, file) && !file.empty())
        snippet_showbrowserforname(file.c_str());
}

short snippet_getuserfolder(void) {
    const short user = path_userkivofolder();
    short snippets = 0;
    // Returns 0 when there is no user folder or it has no "snippets" folder.
    if (!user || path_getpath(user, "snippets", &snippets) != 0) return 0;
    return snippets;
}

// Writable only inside the user's snippets folder or one of its subfolders; everything else,
// including the case where no user folder exists, is read-only. Comparing against the folder plus
// "/" keeps "/x/snippets2" from counting as inside "/x/snippets".
long snippet_pathisreadonly(short path) {
    const short mine = snippet_getuserfolder();
    if (!mine) return 1;
    const std::string m = snippet_folder_text(mine), here = snippet_folder_text(path);
    if (m.empty() || here.empty()) return 1;
    return !(here == m || here.compare(0, m.size() + 1, m + "/") == 0);
}

// Refreshes the patcher's own "snippetinfo" from all its boxes and copies "tags" and "description"
// into pd where missing. It appends a clone of the info to pd, and sends another clone, with its
// database id when the file has one, to the "##taleprim_file##" object as "snippet_edited".
void snippet_save_patcherinfo(t_object *patcher, t_dictionary *pd) {
    t_jpatcher *x = reinterpret_cast<t_jpatcher *>(patcher);
    if (!x || !x->snippetinfo || !pd) return;
    // A count of 0 and no boxes makes jpatcher_getsnippetinfo use all boxes and the first view.
    jpatcher_getsnippetinfo(patcher, nullptr, x->snippetinfo, 0, nullptr);
    // The patcher's own attributes are written empty when unset.
    if (!has_text(pd, "tags")) put_text(pd, "tags", text_at(x->snippetinfo, "tags"));
    if (!has_text(pd, "description")) put_text(pd, "description", text_at(x->snippetinfo, "description"));
    if (t_dictionary *copy = dictionary_clone(x->snippetinfo))
        dictionary_appenddictionary(pd, ss("snippetinfo"), reinterpret_cast<t_object *>(copy));
    if (t_object *listener = ss("##taleprim_file##")->thing) {
        if (t_dictionary *copy = dictionary_clone(x->snippetinfo)) {
            t_symbol *f = jpatcher_get_filename(patcher);
            const auto path = static_cast<short>(x->path);
            if (f && f->name[0] && path)
                if (const long id = snippet_file_to_dbid(f->name, path)) dictionary_appendlong(copy, ss("id"), id);
            object_method(listener, ss("snippet_callback"), ss("snippet_edited"), copy);
        }
    }
}

void snippet_clearcaches(void) {
    // Forces the next drag questions to look the item up again.
    s_snippetcache.clear();
    s_urlcache.clear();
}

// Counts the lookups that the drag caches did not answer.
long snippet_lookupcount(void) { return s_lookups; }

void snippet_init(void) {
    // Patchers answer "getsnippetinfo" and drop "snippet:" URLs.
    t_class *c = class_findbyname(ss("nobox"), ss("jpatcher"));
    // Does nothing when the patcher class is not found or already has the method, so repeated
    // calls add it only once.
    if (!c || class_method(c, ss("getsnippetinfo"))) return;
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(getsnippetinfo_msg)), "getsnippetinfo",
                    AT_CANT, 0);
}

} // extern "C"
