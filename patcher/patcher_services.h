/*
 * Patcher services that the editor, the patcher window and other objects
 * call: the error bar's list, the tabs of a top-level window, the class
 * factory of patcher domains, paths after files moved, the file list,
 * help names and the small queries and forwarders about projects, devices,
 * hubs, the mixer, progress and latency.
 *
 * Used by: patcher/, patcherview/, windows/, app/, kernel/. Not
 * exported.
 */
#ifndef KIVO_PATCHER_PATCHER_SERVICES_H
#define KIVO_PATCHER_PATCHER_SERVICES_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The messages and attributes of the class "jpatcher" for the error bar
   and tabs (patcher_errorbar.cpp, patcher_tabs.cpp) and for the other
   services (patcher_services.cpp). */
KIVO_INTERNAL void jpatcher_errortabs_addmethods(t_class *c);
KIVO_INTERNAL void jpatcher_services_addmethods(t_class *c);

/* ---- the error bar (patcher_errorbar.cpp). Main thread.

   A patcher's `obtrusiveerrors` is null or a list (owned by the patcher)
   of dictionaries (owned by the list), one per error, keys in this order:
   "object" and "owner" (objects held by reference, never freed with the
   entry; "owner" only when given), "param" (long), "message" (string),
   "linktext", "hyperlink" (strings) and "dontshowid" (symbol), each of the
   last three only when given. No two entries share a message. The list is
   freed as soon as it is empty. A kernel test stand-in patcher
   (t_jpatcher_stub) keeps a list of its own the same way. */

/* The bits of jpatcher_getview. */
enum {
    JPATCHER_GETVIEW_VISIBLE = 1,      /* its "visible" is non-zero */
    JPATCHER_GETVIEW_FRAMED = 2,       /* "getframecomponent_nosearch" answers non-null */
    JPATCHER_GETVIEW_SEARCHPARENTS = 4 /* else the nearest ancestor's */
};
/* The first view of the patcher (or, with SEARCHPARENTS, of its nearest
   ancestor that has one) that has the other bits; borrowed, or null. */
KIVO_INTERNAL t_object *jpatcher_getview(t_object *p, long flags);

/* Shows an error in the bar of the window that shows the patcher (its own,
   else its nearest ancestor's, where the entry is then filed). Without
   such a window the message is posted as an error of the object instead.
   1 when the error is listed (also when the same message was already),
   0 when it was posted. Any argument but p and message may be null; the
   texts are copied. */
KIVO_INTERNAL long jpatcher_error_obtrusive_owner(t_object *p, t_object *object, const char *message,
                                                  t_object *owner, t_atom_long param, const char *linktext,
                                                  const char *hyperlink, t_symbol *dontshowid);
/* The same without an owner (param 0). */
KIVO_INTERNAL long jpatcher_error_obtrusive(t_object *p, t_object *object, const char *message,
                                            const char *linktext, const char *hyperlink, t_symbol *dontshowid);
/* Removes the entry at the index, first telling its owner "errordismissed"
   with its param; the views hear "obtrusiveerror" even when there was no
   such entry. */
KIVO_INTERNAL void jpatcher_clear_obtrusiveerror(t_object *p, long index);
/* Clears every entry as above (also done when the patcher is freed). */
KIVO_INTERNAL void jpatcher_clearall_obtrusiveerrors(t_object *p);
/* Fills the outputs that are not null from the entry at the index: all
   are null (param 0) when there is none; object and owner only while they
   are live objects; owner and param only when object is asked for too.
   The texts and symbol are borrowed from the entry. Always -1: the
   outputs tell whether an entry was found. */
KIVO_INTERNAL long jpatcher_get_obtrusiveerror(t_object *p, long index, t_object **object, const char **message,
                                               t_object **owner, t_atom_long *param, const char **linktext,
                                               const char **hyperlink, t_symbol **dontshowid);
/* A click on an error's link: a link "kivo:SEL" sends SEL, without
   arguments, to the object bound to "kivo"; any other link does nothing. */
KIVO_INTERNAL void jpatcher_obtrusiveerror_linkclicked(t_object *p, const char *text, const char *link);
/* Takes an object that is being freed out of every error entry: as
   "object" it becomes null, as "owner" it goes. Compares addresses only. */
