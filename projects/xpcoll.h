/*
 * Collectives: one file (".kvf", type "kv@c") carrying many files, opened
 * as read-only virtual folders with positive path ids (10, 11, ...), and
 * written from a patcher's dependency list.
 *
 * Byte layout (every integer big-endian; a chunk is type, size, data, the
 * size counting its 8 header bytes):
 *   "kv@c" 16 <directory offset, 64 bits>   the header chunk
 *   entry data, back to back, unchunked
 *   "dlst" { "dire" { "type" "fnam" "sz32" "of32" "vers" ... "flag" "mdat" } ... }
 *
 * Invariants:
 * - An open collective read from disk or memory has a volume id from 10 up,
 *   never reused; one being written has volume 0 and answers no search.
 * - Every chunk read is checked: size >= 8 and within its parent and the
 *   file; entry data (offset + size) lies inside the file and below 2 GiB.
 *   A hostile file is refused with "error N making directory".
 * - Entries are owned by their collective and freed with it; lookups never
 *   find an entry flagged hidden (0x02) or one without a name.
 * - A collective lives while it is referenced (open entry files, callers,
 *   objects it loaded); it is freed when the count falls to 0, or 60 s
 *   later for one made from named data.
 *
 * Main thread only.
 *
 * Used by: projects/ (dependency lists), app/ (opening ".kvf" files), the
 * file layer through its hooks (files/files_hooks.h), tests.
 */
#ifndef KIVO_PROJECTS_XPCOLL_H
#define KIVO_PROJECTS_XPCOLL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Entry flags. */
enum {
    XPCENTRY_LOADONOPEN = 0x01,
    XPCENTRY_HIDDEN = 0x02,
    XPCENTRY_LEGACYRES = 0x04,
    XPCENTRY_EXTRACT = 0x08,
    XPCENTRY_MAIN = 0x10,
    XPCENTRY_LOWPRIORITY = 0x20
};

struct _xpcoll;

/* One entry: the fields of its "dire" record. Owned by its collective. */
typedef struct _xpcentry {
    struct _xpcoll *collective; /* borrowed: the owner */
    t_symbol *lookupname;       /* the name lower-cased; null without "fnam" */
    uint32_t offset;            /* "of32" */
    t_fourcc type;              /* "type" ("xcfm" reads as "iLaF") */
    uint32_t size;              /* "sz32" */
    t_fourcc restype;           /* "rsrc" */
    t_symbol *resname;          /* "rnam" */
    t_atom_long flags;          /* "flag" */
    t_atom_long resid;          /* "rsid" */
    t_atom_long version;        /* "vers" */
    t_symbol *author;           /* "auth" */
    t_fourcc creator;           /* "crea" */
    t_atom_long creatorversion; /* "cvrs" */
    t_atom_long compression;    /* "comp" */
    t_atom_long checksum;       /* "cksm" */
    t_symbol *decryptor;        /* "dcpt"; the empty symbol when none */
    t_symbol *name;             /* "fnam", case kept; null when absent */
    uint64_t moddate;           /* "mdat": seconds since 1904 */
    t_atom_long mergeaction;    /* 2 at creation; XPCENTRY_MERGE_* */
    /* What the last comparison with the disk found (projects/xpcoll_merge.cpp) */
    short diskpath;             /* the folder it lies in (< 0 on disk); 0: not found */
    uint64_t diskmoddate;       /* its modification time, seconds since 1904 */
    uint32_t disksize;          /* its size */
} t_xpcentry;

/* Merge actions of an entry. */
enum {
    XPCENTRY_MERGE_NONE = 0,       /* set only from outside: blocks unfreezing */
    XPCENTRY_MERGE_LEAVE = 1,      /* nothing is written */
    XPCENTRY_MERGE_COLLECTIVE = 2, /* the entry is written, the disk file backed up */
    XPCENTRY_MERGE_DISK = 3        /* the disk file stays, the entry is backed up */
};

typedef struct _xpcoll t_xpcoll; /* an object of class "xpcoll" */

/* ---- start and end */
KIVO_INTERNAL void xpcoll_setdebug(long on);
/* The id the next collective opened for reading gets (tests). */
KIVO_INTERNAL short xpcoll_nextvolume(void);

/* ---- opening */
/* Opens a collective file by name; null (reported) on failure. With load
   non-zero its start-up entries are loaded. */
