/*
 * Dependencies, workspace entries and snapshot payloads of a patcher
 * (patcher/patcher_workspace.cpp). Main thread only.
 */
#ifndef KIVO_PATCHER_WORKSPACE_H
#define KIVO_PATCHER_WORKSPACE_H

#include "kivo/kivo.h"
#include "kivo/workspace.h"

KIVO_BEGIN_C

/* Sends "updatedependencies" to the patcher's dependency editor, if any. */
KIVO_INTERNAL void jpatcher_updatedependencies(t_object *p);
/* The "dependency" message: add, addfolder, remove, removeat, clear, dump,
   dumpall, cleardependencylist, build. */
KIVO_INTERNAL void jpatcher_dependency(t_object *p, t_symbol *s, long argc, t_atom *argv);
/* The cached dependency-list object, made on first request and refreshed
   while the patcher is dirty; null when none can be made. */
KIVO_INTERNAL void *jpatcher_getdependencylist(t_object *p);

/* Fills d with the patcher's workspace entry (nothing for a patcher with an
   associated object, without a view, or whose window refuses). */
KIVO_INTERNAL void jpatcher_getkivoworkspacedata(t_object *p, t_dictionary *d);
/* Opens (or makes) the patcher an entry describes and restores its state;
   the patcher, or null when none could be had. */
KIVO_INTERNAL t_object *jpatcher_restorefromkivoworkspace(t_dictionary *d);
KIVO_INTERNAL void jpatcher_notifykivoworkspacechange(t_object *p);
/* Registers a shown top-level patcher with the workspace, and takes a
   freed one out of it (without making a workspace at shutdown). */
KIVO_INTERNAL void jpatcher_workspace_register(t_object *p);
KIVO_INTERNAL void jpatcher_workspace_forget(t_object *p);
KIVO_INTERNAL void jpatcher_restorefromkivoworkspace_initpatcher(t_object *p, t_dictionary *d);
KIVO_INTERNAL void jpatcher_restorefromkivoworkspace_initsubpatcher(t_object *p);
KIVO_INTERNAL void jpatcher_restorefromkivoworkspace_initpatcher_withdictionary(t_object *p, t_dictionary *d);
KIVO_INTERNAL void jpatcher_restoreviewsfromkivoworkspace(t_object *p, t_dictionary *d);

KIVO_INTERNAL long jpatcher_cansnapshot(t_object *p);
KIVO_INTERNAL t_symbol *jpatcher_snapshotname(t_object *p);
KIVO_INTERNAL void jpatcher_snapshotsearchdata(t_object *p, t_symbol **name, t_symbol **origin, t_symbol **type,
                                               t_symbol **subtype);
KIVO_INTERNAL void jpatcher_createsnapshotpayload(t_object *p, t_symbol **kind, t_symbol **type, t_symbol **name,
                                                  t_dictionary **payload);
KIVO_INTERNAL void jpatcher_applysnapshotpayload(t_object *p, t_dictionary *payload);
KIVO_INTERNAL void jpatcher_aftersnapshotrestorefun(t_object *box);

KIVO_INTERNAL void jpatcher_workspace_addmethods(t_class *c);

KIVO_END_C

#endif
