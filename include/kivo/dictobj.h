/*
 * Named dictionaries: dictionaries registered in the "dictionary" name space
 * and handed between objects as the two atoms "dictionary" and the name.
 * Also the conversions between dictionaries, atoms, JSON text and the compact
 * dictionary text ("key : value ... key : { nested }").
 */
#ifndef KIVO_DICTOBJ_H
#define KIVO_DICTOBJ_H

#include "kivo/export.h"
#include "kivo/types.h"
#include "kivo/atom.h"
#include "kivo/dictionary.h"
#include "kivo/atomarray.h"
#include "kivo/inout.h"

KIVO_BEGIN_C

/* ---- registration and references */

/* Registers d under *name (a fresh unique name, written back, when *name is
   null or empty). Returns the dictionary now registered there: d, or the one
   already registered under the name (d is then freed). */
KIVO_EXPORT t_dictionary *dictobj_register(t_dictionary *d, t_symbol **name);
/* 0 when the registration has ended, -1 while others keep it. */
KIVO_EXPORT t_kivo_err dictobj_unregister(t_dictionary *d);
/* The named dictionary with one reference added (pair with dictobj_release),
   or null. */
KIVO_EXPORT t_dictionary *dictobj_findregistered_retain(t_symbol *name);
/* A new, unregistered deep copy of the named dictionary, or null. */
KIVO_EXPORT t_dictionary *dictobj_findregistered_clone(t_symbol *name);
KIVO_EXPORT t_kivo_err dictobj_release(t_dictionary *d);
KIVO_EXPORT t_symbol *dictobj_namefromptr(t_dictionary *d);

/* ---- text and atoms */

/* Frees any dictionary in *d, then parses str (compact text unless str_is_json)
   into a new one. 0, -1, -2 for a null d, or the JSON reader's code; errorstring
   (or null) receives the reader's explanation. */
KIVO_EXPORT t_kivo_err dictobj_dictionaryfromstring(t_dictionary **d, const char *str,
                                                    int str_is_json, char *errorstring);
/* Converts compact dictionary text to JSON text; *json is a sysmem_newptr block
   the caller frees, *jsonsize its length without the terminating zero. 0. */
KIVO_EXPORT t_kivo_err dictobj_jsonfromstring(long *jsonsize, char **json, const char *str);
KIVO_EXPORT t_kivo_err dictobj_dictionaryfromatoms(t_dictionary **d, long argc, const t_atom *argv);
KIVO_EXPORT t_kivo_err dictobj_dictionaryfromatoms_extended(t_dictionary **d, t_symbol *msg,
                                                            long argc, const t_atom *argv);
/* The atom form of d into *argv (reused when *argc > 0 and *argv is set); the
   caller frees *argv with sysmem_freeptr. 0, or -1 when no atoms came out. */
KIVO_EXPORT t_kivo_err dictobj_dictionarytoatoms(t_dictionary *d, long *argc, t_atom **argv);

/* ---- key paths: "a::b::key", each component possibly ending in "[index]" */

KIVO_EXPORT t_kivo_err dictobj_key_parse(t_object *x, t_dictionary *d, t_atom *akey,
                                         long create, t_dictionary **targetdict,
                                         t_symbol **targetkey, long *index);
/* Process-wide: while set, a key walk through a missing dictionary is silent. */
KIVO_EXPORT extern unsigned char dictobj_key_parse_quiet;

/* 1 when candidate holds every key of the template (and its first value where
   the template's is not "*"), else 0. */
KIVO_EXPORT long dictobj_validate(t_dictionary *templatedict, t_dictionary *candidate);

/* ---- sending */

/* Replaces an object atom by a symbol; 1 when replaced, else 0. With flags 1
   a dictionary is kept alive by a reference (released by
   dictobj_atom_release) and registered when it has no name. */
KIVO_EXPORT long dictobj_atom_safety(t_atom *a);
KIVO_EXPORT long dictobj_atom_safety_flags(t_atom *a, long flags);
/* Releases the dictionary an "obj:dictionary:name" or object atom stands for. */
KIVO_EXPORT void dictobj_atom_release(t_atom *a);
KIVO_EXPORT void dictobj_outlet_atoms(t_outlet *out, long argc, t_atom *argv);
KIVO_EXPORT void dictobj_outlet_atoms_prefix(t_outlet *out, t_symbol *prefix, long argc, t_atom *argv);
KIVO_EXPORT void outlet_atoms_prefix(t_outlet *out, t_symbol *prefix, long argc, t_atom *argv);
KIVO_EXPORT void outlet_atomarray(t_outlet *out, t_atomarray *array);

/* ---- the "dict" box class and its scripting twin "dictwrap" (nobox);
   called once by the object system's start-up */

KIVO_EXPORT void dictobj_initclass(void);

KIVO_END_C

#endif
