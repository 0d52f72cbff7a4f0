/*
 * The image owner ("browser_images") and the video owner
 * ("browser_video") with its clip viewer.
 *
 * Both list files of one kind with collection tabs, the built-in content
 * checkbox and a remembered results view. The video owner also supplies
 * the photo grid's images: a poster frame per movie from the cache folder
 * ("<movie>.jpg") and live frames of the one previewed movie.
 *
 * Video preview states: idle (no current movie) -> reading (asynchronous
 * read pending) -> playing (frame clock every 33 ms) <-> stopped (paused);
 * ended when the movie ran out (restarts from 0). Without a movie library
 * ("vxm.movie" unknown) the clip viewer has no movie: no movie reads, no
 * live frames, posters only from the cache.
 *
 * Invariants:
 * - The frame clock only sets the update qelem; the view is touched only
 *   on the main thread.
 * - Names and paths go into details markup escaped.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "browser/categoryowner.h"
#include "browser/owner_util.h"
#include "browser/owners_internal.h"
#include "browser/collection_internal.h"
#include "files/filecache.h"
#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

namespace owners_image_local {
namespace {

using namespace kivo::owners;

// Shared by the image and video owners. include is the built-in content switch, copied from the
// class-wide preference at creation and updated by checkbox notifications.
struct MediaState {
    std::string sql, display, details;
    t_dictionary *tabs = nullptr; // owned
    CollectionTabs coll;
    BuiltinCheckbox checkbox;
    char include = 1;
};

// Details: "<b>name</b> (w x h)<br />path", escaped.
std::string media_details(t_dictionary *result, bool dimensions) {
    std::string out = "<b>" + markup(dict_text(result, "filename")) + "</b> ";
    t_dictionary *meta = nullptr;
    dictionary_getdictionary(result, gensym("metadata"), reinterpret_cast<t_object **>(&meta));
    // Only images ask for dimensions; video_makedetails passes false. Path follows whenever the
    // metadata has one.
    if (dimensions && meta) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(meta, gensym("dimensions"), &ac, &av) == KIVO_ERR_NONE && ac >= 2) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "(%ld x %ld)", static_cast<long>(atom_getlong(av)),
                          static_cast<long>(atom_getlong(av + 1)));
            out += buf;
        }
    }
    if (meta && dictionary_hasentry(meta, gensym("path"))) out += "<br />" + markup(dict_text(meta, "path"));
    return out;
}

// ---- image

struct t_image_owner {
    // Same first three members, in the same order, as t_video_owner. The media_* handlers take
    // this type and are also registered on the video class, which depends on that layout.
    t_categoryowner co;
    t_symbol *results_classname;
    MediaState *st;
};

t_class *s_image_class = nullptr;
// Bound to the "imagesbrowser_factorycontent" preference in image_categoryowner_initclass. The
// checkbox writes it back when toggled.
char s_image_factorycontent = 1;

// Only passes 0 and 1 produce SQL. They differ only in the flag passed to
// categoryowner_setfactorycontentcondition. Once collection tabs are done, no base query runs.
void image_basequery(t_image_owner *x, long pass, char **sql) {
    *sql = nullptr;
    if (pass > 1 || x->st->coll.done) return;
    char builtin[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfactorycontentcondition(builtin, pass != 0);
    x->st->sql = std::string("SELECT DISTINCT _filename FROM _things WHERE (_filename IS NOT NULL AND (_status IS '') "
                             "AND _kind IN ('imagefile', 'vectorimagefile') AND _kind NOT IN ('folder', "
                             "'application') ") +
                 builtin + ")";
    *sql = x->st->sql.data();
}

// Feeds each base file name and its pass to the collection helper, which builds collection
// membership.
void media_baseresult(t_image_owner *x, long pass, long, long nfields, char **fields) {
    if (nfields > 0) x->st->coll.baseresult(&x->co.ob, pass, fields[0]);
}
void media_finalize(t_image_owner *x) { x->st->coll.finalize(); }

// Replaces and owns the previous tab dictionary. The include flag is passed on to the helper.
void media_filtertab(t_image_owner *x, t_dictionary **tabs) {
    if (x->st->tabs) object_free(x->st->tabs);
    x->st->tabs = x->st->coll.filtertab(x->st->include);
    *tabs = x->st->tabs;
}

void media_ouc(t_image_owner *x, long tab, long, t_dictionary **cond) { *cond = x->st->coll.ouc(x->st->include, tab); }

// The search condition comes from the typed text and the built-in condition from the current
// include flag. Results are sorted by name.
void image_query(t_image_owner *x, t_symbol *text, t_dictionary *, char **sql) {
    char search[CATEGORYOWNER_CONDITION_SIZE], builtin[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_filename", text, 0);
    categoryowner_setfactorycontentcondition(builtin, x->st->include);
    // _meta carries the picture's size, which the details show.
    x->st->sql = std::string("SELECT DISTINCT _filename, _path, _meta FROM _things WHERE (_filename IS NOT NULL AND "
                             "(_status IS '') AND _kind NOT IN ('folder', 'application')) AND (_kind IN "
                             "('imagefile', 'vectorimagefile')) ") +
                 search + " " + builtin + " ORDER BY _filename";
    *sql = x->st->sql.data();
}

// "dimensions" of a row's _meta, when it has two positive numbers.
void copy_dimensions(const char *metatext, t_dictionary *meta) {
    if (!metatext || !*metatext) return;
    t_dictionary *m = json_dictionary(metatext);
    if (!m) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(m, gensym("dimensions"), &ac, &av) == KIVO_ERR_NONE && ac >= 2 &&
        atom_getlong(av) > 0 && atom_getlong(av + 1) > 0) {
        t_atom dims[2];
        atom_setlong(dims, atom_getlong(av));
        atom_setlong(dims + 1, atom_getlong(av + 1));
        dictionary_appendatoms(meta, gensym("dimensions"), 2, dims);
    }
    object_free(m);
}

// Besides a missing name or a failed collection tab, rows are skipped when jgraphics cannot load
// that image format.
void image_filter(t_image_owner *x, long, long nfields, char **fields, t_dictionary *extra, char **display,
                  char *skip, t_dictionary **meta, t_symbol **kind) {
    const char *file = nfields > 0 ? fields[0] : nullptr;
    if (!file || !CollectionTabs::passes(extra, file) || !jgraphics_image_file_supported(file)) {
        *skip = 1;
        return;
    }
    x->st->display = cut_suffix(file);
    *display = x->st->display.data();
    *kind = gensym("imagefile");
    *meta = dictionary_new();
    dictionary_appendstring(*meta, gensym("path"), nfields > 1 && fields[1] ? fields[1] : "");
    copy_dimensions(nfields > 2 ? fields[2] : nullptr, *meta);
}

void image_makedetails(t_image_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    x->st->details = media_details(result, true);
    *text = x->st->details.data();
}

void nopreview(t_object *, t_object *, void **component) { *component = nullptr; }

void image_viewcontrol(t_image_owner *, t_symbol **first, t_symbol **second) {
    *first = gensym_tr("View by Image");
    *second = gensym_tr("View by Name");
}

// Places the built-in content checkbox in the given area, showing the current include flag.
void media_option_layout(t_image_owner *x, t_object *panel, t_object *patcher, t_object *, t_rect *area) {
    x->st->checkbox.layout(&x->co.ob, panel, patcher, area, x->st->include);
}

// Saves the results class name under the image key and closes the checkbox.
void image_close(t_image_owner *x) {
    x->st->coll.close();
    results_class_write("image_categoryowner", x->results_classname);
    x->st->checkbox.close(&x->co.ob);
}

// After the checkbox changed: new tabs, then the query again.
void media_checkbox_changed(t_object *panel, bool tabs) {
    if (!panel) return;
    if (tabs) object_method(panel, gensym("updatefiltertabs"));
    object_method(panel, gensym("sendquery"));
}

// A notification handled by the collection helper stops here. Otherwise the checkbox may update
// include and the class preference; a change rebuilds tabs and resends the query.
t_kivo_err image_notify(t_image_owner *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (x->st->coll.notify(&x->co.ob, static_cast<t_object *>(sender), msg, data)) return KIVO_ERR_NONE;
    if (x->st->checkbox.notify(static_cast<t_object *>(sender), msg, &x->st->include, &s_image_factorycontent))
        media_checkbox_changed(x->st->checkbox.panel, true);
    return KIVO_ERR_NONE;
}

// Detaches from the collection manager before deleting the state it would notify.
void image_free(t_image_owner *x) {
    if (t_object *m = collection_manager()) object_detach_byptr(x, m);
    x->st->coll.free();
    if (x->st->tabs) object_free(x->st->tabs);
    delete x->st;
}

// New owners start from the class-wide built-in content preference.
t_object *image_create(t_symbol *, t_symbol *) {
    auto *x = static_cast<t_image_owner *>(object_alloc(s_image_class));
    if (!x) return nullptr;
    x->st = new MediaState;
    x->st->coll.init(true);
    x->st->include = s_image_factorycontent;
    categoryowner_setup(&x->co, "Images", "image files", "kind:image factory:true", "", "imagefile", 20, 60, 0);
    x->results_classname = results_class_read("image_categoryowner");
    if (t_object *m = collection_manager()) object_attach_byptr(x, m);
    return &x->co.ob;
}

// These methods are shared by both media classes. Each class adds its own query, filter, details,
// close and notify handlers.
void add_media_methods(t_class *c) {
    class_addmethod(c, as_method(media_baseresult), "baseresult", AT_CANT, 0);
    class_addmethod(c, as_method(media_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(media_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(media_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(nopreview), "createpreviewcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(media_option_layout), "option_layout", AT_CANT, 0);
    categoryowner_class_addattributes(c, 1);
}

// ---- video

struct t_clipview {
    // A fresh symbol_unique name is used as the movie's out_name. The output is then looked up by
    // that name.
    t_symbol *name;   // unique
    t_object *movie;  // the movie object; null without a movie library
    t_object *library;
    // Largest side allowed before clipview_fitsize scales the read movie down. Set to 120.
    long sizelimit;
    t_object *output;
    // Set when a preview is stopped. clipview_isplaying counts a paused clip as playing.
    char paused;
};

struct VideoState {
    // playing drives the frame clock. readpending is cleared by the library's read confirmation.
    // firstframe clears the view's readpending once a frame arrives.
    bool playing = false, readpending = false, firstframe = false;
    // Grid index that shows live frames; -1 when none.
    long previewed = -1;
    t_clipview *clip = nullptr; // owned
    t_qelem *update = nullptr;  // owned
    t_clock *frameclock = nullptr;
    // File symbol of the loaded movie, compared by identity in video_playpreview.
    t_symbol *current = nullptr;
    t_object *view = nullptr;   // not owned
};

struct t_video_owner {
    t_categoryowner co;
    t_symbol *results_classname;
    MediaState *st;
    VideoState *vs;
};

t_class *s_video_class = nullptr;
char s_video_factorycontent = 1;

t_clipview *clipview_new() {
    auto *c = new t_clipview{};
    c->sizelimit = 120;
    c->name = symbol_unique();
    // The movie class belongs to the video library, absent here; a null
    // movie leaves the viewer inert.
    if (class_findbyname(gensym("box"), gensym("vxm.movie")))
        c->movie = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("vxm.movie"), 0, nullptr));
    // The movie is made silent and is not started, looped or auto-started. Its output is found
    // registered in "voxim" under the unique name.
    if (c->movie) {
        object_attr_setsym(c->movie, gensym("out_name"), c->name);
        object_attr_setlong(c->movie, gensym("autostart"), 0);
        object_attr_setlong(c->movie, gensym("loop"), 0);
        object_attr_setlong(c->movie, gensym("vol"), 0);
        c->output = static_cast<t_object *>(object_findregistered(gensym("voxim"), c->name));
    }
    return c;
}

void clipview_free(t_clipview *c) {
    if (!c) return;
    if (c->movie) object_free(c->movie);
    delete c;
}

// Does nothing without a clip or movie, so callers need no checks.
void movie_message(t_clipview *c, const char *msg, long argc = 0, t_atom *argv = nullptr) {
    if (c && c->movie) object_method_typed(c->movie, gensym(msg), argc, argv, nullptr);
}

// Disposes the old movie and reads the file with adapt on. Zero duration counts as failure,
// returning -1. A 1920x1080 movie with limit 120 is set to 213x120 with adapt off. Sizes already
// within the limit are left alone.
long clipview_readfile(t_clipview *c, const char *file) {
    if (!c || !c->movie) return -1;
    c->paused = 0;
    movie_message(c, "dispose");
    object_attr_setlong(c->movie, gensym("adapt"), 1);
    t_atom a;
    atom_setsym(&a, gensym(file));
    movie_message(c, "read", 1, &a);
    if (object_attr_getfloat(c->movie, gensym("duration")) == 0) return -1;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(c->movie, gensym("movie_dim"), &ac, &av);
    const long w = ac > 0 ? static_cast<long>(atom_getlong(av)) : 0, h = ac > 1 ? static_cast<long>(atom_getlong(av + 1)) : 0;
    if (av) sysmem_freeptr(av);
    long nw = w, nh = h;
    clipview_fitsize(w, h, c->sizelimit, &nw, &nh);
    if (nw != w || nh != h) {
        object_attr_setlong(c->movie, gensym("adapt"), 0);
        t_atom dim[2];
        atom_setlong(dim, nw);
        atom_setlong(dim + 1, nh);
        object_attr_setvalueof(c->movie, gensym("dim"), 2, dim);
    }
    return 0;
}

// Returns 1 for a paused clip, so video_playpreview resumes it instead of rewinding.
long clipview_isplaying(t_clipview *c) {
    if (!c || !c->movie) return 0;
    return c->paused ? 1 : object_attr_getlong(c->movie, gensym("movie_isplaying"));
}

// Same two-pass scheme as images. Folders whose path contains "lesson" are excluded.
void video_basequery(t_video_owner *x, long pass, char **sql) {
    *sql = nullptr;
    if (pass > 1 || x->st->coll.done) return;
    char builtin[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfactorycontentcondition(builtin, pass != 0);
    x->st->sql = std::string("SELECT DISTINCT _filename FROM _things WHERE _kind IS 'moviefile' AND _path NOT LIKE "
                             "'%lesson%' AND _status = '' ") +
                 builtin;
    *sql = x->st->sql.data();
}

void video_query(t_video_owner *x, t_symbol *text, t_dictionary *, char **sql) {
    char search[CATEGORYOWNER_CONDITION_SIZE], builtin[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_filename", text, 0);
    categoryowner_setfactorycontentcondition(builtin, x->st->include);
    x->st->sql = std::string("SELECT DISTINCT _filename, _path FROM _things WHERE _kind IS 'moviefile' ") + search +
                 " " + builtin + " AND _path NOT LIKE '%lesson%' AND _status = '' ORDER BY _filename";
    *sql = x->st->sql.data();
}

// Builds "path/file", truncated at KIVO_PATH_MAX. Rows are skipped when that path does not
// resolve, when the name is missing, or when the row fails the collection tab.
void video_filter(t_video_owner *x, long, long nfields, char **fields, t_dictionary *extra, char **display,
                  char *skip, t_dictionary **meta, t_symbol **kind) {
    const char *file = nfields > 0 ? fields[0] : nullptr;
    const char *path = nfields > 1 && fields[1] ? fields[1] : "";
    char full[KIVO_PATH_MAX];
    std::snprintf(full, sizeof full, "%s/%s", path, file ? file : "");
    short vol = 0;
    char name[KIVO_FILENAME_MAX];
    if (!file || path_frompathname(full, &vol, name) != 0 || !CollectionTabs::passes(extra, file)) {
        *skip = 1;
        return;
    }
    x->st->display = cut_suffix(file);
    *display = x->st->display.data();
    *kind = gensym("moviefile");
    *meta = dictionary_new();
    dictionary_appendstring(*meta, gensym("path"), path);
}

void video_makedetails(t_video_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    x->st->details = media_details(result, false);
    *text = x->st->details.data();
}

void video_viewcontrol(t_video_owner *, t_symbol **first, t_symbol **second) {
    *first = gensym_tr("View by Preview");
    *second = gensym_tr("View by Name");
}

// The clip is created lazily on the first customize and attached to its library when it has one.
// Making the owner the view's image supplier is what routes grid images through video_supplyimage.
void video_results_customize(t_video_owner *x, t_object *view) {
    if (!x->vs->clip) {
        x->vs->clip = clipview_new();
        if (x->vs->clip->library) object_attach_byptr(x, x->vs->clip->library);
    }
    if (!view) return;
    object_attr_setlong(view, gensym("itemsize"), 120);
    object_attr_setobj(view, gensym("imagesupplier"), &x->co.ob);
    object_attr_setlong(view, gensym("playpreview"), 1);
}

// A cached "<movie>.jpg" in the cache folder wins, and its use is recorded. Otherwise the library
// renders a frame surface. When a cache folder exists, that surface is written there as JPEG, so
// the next call finds the poster.
t_jsurface *video_posterimage(t_video_owner *x, const char *file, short path) {
    const std::string poster = std::string(file) + ".jpg";
    const short cache = kivocache_getpath();
    if (cache) {
        if (t_jsurface *s = jgraphics_image_surface_create_referenced(poster.c_str(), cache)) {
            kivocache_usefile(gensym(poster.c_str()), path, file);
            return s;
        }
    }
    t_clipview *c = x->vs->clip;
    if (!c || !c->library) return nullptr;
    t_atom args[4], rv;
    atom_setsym(args, gensym(file));
    atom_setfloat(args + 1, 0.2);
    atom_setlong(args + 2, 160);
    atom_setlong(args + 3, 120);
    atom_setobj(&rv, nullptr);
    if (object_method_typed(c->library, gensym("frameasjsurface"), 4, args, &rv) != KIVO_ERR_NONE) return nullptr;
    auto *s = static_cast<t_jsurface *>(atom_getobj(&rv));
    if (s && cache) jgraphics_image_surface_writejpeg(s, poster.c_str(), cache);
    return s;
}

// While playing, nothing is returned during a pending read. A clip that stopped clears playing,
// which also stops the frame clock. The first delivered frame clears the view's readpending flag.
t_jsurface *video_matriximage(t_video_owner *x) {
    VideoState *v = x->vs;
    t_clipview *c = v->clip;
    if (v->playing) {
        if (v->readpending) return nullptr;
        if (!clipview_isplaying(c)) {
            v->playing = false;
            return nullptr;
        }
    }
    if (!c || !c->movie || !c->output) return nullptr;
    movie_message(c, "outputmatrix");
    auto *s = static_cast<t_jsurface *>(object_method(c->output, gensym("get_image_surface")));
    if (s && v->firstframe) {
        v->firstframe = false;
        if (v->view) object_attr_setchar(v->view, gensym("readpending"), 0);
    }
    return s;
}

// Only the previewed index gets live frames; every other item gets its poster. A null file gives
// no surface.
void video_supplyimage(t_video_owner *x, long index, char *file, short path, t_jsurface **surface) {
    *surface = nullptr;
    if (!file) return;
    *surface = index == x->vs->previewed ? video_matriximage(x) : video_posterimage(x, file, path);
}

// Reschedules itself every 33 ms only while playing. Clearing playing ends the loop.
void video_tick(t_video_owner *x) {
    if (!x->vs->playing) return;
    qelem_set(x->vs->update);
    clock_fdelay(x->vs->frameclock, 33);
}

void video_qfn(t_video_owner *x) {
    if (x->vs->playing && x->vs->view) object_method(x->vs->view, gensym("refreshpreview"));
}

// A stop request pauses the current movie. Replaying the current file resumes it, or rewinds to 0
// when it ran out, since a paused clip still counts as playing. A new file is read asynchronously
// with the "avf" engine at 160x120. Otherwise it is read synchronously, and a failed read returns
// before current changes.
void video_playpreview(t_video_owner *x, t_object *view, long index, char *file, short, long start) {
    VideoState *v = x->vs;
    v->view = view;
    v->previewed = index;
    v->playing = start != 0;
    t_clipview *c = v->clip;
    t_symbol *f = gensym(file ? file : "");
    if (!start) {
        if (f == v->current && c) {
            movie_message(c, "stop");
            c->paused = 1;
        }
        return;
    }
    if (f == v->current && c) {
        if (clipview_isplaying(c)) {
            movie_message(c, "start");
            c->paused = 0;
        } else {
            if (c->movie) object_attr_setfloat(c->movie, gensym("time"), 0);
            movie_message(c, "start");
            c->paused = 0;
        }
        clock_fdelay(v->frameclock, 0);
        return;
    }
    const bool async = c && c->movie && object_attr_getsym(c->movie, gensym("engine")) == gensym("avf");
    v->readpending = v->firstframe = false;
    if (view) object_attr_setchar(view, gensym("readpending"), 0);
    if (async) {
        // An asynchronous read is confirmed by the library's "read" message.
        c->paused = 0;
        object_attr_setlong(c->movie, gensym("adapt"), 0);
        t_atom dim[2], a;
        atom_setlong(dim, 160);
        atom_setlong(dim + 1, 120);
        object_attr_setvalueof(c->movie, gensym("dim"), 2, dim);
        atom_setsym(&a, f);
        movie_message(c, "asyncread", 1, &a);
        v->readpending = v->firstframe = true;
        if (view) object_attr_setchar(view, gensym("readpending"), 1);
    } else if (clipview_readfile(c, f->name) != 0) {
        return;
    }
    v->current = f;
    movie_message(c, "start");
    if (c) c->paused = 0;
    clock_fdelay(v->frameclock, 0);
}

// Resets the clip's size limit to 120 whatever dimensions are passed.
void video_imagedimensions(t_video_owner *x, long, long) {
    if (x->vs->clip) x->vs->clip->sizelimit = 120;
}

// Stops and disposes the movie and resets every preview flag. Unsetting the clock and qelem leaves
// no refresh pending after close.
void video_close(t_video_owner *x) {
    VideoState *v = x->vs;
    if (t_clipview *c = v->clip) {
        movie_message(c, "stop");
        c->paused = 0;
        movie_message(c, "dispose");
        v->previewed = -1;
        v->playing = v->readpending = v->firstframe = false;
        v->current = nullptr;
        clock_unset(v->frameclock);
        qelem_unset(v->update);
    }
    x->st->coll.close();
    results_class_write("video_categoryowner", x->results_classname);
    x->st->checkbox.close(&x->co.ob);
}

// Messages from the clip's library arrive as "typedmess" with a message object. A "read" whose
// third atom is nonzero clears readpending, but only while a view is set. Otherwise the checkbox
// may change include, as for images.
t_kivo_err video_notify(t_video_owner *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (x->st->coll.notify(&x->co.ob, static_cast<t_object *>(sender), msg, data)) return KIVO_ERR_NONE;
    VideoState *v = x->vs;
    if (msg == gensym("typedmess") && data && v->clip && sender == v->clip->library) {
        long ac = 0;
        t_atom *av = nullptr;
        object_getvalueof(static_cast<t_object *>(data), &ac, &av);
        if (ac >= 3 && atom_getsym(av) == gensym("read") && atom_getfloat(av + 2) != 0 && v->view)
            v->readpending = false;
        if (av) sysmem_freeptr(av);
        return KIVO_ERR_NONE;
    }
    if (x->st->checkbox.notify(static_cast<t_object *>(sender), msg, &x->st->include, &s_video_factorycontent))
        media_checkbox_changed(x->st->checkbox.panel, true);
    return KIVO_ERR_NONE;
}

// Detaches from the manager and the library before freeing the clip, clock and qelem, then both
// states.
void video_free(t_video_owner *x) {
    if (t_object *m = collection_manager()) object_detach_byptr(x, m);
    if (x->vs->clip && x->vs->clip->library) object_detach_byptr(x, x->vs->clip->library);
    clipview_free(x->vs->clip);
    if (x->vs->frameclock) object_free(x->vs->frameclock);
    if (x->vs->update) qelem_free(x->vs->update);
    x->st->coll.free();
    if (x->st->tabs) object_free(x->st->tabs);
    delete x->vs;
    delete x->st;
}

// The qelem and frame clock are created here and only freed in video_free. video_close merely
// unsets them.
t_object *video_create(t_symbol *, t_symbol *) {
    auto *x = static_cast<t_video_owner *>(object_alloc(s_video_class));
    if (!x) return nullptr;
    x->st = new MediaState;
    x->vs = new VideoState;
    x->st->coll.init(true);
    x->st->include = s_video_factorycontent;
    x->vs->update = qelem_new(x, as_method(video_qfn));
    x->vs->frameclock = clock_new(x, as_method(video_tick));
    categoryowner_setup(&x->co, "Videos", "videos", "kind:video factory:true", "", "videofile", 20, 60, 1);
    x->results_classname = results_class_read("video_categoryowner");
    if (t_object *m = collection_manager()) object_attach_byptr(x, m);
    return &x->co.ob;
}

void add_results_classname(t_class *c, size_t offset) {
    class_addattr(c, attr_offset_new("results_classname", gensym("symbol"), 0, nullptr, nullptr, static_cast<long>(offset)));
}

} // namespace
} // namespace owners_image_local

extern "C" {

void clipview_fitsize(long w, long h, long limit, long *outw, long *outh) {
    using namespace owners_image_local;
    *outw = w;
    *outh = h;
    // Sizes where either side already fits are kept. Otherwise the shorter side becomes the limit
    // and the other keeps the aspect ratio. For example, 1080x1920 at 120 gives 120x213.
    if (limit >= w || limit >= h) return;
    const double a = h ? static_cast<double>(w) / static_cast<double>(h) : 1.0;
    if (a > 1) {
        *outw = static_cast<long>(a * static_cast<double>(limit));
        *outh = limit;
    } else {
        *outw = limit;
        *outh = static_cast<long>(static_cast<double>(limit) / a);
    }
}

// Repeat calls do nothing. The preference option is bound to s_image_factorycontent, which
// image_create copies into each owner.
void image_categoryowner_initclass(void) {
    using namespace owners_image_local;
    if (s_image_class) return;
    t_class *c = class_new("image_categoryowner", nullptr, as_method(image_free), sizeof(t_image_owner), nullptr, 0);
    class_addmethod(c, as_method(image_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(image_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(image_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(image_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(image_viewcontrol), "viewcontrol", AT_CANT, 0);
    class_addmethod(c, as_method(image_close), "close", AT_CANT, 0);
    class_addmethod(c, as_method(image_notify), "notify", AT_CANT, 0);
    add_media_methods(c);
    add_results_classname(c, offsetof(t_image_owner, results_classname));
    class_register(gensym("nobox"), c);
    s_image_class = c;
    preferences_defineoption("imagesbrowser_factorycontent", "Images Browser Built-in Content", "interface",
                             &s_image_factorycontent, nullptr, 0);
    categoryowner_register(gensym("browser_images"), image_create);
}

// Same pattern as images, plus the preview and image supplier methods the video view calls.
void video_categoryowner_initclass(void) {
    using namespace owners_image_local;
    if (s_video_class) return;
    t_class *c = class_new("video_categoryowner", nullptr, as_method(video_free), sizeof(t_video_owner), nullptr, 0);
    class_addmethod(c, as_method(video_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(video_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(video_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(video_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(video_viewcontrol), "viewcontrol", AT_CANT, 0);
    class_addmethod(c, as_method(video_results_customize), "results_customize", AT_CANT, 0);
    class_addmethod(c, as_method(video_supplyimage), "supplyimage", AT_CANT, 0);
    class_addmethod(c, as_method(video_playpreview), "playpreview", AT_CANT, 0);
    class_addmethod(c, as_method(video_imagedimensions), "imagedimensions", AT_CANT, 0);
    class_addmethod(c, as_method(video_close), "close", AT_CANT, 0);
    class_addmethod(c, as_method(video_notify), "notify", AT_CANT, 0);
    add_media_methods(c);
    add_results_classname(c, offsetof(t_video_owner, results_classname));
    class_register(gensym("nobox"), c);
    s_video_class = c;
    preferences_defineoption("videobrowser_factorycontent", "Video Browser Built-in Content", "interface",
                             &s_video_factorycontent, nullptr, 0);
    categoryowner_register(gensym("browser_video"), video_create);
}

} // extern "C"