KIVO_INTERNAL void jpatcher_obtrusiveerrors_forget(t_object *gone);

/* ---- tabs (patcher_tabs.cpp). Main thread.

   A tab ("patchertabimpl", nobox) shows one patcher on a tab of a host
   patcher's window. A patcher's `tab` is its own tab record (owned, freed
   with the patcher); for a host it is also the root tab, the tab showing
   the host itself. A host's `tabs` lists the tabs it shows (borrowed) in
   tab order: the root first, then by the x, then the y, of the boxes that
   hold the tab patchers. The list and the root tab go when the last other
   tab goes. */
typedef struct patchertabimpl {
    t_object ob;
    long showontab;        /* shown on a tab when non-zero */
    t_object *host;        /* the patcher whose `tabs` holds this tab, or null (borrowed) */
    t_object *tabpatcher;  /* "tabpatcher": the patcher the tab shows (borrowed) */
    t_object *box;         /* the box holding tabpatcher, attached to, or null (borrowed) */
} t_patchertabimpl;

/* Registers the class "patchertabimpl" (nobox); once is enough. */
KIVO_INTERNAL void patchertabimpl_initclass(void);
/* A tab for the patcher with the show flag; it becomes the patcher's tab
   record when the patcher has none (else the caller owns it). Null for a
   patcher that is not one. */
KIVO_INTERNAL t_object *patchertabimpl_new(t_object *tabpatcher, long showontab);
/* The class's free function (object_free): leaves its host, detaches from
   the box and stops being its patcher's tab record. */
KIVO_INTERNAL void patchertabimpl_free(t_patchertabimpl *x);
KIVO_INTERNAL void patchertabimpl_setshowontab(t_object *tab, long showontab);
/* Leaves the former host; when shown, joins the host's tabs. */
KIVO_INTERNAL void patchertabimpl_addtab(t_object *tab, t_object *host);
/* The host's views hear "tabschanged". */
KIVO_INTERNAL void patchertabimpl_updatename(t_object *tab);
KIVO_INTERNAL t_kivo_err patchertabimpl_notify(t_patchertabimpl *x, t_symbol *s, t_symbol *msg, void *sender,
                                               void *data);
/* "tabname": the tab patcher's window title, "unnamed" when empty, with
   " (root)" after it on the host's own tab. */
KIVO_INTERNAL t_kivo_err patchertabimpl_attrget_tabname(t_patchertabimpl *x, t_object *attr, long *ac,
                                                        t_atom **av);
KIVO_INTERNAL void jpatcher_addtab(t_object *host, t_object *tab);
KIVO_INTERNAL void jpatcher_removetab(t_object *host, t_object *tab);
/* Sorts the tabs again; "tabschanged" only when the order changed. */
KIVO_INTERNAL void jpatcher_resorttabs(t_object *host);
KIVO_INTERNAL void jpatcher_set_showrootpatcherontab(t_object *p, long flag);
/* Tab order: non-zero when tab a goes before tab b. */
KIVO_INTERNAL long jpatcher_addtab_cmpfun(void *a, void *b);

/* ---- class factory, paths, file list, help, projects, devices and
   forwarders (patcher_services.cpp). Main thread unless noted. */

/* A creation function of a class factory: makes an object of the class
   named by the selector with the atoms; null when it cannot. */
typedef void *(*t_classfactory_creator)(void *userdata, t_symbol *s, long argc, t_atom *argv);

/* The object box text is evaluated against: the object bound to "#N"
   without a patcher or in the "box" name space, else the factory of the
   patcher's name space (made and registered on first use). Borrowed. */
KIVO_INTERNAL t_object *jpatcher_getclassfactory(t_object *p);
/* Gives a name space a factory that makes its objects through the
   function (called with the name space as user data), unless one is
   registered already. 0, or an error code. */
KIVO_INTERNAL t_kivo_err jpatcher_classfactory_register(t_symbol *name_space, method creator);

/* Looks the patcher's file up again: 1 when it now lives in another folder
   (the patcher follows it and "filechanged" is deferred), else 0 and each
   box re-resolves its own file. */
