/*
 * The wire between Kivo and its web helper process: one AF_UNIX
 * SOCK_SEQPACKET pair, one record per packet, so no framing can break.
 * A record is a header and a payload of at most kWebPayloadMax bytes
 * (texts, NUL-separated). Offscreen frames travel in a memfd that the
 * helper passes (SCM_RIGHTS) whenever it makes a new one; a frame record
 * lists the dirty rectangles, and the helper draws nothing more into the
 * memory until Kivo answers the record with WEB_CMD_FRAME_ACK.
 *
 * Plain C: the helper's module includes it without Kivo's headers.
 */
#ifndef KIVO_WEB_WEBPROTO_H
#define KIVO_WEB_WEBPROTO_H

#include <stdint.h>

#define KIVO_WEB_PAYLOAD_MAX 65536
#define KIVO_WEB_MAX_RECTS 32

enum {
    /* Kivo to helper; view = the page's number */
    WEB_CMD_CREATE = 1, /* a offscreen, b width, c height; payload url */
    WEB_CMD_LOAD,       /* payload url */
    WEB_CMD_BACK,
    WEB_CMD_FORWARD,
    WEB_CMD_RELOAD,
    WEB_CMD_RESIZE,     /* a width, b height */
    WEB_CMD_SCRIPT,     /* payload script, NUL, script url */
    WEB_CMD_FIND,       /* a forward, b match case, c continue; payload text */
    WEB_CMD_STOPFIND,
    WEB_CMD_EDIT,       /* payload command ("Cut", "Copy", "Paste", "Undo", "Redo", "SelectAll") */
    WEB_CMD_MOUSE,      /* a kind (WEB_MOUSE_*), b x, c y, d button | clicks << 8 | modifiers << 16 */
    WEB_CMD_WHEEL,      /* a delta x, b delta y (tenths of a wheel step), c x, d y */
    WEB_CMD_KEY,        /* a 1 down / 2 up / 3 character, b X keysym, c modifiers; payload text */
    WEB_CMD_FOCUS,      /* a 1 gained / 0 lost */
    WEB_CMD_DIALOG,     /* a dialog number, b 1 confirmed / 0 not */
    WEB_CMD_CLOSE,
    WEB_CMD_FRAME_ACK,

    /* helper to Kivo */
    WEB_EV_READY = 100, /* a 1 when the engine started, 0 when it could not */
    WEB_EV_LOADING,     /* a loading, b can go back, c can go forward */
    WEB_EV_ADDRESS,     /* payload url */
    WEB_EV_TITLE,       /* payload title */
    WEB_EV_SCHEME,      /* payload request url, NUL, the page's own url */
    WEB_EV_POPUP,       /* payload url */
    WEB_EV_FRAME,       /* a width, b height, c rectangles, d 1 when a memfd comes along;
                           payload c x (x, y, w, h) as int32 */
    WEB_EV_PLUG,        /* a, b: the plug's X window (low, high 32 bits) */
    WEB_EV_DIALOG       /* a dialog number, b 0 alert / 1 confirm; payload message */
};

/* The script bridge (web/bridge/bridge.h gives the text). A message longer
   than one record travels in parts: a is 1 while more parts follow, 0 on
   the last. */
enum {
    WEB_CMD_BRIDGE = 40,        /* Kivo to helper: a script for the page's receiver, in parts */
    WEB_EV_BRIDGE = 140,        /* helper to Kivo: a message the page posted, in parts */
    WEB_EV_BRIDGE_DROPPED = 141 /* the page posted a message over KIVO_WEB_BRIDGE_MAX: dropped */
};
#define KIVO_WEB_BRIDGE_MAX (16u << 20)
#define KIVO_WEB_BRIDGE_PART 60000

enum { WEB_MOUSE_MOVE = 0, WEB_MOUSE_DOWN, WEB_MOUSE_UP, WEB_MOUSE_LEAVE };

/* Modifiers, as the page engine's input events number them. */
enum { WEB_MOD_CAPSLOCK = 1, WEB_MOD_SHIFT = 2, WEB_MOD_CONTROL = 4, WEB_MOD_OPTION = 8, WEB_MOD_LEFT = 16,
       WEB_MOD_MIDDLE = 32, WEB_MOD_RIGHT = 64, WEB_MOD_COMMAND = 128 };

typedef struct web_record_header {
    uint32_t type;
    uint32_t view;
    int32_t a, b, c, d;
    uint32_t size; /* payload bytes */
} web_record_header;

/* The module's one entry: runs the helper until its socket closes; returns
   the process's exit status. */
typedef int (*web_module_run_fn)(int fd, const char *cachedir, const char *proxyurl);
#define KIVO_WEB_MODULE_ENTRY "kivo_webkit_run"

#endif
