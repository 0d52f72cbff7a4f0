/*
 * Message-text internals shared inside the library (not exported).
 *
 * Used by: kernel/binbuf.cpp (binbuf_totext), kernel/atombuf.cpp
 * (atombuf_totext_flags), kernel/attr.cpp. Includes only kivo/msgtext.h.
 */
#ifndef KIVO_KERNEL_MSGTEXT_INTERNAL_H
#define KIVO_KERNEL_MSGTEXT_INTERNAL_H

#include "kivo/msgtext.h"
#include "kivo/types.h"

KIVO_BEGIN_C

/* The buffer writer over plain atoms: writes ac atoms as text into h
   (resized to fit; no terminating zero) and stores the length in *size.
   flags: 1 and 2 as for the reader (binbufs pass 0). Returns 0, or 1 when
   the handle cannot grow (then h is cut to 1 byte and *size is 0). The
   handle's lock state is left as found. */
KIVO_INTERNAL long msgtext_totext(long ac, const t_atom *av, t_handle h, t_ptr_size *size, long flags);

KIVO_END_C

#ifdef __cplusplus
#include <cstddef>
#include <memory>
#include <new>

namespace kivo_msgtext {

/* The reader's word buffer for a text of known length. No word the reader
   stores is longer than the stretch of text it came from plus one (the old
   reader may add a space), so a short text reads into the small buffer here
   and only a long one takes a full KIVO_TEXT_WORDBUF. Reading short texts is
   frequent (every attribute default, every box): a 32 KB allocation each
   time dominated their cost. get() is null only when that allocation fails. */
class WordBuffer {
public:
    explicit WordBuffer(std::size_t textlength) {
        if (textlength + 2 > sizeof local_) {
            heap_.reset(new (std::nothrow) char[KIVO_TEXT_WORDBUF]);
            word_ = heap_.get();
        }
    }
    WordBuffer(const WordBuffer &) = delete;
    WordBuffer &operator=(const WordBuffer &) = delete;
    char *get() { return word_; }

private:
    char local_[256];
    std::unique_ptr<char[]> heap_; // owned; only for long texts
    char *word_ = local_;
};

} // namespace kivo_msgtext
#endif

#endif