KIVO_EXPORT t_xpcoll *xpcoll_open(const char *name, short path, t_fourcc type, long load,
                                  short loadarg, void *loadobject);
/* A collective over an open, memory-backed or platform file handle, which
   stays the caller's. Types "kv@c", "kivc" and "kvfr" are read as
   collectives; any other makes one entry of the whole file. */
KIVO_EXPORT t_xpcoll *xpcoll_opensysfile(const char *name, t_fourcc type, t_filehandle fh, long load,
                                         short loadarg, void *loadobject);
/* An open collective with an entry called name; else, with data and
   create, a new memory collective holding a copy of it under that name. */
KIVO_EXPORT t_xpcoll *xpcoll_fromnameddata(t_handle data, long create, const char *name);
KIVO_EXPORT void xpcoll_load(t_xpcoll *x, short loadarg, void *loadobject);
KIVO_EXPORT void xpcoll_setclientcallback(t_xpcoll *x, t_object *client,
                                          long (*fn)(t_object *client, t_xpcoll *x, void *loaded));

/* ---- lookups */
KIVO_INTERNAL t_xpcoll *xpcoll_fromvolid(short volume);
KIVO_INTERNAL t_xpcoll *xpcoll_fromname(const char *name);
KIVO_EXPORT short xpcoll_getvol(t_xpcoll *x);
KIVO_INTERNAL t_symbol *xpcoll_getname(t_xpcoll *x);
KIVO_INTERNAL long xpcoll_getnumentries(t_xpcoll *x);
KIVO_INTERNAL t_xpcentry *xpcoll_getentryat(t_xpcoll *x, long index);
KIVO_INTERNAL t_xpcentry *xpcoll_getnamedentry(t_xpcoll *x, const char *name);
KIVO_INTERNAL t_xpcentry *xpcoll_gettypenamedentry(t_xpcoll *x, const char *name, t_fourcc type);
/* Entries whose lookup name contains text (not lower-cased): a new array
   the caller frees with sysmem_freeptr, or null with *count 0. */
KIVO_INTERNAL void xpcoll_getmatchingentries(t_xpcoll *x, const char *text, t_xpcentry ***out, long *count);
KIVO_INTERNAL long xpcoll_filesearch(const char *name, short volume, short *outvol, t_fourcc *outtype,
                                     const t_fourcc *types, short ntypes, long *lowpriority);
KIVO_INTERNAL short xpcoll_gettemppath_forinstance(t_xpcoll *x);

/* ---- entries */
KIVO_EXPORT short xpcoll_openfile(const char *name, short volume, t_filehandle *fh, short perm);
KIVO_INTERNAL short xpcoll_openentry(t_xpcoll *x, t_xpcentry *e, t_filehandle *fh);
KIVO_INTERNAL short xpcoll_extracttotempfolder(t_xpcoll *x, t_xpcentry *e);

/* ---- references */
KIVO_EXPORT void xpcoll_reference(t_xpcoll *x);
KIVO_EXPORT void xpcoll_dereference(t_xpcoll *x);
/* Drops a reference taken around a caller's own work without freeing the
   collective when it was the last: opening and closing its entries meanwhile
   must not free one that nobody else holds yet. */
KIVO_INTERNAL void xpcoll_release(t_xpcoll *x);

/* ---- writing */
KIVO_INTERNAL short xpcoll_beginwrite(const char *name, short path, t_xpcoll **out);
KIVO_INTERNAL short xpcoll_beginwritetofilehandle(const char *name, short path, t_filehandle fh, t_xpcoll **out);
KIVO_INTERNAL t_xpcentry *xpcoll_addhandle(t_xpcoll *x, t_handle data, const char *name, t_fourcc type,
                                           t_fourcc restype, long resid, long flags, uint64_t moddate);
KIVO_INTERNAL t_xpcentry *xpcoll_addfilehandle(t_xpcoll *x, const char *name, t_filehandle src, t_fourcc type,
                                               uint64_t moddate, long flags);
/* Writes the directory and closes the file; 0, or -1 when a write failed
   (the file is then not put in place). */
KIVO_INTERNAL short xpcoll_endwrite(t_xpcoll *x);
/* Frees a collective that is not referenced (a writer's, or a test's). */
KIVO_INTERNAL void xpcoll_free(t_xpcoll *x);

