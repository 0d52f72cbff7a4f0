/*
 * The JSON reader's internals, for tests and fuzz targets.
 *
 * Used by: tests/runtime, fuzz/. Not exported.
 */
#ifndef KIVO_RUNTIME_JSONREADER_INTERNAL_H
#define KIVO_RUNTIME_JSONREADER_INTERNAL_H

#include "kivo/json.h"

KIVO_BEGIN_C

/* As jsonreader_parse_len, by the byte automaton alone: what the one-pass
   reader of well-formed text must agree with, value for value. */
KIVO_INTERNAL long jsonreader_parse_automaton(t_jsonreader *x, const char *text, long length, t_atom *result);

KIVO_END_C

#endif
