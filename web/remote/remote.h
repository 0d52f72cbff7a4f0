/*
 * Remote calls inside the library: the connection classes, the line
 * protocol, the server and the client's waiting. The exported half is
 * include/kivo/remote.h.
 *
 * The pieces, bottom up:
 * - "tcpconnection" and "namedpipeconnection" (connection.cpp): kernel
 *   objects driven by word messages that carry bytes and accept peers;
 * - the protocol (protocol.cpp): one request line and one response line per
 *   connection, written by kivoremote_sendmessage and read by
 *   kivoremote_doreadmessage;
 * - the server (server.cpp): connection threads read requests and queue
 *   them; only the main thread runs them and writes the answers;
 * - the client (client.cpp): proxies and the main-thread wait that keeps
 *   serving requests.
 *
 * Caps that hold for every peer: a line of at most 16 MiB, a content block
 * of at most 64 MiB (a larger one closes the connection before anything is
 * allocated), reads that give up after 30 s of silence.
 *
 * Used by: app/ (the application object's messages, start-up, the idle
 * rule), tests, fuzz. Includes kernel headers only.
 */
#ifndef KIVO_WEB_REMOTE_REMOTE_H
#define KIVO_WEB_REMOTE_REMOTE_H

#include "kivo/kivo.h"
#include "kivo/remote.h"

KIVO_BEGIN_C

#define KIVOREMOTE_LINE_MAX (16L << 20)
#define KIVOREMOTE_CONTENT_MAX (64L << 20)
#define KIVOREMOTE_READ_TIMEOUT_MS 30000

/* ---- classes and symbols */
/* Registers "kivoserver", "remoteobject", "tcpconnection",
   "namedpipeconnection" and the protocol's selectors; once. Main thread. */
KIVO_INTERNAL void kivoremote_init(void);
/* Registers "ipcwrapper" and "jurl" (and the classes above). */
KIVO_INTERNAL void ipcwrapper_initclass(void);

/* ---- trace ("debugipc") */
KIVO_INTERNAL extern volatile long g_kivoremote_cpost_enable;
KIVO_INTERNAL void kivoremote_cpost(long indent, const char *fmt, ...) KIVO_FORMAT(2, 3);

/* ---- connections */
/* The per-user socket path of a local name when wantsprefix is set:
   "/tmp/com.morvane.<euid>/<name>". */
KIVO_INTERNAL void tcpconnection_getsocketpath(const char *name, char wantsprefix, char *path,
                                               long size);
/* Splits a peer URL: host and port, or a local name. 0, or -1 when empty. */
KIVO_INTERNAL long tcpconnection_grokurl(const char *url, char *host, long hostsize, long *port,
                                         char *name, long namesize);
/* The port a TCP listening connection is bound to (-1 for none). */
KIVO_INTERNAL long tcpconnection_boundport(t_object *x);
/* Number of accepted connections whose threads are still running. */
KIVO_INTERNAL long tcpconnection_threadcount(void);

/* ---- the protocol */
KIVO_INTERNAL long kivoremote_sendmessage(t_object *connection, t_symbol *selector, long argc,
                                          t_atom *argv, t_atom_long flags, long contentlength,
                                          const char *content);
KIVO_INTERNAL long kivoremote_doreadmessage(t_object *connection, t_symbol **selector, long *argc,
                                            t_atom **argv, t_atom_long *flags,
                                            long *contentlength, char **content);
KIVO_INTERNAL long kivoremote_readmessage(t_object *connection, t_symbol **selector, long *argc,
                                          t_atom **argv, t_atom_long *flags, long *contentlength,
                                          char **content);
/* The wire text of atoms (every symbol quoted; LF and CR escaped): a new
   block the caller frees with sysmem_freeptr; *size counts the zero byte. */
KIVO_INTERNAL char *kivoremote_argtext(long argc, const t_atom *argv, long *size);
/* Atoms of wire text (up to the zero byte or `length`): a new block. */
KIVO_INTERNAL void kivoremote_parseargs(const char *text, long length, long *argc, t_atom **argv);

/* ---- the server */
typedef struct kivoserver t_kivoserver;
KIVO_INTERNAL t_kivoserver *kivoserver_new(void);
/* The start argument: a long port (TCP) or anything else (local socket). */
KIVO_INTERNAL long kivoserver_start(t_kivoserver *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL long kivoserver_stop(t_kivoserver *x);
KIVO_INTERNAL void kivoserver_free(t_kivoserver *x);
/* The process's server, or null. */
KIVO_INTERNAL t_kivoserver *kivoserver_current(void);
/* The server's peer URL and start parameter. */
KIVO_INTERNAL t_symbol *kivoserver_peerurl(t_kivoserver *x);
KIVO_INTERNAL void kivoserver_startparam(t_kivoserver *x, t_atom *a);
/* 1 while a server listens or is about to (the headless run stays). */
KIVO_INTERNAL long kivoserver_islistening(void);
/* The TCP port the current server listens on (-1 for none). */
KIVO_INTERNAL long kivoserver_boundport(void);
KIVO_INTERNAL void kivoserver_serviceconnections(long fromread);
KIVO_INTERNAL long kivoserver_connectionspending(void);
KIVO_INTERNAL t_object *kivoserver_getobjectfromid(t_kivoserver *x, long id);
/* Entries in the server's object table. */
KIVO_INTERNAL long kivoserver_objectcount(t_kivoserver *x);
/* Where kivoserver_getremoteurl reads the command line ("/sms PORT"). */
KIVO_INTERNAL void kivoserver_setcommandlinefn(const char *(*fn)(void));

/* ---- the client */
KIVO_INTERNAL long remoteobject_getid(t_remoteobject *x);

KIVO_END_C

#endif
