/*
 * What the user keeps beside patchers: the object collection (texts typed
 * into boxes, per box class, kept in the simple preferences), object
 * prototypes (saved boxes dropped onto boxes of their class) with the
 * object-shortcut list, and patcher templates with the save-as-template
 * window.
 *
 * Prototype index: built once at start-up from the packages'
 * "object-prototypes" folders and the user's "Prototypes" folder; each
 * class folder lists prototype files, and the first file found with a name
 * wins. Template folders: the user's "Templates", the shared "Templates",
 * then the packages' "templates" folders, rebuilt whenever the templates
 * menu is filled.
 *
 * Main thread only.
 */
#ifndef KIVO_JTEMPLATES_H
#define KIVO_JTEMPLATES_H
#include "kivo/atom.h"
#include "kivo/dictionary.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/object.h"
KIVO_BEGIN_C

/* ---- the object collection */

typedef struct _objectcollection {
    t_object ob;
    t_dictionary *collections; /* owned: name -> atom array of text symbols, oldest first */
    t_qelem *saveqelem;        /* owned: runs objectcollection_save */
} t_objectcollection;

/* The table's collection (replacing one of the same key), or null. */
KIVO_EXPORT t_objectcollection *objectcollection_new(t_symbol *name_space, t_symbol *classname);
KIVO_EXPORT void objectcollection_free(t_objectcollection *x);
/* Splits "namespace|class" at the first "|"; 0, or -1 without one. */
KIVO_EXPORT long objectcollection_parsekey(t_symbol *key, t_symbol **name_space, t_symbol **classname);
/* Finds the collection of the pair, making it when missing. */
KIVO_EXPORT t_objectcollection *objectcollection_lookup(t_symbol *name_space, t_symbol *classname);
KIVO_EXPORT void objectcollection_addtext(t_symbol *name_space, t_symbol *classname, t_symbol *collection,
                                          t_symbol *text);
KIVO_EXPORT void objectcollection_addobject(t_symbol *name_space, t_symbol *collection, t_object *box);
/* The text of the box's text field, or the empty symbol. */
KIVO_EXPORT t_symbol *objectcollection_getboxtext(t_object *box);
/* 1 when the text was added, 0 when not. */
KIVO_EXPORT long objectcollection_append_limited(t_objectcollection *x, t_symbol *collection, t_symbol *text);
/* 1 when text is not the empty symbol and not yet in the array. */
KIVO_EXPORT long objectcollection_unique(t_atomarray *array, t_symbol *text);
/* Stores every collection under "objectcollection" in the simple
   preferences. */
KIVO_EXPORT void objectcollection_save(void);
/* Makes the collections saved in the simple preferences. */
KIVO_EXPORT void objectcollection_restore(void);
/* The texts of a collection name, oldest first (a new array the caller
   frees with sysmem_freeptr, or null); the count. */
KIVO_EXPORT long objectcollection_gettexts(t_symbol *name_space, t_symbol *classname, t_symbol *collection,
                                           t_symbol ***texts);

/* ---- prototypes and object shortcuts */

typedef struct _protorec {
    t_symbol *filename; /* with its suffix */
    t_symbol *name;     /* the file name without its suffix */
    short path;         /* the file's folder */
} t_protorec;

KIVO_EXPORT void prototype_init5(void);
/* The user's "Prototypes" folder (made when missing), or 0. */
KIVO_EXPORT short prototype_getsavepath(void);
KIVO_EXPORT void prototype_fixup(short savepath);
KIVO_EXPORT void prototype_gather(short path);
KIVO_EXPORT void prototype_update(t_symbol *classname, short path);
/* The class's prototype of that name (borrowed; lives for the process), or
   null. */
KIVO_EXPORT t_protorec *prototype_getnamed(t_symbol *classname, t_symbol *name);
/* classname null: any class. 0 and a new dictionary (the caller frees it),
   or -1 with *d null. */
KIVO_EXPORT long prototype_getdictionary(t_symbol *classname, t_symbol *name, t_dictionary **d);
/* 0 and a new message list (the caller frees it), or -1. */
KIVO_EXPORT long prototype_getbinbuf(t_symbol *classname, t_symbol *name, void **binbuf);
KIVO_EXPORT void protoxxx_initclass(void);
/* Replaces the box by the prototype as one undoable edit. -1. */
KIVO_EXPORT long jpatchercontroller_applyboxprototype(t_jpatchercontroller *x, t_object *box, t_symbol *name,
                                                      long flags);
/* Appends an entry: the key atom and the atoms as text. */
KIVO_EXPORT void shortcut_addentry(t_atom *key, long argc, t_atom *argv);
/* The application object's "shortcut" message: at least two atoms. */
KIVO_EXPORT void shortcut_message(t_object *app, t_symbol *s, long argc, t_atom *argv);
/* The entry count; the key and text of entry index (0 or -1). */
KIVO_EXPORT long shortcut_count(void);
KIVO_EXPORT long shortcut_getentry(long index, t_atom *key, t_symbol **text);

/* ---- templates */

typedef struct _jmenu t_jmenu;
typedef struct _jcommand t_jcommand;

KIVO_EXPORT void templates_enumerate(t_jmenu *menu, t_jcommand *command);
/* "<none>" then the template names sorted; the array is the caller's
   (sysmem_freeptr). Count 0 and no array without templates. */
KIVO_EXPORT void templates_getfilenames(long *count, t_symbol ***names);
KIVO_EXPORT t_symbol *templates_getdefaultname(t_symbol *kind);
KIVO_EXPORT void templates_setdefaultname(t_symbol *name, t_symbol *kind);
/* filename: KIVO_FILENAME_MAX bytes. 0, or -1. */
KIVO_EXPORT long templates_find(t_symbol *name, char *filename, short *path);
KIVO_EXPORT void templates_applyattributes(t_object *patcher, t_symbol *name);
/* The user's "Templates" folder (made when missing), or 0. */
KIVO_EXPORT short templates_getlibrarypath(void);
/* 0, or -1 when nothing was written. */
KIVO_EXPORT long templates_savepatcher(t_object *patcher, t_symbol *name, long makedefault);
/* A new untitled patcher from the template file, or null. */
KIVO_EXPORT t_object *templates_load(const char *name, short path);
KIVO_EXPORT void templates_fixup(short userpath);

typedef struct _saveastemplatewindow {
    t_object ob;
    t_object *content;         /* owned */
    void *spare;
    t_object *view;            /* borrowed; the instance table's key */
    t_object *okbutton;        /* borrowed */
    t_object *defaultcheckbox; /* borrowed */
    t_symbol *templatename;
    char makedefault;
    char closing;
} t_saveastemplatewindow;

/* A window for the view, entered in the instance table (freed when
   confirmed or dismissed). */
KIVO_EXPORT t_saveastemplatewindow *saveastemplatewindow_new(void);
KIVO_EXPORT void saveastemplatewindow_free(t_saveastemplatewindow *x);
KIVO_EXPORT void saveastemplatewindow_setview(t_saveastemplatewindow *x, t_object *view);
/* The view's window, or null. */
KIVO_EXPORT t_saveastemplatewindow *saveastemplatewindow_find(t_object *view);

KIVO_END_C
#endif
