/*
 * Running start-up files and start-up message text.
 *
 * - A start-up file runs with "//" bound to the application object, so
 *   that its comment lines go there and nowhere else.
 *
 * Main thread only.
 */
#include <cstring>

#include "files/files_init.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"

namespace {

// Binds "//" to the application object for the duration of a start-up
// file and restores the earlier binding afterwards.
struct CommentBinding {
    t_symbol *slashes = gensym("//");
    t_object *saved = slashes->thing;
    // The application object is the one bound to "kivo".
    CommentBinding() { slashes->thing = gensym("kivo")->thing; }
    ~CommentBinding() { slashes->thing = saved; }
};

} // namespace

extern "C" {

long startupfile(const char *filename, short path, t_fourcc type) {
    if (!filename) return 0;
    void *result;
    {
        CommentBinding bind;
        result = primload_type(filename, path, type);
    }
    if (!result) return 0;
    object_method(result, gensym("front"));
    return 1;
}

long startupfile_text(const char *text) {
    if (!text) return 1;
    CommentBinding bind;
    t_binbuf *b = binbuf_new();
    if (!b) return 1;
    const t_ptr_size len = static_cast<t_ptr_size>(std::strlen(text));
    t_handle h = sysmem_newhandle(len + 1);
    long status = 1;
    if (h) {
        std::memcpy(*h, text, len + 1);
        if (binbuf_text(b, h, len) == 0 && binbuf_chkload(b)) {
            binbuf_loadeval(b, 0, nullptr, nullptr);
            status = 0;
        }
        sysmem_freehandle(h);
    }
    freeobject(reinterpret_cast<t_object *>(b));
    if (status) error("%s: not message text for an object", text);
    return status;
}

} // extern "C"
