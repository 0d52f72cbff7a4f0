/*
 * Signed dictionary text: a dictionary written as JSON under an
 * HMAC-SHA256 of that JSON with the caller's key, and read back only when
 * the signature matches, so that text changed by anyone without the key is
 * refused.
 *
 * The text is one header line, "kivosig1:" and the signature in 64
 * lower-case hexadecimal digits, then the JSON text of the dictionary.
 *
 * Used by: app/ (the application object's direct calls), tests. Not
 * exported. Any thread; all state is local.
 */
#ifndef KIVO_RUNTIME_JCRYPTO_INTERNAL_H
#define KIVO_RUNTIME_JCRYPTO_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The signed text of d. 0 with *text a new block (freed with
   sysmem_freeptr) holding NUL-terminated text; an error code otherwise,
   *text null. The key is NUL-terminated and may be empty. */
KIVO_INTERNAL t_kivo_err jcrypto_dictionarytosignedtext(t_dictionary *d, const char *key, char **text);
/* Reads `length` bytes of signed text (no NUL needed; a length of 0 or less
   reads up to the first NUL). 0 with *d a new dictionary (freed with
   object_free) when the signature matches and the JSON holds an object;
   an error code otherwise, posted once, *d null. */
KIVO_INTERNAL t_kivo_err jcrypto_signedtexttodictionary(const char *text, const char *key, long length,
                                                        t_dictionary **d);

KIVO_END_C

#endif
