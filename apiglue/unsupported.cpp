/*
 * The exported calls that do no work here (kivo/unsupported.h). The image
 * calls say so once per call as an internal-error line, in the words old
 * externals' users know; the rest are silent.
 */
#include "kivo/kivo.h"
#include "kivo/unsupported.h"

namespace {

// Writes the name through bug on every call, not once per name, and returns the caller's result
// unchanged, so each stub below can report and return in one expression.
t_atom_long unsupported(const char *name, t_atom_long result) {
    bug("%s: unsupported in this version", name);
    return result;
}

} // namespace

extern "C" {

// Each of these calls reports its own name and returns -1; the qti_extra getters and setters below
// do the same, except the flags pair.
t_atom_long qtimage_open(const char *, short, void **, void *) { return unsupported("qtimage_open", -1); }
t_atom_long qtimage_getrect(const char *, short, void *, void *) { return unsupported("qtimage_getrect", -1); }
// Reports, then returns null itself, because the helper's result is a number and not a pointer.
void *qti_extra_new(void) {
    unsupported("qti_extra_new", 0);
    return nullptr;
}
void qti_extra_free(void *) { unsupported("qti_extra_free", 0); }
t_atom_long qti_extra_matrix_get(void *, void *) { return unsupported("qti_extra_matrix_get", -1); }
t_atom_long qti_extra_matrix_set(void *, void *) { return unsupported("qti_extra_matrix_set", -1); }
t_atom_long qti_extra_pixelformat_get(void *, void *) { return unsupported("qti_extra_pixelformat_get", -1); }
t_atom_long qti_extra_pixelformat_set(void *, long) { return unsupported("qti_extra_pixelformat_set", -1); }
t_atom_long qti_extra_rect_get(void *, void *) { return unsupported("qti_extra_rect_get", -1); }
t_atom_long qti_extra_rect_set(void *, void *) { return unsupported("qti_extra_rect_set", -1); }
t_atom_long qti_extra_scalemode_get(void *, void *) { return unsupported("qti_extra_scalemode_get", -1); }
t_atom_long qti_extra_scalemode_set(void *, long) { return unsupported("qti_extra_scalemode_set", -1); }
t_atom_long qti_extra_time_get(void *, void *) { return unsupported("qti_extra_time_get", -1); }
t_atom_long qti_extra_time_set(void *, double) { return unsupported("qti_extra_time_set", -1); }
// The flags getter and setter alone return 0 instead of -1 after reporting.
t_atom_long qti_extra_flags_get(void *, void *) { return unsupported("qti_extra_flags_get", 0); }
t_atom_long qti_extra_flags_set(void *, long) { return unsupported("qti_extra_flags_set", 0); }
t_atom_long handle2tempfile(char **, short *, char *) { return unsupported("handle2tempfile", -1); }

// From here on the calls are silent: rescopy returns -1 without a report, and notify_free and
// inspector_open do nothing.
int32_t rescopy(t_fourcc, short) { return -1; }
void notify_free(t_object *) {}
void inspector_open(t_object *, t_object *, long) {}

} // extern "C"
