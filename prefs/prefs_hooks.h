/*
 * What the settings layer (prefs/) asks of the layers above it: the
 * application object that holds the preferences, the packages' folders,
 * the patcher model that styles and object defaults walk, and the edit
 * model's settings that the Preferences window shows.
 *
 * Every member is filled once at start-up by the folder named at it (in
 * its <folder>_register_hooks), before any initialiser runs, and never
 * changed after. Where only the lower layers are linked the members stay
 * null, and prefs/ behaves as described at each of them.
 *
 * Used by: prefs/ (reads), the folders that fill it. Main thread only.
 */
#ifndef KIVO_PREFS_PREFS_HOOKS_H
#define KIVO_PREFS_PREFS_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _prefs_hooks {
    /* ---- the application (filled by app/, app_register_hooks) */
    /* The application object "kivo", whose attributes are the preferences.
       Null hook or null answer: there is no application object; the
       preferences are neither restored into it nor read from it. */
    t_object *(*application_object)(void);
    /* The application object's class, where preferences are declared.
       Null: no class, and nothing is declared. */
    t_class *(*application_class)(void);
    /* Non-zero in safe mode. Null: not in safe mode. */
    long (*safemode)(void);
    /* The overdrive switch of the scheduler: read, and set through the
       application record (which tells the scheduler). Null: reads 0,
       and setting changes nothing. */
    long (*overdrive_get)(void);
    void (*overdrive_set)(long on);
    /* The refresh period of the display, in milliseconds. Null: reads 0,
       and setting changes nothing. */
    double (*refreshperiod_get)(void);
    void (*refreshperiod_set)(double ms);

    /* ---- packages (filled by projects/, projects_register_hooks) */
    /* A new linklist of path ids, as packages_createsubpathlist makes it
       (freed by the caller with object_free). Null hook: null, as if no
       package were installed. */
    t_linklist *(*package_subpaths)(const char *foldername, short base);
    /* The sub-folders named `foldername` of every enabled package, as a
       list (*list, freed by the caller), with a warning for each file of
       that extension whose name an earlier folder already had. Null: no
       package folders. */
    t_kivo_err (*package_subpathcontents)(const char *foldername, const char *extension, short base,
                                          t_linklist **list, t_dictionary **contents);

    /* ---- projects (filled by projects/, projects_register_hooks) */
    /* The default folders of new projects (device 0) and of device
       projects (device 1), which the preferences "defaultprojectsfolder"
       and "defaultkvldevicesfolder" show. get fills a KIVO_PATH_MAX buffer
       with the folder's path (left as it was when none can be told); set
       takes the chosen path and rewrites it in place to the path that will
       be used (emptied when its parent folder does not exist). Null: the
       preferences keep their text as given, and nothing uses it. */
    void (*project_defaultfolder_get)(char *buffer, long device);
    void (*project_defaultfolder_set)(char *buffer, long device);

    /* ---- the patcher model (filled by boxes/ and patcher/) */
    /* boxes/: non-zero when the object is a box, and then *patcher is the
       box's patcher (null while it has none). Null hook: no object is
       taken for a box. */
    long (*box_patcher)(t_object *x, t_object **patcher);
    /* boxes/: non-zero when the class is a box class. Null: 0. */
    long (*class_is_box)(t_class *c);
    /* (A patcher's boxes are walked through the kernel's hooks:
       kivo::kernel::patcher_firstbox, box_next and box_object.) */
    /* patcher/: the patcher's parent patcher, and the prototype a patcher
       overrides for a class. Null: null. */
    t_object *(*patcher_parent)(t_object *patcher);
    t_dictionary *(*patcher_overriddenprototype)(t_object *patcher, t_symbol *classname);
    /* patcher/: non-zero when a patcher's dictionary was saved with the
       modern look. Null: every dictionary is taken as modern. */
    long (*patcher_dictionary_modernui)(t_dictionary *d);
    /* patcher/: where a patcher record keeps the name of its style (the
       field itself). Null: a patcher keeps it as other objects do, in its
       extension store. */
    t_symbol **(*patcher_stylefield)(t_object *patcher);
    /* objects/: called once the style class is registered, to register
       the box classes that build on styles. Null: nothing more. */
    void (*styles_classready)(void);

    /* ---- fills (filled by graphics/, graphics_register_hooks) */
    /* The sub-attributes of a fill attribute, one per entry. Null: none. */
    void (*fill_addattrs)(t_class *c, t_symbol *attrname);
    /* The "bgcolor" alias of "bgfillcolor". Null: no alias is made. */
    t_kivo_err (*fill_getbgcolor)(t_object *x, t_object *attr, long *ac, t_atom **av);
    t_kivo_err (*fill_setbgcolor)(t_object *x, t_object *attr, long ac, t_atom *av);
    /* The "jsave" of classes that save their fills themselves. Null: the
       class's own "jsave" is kept. */
    void (*fill_jsave)(t_object *x, t_dictionary *d);
    /* Entries "<attr>_K" of src into entry K of the object's fill; the
       number taken. Null: 0, nothing is taken. */
    long (*fill_unflatten_from)(t_object *x, t_symbol *attrname, t_dictionary *src);

    /* ---- the edit model's settings (filled by patcherview/) */
    /* The default template of a kind of new document (the "box" kind is
       the one shown). Null: reads the empty symbol; setting does nothing. */
    t_symbol *(*template_defaultname_get)(t_symbol *kind);
    void (*template_defaultname_set)(t_symbol *name, t_symbol *kind);
    /* The switch that turns the crash-recovery edit log off (non-zero:
       off), which the edit log reads. Null: prefs keeps the switch to
       itself. */
    long *disablecrashrecovery;
} t_prefs_hooks;

KIVO_INTERNAL extern t_prefs_hooks g_prefs_hooks;

/* The application object, or null (no hook, or no object yet). */
static inline t_object *prefs_application(void) {
    return g_prefs_hooks.application_object ? g_prefs_hooks.application_object() : NULL;
}

KIVO_END_C

#endif
