/*
 * Stand-ins for operations whose subsystems are not built yet (see
 * kivo_standins.h for what each will become).
 */
#include "app/kivo_standins.h"

extern "C" {

// ---- the remote-call server: the record is made and marked started, but
// no socket is opened until the remote-call subsystem exists.

t_kivoserver *kivoserver_new(void) {
    return static_cast<t_kivoserver *>(static_cast<void *>(sysmem_newptrclear(sizeof(t_kivoserver))));
}

t_kivo_err kivoserver_start(t_kivoserver *x, long, long argc, t_atom *argv) {
    if (!x) return KIVO_ERR_INVALID_PTR;
    if (argc > 0 && argv && (atom_gettype(argv) == AT_LONG || atom_gettype(argv) == AT_FLOAT))
        x->port = static_cast<long>(atom_getlong(argv));
    x->started = 1;
    return KIVO_ERR_NONE;
}

void kivoserver_free(t_kivoserver *x) {
    if (x) sysmem_freeptr(x);
}

// ---- packages: none are known.

t_dictionary *packages_cloneinfo(long) {
    return dictionary_new();
}

// ---- the reference sidebar and the object explorer: nothing to show.

void openrefbar(t_symbol *) {}

void objdata_addobjecttocategory(t_symbol *, t_symbol *) {}

void objdata_setcategorybadge(t_symbol *, t_symbol *) {}

} // extern "C"
