/*
 * Snapshot files: the records behind the exported reader and writer
 * (kivo/snapshot.h) and what the rest of params/ and the tests need beyond
 * the exported calls.
 *
 * Invariants:
 * - A reader's `payload` and `list` are entries of its own `dictionary`
 *   (borrowed); they are null whenever the dictionary is.
 * - A writer's `dictionary` is rebuilt from its fields on every build;
 *   `payload` and `list` are its own copies.
 * - Symbols are never null: an unset one is the empty symbol.
 *
 * Used by: params/ (snapshot list), tests, fuzz. Not exported.
 */
#ifndef KIVO_PARAMS_SNAPSHOT_FILE_H
#define KIVO_PARAMS_SNAPSHOT_FILE_H

#include <time.h>

#include "kivo/snapshot.h"

KIVO_BEGIN_C

/* Class "snapshotreader" (nobox, no messages). */
struct snapshotreader {
    t_object ob;
    t_dictionary *dictionary;   /* owned copy; null when the reader holds none */
    t_dictionary *payload;      /* borrowed: "snapshot" of dictionary, or null */
    t_dictionary *list;         /* borrowed: "snapshotlist" of dictionary, or null */
    t_symbol *filetype;
    t_symbol *type;
    t_symbol *subtype;
    t_atom_long version;
    t_atom_long minorversion;
    t_symbol *name;
    t_symbol *origin;
    t_symbol *filename;         /* "fileref" "filename" */
    t_symbol *filepath;         /* "fileref" "filepath" */
    t_atom_long filepos;        /* "fileref" "filepos", -1 by default */
    t_atom_long zipped;         /* "snapshot_is_zipped" */
};

/* Class "snapshotwriter" (nobox, no messages). */
struct snapshotwriter {
    t_object ob;
    t_symbol *name;
    t_symbol *origin;
    t_symbol *type;
    t_symbol *subtype;
    t_dictionary *dictionary;   /* owned; rebuilt by snapshotwriter_createdict */
    t_dictionary *payload;      /* owned copy, or null */
    t_dictionary *list;         /* owned copy, or null */
    t_symbol *filename;         /* empty when unset */
    t_symbol *filepath;         /* folder full path name, empty when unset */
    t_atom_long filepos;        /* -1 when unset */
    char embed;
    char zipped;                /* always clear: payloads are plain dictionaries */
};

/* Parses r->dictionary into the reader's fields; 0, or -1 when it is no
   readable snapshot (payload and list are then null). */
KIVO_INTERNAL t_kivo_err snapshotreader_parse(t_snapshotreader *r);

/* snapshot_newname with the date to use for a taken name given, so that
   names do not depend on the clock. */
KIVO_INTERNAL t_symbol *snapshot_newname_at(t_snapshotwriter *w, const struct tm *date);

/* The text that snapshot_createfileid hashes, into `out` (2,048 bytes,
   cut when longer). */
KIVO_INTERNAL void snapshot_fileid_text(const char *filename, short path, t_symbol *origin, long filepos,
                                        char *out);

/* Why the last snapshot file that could not be read by name (a user path
   or a file reference) was refused: "file not found", the reader's parse
   error, "it is not a snapshot file" ... Empty after a success. Main
   thread. */
KIVO_INTERNAL const char *snapshot_lastreaderror(void);

KIVO_END_C

#endif
