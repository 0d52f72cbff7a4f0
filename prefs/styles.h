/*
 * Styles: named sets of appearance values (fonts, colours, fills) that
 * boxes and patchers take over unless they hold a value of their own, and
 * the per-object record of which attributes are inherited.
 *
 * A style-aware attribute has the style getter and setter. Its value comes
 * from the object itself, else the object's named style and that style's
 * parents, else its patcher (the patcher's own value, then the patcher's
 * named style chain), else the global style. Every style-aware attribute
 * starts as inherited (object_style_init) and stops being so when a value
 * different from the inherited one is set on the object.
 *
 * Style tables: the library (user, package and preferences folders), the
 * factory tables (the application's "styles" folder and its "greenroom"),
 * and one local table per patcher, held in the patcher's extension store.
 *
 * Object defaults (defaults.cpp): the store of user-chosen attribute
 * defaults of attributes that carry a "defaultname".
 *
 * Used by: boxes/, patcher/, kernel class registration. Main thread only.
 */
#ifndef KIVO_PREFS_STYLES_H
#define KIVO_PREFS_STYLES_H

#include "kivo/object.h"

KIVO_BEGIN_C

typedef struct _style t_style;

/* ---- inheritance marks */

/* Every style attribute of the object starts as inherited. */
KIVO_INTERNAL void object_style_init(t_object *x);
/* Empties the patcher's style name, then object_style_init. */
KIVO_INTERNAL void jpatcher_initstyle(t_object *patcher);
/* True when the attribute exists and has the style getter. */
KIVO_INTERNAL long object_attr_isstyleattr(t_object *x, t_symbol *attrname);
/* True while the object's value of the attribute comes from its style. */
KIVO_INTERNAL long object_attr_getinherited(t_object *x, t_symbol *attrname);
/* The table of x's inherited marks (names mapped to 1), null when it has
   none: for asking about many attributes of one object. */
KIVO_INTERNAL t_hashtab *object_style_marks(t_object *x);
/* Marks (flag 1) or clears the inherited state; with notify the object is
   told "attr_modified". 0, or -1 for an attribute a style cannot give. */
KIVO_INTERNAL t_kivo_err object_attr_setinherited(t_object *x, t_symbol *attrname, long flag,
                                                  long notify);
/* The attribute names of x's marks, sorted; the caller frees the array. */
KIVO_INTERNAL void object_attr_getstylenames(t_object *x, long *count, t_symbol ***names);

/* ---- the style object */

/* Registers "style", makes the tables and the global style and loads the
   library; once. */
KIVO_INTERNAL void style_initclass(void);
KIVO_INTERNAL t_style *style_new(t_symbol *name);
KIVO_INTERNAL t_symbol *style_getname(t_style *s);
KIVO_INTERNAL t_symbol *style_getparentname(t_style *s);
KIVO_INTERNAL void style_setparentname(t_style *s, t_symbol *parent);
KIVO_INTERNAL long style_getmulti(t_style *s);
KIVO_INTERNAL void style_setmulti(t_style *s, long multi);
/* The global default style. */
KIVO_INTERNAL t_style *style_global(void);
/* The style named `name` as seen from `x`: x's patcher's local styles
   (library styles for a null x or a style), then the factory tables. */
KIVO_INTERNAL t_style *style_lookup(t_object *x, t_symbol *name);
/* 0 with the value of `attr` for `classname`, or -1. With *argc and *argv
   given the atoms go into the caller's array (up to *argc of them). */
KIVO_INTERNAL t_kivo_err style_getvalueof(t_style *s, t_symbol *attr, t_symbol *attrname,
                                          t_symbol *classname, long *argc, t_atom **argv,
                                          t_object *x);
KIVO_INTERNAL t_kivo_err style_setvalueof(t_style *s, t_symbol *attr, t_symbol *classname,
                                          long argc, t_atom *argv);
/* Whether `holder` (a style or an object) holds its own value of `attr`
   for object x. */
KIVO_INTERNAL long style_object_attr_containsvalue(t_object *holder, t_object *x, t_symbol *attr);

