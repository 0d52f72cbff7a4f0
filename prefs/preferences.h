/*
 * The preference store: the application object's preference attributes,
 * the preferences folder and the files kept in it.
 *
 * - Preferences are attributes of the class "kivo". Those with the
 *   attribute-attribute "save" 1 go to "kivopreferences.kivopref" as
 *   {"preferences": {name: value, ...}}; a change of one of them, once the
 *   start-up restore is done, leads to one deferred save however many
 *   changes a pass makes.
 * - Components declare their own preferences (preferences_define,
 *   preferences_defineoption); a declaration that finds the attribute the
 *   restore made hands it the restored value through its setter.
 * - Files of the preferences folder that are read and later rewritten are
 *   never overwritten when they cannot be read: they are set aside as
 *   NAME.bad (prefs_readguarded).
 * - Every file is written through a temporary file renamed into place; a
 *   failed write posts "error %d writing %s" and leaves the old file whole.
 *
 * Used by: app/, prefs/, boxes/, tests. Main thread only.
 */
#ifndef KIVO_PREFS_PREFERENCES_H
#define KIVO_PREFS_PREFERENCES_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* ---- the preferences folder */

/* The path id of the preferences folder ("Morvane/Kivo 7" in the user's
   configuration folder); create non-zero makes missing folders. 0, or the
   error (the path stays untouched). Callers pass an empty name. */
KIVO_INTERNAL short preferences_path(const char *name, long create, short *path);
/* The subfolder `name` of parent: 0 when it exists; else, with create, the
   result of making it; else -1. */
KIVO_INTERNAL short preferences_subpath(const char *name, short parent, long create, short *path);

/* ---- lifecycle */

KIVO_INTERNAL void preferences_savenow(void);

/* ---- files of preference-style dictionaries */

/* Applies {key: {attr: value}} read from filename in path to x. 0, or -1
   when the file cannot be read or has no key; on 0 the caller owns *filedict
   (*subdict lives inside it). */
KIVO_INTERNAL t_kivo_err preferences_restore(t_object *x, const char *filename, t_symbol *key,
                                             short path, t_dictionary **filedict,
                                             t_dictionary **subdict);
enum {
    PREFERENCES_SAVE_ALL = 1,      /* every attribute, not only those with "save" 1 */
    PREFERENCES_SAVE_CHANGED = 2   /* leave out values equal to the class prototype's */
};
/* Writes x's attributes as {key: {...}} to filename in path. 0 or the
   error, which has been posted as "error %d writing %s". */
KIVO_INTERNAL t_kivo_err preferences_savefile(t_object *x, t_symbol *key, const char *filename,
                                              short path, long flags);
/* The same text into a new handle (*h; the caller frees it). */
KIVO_INTERNAL t_kivo_err preferences_savetohandle(t_object *x, t_symbol *key, t_handle *h,
                                                  long flags);

typedef void (*t_preferences_client)(long code, short path);
/* Clients are called with 1 after the start-up restore and 2 after each
   save, with the preferences folder. */
KIVO_INTERNAL void preferences_addclient(t_preferences_client fn);
/* The value read at start-up under "preferences"; -1 when nothing was
   read (or after shutdown). */
KIVO_INTERNAL t_kivo_err preferences_getatomforkey(t_symbol *key, t_atom *a);

/* ---- plain get and set by name on the application object */

KIVO_INTERNAL t_symbol *preferences_getsym(const char *name);
KIVO_INTERNAL t_atom_long preferences_getlong(const char *name);
KIVO_INTERNAL char preferences_getchar(const char *name);
/* *argv is new (sysmem_freeptr) or null. */
KIVO_INTERNAL t_kivo_err preferences_getatoms(const char *name, long *argc, t_atom **argv);
KIVO_INTERNAL t_kivo_err preferences_setsym(const char *name, t_symbol *value);
KIVO_INTERNAL t_kivo_err preferences_setlong(const char *name, t_atom_long value);
KIVO_INTERNAL t_kivo_err preferences_setchar(const char *name, char value);
KIVO_INTERNAL t_kivo_err preferences_setatoms(const char *name, long argc, t_atom *argv);
/* Non-zero when the preference option is on (0 for unknown options). */
KIVO_INTERNAL long preferences_getoption(const char *name);

KIVO_INTERNAL t_symbol *preferences_getdefaultfontname(void);
KIVO_INTERNAL long preferences_getdefaultfontsize(void);
KIVO_INTERNAL t_symbol *preferences_getsystemfontname(void);
KIVO_INTERNAL t_symbol *preferences_getsystemfontname_style(long bold, long italic);

