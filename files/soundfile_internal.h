/*
 * Sound-file headers inside the library: the format workers behind
 * kivo/sndfile.h, for the sound-file object and tests.
 *
 * Used by: files/, objects/ (the sound-file object), tests.
 */
#ifndef KIVO_FILES_SOUNDFILE_INTERNAL_H
#define KIVO_FILES_SOUNDFILE_INTERNAL_H

#include "kivo/sndfile.h"

KIVO_BEGIN_C

/* As sndfile_info; with wantchunks set, copies of an AIFF's "INST" and
   "MARK" chunks go to info->instdata and info->markdata (the caller frees
   them with sysmem_freeptr; null when the file has none). */
KIVO_INTERNAL short soundfile_info(const char *name, short path, t_fourcc type, t_soundfileinfo *info,
                                   long wantchunks);

/* Readers over an open file, from its start: 0 or -1. The out-values may
   be null (the chunks are then skipped). */
KIVO_INTERNAL long aiff_getinfo(t_filehandle fh, t_soundfileinfo *info, char **inst, char **mark);
KIVO_INTERNAL long au_getinfo(t_filehandle fh, t_soundfileinfo *info);
KIVO_INTERNAL long wave_getinfo(t_filehandle fh, t_soundfileinfo *info);

/* Writers at the file's current position; 0. */
KIVO_INTERNAL long sf_aiff_writeheader(t_filehandle fh, int64_t datasize, long channels, long bytespersample,
                                       long samprate, t_fourcc format);
KIVO_INTERNAL long sf_au_writeheader(t_filehandle fh, int64_t datasize, long channels, long bytespersample,
                                     long samprate, t_fourcc format);
KIVO_INTERNAL long sf_wave_writeheader(t_filehandle fh, int64_t datasize, long channels, long bytespersample,
                                       long samprate, t_fourcc format);

KIVO_INTERNAL long sf_guid_equal(const unsigned char *a, const unsigned char *b);
/* The 80-bit extended number (big-endian) as a double: infinities and NaN
   come out as such, so that callers can refuse them. */
KIVO_INTERNAL double aiff_extended80ToDouble(const unsigned char *bytes);
KIVO_INTERNAL void double_to_ieee_80(double value, unsigned char *bytes);

/* The position of the marker with that id in a converted "MARK" block
   (host order), 0 when none; never reads past blocksize bytes. */
KIVO_INTERNAL long soundfile_markerposition(const char *markdata, long blocksize, long id);
/* The size of a block aiff_getinfo made for a chunk of that data size. */
KIVO_INTERNAL long soundfile_markblocksize(const char *markdata);

KIVO_END_C

#endif