/* The library table (null x) or x's context's local styles: names sorted;
   the caller frees the array. */
KIVO_INTERNAL void style_getnames(t_object *x, long *count, t_symbol ***names);
/* Stores a style in a table: the library (1), the factory (2), the
   "greenroom" factory (3); replaces one of the same name. */
KIVO_INTERNAL void style_addtotable(t_style *s, long table);
/* Stores a style in the patcher's local table under its name. */
KIVO_INTERNAL void style_addlocal(t_object *patcher, t_style *s);
/* Forgets every library and factory style (tests). */
KIVO_INTERNAL void style_cleartables(void);
/* The name of a menu item: a local (2000..), library (4000..) or factory
   (6000..) style, the empty symbol below 2000, null for a negative index or
   one past the list. Choosing a library style merges it into x's patcher. */
KIVO_INTERNAL long style_handlemenu(t_object *x, long itemid, t_symbol **name);
/* The key of a local style in x's context ("%p|||%s" with the patcher);
   the plain name for a style or an object without a patcher. */
KIVO_INTERNAL t_symbol *style_hash(t_object *x, t_symbol *name);
/* The name of a key, and its patcher in *context (null for a plain name). */
KIVO_INTERNAL t_symbol *style_unhash(t_symbol *key, t_object **context);

/* The style menu: "No Style", then the local, library and factory styles
   under their headers. kind: 0 an item, 1 a separator, 2 a header. */
typedef struct _stylemenu_item {
    t_symbol *text;
    long id;
    char checked;
    char kind;
} t_stylemenu_item;
typedef struct _stylemenu {
    long count;
    t_stylemenu_item *items;
} t_stylemenu;
/* The menu for x with `current` checked; *checkedposition is its place
   among all entries and *checkedsection its 1-based section (-1 and 0 when
   nothing is checked). Freed with style_freemenu. */
KIVO_INTERNAL t_stylemenu *style_getmenu(t_object *x, t_symbol *current, long baseid, long *checkedposition,
                                         long *checkedsection);
KIVO_INTERNAL void style_freemenu(t_stylemenu *menu);

/* Merges library style *name into x's patcher; *name becomes the name it
   has there. */
KIVO_INTERNAL t_kivo_err style_merge(t_object *x, t_symbol **name);
/* Copies every value and the parent of `from` into `to`. */
KIVO_INTERNAL void style_copy(t_style *from, t_style *to);

/* ---- dictionaries and files */

KIVO_INTERNAL t_style *style_fromdictionary(t_dictionary *d);
KIVO_INTERNAL void style_appendtodictionary(t_style *s, t_dictionary *d);
KIVO_INTERNAL long style_equal(t_style *a, t_style *b);
/* Merges each element of the array of style dictionaries into the
   patcher's local table; *nameclash is set when one was renamed. */
KIVO_INTERNAL void style_mergetopatcher(t_object *patcher, t_object *styles, long *nameclash);
KIVO_INTERNAL long style_lookuprename(t_object *patcher, t_symbol *name, t_symbol **newname);
KIVO_INTERNAL void style_clearrename(t_object *patcher);
/* Reads every ".kivostyle" file of a folder (and its subfolders) into the
   library (factory 0) or a factory table (factory 1). */
KIVO_INTERNAL void style_readfolder(const char *native, long factory);
/* Reads the factory, user library, package and preferences folders. */
KIVO_INTERNAL void style_restorelibrary(void);

/* ---- classes */

/* Makes every font and colour attribute of a box class style-aware and
   adds "style" and "parentstyle"; at registration, before the class's
   attributes become read-only. */
