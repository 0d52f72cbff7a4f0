/*
 * Category owners: the registry that creates one owner per browser
 * category and client name space, the shared SQL-condition builders, the
 * collection-membership cache, and the record every owner begins with.
 *
 * An owner is a nobox object answering the messages below, all sent with
 * object_method (untyped, plain arguments; out-arguments are pointers the
 * owner writes). Texts an owner hands back stay valid until it is asked
 * for the same kind of text again; callers copy what they keep. A metadata
 * dictionary written by "filter" is the caller's (the result owns it).
 *
 *   "basequery"   long pass, char **sql            SQL of the pass, or null to end
 *   "baseresult"  long pass, long row, long nfields, char **fields
 *   "finalize"
 *   "filtertab"   t_dictionary **tabs             {"tabs": [{"label": ...}...], "defaultvalue": 0}
 *                                                 (the owner keeps it; the caller does not free it)
 *   "ouc_dictionary" long tab, long subtab, t_dictionary **cond   a new dictionary (the caller's)
 *   "query"       t_symbol *text, t_dictionary *extra, char **sql  SQL, or null when the owner lists rows itself
 *   "results"     long *count, long *nfields       only when "query" wrote null
 *   "nthresult"   long row, char **fields          only when "query" wrote null
 *   "filter"      long row, long nfields, char **fields, t_dictionary *extra,
 *                 char **displayname, char *skip, t_dictionary **metadata, t_symbol **kind
 *   "makedetails" t_dictionary *result, char **text, char *freeflag   markup; freeflag is always 0
 *   "createpreviewcomponent" t_object *panel, void **component   a new juce::Component *, or null
 *   "results_customize" t_object *resultsview
 *   "viewcontrol" t_symbol **first, t_symbol **second
 *   "option_layout", "filtertab_layout" t_object *panel, t_object *patcher, t_object *view, t_rect *area
 *   "close"
 *   "getname"     t_object *panel, long row, t_symbol *name, t_symbol **out
 *   "getresultinfo" long row, t_dictionary *result, const char **info
 *   "getcontextmenu" t_object *panel, long row, long *count, t_symbol ***items (the caller frees the array)
 *   "contextmenu" t_object *panel, long row, long item
 *   "supplyimage" long index, char *filename, short path, t_jsurface **surface   (video)
 *   "playpreview" t_object *view, long index, char *filename, short path, long start (video)
 *   "imagedimensions" long width, long height                                   (video)
 *   "resume"      t_symbol *file, void *circle   "pause"                         (audio)
 *
 * Attributes every owner declares (read them through the attribute
 * interface, not the record: the audio owner has no "detailsheight"):
 * "rowheight", "detailsheight", "label", "description", "omnistring",
 * "prefix", "kind", "multiselect"; image, video and snippet owners add
 * "results_classname" ("photogrid" or "results").
 *
 * Main thread only; the tables are not locked.
 *
 * Used by: browser/ (model, owners, panel, views), tests.
 */
#ifndef KIVO_BROWSER_CATEGORYOWNER_H
#define KIVO_BROWSER_CATEGORYOWNER_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The front of every owner record. */
typedef struct _categoryowner {
    t_object ob;
    t_atom_long rowheight;
    t_atom_long detailsheight;
    t_symbol *label;       /* translated at creation */
    t_symbol *description; /* translated at creation */
    t_symbol *omnistring;
    t_symbol *prefix;
    t_symbol *kind;
    char multiselect;
} t_categoryowner;

/* Makes a new owner (or null); the registry keeps it for the process. */
typedef t_object *(*t_categoryowner_creator)(t_symbol *category, t_symbol *classnamespace);

/* Registers every owner class and its category; once, at start-up. */
KIVO_INTERNAL void browsercategories_initclass(void);

KIVO_INTERNAL t_kivo_err categoryowner_register(t_symbol *category, t_categoryowner_creator creator);
/* The owner of (category, name space), made on first use; null for an
   unknown category. The first call builds the collection cache. */
KIVO_INTERNAL void categoryowner_lookup(t_symbol *category, t_symbol *classnamespace, t_object **owner);

KIVO_INTERNAL void categoryowner_setupcollections(void);
KIVO_INTERNAL void categoryowner_reinitializecollections(void);
/* 1 when the notification is a collection change (the cache is rebuilt),
   else 0 and nothing happens. Owners call it first from "notify". */
KIVO_INTERNAL long categoryowner_handlecollectionnotify(t_object *owner, t_object *sender, t_symbol *msg,
                                                        void *data);
/* Appends to `list` (of symbols) each cached collection holding the file,
   unless the list holds it already. */
KIVO_INTERNAL void categoryowner_testcollectionmembership(t_object *owner, const char *filename, t_linklist *list);
KIVO_INTERNAL long categoryowner_isfileincollection(t_symbol *filename, t_symbol *collection);
KIVO_INTERNAL void categoryowner_sortcollectionlist(t_linklist *list);

/* Size of the caller's buffer of the two condition builders. */
#define CATEGORYOWNER_CONDITION_SIZE 512

/* "AND ( col LIKE 'w%' OR ... )" for a search word, or "" for the empty
   symbol. The word is escaped for LIKE (backslash escapes, quotes
   doubled) and each pattern holding an escape carries ESCAPE '\'. Flag bit
   0: a short word also matches right after a dot. A word too long for the
   buffer is shortened, never the SQL. */
KIVO_INTERNAL void categoryowner_setfiltercondition(char *out, const char *column, t_symbol *text, long flags);
/* "" when factory content is included, else the condition excluding it. */
KIVO_INTERNAL void categoryowner_setfactorycontentcondition(char *out, long include);
/* The text between the first "##" and the next " ##" (or "##") stored
   under "description", at most 510 bytes; nothing without one. */
KIVO_INTERNAL void categoryowner_append_description(const char *text, t_dictionary *d);

/* Declares the attributes of t_categoryowner on an owner class; without
   `detailsheight` the class has no "detailsheight" attribute. */
KIVO_INTERNAL void categoryowner_class_addattributes(t_class *c, long detailsheight);
/* Fills the front fields; label and description are translated here. */
KIVO_INTERNAL void categoryowner_setup(t_categoryowner *x, const char *label, const char *description,
                                       const char *omnistring, const char *prefix, const char *kind,
                                       long rowheight, long detailsheight, long multiselect);

/* The play circle the audio owner hands out for each row: the panel's
   views fill these in (the owner holds the circle, not owns it). Until
   they are filled the owner gives no preview component. */
typedef struct _categoryowner_playcircle_ops {
    /* A new juce::Component (the caller's) that asks `owner` to play
       ("resume" with the file and itself) and pause ("pause"). */
    void *(*make)(t_object *owner);
    void (*setprogress)(void *circle, double fraction);
    void (*reset)(void *circle);
} t_categoryowner_playcircle_ops;
KIVO_INTERNAL void audio_categoryowner_setplaycircleops(const t_categoryowner_playcircle_ops *ops);

KIVO_END_C

#endif