/* ---- bundles (projects/xpcoll_bundle.cpp) */
/* The temporary root "kvt" of this run, where bundles are rebuilt; 0 when
   it could not be made. */
KIVO_INTERNAL short xpcoll_gettemproot(void);
/* Rebuilds the plug-in bundle whose main entry is main into the folder
   dest as Name.kvo (Name: the entry's name in stored case, less ".kvo"):
   from its zip part, else from its executable, plist and resource parts.
   With setdate the folder takes the entry's date. 0; the main entry's open
   error; or -1 (no executable part, a name that is no plain file name, a
   folder that could not be made). */
KIVO_INTERNAL short xpcoll_writemachoextern(t_xpcoll *x, t_xpcentry *main, const char *lowername,
                                            const char *name, short dest, long setdate);
/* Unpacks the bundle's zip part into dest: 1, or 0 when there is none or
   it could not be unpacked. */
KIVO_INTERNAL short xpcoll_unzipmachoextern(t_xpcoll *x, const char *name, short dest);
/* Loads the bundle name from folder; when its version check fails, a
   bundle of that name on the search path that passes it is loaded
   instead. 0 or -1. */
KIVO_INTERNAL short xpcoll_external_load(const char *name, short folder, t_symbol *classname);
/* Rebuilds the bundle into "kvt" and loads it: 0 or -1. */
KIVO_INTERNAL short xpcoll_machoload(t_xpcoll *x, t_xpcentry *e, const char *lowername, const char *name,
                                     t_symbol *classname);
/* The loader's call for a plug-in in a collective's folder: 0 or -1. */
KIVO_INTERNAL short xpcoll_extload(const char *name, t_symbol *classname, short volume);

/* ---- collective flags: bit 0 leaves the collective out of searches by name */
KIVO_INTERNAL t_atom_long xpcoll_getflags(t_xpcoll *x);
KIVO_INTERNAL void xpcoll_setflags(t_xpcoll *x, t_atom_long flags);

/* ---- comparing with the disk and merging (projects/xpcoll_merge.cpp)
   The conflict counts are cached in the collective and recounted only when
   stale: after "initmerge", after a merge action changes, at creation. */
typedef struct _xpcmergecounts {
    long conflicts;
    long unresolved;
    char stale;
} t_xpcmergecounts;
/* The collective's cache (never null for a live collective). */
KIVO_INTERNAL t_xpcmergecounts *xpcoll_mergecounts(t_xpcoll *x);
/* Adds the merge messages ("initmerge", "merge", the counts) to the class. */
KIVO_INTERNAL void xpcoll_merge_addmethods(t_class *c);
KIVO_INTERNAL t_atom_long xpcentry_mergeaction(t_xpcentry *e);
KIVO_INTERNAL void xpcentry_setmergeaction(t_xpcentry *e, t_atom_long action);
KIVO_INTERNAL long xpcentry_isconflict(t_xpcentry *e);
KIVO_INTERNAL long xpcentry_isunresolvedconflict(t_xpcentry *e);
KIVO_INTERNAL long xpcentry_islowpriority(t_xpcentry *e);
/* Copies the bundle folder that lies on disk for the entry (its diskpath
   and name) into dest; the collective is not consulted. 0, or -1 when the
   bundle is not found or could not be copied. */
KIVO_INTERNAL short xpcoll_copymachoextern(t_xpcoll *x, t_xpcentry *e, short dest);
/* A frozen device's patcher was built from x: it records x as its
   collective, and its files are unfrozen from the low-priority queue when
   its top patcher has a project. */
KIVO_INTERNAL void xpcoll_device_loaded(t_xpcoll *x, t_object *patcher);
/* Unfreezes a device: writes its collective's files next to its project.
   0, or -1 (nothing written) while unresolved conflicts remain. */
KIVO_EXPORT long xpcoll_unfreezedevice(t_xpcoll *x, t_object *patcher, t_object *project);

/* ---- the file layer's hooks (projects_register_hooks) */
KIVO_INTERNAL short xpcoll_locate_hook(char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                       short ntypes);
KIVO_INTERNAL void *xpcoll_loaddevice_hook(t_symbol *name, const char *data, t_ptr_size size);

KIVO_END_C

#endif