KIVO_INTERNAL void style_class_register(t_class *c);
KIVO_INTERNAL void class_attr_setstyle(t_class *c, const char *name);
KIVO_INTERNAL void class_addstyleattr(t_class *c);
/* The patcher's style colours and style-aware fonts. */
KIVO_INTERNAL void jpatcher_class_style_init(t_class *c);
/* The attribute follows the style attribute `stylename` while inherited. */
KIVO_INTERNAL void class_attr_stylemap(t_class *c, const char *name, const char *stylename);
/* The class attribute that follows `stylename`, or `stylename` itself. */
KIVO_INTERNAL t_symbol *object_attr_attrname_forstylemap(t_object *x, t_symbol *stylename);
/* The attribute's "stylemap", or null. */
KIVO_INTERNAL t_symbol *object_attr_stylemapname(t_object *x, t_symbol *name);
/* An attribute `name` that reads and writes `stylename`; a legacy alias is
   written only while an old patcher file loads. */
KIVO_INTERNAL void class_attr_style_alias(t_class *c, const char *stylename, const char *name, long legacy);
/* The patcher dictionary's "styles" and style colours. */
KIVO_INTERNAL void jpatcher_styles_appendtodictionary(t_object *patcher, t_dictionary *d);
KIVO_INTERNAL void jpatcher_styles_fromdictionary(t_object *patcher, t_dictionary *d);
KIVO_INTERNAL void jpatcher_stylecolors_appendtodictionary(t_object *patcher, t_dictionary *d);
KIVO_INTERNAL void jpatcher_stylecolors_fromdictionary(t_object *patcher, t_dictionary *d);
/* Applies a box dictionary's "style" before its other attributes. */
KIVO_INTERNAL void object_attr_style_process(t_object *x, t_dictionary *d);

/* Fills: non-zero when the attribute is a gradient fill attribute (its
   value a fill dictionary kept by the object). */
KIVO_INTERNAL long object_attr_getfill(t_object *x, t_symbol *attrname);
KIVO_INTERNAL t_kivo_err object_style_fill_getvalueof(t_object *x, t_symbol *attrname, long *argc, t_atom **argv);
/* A clone of a dictionary (one atom, or a registered name as the second
   of two), or a colour; the attribute stops being inherited. */
KIVO_INTERNAL t_kivo_err object_style_fill_setvalueof(t_object *x, t_symbol *attrname, long argc, t_atom *argv);
/* Changes one entry of x's fill (of a copy when it is inherited, or when
   the attribute keeps its dictionary itself) and sets the fill again. -1,
   with nothing changed, when the attribute holds no dictionary. */
KIVO_INTERNAL t_kivo_err object_style_setfillattribute(t_object *x, t_symbol *attrname, t_symbol *key,
                                                       long argc, t_atom *argv);
/* Sets (set non-zero) or removes flag bits of an attribute of x; bit 1 is
   "inherited". An object without marks whose attribute has "defaultattr"
   is told "setdefaultattr" (attribute, bits or 0, notify) instead. */
KIVO_INTERNAL t_kivo_err inheritab_setflag(t_object *x, t_symbol *attrname, long bits, long set,
                                           long notify);
/* Each entry K of the fill into d under "%s_%s" of the attribute and K. */
KIVO_INTERNAL void fill_appendtodictionary(t_dictionary *fill, t_symbol *attrname, t_dictionary *d);
/* Makes a class attribute a fill attribute with its "_dictionary"
   companion. */
KIVO_INTERNAL void class_attr_setfill(t_class *c, const char *name, long flags);

/* Diagnostics, to the system log ("dumpstyle", style_dump) or the console
   or a file ("dumpcolors"). */
KIVO_INTERNAL void style_dump(t_object *x);
KIVO_INTERNAL void box_dumpstyle(t_object *box);
KIVO_INTERNAL void style_dumpcolors(t_object *box, t_symbol *filename);

KIVO_INTERNAL t_kivo_err object_style_getter(t_object *x, t_object *attr, long *argc, t_atom **argv);
KIVO_INTERNAL t_kivo_err object_style_setter(t_object *x, t_object *attr, long argc, t_atom *argv);

/* ---- object defaults */

/* True when the attribute's value equals the stored object default of its
   "defaultname"; false when none is stored. */
KIVO_INTERNAL long defaults_comparevalue(t_object *x, t_symbol *attrname);

KIVO_END_C

#endif
