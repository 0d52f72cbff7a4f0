/*
 * The file-usage interface: what an object's "fileusage" method calls to
 * declare the files, folders and packages it needs. Each call appends one
 * message, headed "#CX", to the buffer the dependency list handed over;
 * the list evaluates the buffer with "#CX" bound to itself.
 *
 * Names of "addfile" and "addfiletype" are prepared first: with a folder
 * id only the last component is kept (the folder says where); without one
 * the name is looked up along the search path, and the folder where it was
 * found (0 when nowhere) goes with it.
 */
#include <cstring>

#include "kivo/kivo.h"
#include "projects/packages.h"

namespace {

t_symbol *fileusage_prepare(const char *name, short *path) {
    char buf[512];
    std::strncpy(buf, name ? name : "", sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    if (*path) {
        const char *last = std::strrchr(buf, '/');
        return gensym(last ? last + 1 : buf);
    }
    short found = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buf, &found, &type, nullptr, 0) != 0) found = 0;
    *path = found;
    return gensym(buf);
}

t_binbuf *fileusage_buffer(void *w) { return static_cast<t_binbuf *>(w); }

} // namespace

extern "C" {

KIVO_EXPORT void fileusage_addfile(void *w, long flags, const char *name, short path) {
    if (!w || !name) return;
    t_symbol *s = fileusage_prepare(name, &path);
    binbuf_vinsert(fileusage_buffer(w), "sslsl", gensym("#CX"), gensym("addfile"), static_cast<int>(flags), s,
                   static_cast<int>(path));
}

KIVO_EXPORT void fileusage_addfiletype(void *w, long flags, const char *name, short path, t_fourcc type) {
    if (!w || !name) return;
    t_symbol *s = fileusage_prepare(name, &path);
    char t[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                 static_cast<char>(type), 0};
    binbuf_vinsert(fileusage_buffer(w), "sslsls", gensym("#CX"), gensym("addfiletype"), static_cast<int>(flags), s,
                   static_cast<int>(path), gensym(t));
}

KIVO_EXPORT void fileusage_addfilename(void *w, long flags, const char *name) {
    if (!w || !name) return;
    binbuf_vinsert(fileusage_buffer(w), "ssls", gensym("#CX"), gensym("addfilename"), static_cast<int>(flags),
                   gensym(name));
}

KIVO_EXPORT void fileusage_addpathname(void *w, long flags, const char *name) {
    if (!w || !name) return;
    binbuf_vinsert(fileusage_buffer(w), "ssls", gensym("#CX"), gensym("addpathname"), static_cast<int>(flags),
                   gensym(name));
}

KIVO_EXPORT void fileusage_addpackage(void *w, const char *name) {
    if (!w || !name) return;
    if (!packages_getpackagepath(name)) {
        object_error(nullptr, "unable to locate package '%s', could not add to standalone", name);
        return;
    }
    binbuf_vinsert(fileusage_buffer(w), "ssss", gensym("#CX"), gensym("addpackage"), gensym(name), symbol_unique());
}

KIVO_EXPORT void fileusage_copyfolder(void *w, const char *name, short path) {
    if (!w || !name) return;
    binbuf_vinsert(fileusage_buffer(w), "sssl", gensym("#CX"), gensym("copyfolder"), gensym(name), static_cast<int>(path));
}

KIVO_EXPORT void fileusage_makefolder(void *w, const char *name) {
    if (!w || !name) return;
    binbuf_vinsert(fileusage_buffer(w), "sss", gensym("#CX"), gensym("makefolder"), gensym(name));
}

} // extern "C"
