/*
 * Snapshots: the dictionary form of one client's stored state, its file
 * form ".kivosnap" (JSON of file type 'kv@s'), the file identifier, the
 * snapshots folder, and the reader and writer through which every part of
 * the system (and any plug-in object) reads and builds snapshot dictionaries.
 *
 * Ownership: every dictionary handed out through an out argument is a new
 * copy owned by the caller (null when there is none); every dictionary
 * taken is copied, never kept. Readers and writers are freed with
 * object_free, which frees what they own.
 *
 * Threads: main thread only.
 *
 * Includes only the kernel's public headers.
 */
#ifndef KIVO_SNAPSHOT_H
#define KIVO_SNAPSHOT_H

#include "kivo/export.h"
#include "kivo/types.h"
#include "kivo/object.h"

KIVO_BEGIN_C

typedef struct dictionary t_dictionary;

/* Records are defined in params/snapshot_file.h; reach them through the
   functions below. */
typedef struct snapshotreader t_snapshotreader;
typedef struct snapshotwriter t_snapshotwriter;

/* The file type of ".kivosnap" files and the type-list flag that selects
   them in searches and dialogs. */
#define SNAPSHOT_FILETYPE 0x6B764073 /* 'kv@s' */
#define SNAPSHOT_TYPELIST_FLAG 16

/* ---- reader */

/* Copies the dictionary and parses the copy; null when that fails. */
KIVO_EXPORT t_snapshotreader *snapshotreader_from_dictionary(t_dictionary *d);
/* Reads the JSON file `filename` in folder `path`; null when it cannot be
   opened, read or parsed, or is not a snapshot. */
KIVO_EXPORT t_snapshotreader *snapshotreader_from_filename(const char *filename, short path);
/* Locates a snapshot file by name along the search paths (".kivosnap" is
   tried too for a name without a dot); an empty or null name asks in the
   open dialog. Null when nothing is found or the file is no snapshot. */
KIVO_EXPORT t_snapshotreader *snapshotreader_from_userpath(t_symbol *name);
/* Reads the file that `r`'s "fileref" names; null when its folder is
   empty or does not exist. */
KIVO_EXPORT t_snapshotreader *snapshotreader_from_fileref(t_snapshotreader *r);
/* 1 when the snapshot's type is one of `types` (for a "list" snapshot with
   `recurse`: every readable entry is); 0 otherwise. */
KIVO_EXPORT long snapshotreader_fitstype(t_snapshotreader *r, long count, t_symbol **types, long recurse);
/* Copies of the whole dictionary, the payload, the list part; read from
   the referenced file when the reader lacks them. *out is null for none. */
KIVO_EXPORT void snapshotreader_getsnapshot(t_snapshotreader *r, t_dictionary **out);
KIVO_EXPORT void snapshotreader_getpayload(t_snapshotreader *r, t_dictionary **out);
KIVO_EXPORT void snapshotreader_getlist(t_snapshotreader *r, t_dictionary **out);
/* Whether the reader's own dictionary holds a payload, a list part. */
KIVO_EXPORT long snapshotreader_haspayload(t_snapshotreader *r);
KIVO_EXPORT long snapshotreader_haslist(t_snapshotreader *r);
KIVO_EXPORT t_symbol *snapshotreader_getname(t_snapshotreader *r);
KIVO_EXPORT t_symbol *snapshotreader_getorigin(t_snapshotreader *r);

/* ---- writer */

/* Null when `type` or `subtype` is null. No file name, no folder, file
   position -1. */
KIVO_EXPORT t_snapshotwriter *snapshotwriter_new(t_symbol *name, t_symbol *origin, const char *type,
                                                 const char *subtype, long embed);
/* A writer holding the fields, file reference, payload and list part of a
   snapshot dictionary; null for a null dictionary. */
KIVO_EXPORT t_snapshotwriter *snapshotwriter_fromsnapshot(t_dictionary *d);
KIVO_EXPORT void snapshotwriter_copyfileref(t_snapshotwriter *w, t_dictionary *d);
KIVO_EXPORT void snapshotwriter_copypayload(t_snapshotwriter *w, t_dictionary *d);
KIVO_EXPORT void snapshotwriter_copylist(t_snapshotwriter *w, t_dictionary *d);
/* Replace the held payload, list part, with a copy of `d` (null: none). */
KIVO_EXPORT void snapshotwriter_addpayload(t_snapshotwriter *w, t_dictionary *d);
KIVO_EXPORT void snapshotwriter_addlist(t_snapshotwriter *w, t_dictionary *d);
/* Sets file name, folder path name and position, then ensures the suffix. */
KIVO_EXPORT void snapshotwriter_addfileref(t_snapshotwriter *w, t_symbol *filename, t_symbol *folder,
                                           long filepos);
