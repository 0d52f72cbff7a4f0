/*
 * Packages: folders under the package roots that add patchers, externals,
 * help, styles, start-up scripts and more to the program, each in a
 * sub-folder of a fixed name, described by "package-info.json".
 *
 * Roots, in scan order: the application's "MVN:/packages/", the local
 * "./packages/" and the user package folder
 * ${XDG_DATA_HOME:-~/.local/share}/Morvane/Kivo 7/Packages (domain 4, the
 * folder archives install into; removable).
 *
 * Invariants:
 * - The table (a dictionary keyed by package name) is replaced whole by
 *   each build; nobody keeps pointers into it across a build.
 * - "kivopackages.json" in the preferences folder is read afresh for each
 *   question and rewritten whole for each change, through a temporary
 *   file.
 * - Installing or removing never runs anything from a package: its "init"
 *   and "extensions" run at the next start or when it is enabled.
 * - In safe mode nothing is scanned: no table, every list empty.
 *
 * Main thread only.
 *
 * Used by: app/ (start-up, opening ".kivopack"), prefs/ and editing/
 * through their hooks, dependency lists, tests.
 */
#ifndef KIVO_PROJECTS_PACKAGES_H
#define KIVO_PROJECTS_PACKAGES_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* What packages need of the application (filled by app/ in
   app_register_hooks; null members do nothing). */
typedef struct _packages_app_hooks {
    void (*startup_doload)(short path); /* runs a folder's start-up files */
    void (*extras_update)(void);        /* rebuilds the Extras menu */
    long (*safemode)(void);             /* non-zero in safe mode */
} t_packages_app_hooks;
KIVO_INTERNAL extern t_packages_app_hooks g_packages_app_hooks;

KIVO_INTERNAL void packages_initpaths(void);
KIVO_INTERNAL void packages_path_build(void);
KIVO_INTERNAL void packages_rebuild(long notify);
/* The table itself (borrowed; null before the first build). */
KIVO_INTERNAL t_dictionary *packages_gettable(void);
KIVO_EXPORT short packages_getpackagepath(const char *name);
KIVO_INTERNAL const char **packages_getsearchpaths(void);
KIVO_INTERNAL long packages_getenable(t_symbol *name);
KIVO_INTERNAL long packages_getactivedomain(t_symbol *name);
KIVO_INTERNAL long packages_pathtodomain(t_symbol *name, short root);
KIVO_INTERNAL long packages_verifyversions(t_symbol *name, t_dictionary *info);
KIVO_INTERNAL t_dictionary *packages_generatefilelist(short path);
KIVO_INTERNAL t_dictionary *packages_cloneinfo(long publiconly);
KIVO_INTERNAL t_symbol *packages_getlogicalname(t_symbol *name);
KIVO_INTERNAL t_dictionary *packages_getserverpackages(void);
KIVO_INTERNAL void packages_settranslation(const char *language, const char *folder);

/* Enable state: 1 enable, 0 disable, -1 forget. */
KIVO_INTERNAL void packages_enablepackage_internal(t_symbol *name, long state, long notify);
KIVO_INTERNAL long packages_setactivedomain(t_symbol *name, long domain);
KIVO_INTERNAL long packages_needsrestart(short path);
KIVO_INTERNAL long packages_containslesson(short path);
KIVO_EXPORT t_kivo_err packages_getsubpathcontents(const char *name, const char *extension, short pathorflag,
                                                   t_linklist **list, t_dictionary **contents);
/* One record of packages_getsubpathcontents' dictionary: a memory block
   the dictionary does not own; the caller frees each with sysmem_freeptr. */
typedef struct _package_subpath_entry {
    t_symbol *filename;
    t_symbol *name;
    short path;
} t_package_subpath_entry;

/* Installation: 0 installed, 1 scheduled for the next start, -1 failed. */
KIVO_INTERNAL long packages_unpack(const char *filename, short path, long replace, long stamp);
KIVO_INTERNAL long packages_removepackage(t_symbol *name);
KIVO_INTERNAL long packages_ismodified(t_symbol *name);
/* Forgets a removed package (enable list, table) until one of that name is
   installed again (packages_forget_removed). */
KIVO_INTERNAL void packages_removepackage_infodict(t_symbol *name);
KIVO_INTERNAL void packages_forget_removed(t_symbol *name);
/* Whether enabling a package runs its "init" and "extensions" folders
   (off while an installation enables what it unpacked). */
KIVO_INTERNAL void packages_runfolders(long on);
/* The user package folder's id, made when make is set; 0 when none. */
KIVO_INTERNAL short packages_userfolder(long make);
/* Forgets roots and table (tests: a fresh start in another folder). */
KIVO_INTERNAL void packages_reset(void);

/* True from process start until the scheduled operations have run (and
   for the whole run in safe mode). */
KIVO_INTERNAL long packages_startingup(void);
KIVO_INTERNAL void packages_startup(void);
/* Stops (0) or starts (1) the root watchers around changes of our own. */
KIVO_INTERNAL void packages_watchers(long on);
KIVO_INTERNAL t_linklist *packages_createsubpathlist(const char *foldername, short base);

/* The zip component ("kivozlib"): registered once. */
KIVO_INTERNAL void kivozlib_initclass(void);

KIVO_END_C

#endif
