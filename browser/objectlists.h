/*
 * The records the object lists share: one object row ("obc_objectinfo")
 * and one category section, built from a catalogue filter result. The
 * objects-by-category list, the icon palette and the query list show them.
 *
 * Used by: browser/obc.cpp, browser/iconpalette.cpp, browser/querylist.cpp,
 * tests. C++ only; not exported. Main thread only.
 */
#ifndef KIVO_BROWSER_OBJECTLISTS_H
#define KIVO_BROWSER_OBJECTLISTS_H

#include <vector>

#include "browser/objdata.h"

/* One object row, an "obc_objectinfo" object. The symbols are interned;
   the dictionary is borrowed (a catalogue entry, or a reference lookup). */
struct t_objectinfo {
    t_object ob;
    t_symbol *name;       /* the entry's "name" */
    t_symbol *dragrole;   /* attribute "dragrole": "object", or the item's kind */
    t_symbol *digest;     /* may be null */
    t_dictionary *dict;   /* may be null */
    t_symbol *pic;        /* palette image file, or null */
    t_symbol *caption;    /* palette label */
    t_symbol *action;     /* what the palette creates */
    char marked;          /* the query list's filter mark */
};

/* One section: owns its object rows. */
struct t_catinfo {
    t_symbol *name = nullptr;
    std::vector<t_objectinfo *> objects;
    char open = 1;
    char showsall = 1;
};

/* A new row of the entry (catalogue entry or query row). */
KIVO_INTERNAL t_objectinfo *objectinfo_new(t_dictionary *entry);
/* A row with a name and a kind (the query list). */
KIVO_INTERNAL t_objectinfo *objectinfo_newnamed(t_symbol *name, t_symbol *kind);
KIVO_INTERNAL void catinfo_free(std::vector<t_catinfo> &sections);
/* The sections of a filter result in its order; a section keeps the open
   and shows-all flags of the previous section of the same name. */
KIVO_INTERNAL std::vector<t_catinfo> catinfo_build(t_objdata_filterresult *result,
                                                   const std::vector<t_catinfo> &previous);
/* The digest of a row: its own, else the class's reference information
   (remembered in the row); null when there is none. */
KIVO_INTERNAL t_symbol *objectinfo_digest(t_objectinfo *info);

#endif
