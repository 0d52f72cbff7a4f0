/*
 * A stand-in for libkivoapi.so.1 whose setters (generated beside it) record
 * every call: the name looked up and the address handed over, in order.
 * abi_set records itself with its argument as the address.
 */
#include <stddef.h>

typedef struct {
    const char *name;
    void *address;
} t_apirecord;

enum { RECORD_MAX = 4096 };
static t_apirecord s_records[RECORD_MAX];
static size_t s_count;

__attribute__((visibility("hidden"))) void kivoapi_record(void *address, const char *name) {
    if (s_count < RECORD_MAX) {
        s_records[s_count].name = name;
        s_records[s_count].address = address;
    }
    ++s_count;
}

__attribute__((visibility("default"))) size_t apirecorder_count(void) { return s_count; }
__attribute__((visibility("default"))) const t_apirecord *apirecorder_records(void) { return s_records; }
