/*
 * The resampler's sampled kernel tables.
 */
#ifndef KIVO_GRAPHICS_BITWRAP_INTERNAL_H
#define KIVO_GRAPHICS_BITWRAP_INTERNAL_H

#include "kivo/bitwrap.h"

/* A sampled kernel: count entries, entry i holding the kernel at i * step. */
typedef struct _bitwrap_table {
    double *values;
    long count;
    double step;
} t_bitwrap_table;

#ifdef __cplusplus
extern "C" {
#endif

/* For one of the seven kernels: its support and process-wide table (not to
   be freed). For any other: *support as given and a new table from
   bitwrap_kernelgen, which the caller frees with bitwrap_table_free.
   Returns 0, or -1 when no table can be had. */
KIVO_INTERNAL long bitwrap_filter_support(t_bitwrap_kernel kernel, double *support,
                                          t_bitwrap_table **table);
/* (long)(16384 * support) + 1 entries, entry i = kernel(i * support / count);
   null for a support that is not positive and finite or too large. */
KIVO_INTERNAL t_bitwrap_table *bitwrap_kernelgen(t_bitwrap_kernel kernel, double support);
KIVO_INTERNAL void bitwrap_table_free(t_bitwrap_table *table);
/* How many of the seven kernels' tables exist now: each is made on its
   first use, none at start-up. */
KIVO_INTERNAL long bitwrap_tables_made(void);

#ifdef __cplusplus
}
#endif

#endif
