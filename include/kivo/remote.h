/*
 * Remote calls: objects of a peer process (another Kivo, or any program
 * that speaks the line protocol) created, looked up, called, read, written
 * and freed through proxies, and the content block of the request being
 * served.
 *
 * Every call opens one connection to the peer, sends one request, blocks
 * until the response (at most 30 seconds) and closes the connection. Made
 * on the main thread, the wait keeps serving the peer's requests to this
 * process, so two processes may call each other at once; bit 0 of the
 * flags asks the peer not to run the request while it waits on a call of
 * its own.
 *
 * Ownership: argument atoms and content stay the caller's. Atoms returned
 * (remote_object_attr_getvalueof) are new blocks the caller frees with
 * sysmem_freeptr. A proxy is freed with object_free, which frees the
 * peer's entry too. Results: 0, -1, or the error the peer answered.
 */
#ifndef KIVO_REMOTE_H
#define KIVO_REMOTE_H

#include "kivo/symbol.h"

KIVO_BEGIN_C

/* A proxy of class "remoteobject"; its fields are the library's. */
typedef struct remoteobject t_remoteobject;

KIVO_EXPORT t_remoteobject *remote_object_new_typed(const char *url, t_symbol *name_space,
                                                    t_symbol *classname, long argc, t_atom *argv,
                                                    long contentlength, const char *content);
KIVO_EXPORT t_remoteobject *remote_object_new_typed_flags(const char *url, t_symbol *name_space,
                                                          t_symbol *classname, long argc,
                                                          t_atom *argv, long flags,
                                                          long contentlength, const char *content);
KIVO_EXPORT t_remoteobject *remote_object_get(const char *url, t_symbol *name, long contentlength,
                                              const char *content);
KIVO_EXPORT t_remoteobject *remote_object_get_flags(const char *url, t_symbol *name, long flags,
                                                    long contentlength, const char *content);
/* rv (may be null) receives the method's value: an object rebuilt with
   "deserializeblob" belongs to the caller. */
KIVO_EXPORT long remote_object_method_typed(t_remoteobject *x, t_symbol *s, long argc, t_atom *argv,
                                            t_atom *rv, long contentlength, const char *content);
KIVO_EXPORT long remote_object_method_typed_flags(t_remoteobject *x, t_symbol *s, long argc,
                                                  t_atom *argv, t_atom *rv, long flags,
                                                  long contentlength, const char *content);
KIVO_EXPORT long remote_object_attr_setvalueof(t_remoteobject *x, t_symbol *attrname, long argc,
                                               t_atom *argv, long contentlength,
                                               const char *content);
KIVO_EXPORT long remote_object_attr_setvalueof_flags(t_remoteobject *x, t_symbol *attrname,
                                                     long argc, t_atom *argv, long flags,
                                                     long contentlength, const char *content);
KIVO_EXPORT long remote_object_attr_getvalueof(t_remoteobject *x, t_symbol *attrname, long *argc,
                                               t_atom **argv, long contentlength,
                                               const char *content);
KIVO_EXPORT long remote_object_attr_getvalueof_flags(t_remoteobject *x, t_symbol *attrname,
                                                     long *argc, t_atom **argv, long flags,
                                                     long contentlength, const char *content);

/* Main thread, while a remote request runs: its content block (borrowed
   from the request) and 0; otherwise 0, null and -1. */
KIVO_EXPORT long kivoserver_getcontent(long *length, char **content);
/* The URL at which the peer reaches this process's server, starting one
   when the command line holds "/sms PORT"; null when there is none. */
KIVO_EXPORT t_symbol *kivoserver_getremoteurl(void);

KIVO_END_C

#endif
