/*
 * Stand-ins for the operations of subsystems that are not built yet, under
 * the names those subsystems will give them. Each does the least sensible
 * thing; the subsystem that fills it replaces the definition in
 * kivo_standins.cpp and keeps the declaration.
 *
 * - the remote-call server (kivoserver_*): a record, nothing listens;
 * - packages (packages_cloneinfo): no packages, an empty dictionary;
 * - the reference sidebar (openrefbar): nothing opens;
 * - the object explorer's categories (objdata_*): nothing is kept.
 *
 * Used by: app/kivo_services.cpp, tests. Not exported.
 */
#ifndef KIVO_APP_KIVO_STANDINS_H
#define KIVO_APP_KIVO_STANDINS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The remote-request server. Other modules may read both fields. */
typedef struct kivoserver {
    long port;    /* the port it was started with; 0 when none was given */
    long started; /* 1 once kivoserver_start ran */
} t_kivoserver;

/* A new server record (freed with kivoserver_free), or null. */
KIVO_INTERNAL t_kivoserver *kivoserver_new(void);
/* Starts listening: the port is the first atom when there are any.
   Flags: 0. 0 on success. */
KIVO_INTERNAL t_kivo_err kivoserver_start(t_kivoserver *x, long flags, long argc, t_atom *argv);
KIVO_INTERNAL void kivoserver_free(t_kivoserver *x);

/* A copy of every package's public information (the caller frees it). */
KIVO_INTERNAL t_dictionary *packages_cloneinfo(long flags);

/* Opens the reference sidebar for the name. */
KIVO_INTERNAL void openrefbar(t_symbol *name);

/* The object explorer's categories. */
KIVO_INTERNAL void objdata_addobjecttocategory(t_symbol *object, t_symbol *category);
KIVO_INTERNAL void objdata_setcategorybadge(t_symbol *category, t_symbol *badge);

KIVO_END_C

#endif