KIVO_EXPORT void snapshotwriter_setembed(t_snapshotwriter *w, long flag);
KIVO_EXPORT void snapshotwriter_setorigin(t_snapshotwriter *w, t_symbol *origin);
KIVO_EXPORT void snapshotwriter_resetfilename(t_snapshotwriter *w);
/* A file name without a "." gets ".kivosnap". */
KIVO_EXPORT void snapshotwriter_ensure_suffix(t_snapshotwriter *w);
/* Rebuilds the writer's dictionary, with "fileref" when `withfileref` is
   set and a file name is known; 0. */
KIVO_EXPORT t_kivo_err snapshotwriter_createdict(t_snapshotwriter *w, long withfileref);
/* Builds with the file reference and hands out a copy; 0. */
KIVO_EXPORT t_kivo_err snapshotwriter_buildtodictionary(t_snapshotwriter *w, t_dictionary **out);
/* Settles the file snapshot's name and folder and stores the file there
   (the JSON of snapshotwriter_buildtodictionary); 0, or -1 when the folder
   does not exist, the file cannot be written, or a file of that name is
   no snapshot (it is left alone). A writer holding neither payload nor
   list part, or a position inside a file of several, leaves an existing
   file as it is. */
KIVO_EXPORT long snapshotwriter_writefilesnapshot(t_snapshotwriter *w);

/* ---- helpers on a snapshot dictionary (in place) */

/* That key, or the empty symbol. */
KIVO_EXPORT t_symbol *snapshot_getname(t_dictionary *d);
KIVO_EXPORT t_symbol *snapshot_getorigin(t_dictionary *d);
KIVO_EXPORT t_symbol *snapshot_gettype(t_dictionary *d);
KIVO_EXPORT t_symbol *snapshot_getsubtype(t_dictionary *d);
KIVO_EXPORT void snapshot_setname(t_dictionary *d, t_symbol *name);
/* "embed" as 0 or 1, default 0. */
KIVO_EXPORT long snapshot_getembed(t_dictionary *d);
/* Mode 0 embeds (loading payload and list part), 1 keeps in the file (the
   file is stored, payload and list part removed), 2 loads the contents
   without changing "embed". */
KIVO_EXPORT void snapshot_setembed(t_dictionary *d, long mode);
/* "snapshotfileid" of "fileref", or the empty symbol. */
KIVO_EXPORT t_symbol *snapshot_getfileid(t_dictionary *d);
/* "filepath" and "filename" of "fileref"; both empty without one. */
KIVO_EXPORT void snapshot_getfilepathandname(t_dictionary *d, t_symbol **folder, t_symbol **filename);
/* Locates the snapshot's file: 0 with *filename and *path set, else -1
   (no file name) or the path layer's error with *filename empty. */
KIVO_EXPORT t_kivo_err snapshot_getfilenameandvol(t_dictionary *d, t_symbol **filename, short *path);
/* 1 when snapshot_getfilenameandvol succeeds. */
KIVO_EXPORT long snapshot_fileexists(t_dictionary *d);
/* Deletes the snapshot's file when it can be located and reads as a
   snapshot. */
KIVO_EXPORT void snapshot_deletefile(t_dictionary *d);
/* The identifier of a snapshot file: the MD5 (as 32 lowercase hex digits)
   of the UTF-32LE text of the file's full path name, origin and position. */
KIVO_EXPORT t_symbol *snapshot_createfileid(const char *filename, short path, t_symbol *origin, long filepos);
/* The folder for new snapshot files as a full path name; empty for none. */
KIVO_EXPORT t_symbol *snapshot_snapshotfolder(void);
/* A file name not yet taken in the writer's folder (or the snapshots
   folder); empty when the folder does not exist. */
KIVO_EXPORT t_symbol *snapshot_newname(t_snapshotwriter *w);
/* Locates a named file (`outname` of at least KIVO_PATH_MAX bytes), or asks
   for one in the save dialog when `name` is null or empty; 0 or error. */
KIVO_EXPORT t_kivo_err snapshot_userpathtofilename(t_symbol *name, t_symbol *defname, char *outname,
                                                   short *outpath);

KIVO_END_C

#endif
