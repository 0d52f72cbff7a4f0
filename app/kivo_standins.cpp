/*
 * Stand-ins for operations whose subsystems are not built yet (see
 * kivo_standins.h for what each will become).
 */
#include "app/kivo_standins.h"

extern "C" {

// ---- the reference sidebar and the object explorer: nothing to show.

void openrefbar(t_symbol *) {}

void objdata_addobjecttocategory(t_symbol *, t_symbol *) {}

void objdata_setcategorybadge(t_symbol *, t_symbol *) {}

} // extern "C"
