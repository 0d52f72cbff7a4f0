/*
 * Device files (".akvd", type 'akvd'): one patcher that a host sequencer
 * runs as an audio effect, an instrument or a MIDI effect, wrapped in a
 * short run of tagged chunks.
 *
 * Layout: no header; chunks of a 4-byte tag in reading order, a 4-byte
 * little-endian size and that many data bytes, never padded. A writer puts
 * "ampf" (4 bytes: 'aaaa', 'iiii' or 'mmmm'), then "anno" (optional,
 * annotation text with its zero byte), then "ptch" (the patcher file's
 * bytes as they were), so an n-byte patcher makes a 20 + n byte device.
 *
 * Device-load context: while a device loads, an event context of class
 * loading, variant EVENTCONTEXT_VARIANT_AKVD, carries in data1 an
 * information dictionary ("name", "akvdtype", "patcher" not owned). The
 * first patcher constructed inside it is the device's top patcher.
 *
 * Main thread only. Used by: files/docload.cpp (type 'akvd'),
 * patcher/patcher.cpp (construction), app/ (the application object's
 * "makeakvd" and "openakvd").
 */
#ifndef KIVO_FILES_DEVICEFILE_H
#define KIVO_FILES_DEVICEFILE_H

#include "kivo/atom.h"
#include "kivo/dictionary.h"
#include "kivo/object.h"
#include "kivo/path.h"

KIVO_BEGIN_C

#define AKVD_TAG_AMPF KIVO_FOURCC('a', 'm', 'p', 'f')
#define AKVD_TAG_ANNO KIVO_FOURCC('a', 'n', 'n', 'o')
#define AKVD_TAG_PTCH KIVO_FOURCC('p', 't', 'c', 'h')
#define AKVD_KIND_AUDIO KIVO_FOURCC('a', 'a', 'a', 'a')
#define AKVD_KIND_INSTRUMENT KIVO_FOURCC('i', 'i', 'i', 'i')
#define AKVD_KIND_MIDI KIVO_FOURCC('m', 'm', 'm', 'm')

/* Reads the next chunk from the file's current position, skipping chunks
   whose tag is not *tag (0: take any). 0 with *tag, *size and a new handle
   (*data, freed by the caller) holding the chunk's bytes; -1 at the end of
   the file, on a short read, or for a chunk that claims more bytes than
   the file has left (nothing is allocated for it). The outputs are
   cleared first. */
KIVO_INTERNAL long loader_loadakvd_nextblock_oftype(t_filehandle fh, t_fourcc *tag, uint32_t *size,
                                                    t_handle *data);
/* The "ptch" data of the device file (a new handle the caller frees), or
   -1 when the file cannot be opened or has no "ptch" after an "ampf" of
   at least 4 bytes.
   During a device load a known "ampf" kind is added to the information
   dictionary as "akvdtype". */
KIVO_INTERNAL long loader_loadakvd_tohandle(const char *name, short path, t_handle *data);
/* Builds the device's patcher from its "ptch" data (size bytes; need not
   end in a zero byte). table: the load table handed to the first patcher
   made (stays the caller's), or null. The patcher, or null. */
KIVO_INTERNAL void *lowload_jpatcher_fromakvd_data(t_symbol *name, const char *data, t_ptr_size size,
                                                   t_dictionary *table);
/* The whole device load of the document route: context, data, table and
   patcher. The new top patcher, or null after posting why: a device too
   large for the memory left (checked before anything is read), a damaged
   file, or a patcher that did not load. */
KIVO_INTERNAL void *lowload_akvd(const char *name, short path);

/* Whether a device load is in progress. With a patcher: whether it is the
   device's top patcher (the first to ask becomes it). With null: also
   forgets the top patcher. */
KIVO_INTERNAL long fileutils_is_lowload_akvd(t_object *patcher);
/* The information dictionary of the innermost device load (borrowed), or
   null. */
KIVO_INTERNAL t_dictionary *fileutils_get_akvd_info(void);
/* The device side of a patcher's construction, before it reads its boxes:
   the patcher takes the pending load table, and the device's top patcher
   marks itself ("##akvd##") and keeps the device's folder and file name
   ("###pluginvol###", "###pluginfilename###") and "frozen". */
KIVO_INTERNAL void fileutils_akvd_patcher_init(t_object *patcher);

/* The device image of a patcher file's bytes: kind (0: audio), annotation
   (null or empty: none). Null when memory runs out; the caller frees the
   handle. size above 0xFFFFFFFF is cut to it. */
KIVO_INTERNAL t_handle akvd_makeimage(t_fourcc kind, const char *annotation, const char *data,
                                      t_ptr_size size);
/* The application object's "makeakvd [kind] [file | file path] [annotation]"
   and "openakvd [file]". */
KIVO_INTERNAL void akvd_makeakvd(long argc, t_atom *argv);
KIVO_INTERNAL void akvd_openakvd(long argc, t_atom *argv);

KIVO_END_C

#endif