KIVO_INTERNAL long jpatcher_updateobjectpaths(t_object *p);
/* The first step of the above against the folder given. */
KIVO_INTERNAL long jpatcher_resolvepath(t_object *p, short path);
/* The per-box step (an iteration callback: arg unused). Always 0. */
KIVO_INTERNAL long jpatcher_objbox_updatepath_iterfun(void *arg, t_object *box);
/* "updatepathids": the above for the patcher and every patcher below it
   that did not move itself. */
KIVO_INTERNAL void jpatcher_updatepathids(t_object *p);

/* "listfiles": a text window listing the abstractions and externals the
   patcher uses. Returns the window's object (owned by the window, which
   frees itself when closed), or null. */
KIVO_INTERNAL t_object *jpatcher_listfiles(t_object *p);
/* "helpname": the help name into name (at least 512 bytes). */
KIVO_INTERNAL void jpatcher_helpname(t_object *p, char *name);
/* What the patcher is, for menus and the inspector, cut to size. */
KIVO_INTERNAL void jpatcher_getdescription(t_object *p, char *text, long size);

/* ---- projects and devices */
KIVO_INTERNAL void jpatcher_embedproject(t_object *p, t_object *project);
KIVO_INTERNAL void jpatcher_setproject(t_object *p, t_object *project);
KIVO_INTERNAL void jpatcher_showproject(t_object *p);
/* The top-level patcher's project (borrowed), or null. */
KIVO_INTERNAL t_object *jpatcher_getproject(t_object *p);
KIVO_INTERNAL long jpatcher_holdsakvd(t_object *p);
/* The highest patcher sharing the nearest "##plugdevice##" upwards; the
   top-level patcher when none holds one. */
KIVO_INTERNAL t_object *jpatcher_get_hubholder(t_object *p);
/* The device of the hub holder, also into *device when there is one
   (*device is left alone otherwise). Borrowed. */
KIVO_INTERNAL t_object *jpatcher_get_plugdevice(t_object *p, t_object **device);
KIVO_INTERNAL long jpatcher_is_in_host(t_object *p);
KIVO_INTERNAL long jpatcher_is_in_kivotilde(t_object *p);
KIVO_INTERNAL long jpatcher_is_quib_patcher(t_object *p);
KIVO_INTERNAL long jpatcher_is_pexo_patcher(t_object *p);
/* The parameter hub of the patcher, made when create is set. */
KIVO_INTERNAL t_object *jpatcher_gethub(t_object *p, long create);

/* ---- forwarders */
/* Any thread: the owner is made when the qelem runs. */
KIVO_INTERNAL void jpatcher_makemixerpatcherowner(t_object *p);
KIVO_INTERNAL void jpatcher_signal_getcpuusage(t_object *p, void *a, void *b, void *c);
KIVO_INTERNAL void jpatcher_release_resources(t_object *p);
KIVO_INTERNAL void jpatcher_startprogress_forbox(t_object *p, void *a, void *b);
KIVO_INTERNAL void jpatcher_stopprogress_forbox(t_object *p, void *a);
KIVO_INTERNAL void jpatcher_notifypreview(t_object *p, long value);
/* Name ("name") and kind ("patcher") for the search. */
KIVO_INTERNAL void jpatcher_getsearchdata(t_object *p, t_symbol **name, t_symbol **kind);
/* The background a patcher shown inside a box view is drawn with. */
KIVO_INTERNAL void jpatcher_bgcolor_override(t_object *p, t_jrgba *colour);
/* A traversal callback: the abstraction flag becomes 0 or 1. Always 0. */
KIVO_INTERNAL long jpatcher_setabstraction_fun(t_object *p, void *flag);
/* The accessors of the "latency" attribute a patcher defines on others:
   always one long 0; writes are ignored. */
KIVO_INTERNAL t_kivo_err jpatcher_latency_get(t_object *x, t_object *attr, long *ac, t_atom **av);
KIVO_INTERNAL t_kivo_err jpatcher_latency_set(t_object *x, t_object *attr, long ac, t_atom *av);
/* What the services hold for a patcher being freed (the mixer qelem). */
KIVO_INTERNAL void jpatcher_services_free(t_object *p);

KIVO_END_C

#ifdef __cplusplus
#include <string>
/* The lines of the file-list window, header excluded. */
KIVO_INTERNAL std::string jpatcher_filelist_text(t_object *p);
#endif

#endif
