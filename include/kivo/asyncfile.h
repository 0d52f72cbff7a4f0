/*
 * The asynchronous file service: one worker thread performs the reads,
 * writes, closes and length changes that any thread queues, and calls each
 * request's callback (on the worker thread) when it is done.
 *
 * Thread rules: every call may come from any thread. Only the worker
 * touches a service file's handle once the file is created. A request
 * record belongs to its caller and must stay valid until its callback ran
 * (or, for a waiting request, until the call returned).
 */
#ifndef KIVO_ASYNCFILE_H
#define KIVO_ASYNCFILE_H

#include "kivo/export.h"
#include "kivo/path.h"
#include "kivo/types.h"

KIVO_BEGIN_C

/* Request kinds. */
enum {
    ASYNCFILE_READ = 1,
    ASYNCFILE_WRITE = 2,
    ASYNCFILE_CLOSE = 3,
    ASYNCFILE_GETEOF = 4,
    ASYNCFILE_SETEOF = 5,
    ASYNCFILE_STOP = 116
};
/* Request flags: the caller waits until the request is done. */
#define ASYNCFILE_FLAG_WAIT 1
/* The number of requests the service holds at once. */
#define ASYNCFILE_QUEUE_SIZE 4096

/* A caller's open file; made by asyncfile_create, freed by asyncfile_close. */
typedef struct asyncfile {
    t_filehandle fh;    /* null once closed */
    int32_t value;      /* the caller's, given at creation */
    int32_t permission;
} t_asyncfile;

struct asyncfile_params;
typedef void (*t_asyncfile_callback)(struct asyncfile_params *p);

/* One request. */
typedef struct asyncfile_params {
    t_asyncfile *file;
    int32_t kind;                  /* ASYNCFILE_* (set by asyncfile_read and friends) */
    int32_t flags;                 /* ASYNCFILE_FLAG_WAIT */
    int64_t count;                 /* bytes asked; becomes the bytes transferred */
    int64_t transferred;           /* a copy of the count after a read or write */
    void *buffer;                  /* borrowed */
    int64_t position;              /* from the file's start; the length for get and set length */
    t_asyncfile_callback callback; /* or null */
    void *userdata;                /* the caller's */
    int64_t result;                /* the file operation's error code; -1 without an open file */
} t_asyncfile_params;

/* Opens (permission 1 read) or creates (2 write, 3 read and write) the file
   and makes *af. The open's or create's error code, -1 without memory. */
KIVO_EXPORT long asyncfile_create(const char *name, short path, long permission, t_fourcc type, t_asyncfile **af,
                                  long value);
/* Queue a read or write: 0, or -1 when refused (ring full, service stopping). */
KIVO_EXPORT long asyncfile_read(t_asyncfile_params *p);
KIVO_EXPORT long asyncfile_write(t_asyncfile_params *p);
/* Waiting requests for the file's length: the request's result. */
KIVO_EXPORT long asyncfile_geteof(t_asyncfile *af, int64_t *length);
KIVO_EXPORT long asyncfile_seteof(t_asyncfile *af, int64_t length);
/* Closes the file (after the requests queued before) and frees af; 0. */
KIVO_EXPORT long asyncfile_close(t_asyncfile *af);
/* A zeroed request (the caller frees it with asyncfile_params_free). */
KIVO_EXPORT t_asyncfile_params *asyncfile_params_new(void);
KIVO_EXPORT void asyncfile_params_default(t_asyncfile_params *p);
KIVO_EXPORT void asyncfile_params_free(t_asyncfile_params *p);
KIVO_EXPORT t_asyncfile_callback asyncfile_callback_new(t_asyncfile_callback fn);
KIVO_EXPORT void asyncfile_callback_free(t_asyncfile_callback fn);
/* Starts the service; later calls do nothing. */
KIVO_EXPORT void asyncfile_init(void);
/* Queues a request: 0, or -1 when refused. */
KIVO_EXPORT long asyncfile_makerequest(t_asyncfile_params *p);

KIVO_END_C

#endif
