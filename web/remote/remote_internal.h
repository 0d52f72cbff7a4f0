/*
 * What the files of web/remote/ share and nobody else needs. C++ only.
 */
#ifndef KIVO_WEB_REMOTE_REMOTE_INTERNAL_H
#define KIVO_WEB_REMOTE_REMOTE_INTERNAL_H

#include <atomic>

#include "web/remote/remote.h"

typedef struct tcpconnection t_tcpconnection;
typedef struct namedpipeconnection t_namedpipeconnection;

/* connection.cpp: registers both connection classes; once. */
void kivoremote_connection_initclasses(void);
/* server.cpp: registers "kivoserver"; client.cpp: "remoteobject". */
void kivoserver_initclass(void);
void remoteobject_initclass(void);
/* server.cpp: the body of each connection thread. */
void kivoserver_handleconnection_body(t_kivoserver *x, t_object *connection);
/* jurl.cpp */
void jurl_initclass(void);

/* The protocol's selectors, interned once by kivoremote_init. */
struct KivoRemoteSyms {
    t_symbol *readline, *read, *write, *isconnected, *disconnect, *connect,
        *waitforclientdisconnect, *tcpconnection, *nobox, *deserializeblob, *serializeblob,
        *object_new_typed, *object_get, *object_free, *object_method_typed,
        *object_attr_setvalueof, *object_attr_getvalueof, *object_new_typed_response,
        *object_get_response, *object_free_response, *object_method_typed_response,
        *object_attr_setvalueof_response, *object_attr_getvalueof_response;
};
extern KivoRemoteSyms g_krs;
void kivoremote_initsyms(void);

/* Waits for the server hand-over condition (client.cpp and server.cpp):
   the hub below is process-wide and outlives every server. */
namespace kivo::remote {
// Blocks the main thread until `done` is set or a request is pending,
// serving pending requests (except flags-1 ones) meanwhile.
void hub_wait_main(std::atomic<long> *done);
// Wakes a main thread waiting in hub_wait_main.
void hub_signal();
} // namespace kivo::remote

#endif
