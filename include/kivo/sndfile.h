/*
 * Sound-file headers: the basic facts of an AIFF, AIFC, AU or WAVE file
 * (channels, sample size, frames, rate, sample format, where the samples
 * start) read without decoding the samples, and headers written before the
 * samples of a recording.
 *
 * Thread rules: every call may run on any thread; nothing is shared.
 */
#ifndef KIVO_SNDFILE_H
#define KIVO_SNDFILE_H

#include "kivo/export.h"
#include "kivo/path.h"
#include "kivo/types.h"

KIVO_BEGIN_C

/* Sample formats. */
#define SNDFILE_FORMAT_NONE KIVO_FOURCC('N', 'O', 'N', 'E') /* signed linear */
#define SNDFILE_FORMAT_UNSN KIVO_FOURCC('U', 'N', 'S', 'N') /* unsigned 8-bit (WAVE) */
#define SNDFILE_FORMAT_FL32 KIVO_FOURCC('F', 'L', '3', '2')
#define SNDFILE_FORMAT_FL64 KIVO_FOURCC('F', 'L', '6', '4')
#define SNDFILE_FORMAT_ALAW KIVO_FOURCC('A', 'L', 'A', 'W')
#define SNDFILE_FORMAT_ULAW KIVO_FOURCC('U', 'L', 'A', 'W')
#define SNDFILE_FORMAT_UNKNOWN KIVO_FOURCC('?', '?', '?', '?')

typedef struct soundfileinfo {
    int32_t samprate;       /* samples per second */
    int64_t datasize;       /* bytes of sample data */
    int64_t bytespersample; /* 1, 2, 3, 4 or 8 */
    t_fourcc filetype;      /* the type the file was read as */
    t_fourcc format;        /* sample format, SNDFILE_FORMAT_* */
    int32_t reserved;       /* not set by the reader */
    char filename[128];     /* the name read, at most 127 characters kept */
    int32_t bigendian;      /* 1 for AIFF, AIFC (except "sowt" data) and AU */
    int32_t channels;
    int64_t frames;
    char *instdata;         /* owned by the caller (sysmem_freeptr): a copy of an AIFF "INST" chunk, or null */
    char *markdata;         /* owned by the caller (sysmem_freeptr): a copy of an AIFF "MARK" chunk, or null */
    int64_t bytesperframe;
    int64_t dataoffset;     /* file position of the first sample byte */
} t_soundfileinfo;

/* Fills *info from the file's header; a type of 0 is looked up by name.
   0, or the type lookup's or the open's error, or -1 for a header that
   cannot be read. instdata and markdata are left null. */
KIVO_EXPORT short sndfile_info(const char *name, short path, t_fourcc type, t_soundfileinfo *info);

/* Writes a header at the file's current position: type 'AIFF' writes AIFF
   (format 'NONE') or AIFC, 'ULAW' AU, 'WAVE' WAVE. 0, or -1 for any other
   type. Write errors are not reported. */
KIVO_EXPORT long sndfile_writeheader(t_filehandle fh, t_fourcc type, int64_t datasize, long channels,
                                     long bytespersample, long samprate, t_fourcc format);

KIVO_END_C

#endif
