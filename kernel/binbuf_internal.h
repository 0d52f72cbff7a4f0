/*
 * Binbuf internals shared inside the library (not exported): the binary
 * "kvob" format read from and written to memory, with the same code as the
 * files.
 */
#ifndef KIVO_KERNEL_BINBUF_INTERNAL_H
#define KIVO_KERNEL_BINBUF_INTERNAL_H

#include "kivo/binbuf.h"

KIVO_BEGIN_C

/* Reads the first size bytes of h (a whole "kvob" file) into x, replacing
   its atoms, as binbuf_read does from a file: 0, 1 for a short or old
   format text or when x cannot grow, -1 for a bad version. Errors are
   posted with name. h is only read. */
KIVO_INTERNAL short binbuf_readbinary_fromhandle(t_binbuf *x, t_handle h, t_ptr_size size, const char *name);
/* Writes x in the "kvob" format into h (resized to fit), as binbuf_write
   does into a file: 0, or 1 when the handle cannot grow or another binary
   write is open. */
KIVO_INTERNAL short binbuf_writebinary_tohandle(t_binbuf *x, t_handle h);

KIVO_END_C

#ifdef __cplusplus
namespace kivo::loadwatch {

/* The objects that the "#N" lines of one old text load make. A load may
   run inside another (an abstraction read while its box is made), so the
   watches form a stack. Main thread only. */
struct Watch;

/* The watch of the load whose text is about to be evaluated, taken once:
   an evaluation that a message of that text starts (a constructor
   evaluating text of its own) gets null and records nothing. */
Watch *take_armed();

/* Records an object that a line of the watched text sent to "#N" made. */
void record(Watch *w, void *made);

/* The object is being freed: no watch may free it again. */
void forget(const void *gone);

} // namespace kivo::loadwatch
#endif

#endif
