/*
 * Stand-ins for the operations of subsystems that are not built yet, under
 * the names those subsystems will give them. Each does the least sensible
 * thing; the subsystem that fills it replaces the definition in
 * kivo_standins.cpp and keeps the declaration.
 *
 * - the reference sidebar (openrefbar): nothing opens.
 *
 * Used by: app/kivo_services.cpp, tests. Not exported.
 */
#ifndef KIVO_APP_KIVO_STANDINS_H
#define KIVO_APP_KIVO_STANDINS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* A copy of every package's public information (the caller frees it);
   defined by projects/packages.cpp. */
KIVO_INTERNAL t_dictionary *packages_cloneinfo(long flags);

/* Opens the reference sidebar for the name. */
KIVO_INTERNAL void openrefbar(t_symbol *name);

KIVO_END_C

#endif
