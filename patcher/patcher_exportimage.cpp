/*
 * The application's "exportimage" message: reads its arguments and hands
 * the patcher's first view to the view's export.
 *
 * The first atom names the patcher through the symbol's binding (what
 * "openfile" sets). After it, in order and each optional: a symbol, the
 * file; an integer, the resolution; four numbers, the region.
 */
#include "patcher/patcher_exportimage.h"

#include "kivo/atom.h"
#include "kivo/jpatcher.h"
#include "kivo/post.h"
#include "patcher/patcher_edit_hooks.h"

namespace {

bool is_number(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

} // namespace

extern "C" {

void kivo_exportimage(t_object *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv) {
        object_error(nullptr, "exportimage: missing arguments\n");
        return;
    }
    t_symbol *pname = atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : nullptr;
    t_object *patcher = pname ? pname->thing : nullptr;
    if (!patcher || !jpatcher_is_patcher(patcher)) {
        object_error(nullptr, "exportimage: no patcher associated with %s", pname ? pname->name : "(null)");
        return;
    }
    t_object *view = jpatcher_get_firstview(patcher);
    if (!view) {
        object_error(nullptr, "exportimage: no patcherview for patcher");
        return;
    }
    long i = 1;
    t_symbol *file = nullptr;
    long dpi = 0;
    t_rect region{};
    if (i < argc && atom_gettype(argv + i) == AT_SYM) file = atom_getsym(argv + i++);
    if (i < argc && atom_gettype(argv + i) == AT_LONG) dpi = static_cast<long>(atom_getlong(argv + i++));
    if (argc - i >= 4) {
        for (long k = i; k < i + 4; k++)
            if (!is_number(argv + k)) {
                // Read as zeros, a misplaced word would silently export the
                // whole patcher instead of the region meant.
                object_error(nullptr, "exportimage: the region needs four numbers (x y width height)");
                return;
            }
        region = {atom_getfloat(argv + i), atom_getfloat(argv + i + 1), atom_getfloat(argv + i + 2),
                  atom_getfloat(argv + i + 3)};
    }
    if (g_patcher_edit_hooks.exportimage) g_patcher_edit_hooks.exportimage(view, file, dpi, region);
}

} // extern "C"