/* ---- declaring preferences */

typedef void (*t_preferences_notifier)(t_object *attr, long value);
enum {
    PREFERENCES_FLAG_HIDDEN = 1,   /* "invisible" 1 */
    PREFERENCES_FLAG_NOSAVE = 2    /* no "save" */
};

KIVO_INTERNAL t_class *preferences_class(void);
/* Declares a preference on c; flags serve both as preference flags and as
   the attribute's access flags. The new attribute, or null. */
KIVO_INTERNAL t_object *preferences_class_define(t_class *c, const char *name, const char *type,
                                                 const char *label, const char *style,
                                                 const char *category, long ignored, method getter,
                                                 method setter, long flags);
/* An option: a byte variable reached through preferences_attr_getoption and
   preferences_attr_setoption, with an optional notifier. */
KIVO_INTERNAL t_object *preferences_class_defineoption(t_class *c, const char *name,
                                                       const char *label, const char *category,
                                                       char *flagvariable,
                                                       t_preferences_notifier notifier, long flags);
/* Adds the attribute-attributes; null arguments are left out. */
KIVO_INTERNAL void preferences_addattrattrs(t_class *c, const char *name, const char *label,
                                            const char *category, const char *style,
                                            char *optionpointer, t_preferences_notifier notifier,
                                            long flags);
KIVO_INTERNAL t_kivo_err preferences_attr_getoption(t_object *x, t_object *attr, long *ac,
                                                    t_atom **av);
KIVO_INTERNAL t_kivo_err preferences_attr_setoption(t_object *x, t_object *attr, long ac,
                                                    t_atom *av);

/* Component preferences on the application object's class. */
KIVO_INTERNAL t_object *preferences_define(const char *name, const char *type, const char *label,
                                           const char *style, const char *category,
                                           long accessflags, method getter, method setter,
                                           long flags);
KIVO_INTERNAL t_object *preferences_defineoption(const char *name, const char *label,
                                                 const char *category, char *flagvariable,
                                                 t_preferences_notifier notifier, long flags);

/* ---- named files, simple preferences, legacy text files */

KIVO_INTERNAL t_kivo_err preferences_writedictionary(t_dictionary *d, const char *filename);
KIVO_INTERNAL t_kivo_err preferences_readdictionary(const char *filename, t_dictionary **d);

KIVO_INTERNAL t_dictionary *simpleprefs_dictionary(void);
KIVO_INTERNAL void simpleprefs_watcher_qfn(void);

KIVO_INTERNAL t_kivo_err textpreferences_read(const char *filename, short path, long complain);
KIVO_INTERNAL t_binbuf *textpreferences_open(void);
KIVO_INTERNAL void textpreferences_addraw(t_binbuf *b, const char *types, ...);
KIVO_INTERNAL void textpreferences_add(t_binbuf *b, const char *types, ...);
KIVO_INTERNAL void textpreferences_addoption(t_binbuf *b, const char *types, ...);
KIVO_INTERNAL void textpreferences_addrect(t_binbuf *b, const char *name, long a, long b2, long c,
                                           long d);
KIVO_INTERNAL t_kivo_err textpreferences_close(t_binbuf *b, const char *filename, short path);
KIVO_INTERNAL long textpreferences_default(void);

KIVO_END_C

#ifdef __cplusplus
#include <string>

namespace kivo::prefs {

/* The native path of the preferences folder (made when create is true);
   empty when it cannot be found or made. */
KIVO_INTERNAL std::string folder_native(bool create);

/* Reads the preferences-folder file `name` as a dictionary. When the file
   cannot be read as one (not JSON, not an object, or, with topkey, without
   that key) it is renamed to the first free NAME.bad, NAME.bad-1, ..., and
   one warning "<who>: NAME could not be read (REASON); using the defaults;
   the file is kept as NAME.bad" is posted. Null for a missing or set-aside
   file; else a new dictionary the caller frees. */
KIVO_INTERNAL t_dictionary *read_guarded(const char *who, const char *name, t_symbol *topkey);

/* Writes d as JSON to the preferences-folder file name through a temporary
   file; on failure "error %d writing %s" is posted and the old file stays.
   0 or the error. */
KIVO_INTERNAL t_kivo_err write_json(t_dictionary *d, const char *name);

/* Writes the simple preferences when they changed (after a pass that used
   them, and at quit). */
KIVO_INTERNAL void simpleprefs_shutdown();
/* The crash-recovery edit log's switch, as "crashrecovery" left it. */
KIVO_INTERNAL bool editlog_enabled();

} // namespace kivo::prefs
#endif

#endif
