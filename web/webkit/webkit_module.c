/*
 * The web helper's engine: GTK 3 and WebKitGTK, loaded with dlopen by the
 * helper process only (`kivo --kivo-web-helper FD FD`), so that Kivo itself
 * never loads them. It keeps one web view per page Kivo asks for: offscreen
 * in a GtkOffscreenWindow whose damaged areas are copied into shared memory,
 * onscreen in a GtkPlug that Kivo embeds by XEmbed.
 *
 * Page states: created (CREATE) -> shown -> closed (CLOSE, or the socket
 * closing, which ends the process: no helper outlives Kivo).
 * Frame flow: damage -> dirty region grows -> flush (if no frame is
 * awaiting its ack) copies the region, sends FRAME -> ack -> flush again
 * if more was damaged meanwhile.
 *
 * One thread: GTK's main loop.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include "kivo_bridge_js.h"
#include "webproto.h"

/* One record per page Kivo created, keyed by its id in s_pages. The frame fields serve offscreen
   pages only: memfd and pixels are the shared memory made for mem_width x mem_height, dirty
   collects damage until flush_frame copies it, and awaiting_ack holds further frames back until
   Kivo answers the last. The bridge fields gather Kivo's script parts until the last one arrives. */
typedef struct page {
    uint32_t id;
    int offscreen;
    GtkWidget *window; /* owned: GtkOffscreenWindow or GtkPlug */
    WebKitWebView *view; /* owned by the window */
    int width, height;
    /* Stays -1 until the first flush that finds a usable allocation; ensure_memory closes and
       replaces it whenever the window's size differs from mem_width x mem_height. */
    int memfd; /* the frame memory, or -1 */
    unsigned char *pixels;
    size_t bytes;
    int mem_width, mem_height;
    /* Zero until the current memfd has gone to Kivo with a frame; reset by ensure_memory for each
       new memory, so the descriptor travels once per memory. */
    int memfd_sent;
    cairo_region_t *dirty; /* owned */
    /* Set when a FRAME is sent, cleared by WEB_CMD_FRAME_ACK; while set, damage only grows the
       dirty region. */
    int awaiting_ack;
    /* The pending idle source of flush_frame, or 0; schedule_flush keeps at most one, and
       page_free removes it so it never runs on a freed page. */
    guint flush_source;
    WebKitUserContentManager *content; /* owned: the bridge's script and message handler */
    int script_counter; /* the first callback number of the installed script */
    GString *bridge_in; /* owned: Kivo's script for the bridge, arriving in parts */
    /* Set when the incoming script grew past its limit; the remaining parts are ignored and the
       last one clears it. */
    int bridge_in_dropped;
} page;

/* The socket to Kivo, set by kivo_webkit_run; send_record sends nothing while it is negative. */
static int s_fd = -1;
static WebKitWebContext *s_context;
static GHashTable *s_pages;   /* id -> page (owned) */
static GHashTable *s_dialogs; /* number -> WebKitScriptDialog (referenced) */
/* Incremented before use, so the first dialog is number 1 and a number already answered is not
   handed out again. */
static int s_dialog_counter;
/* The script bridge's callback counter: the next number any page may use.
   Each document's script starts from it, so numbers never repeat in a page
   across reloads. */
static int s_bridge_counter;

/* Declared ahead because the load and policy handlers call it before install_bridge_script is
   defined. */
static void refresh_bridge_script(page *p);

/* Sends the header and payload in a single sendmsg call, so each call is one record; when passfd
   is not negative it travels with the record as SCM_RIGHTS. MSG_NOSIGNAL turns a closed peer into
   a failed call instead of SIGPIPE, and any failure other than EINTR is dropped without a report. */
static void send_record(uint32_t type, uint32_t view, int a, int b, int c, int d, const void *payload, size_t size,
                        int passfd) {
    if (s_fd < 0) return;
    /* The payload is cut to the protocol's maximum before the header is built, so the header's
       size always matches the bytes actually sent. */
    if (size > KIVO_WEB_PAYLOAD_MAX) size = KIVO_WEB_PAYLOAD_MAX;
    web_record_header h = {type, view, a, b, c, d, (uint32_t)size};
    struct iovec iov[2] = {{&h, sizeof h}, {(void *)payload, size}};
    struct msghdr msg = {0};
    msg.msg_iov = iov;
    /* Without a payload only the header's iovec is used, so a null payload pointer is never read. */
    msg.msg_iovlen = size ? 2 : 1;
    /* Room for exactly one descriptor, the most a record carries. */
    char control[CMSG_SPACE(sizeof(int))];
    if (passfd >= 0) {
        memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cm), &passfd, sizeof(int));
    }
    while (sendmsg(s_fd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

/* A null text goes out as an empty payload rather than being skipped. */
static void send_text(uint32_t type, uint32_t view, const char *text) {
    send_record(type, view, 0, 0, 0, 0, text ? text : "", text ? strlen(text) : 0, -1);
}

/* Reads the id create_page stored on the view; a view without it yields 0. */
static uint32_t page_id_of(WebKitWebView *v) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(v), "kivo-page")); }

/* Record fields: a is the loading flag, b and c whether the view can go back or forward, read
   afresh on each call. */
static void send_loading(page *p, int loading) {
    send_record(WEB_EV_LOADING, p->id, loading, webkit_web_view_can_go_back(p->view),
                webkit_web_view_can_go_forward(p->view), 0, NULL, 0, -1);
}

/* ---- frames */

static int ensure_memory(page *p, int w, int h) {
    /* The memory is kept while a descriptor exists and the size is unchanged; any other case
       rebuilds it. */
    if (p->memfd >= 0 && p->mem_width == w && p->mem_height == h) return 1;
    /* The old mapping and descriptor go first, so a failure below leaves pixels NULL and memfd -1
       or a descriptor without a mapping, never a stale mapping. */
    if (p->pixels) munmap(p->pixels, p->bytes);
    if (p->memfd >= 0) close(p->memfd);
    p->pixels = NULL;
    p->memfd = -1;
    /* Four bytes per ARGB32 pixel: 800 x 600 gives 1,920,000 bytes. */
    p->bytes = (size_t)w * (size_t)h * 4;
    /* A zero width or height yields no memory and a failure, so flush_frame sends nothing. */
    if (!p->bytes) return 0;
    p->memfd = memfd_create("kivo-web-frame", MFD_CLOEXEC);
    if (p->memfd < 0 || ftruncate(p->memfd, (off_t)p->bytes) != 0) return 0;
    void *m = mmap(NULL, p->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, p->memfd, 0);
    if (m == MAP_FAILED) return 0;
    p->pixels = m;
    p->mem_width = w;
    p->mem_height = h;
    /* A new memory has not been seen by Kivo, so the next frame must carry its descriptor. */
    p->memfd_sent = 0;
    return 1;
}

/* Idle callback that turns the dirty region into one frame: it copies those areas of the offscreen
   window's surface into the shared memory, sends their rectangles, empties the region and waits
   for the ack. Returning G_SOURCE_REMOVE each time means every flush is scheduled anew. */
static gboolean flush_frame(gpointer data) {
    page *p = data;
    /* Cleared first because this source ends on return; schedule_flush tests the field to decide
       whether a flush is pending. */
    p->flush_source = 0;
    /* With a frame unacknowledged the damage stays in dirty, and the ack handler schedules the
       next flush. */
    if (!p->window || p->awaiting_ack || cairo_region_is_empty(p->dirty)) return G_SOURCE_REMOVE;
    cairo_surface_t *src = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(p->window));
    if (!src) return G_SOURCE_REMOVE;
    GtkAllocation a;
    gtk_widget_get_allocation(p->window, &a);
    if (a.width <= 0 || a.height <= 0) return G_SOURCE_REMOVE;
    /* New or resized memory holds nothing of the page yet, so the whole window becomes dirty
       below. */
    int fresh = !(p->memfd >= 0 && p->mem_width == a.width && p->mem_height == a.height);
    if (!ensure_memory(p, a.width, a.height)) return G_SOURCE_REMOVE;
    cairo_rectangle_int_t whole = {0, 0, a.width, a.height};
    if (fresh) {
        cairo_region_destroy(p->dirty);
        p->dirty = cairo_region_create_rectangle(&whole);
    }
    /* Damage recorded for a larger earlier size is clipped to the current allocation before
       copying. */
    cairo_region_intersect_rectangle(p->dirty, &whole);
    cairo_surface_t *dst =
        cairo_image_surface_create_for_data(p->pixels, CAIRO_FORMAT_ARGB32, a.width, a.height, a.width * 4);
    cairo_t *cr = cairo_create(dst);
    gdk_cairo_region(cr, p->dirty);
    cairo_clip(cr);
    /* SOURCE replaces the old pixels, alpha included, instead of blending the new frame over them. */
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    /* Makes cairo finish its writes into the shared pixels before Kivo is told to read them. */
    cairo_surface_flush(dst);
    cairo_surface_destroy(dst);

    int n = cairo_region_num_rectangles(p->dirty);
    int32_t rects[KIVO_WEB_MAX_RECTS * 4];
    /* A region with more rectangles than one record holds is sent as its bounding box, so Kivo may
       copy more than changed but never less. */
    if (n > KIVO_WEB_MAX_RECTS) {
        cairo_rectangle_int_t e;
        cairo_region_get_extents(p->dirty, &e);
        rects[0] = e.x, rects[1] = e.y, rects[2] = e.width, rects[3] = e.height;
        n = 1;
    } else {
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(p->dirty, i, &r);
            rects[i * 4] = r.x, rects[i * 4 + 1] = r.y, rects[i * 4 + 2] = r.width, rects[i * 4 + 3] = r.height;
        }
    }
    /* Damage arriving from here on belongs to the next frame. */
    cairo_region_destroy(p->dirty);
    p->dirty = cairo_region_create();
    /* The descriptor rides only on the first frame of each memory; the record's d field tells Kivo
       whether one is attached. */
    const int passfd = p->memfd_sent ? -1 : p->memfd;
    p->memfd_sent = 1;
    p->awaiting_ack = 1;
    send_record(WEB_EV_FRAME, p->id, a.width, a.height, n, passfd >= 0, rects, (size_t)n * 4 * sizeof(int32_t),
                passfd);
    return G_SOURCE_REMOVE;
}

/* GLib runs lower numbers first, so this idle priority lets GTK's redraws run before the copy and
   lets several damage events merge into one frame. */
static void schedule_flush(page *p) {
    if (!p->flush_source && !p->awaiting_ack)
        p->flush_source = g_idle_add_full(GDK_PRIORITY_REDRAW + 10, flush_frame, p, NULL);
}

/* Only offscreen windows are connected; returning TRUE stops other handlers of the damage event. */
static gboolean on_damage(GtkWidget *w, GdkEventExpose *e, gpointer data) {
    (void)w;
    page *p = data;
    cairo_region_union_rectangle(p->dirty, &e->area);
    schedule_flush(p);
    return TRUE;
}

/* ---- page signals */

static int is_kivo_scheme(const char *uri) {
    /* Null is not a scheme URI; both the kivo and kivomessage prefixes count. */
    return uri && (g_str_has_prefix(uri, "kivo:") || g_str_has_prefix(uri, "kivomessage:"));
}

/* The payload is the URI, a NUL, then the page's own URL without a NUL: a 6-byte URI and an 8-byte
   page URL make a 15-byte payload. A missing view or URL leaves the second part empty. */
static void send_scheme(uint32_t id, const char *uri, WebKitWebView *v) {
    const char *own = v ? webkit_web_view_get_uri(v) : NULL;
    if (!own) own = "";
    size_t lu = strlen(uri), lo = strlen(own);
    /* An oversized message is dropped whole rather than cut, since a cut URI would be a different
       message. */
    if (lu + lo + 1 > KIVO_WEB_PAYLOAD_MAX) return; /* too long to be a message anyway */
    char *buf = g_malloc(lu + lo + 1);
    memcpy(buf, uri, lu + 1);
    memcpy(buf + lu + 1, own, lo);
    send_record(WEB_EV_SCHEME, id, 0, 0, 0, 0, buf, lu + 1 + lo, -1);
    g_free(buf);
}

/* Every load event reports the loading state, which is 1 for all but FINISHED; a start refreshes
   the bridge script so the new document gets the current counter, and a commit reports the new
   address. */
static void on_load_changed(WebKitWebView *v, WebKitLoadEvent e, gpointer data) {
    page *p = data;
    if (e == WEBKIT_LOAD_STARTED) refresh_bridge_script(p);
    if (e == WEBKIT_LOAD_COMMITTED) send_text(WEB_EV_ADDRESS, p->id, webkit_web_view_get_uri(v));
    send_loading(p, e != WEBKIT_LOAD_FINISHED);
}

/* A page without a title is reported with an empty text. */
static void on_title(WebKitWebView *v, GParamSpec *ps, gpointer data) {
    (void)ps;
    page *p = data;
    send_text(WEB_EV_TITLE, p->id, webkit_web_view_get_title(v));
}

/* Scheme navigations become messages and go nowhere: finishing them with an
   error would put an error page in place of the page. */
static gboolean on_decide_policy(WebKitWebView *v, WebKitPolicyDecision *d, WebKitPolicyDecisionType t, gpointer data) {
    page *p = data;
    if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction *a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (!is_kivo_scheme(uri)) {
        refresh_bridge_script(p);
        return FALSE;
    }
    send_scheme(p->id, uri, v);
    webkit_policy_decision_ignore(d);
    return TRUE;
}

/* Returning NULL keeps WebKit from opening a second view; Kivo receives the popup's URL instead. */
static GtkWidget *on_create(WebKitWebView *v, WebKitNavigationAction *a, gpointer data) {
    (void)v;
    page *p = data;
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    send_text(WEB_EV_POPUP, p->id, uri);
    return NULL;
}

/* Alerts and confirms are kept, referenced, under a fresh number until Kivo answers with
   WEB_CMD_DIALOG; returning TRUE marks them handled and leaves them open meanwhile. Other dialog
   types return FALSE and get WebKit's own handling. */
static gboolean on_script_dialog(WebKitWebView *v, WebKitScriptDialog *dialog, gpointer data) {
    (void)v;
    page *p = data;
    WebKitScriptDialogType t = webkit_script_dialog_get_dialog_type(dialog);
    if (t != WEBKIT_SCRIPT_DIALOG_ALERT && t != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const int number = ++s_dialog_counter;
    g_hash_table_insert(s_dialogs, GINT_TO_POINTER(number), webkit_script_dialog_ref(dialog));
    const char *m = webkit_script_dialog_get_message(dialog);
    /* Record fields: a is the dialog number, b is 1 for a confirm and 0 for an alert. */
    send_record(WEB_EV_DIALOG, p->id, number, t == WEBKIT_SCRIPT_DIALOG_CONFIRM, 0, 0, m ? m : "", m ? strlen(m) : 0,
                -1);
    return TRUE;
}

/* Catches loads of the two schemes that did not pass through decide-policy, such as resources
   requested by a document: they are reported as messages like navigations and then finished with a
   cancellation error. */
static void on_scheme_request(WebKitURISchemeRequest *r, gpointer data) {
    (void)data;
    WebKitWebView *v = webkit_uri_scheme_request_get_web_view(r);
    if (v) send_scheme(page_id_of(v), webkit_uri_scheme_request_get_uri(r), v);
    GError *e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "handled by Kivo");
    webkit_uri_scheme_request_finish_error(r, e);
    g_error_free(e);
}

/* ---- the script bridge */

static void install_bridge_script(page *p) {
    /* Removing all scripts first leaves exactly one bridge script in the manager. */
    webkit_user_content_manager_remove_all_scripts(p->content);
    /* The bridge source is applied to the counter's current value, so a new document numbers its
       callbacks from where the last one stopped. */
    char *source = g_strdup_printf("%s(%d);", kivo_bridge_js, s_bridge_counter);
    WebKitUserScript *script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(p->content, script);
    webkit_user_script_unref(script);
    g_free(source);
    p->script_counter = s_bridge_counter;
}

/* A new document is coming: it starts from the counter as it is now. */
static void refresh_bridge_script(page *p) {
    /* Reinstalls only when the counter has moved since the last install; without a content manager
       there is nothing to refresh. */
    if (p->content && p->script_counter != s_bridge_counter) install_bridge_script(p);
}

/* The page's post: "next number\n" and the message text, or an empty text
   for a message the page found too long. */
static void on_bridge_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer data) {
    (void)m;
    /* Parses the page's post, for example "42\nhello": the counter rises to 42 if that is larger
       and fits an int, and "hello" goes to Kivo as one BRIDGE part with a = 0. A post without a
       leading number and newline is dropped with nothing sent. */
    page *p = data;
    JSCValue *v = webkit_javascript_result_get_js_value(r);
    if (!v || !jsc_value_is_string(v)) return;
    char *all = jsc_value_to_string(v);
    if (!all) return;
    char *end = NULL;
    const long long next = strtoll(all, &end, 10);
    if (end && end != all && *end == '\n') {
        if (next > s_bridge_counter && next <= 2147483647LL) s_bridge_counter = (int)next;
        const char *text = end + 1;
        const size_t n = strlen(text);
        /* An empty or oversized text tells Kivo the message was lost instead of sending a part of
           it. */
        if (n == 0 || n > KIVO_WEB_BRIDGE_MAX) {
            send_record(WEB_EV_BRIDGE_DROPPED, p->id, 0, 0, 0, 0, NULL, 0, -1);
        } else {
            size_t at = 0;
            while (at < n) {
                const size_t part = n - at < KIVO_WEB_BRIDGE_PART ? n - at : KIVO_WEB_BRIDGE_PART;
                /* Field a is 1 on every part but the last: a text of two full parts and a
                   remainder goes out as three records flagged 1, 1, 0. */
                send_record(WEB_EV_BRIDGE, p->id, at + part < n, 0, 0, 0, text + at, part, -1);
                at += part;
            }
        }
    }
    g_free(all);
}

/* Kivo's script for the page's receiver, one part; the last runs it. */
static void bridge_part(page *p, int more, const char *payload, size_t size) {
    /* Parts are appended until the total would pass the limit plus 4096 bytes; from then on the
       buffer is emptied and later parts are ignored. The last part runs the script when nothing
       was dropped, then clears both the buffer and the flag so the next message starts clean. */
    if (!p->bridge_in_dropped) {
        if (p->bridge_in->len + size > KIVO_WEB_BRIDGE_MAX + 4096) {
            p->bridge_in_dropped = 1;
            g_string_truncate(p->bridge_in, 0);
        } else {
            g_string_append_len(p->bridge_in, payload, (gssize)size);
        }
    }
    if (more) return;
    if (!p->bridge_in_dropped && p->bridge_in->len)
        webkit_web_view_evaluate_javascript(p->view, p->bridge_in->str, (gssize)p->bridge_in->len, NULL, NULL, NULL,
                                            NULL, NULL);
    p->bridge_in_dropped = 0;
    g_string_truncate(p->bridge_in, 0);
}

/* ---- commands */

/* An onscreen page's plug dies with the window that embedded it. */
static void on_window_destroyed(GtkWidget *w, gpointer data) {
    (void)w;
    /* Only the pointers are cleared: the page stays in s_pages, and handle then accepts nothing
       but WEB_CMD_CLOSE for it. */
    page *p = data;
    p->window = NULL;
    p->view = NULL;
}

/* The destroy function of s_pages, run by g_hash_table_remove and by destroying the table. The
   destroy handler is disconnected before the window is destroyed so it does not run during
   teardown, and the content manager's handlers are disconnected because the view may keep the
   manager alive after p is freed. */
static void page_free(gpointer data) {
    page *p = data;
    if (p->flush_source) g_source_remove(p->flush_source);
    if (p->window) {
        g_signal_handlers_disconnect_by_func(p->window, G_CALLBACK(on_window_destroyed), p);
        gtk_widget_destroy(p->window);
    }
    if (p->pixels) munmap(p->pixels, p->bytes);
    if (p->memfd >= 0) close(p->memfd);
    cairo_region_destroy(p->dirty);
    if (p->content) {
        g_signal_handlers_disconnect_by_data(p->content, p);
        g_object_unref(p->content);
    }
    g_string_free(p->bridge_in, TRUE);
    g_free(p);
}

/* A second CREATE for an existing id is ignored. The content manager and its script come before
   the view because the view takes the manager at construction; the page enters s_pages before its
   plug id is sent, and the URL loads last, once every signal is connected. */
static void create_page(uint32_t id, int offscreen, int w, int h, const char *url) {
    if (g_hash_table_lookup(s_pages, GUINT_TO_POINTER(id))) return;
    page *p = g_new0(page, 1);
    p->id = id;
    p->offscreen = offscreen;
    p->memfd = -1;
    p->dirty = cairo_region_create();
    /* A width or height that is zero or negative falls back to a default size. */
    p->width = w > 0 ? w : 360;
    p->height = h > 0 ? h : 240;
    p->bridge_in = g_string_new(NULL);
    p->content = webkit_user_content_manager_new();
    g_signal_connect(p->content, "script-message-received::kivo", G_CALLBACK(on_bridge_message), p);
    webkit_user_content_manager_register_script_message_handler(p->content, "kivo");
    install_bridge_script(p);
    p->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s_context, "user-content-manager", p->content, NULL));
    g_object_set_data(G_OBJECT(p->view), "kivo-page", GUINT_TO_POINTER(id));
    WebKitSettings *s = webkit_web_view_get_settings(p->view);
    webkit_settings_set_enable_media_stream(s, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(p->view, "load-changed", G_CALLBACK(on_load_changed), p);
    g_signal_connect(p->view, "notify::title", G_CALLBACK(on_title), p);
    g_signal_connect(p->view, "decide-policy", G_CALLBACK(on_decide_policy), p);
    g_signal_connect(p->view, "create", G_CALLBACK(on_create), p);
    g_signal_connect(p->view, "script-dialog", G_CALLBACK(on_script_dialog), p);
    /* Offscreen pages report damage for frame copying and take their size from Kivo; onscreen
       pages go into a plug that Kivo embeds. */
    if (offscreen) {
        p->window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(p->window), p->width, p->height);
        gtk_widget_set_size_request(GTK_WIDGET(p->view), p->width, p->height);
        g_signal_connect(p->window, "damage-event", G_CALLBACK(on_damage), p);
    } else {
        p->window = gtk_plug_new(0);
    }
    gtk_container_add(GTK_CONTAINER(p->window), GTK_WIDGET(p->view));
    g_signal_connect(p->window, "destroy", G_CALLBACK(on_window_destroyed), p);
    gtk_widget_show_all(p->window);
    g_hash_table_insert(s_pages, GUINT_TO_POINTER(id), p);
    if (!offscreen) {
        const guint64 xid = (guint64)gtk_plug_get_id(GTK_PLUG(p->window));
        /* The plug's X id is split into two 32-bit fields: 0x100000005 goes out as a = 5, b = 1. */
        send_record(WEB_EV_PLUG, id, (int32_t)(xid & 0xffffffffu), (int32_t)(xid >> 32), 0, 0, NULL, 0, -1);
    }
    if (url && *url) webkit_web_view_load_uri(p->view, url);
}

/* Onscreen pages and sizes that are not positive are ignored. Both the view's size request and the
   window are set; the new allocation makes the next flush build new memory and send the whole
   window. */
static void resize_page(page *p, int w, int h) {
    if (w <= 0 || h <= 0 || !p->offscreen) return;
    p->width = w;
    p->height = h;
    gtk_widget_set_size_request(GTK_WIDGET(p->view), w, h);
    gtk_window_resize(GTK_WINDOW(p->window), w, h);
}

static GdkDevice *pointer_device(void) {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

static guint gdk_state(int mods) {
    guint s = 0;
    if (mods & WEB_MOD_SHIFT) s |= GDK_SHIFT_MASK;
    if (mods & WEB_MOD_CONTROL) s |= GDK_CONTROL_MASK;
    if (mods & WEB_MOD_OPTION) s |= GDK_MOD1_MASK;
    if (mods & WEB_MOD_LEFT) s |= GDK_BUTTON1_MASK;
    if (mods & WEB_MOD_MIDDLE) s |= GDK_BUTTON2_MASK;
    if (mods & WEB_MOD_RIGHT) s |= GDK_BUTTON3_MASK;
    if (mods & WEB_MOD_CAPSLOCK) s |= GDK_LOCK_MASK;
    /* The program's command key is the Control key here. */
    if (mods & WEB_MOD_COMMAND) s |= GDK_CONTROL_MASK;
    return s;
}

/* Synthetic events need the view's GdkWindow; a view without one drops the event. The window gets
   its own reference because gdk_event_free releases it, along with the key string that key()
   duplicates. */
static void deliver(page *p, GdkEvent *e, GdkDevice *device) {
    GdkWindow *w = gtk_widget_get_window(GTK_WIDGET(p->view));
    if (!w) {
        gdk_event_free(e);
        return;
    }
    ((GdkEventAny *)e)->window = g_object_ref(w);
    ((GdkEventAny *)e)->send_event = TRUE;
    if (device) gdk_event_set_device(e, device);
    gtk_widget_event(GTK_WIDGET(p->view), e);
    gdk_event_free(e);
}

static void mouse(page *p, int kind, int x, int y, int word) {
    /* The word packs the button in bits 0-7, the click count in bits 8-15 and the modifiers in
       bits 16-31: 0x00010201 gives button 1, 2 clicks, modifiers 1. */
    const int button = word & 0xff, clicks = (word >> 8) & 0xff, mods = (word >> 16) & 0xffff;
    GdkEvent *e;
    /* Moves carry position and state; leaves carry only a time. */
    if (kind == WEB_MOUSE_MOVE || kind == WEB_MOUSE_LEAVE) {
        e = gdk_event_new(kind == WEB_MOUSE_MOVE ? GDK_MOTION_NOTIFY : GDK_LEAVE_NOTIFY);
        if (kind == WEB_MOUSE_MOVE) {
            e->motion.x = x, e->motion.y = y, e->motion.x_root = x, e->motion.y_root = y;
            e->motion.state = gdk_state(mods);
            e->motion.time = GDK_CURRENT_TIME;
        } else {
            e->crossing.time = GDK_CURRENT_TIME;
        }
        deliver(p, e, pointer_device());
        return;
    }
    /* Any kind other than move, leave or down is sent as a release. */
    e = gdk_event_new(kind == WEB_MOUSE_DOWN ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
    e->button.x = x, e->button.y = y, e->button.x_root = x, e->button.y_root = y;
    /* Buttons arrive counted from 0; GDK counts from 1. */
    e->button.button = (guint)(button + 1);
    e->button.state = gdk_state(mods);
    e->button.time = GDK_CURRENT_TIME;
    deliver(p, e, pointer_device());
    /* A second click is a press followed by a 2BUTTON_PRESS, the sequence GTK itself delivers for
       a double click. */
    if (kind == WEB_MOUSE_DOWN && clicks == 2) {
        e = gdk_event_new(GDK_2BUTTON_PRESS);
        e->button.x = x, e->button.y = y, e->button.button = (guint)(button + 1);
        e->button.time = GDK_CURRENT_TIME;
        deliver(p, e, pointer_device());
    }
}

static void wheel(page *p, int dx, int dy, int x, int y) {
    GdkEvent *e = gdk_event_new(GDK_SCROLL);
    e->scroll.x = x, e->scroll.y = y, e->scroll.x_root = x, e->scroll.y_root = y;
    e->scroll.direction = GDK_SCROLL_SMOOTH;
    /* Tenths of a step, upward positive; GTK counts steps downward. */
    e->scroll.delta_x = -dx / 2.5;
    e->scroll.delta_y = -dy / 2.5;
    e->scroll.time = GDK_CURRENT_TIME;
    deliver(p, e, pointer_device());
}

static void key(page *p, int type, int keysym, int mods, const char *text) {
    /* A key press types its own character here: a separate character
       event would type it twice. */
    if (type == 3) return;
    /* Type 2 is a release; any type other than 2 or 3 is a press. */
    GdkEvent *e = gdk_event_new(type == 2 ? GDK_KEY_RELEASE : GDK_KEY_PRESS);
    e->key.keyval = (guint)keysym;
    e->key.state = gdk_state(mods);
    e->key.time = GDK_CURRENT_TIME;
    e->key.string = g_strdup(text ? text : "");
    e->key.length = (gint)strlen(e->key.string);
    GdkKeymapKey *keys = NULL;
    gint n = 0;
    /* The hardware keycode comes from the first keymap entry for the keysym and stays 0 when the
       keymap has none. */
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), (guint)keysym, &keys,
                                          &n) &&
        n > 0)
        e->key.hardware_keycode = (guint16)keys[0].keycode;
    g_free(keys);
    deliver(p, e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
}

static void focus(page *p, int in) {
    /* The view takes GTK focus before the focus-change event reaches it. */
    gtk_widget_grab_focus(GTK_WIDGET(p->view));
    GdkEvent *e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.in = (gint16)(in != 0);
    deliver(p, e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
}

/* With cont set and the same text still searched, it only steps to the next or previous match;
   otherwise a new search starts that wraps around and counts matches without a limit. */
static void find(page *p, int forward, int match_case, int cont, const char *text) {
    WebKitFindController *f = webkit_web_view_get_find_controller(p->view);
    const char *current = webkit_find_controller_get_search_text(f);
    if (cont && current && strcmp(current, text) == 0) {
        if (forward) webkit_find_controller_search_next(f);
        else webkit_find_controller_search_previous(f);
        return;
    }
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (!match_case) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    webkit_find_controller_search(f, text, options, G_MAXUINT);
}

/* Numbers that are unknown or already answered are ignored. A confirm gets its answer before
   closing; an alert is only closed. Removing the entry drops the reference taken in
   on_script_dialog. */
static void answer_dialog(int number, int confirmed) {
    WebKitScriptDialog *d = g_hash_table_lookup(s_dialogs, GINT_TO_POINTER(number));
    if (!d) return;
    if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(d, confirmed != 0);
    webkit_script_dialog_close(d);
    g_hash_table_remove(s_dialogs, GINT_TO_POINTER(number));
}

/* Only the listed editing commands reach WebKit; any other name is ignored. */
static int is_edit_command(const char *c) {
    static const char *const known[] = {"Cut", "Copy", "Paste", "Undo", "Redo", "SelectAll"};
    for (size_t i = 0; i < sizeof known / sizeof *known; ++i)
        if (strcmp(c, known[i]) == 0) return 1;
    return 0;
}

/* CREATE and DIALOG need no existing page; every other command needs one and is dropped for an
   unknown id. The payload is NUL-terminated by on_socket, so it can be read as a string. */
static void handle(const web_record_header *h, char *payload) {
    if (h->type == WEB_CMD_CREATE) {
        create_page(h->view, h->a != 0, h->b, h->c, payload);
        return;
    }
    if (h->type == WEB_CMD_DIALOG) {
        answer_dialog(h->a, h->b);
        return;
    }
    page *p = g_hash_table_lookup(s_pages, GUINT_TO_POINTER(h->view));
    if (!p) return;
    if (!p->view) { /* its window is gone: only closing is left */
        if (h->type == WEB_CMD_CLOSE) g_hash_table_remove(s_pages, GUINT_TO_POINTER(h->view));
        return;
    }
    switch (h->type) {
    case WEB_CMD_LOAD: webkit_web_view_load_uri(p->view, payload); break;
    case WEB_CMD_BACK: webkit_web_view_go_back(p->view); break;
    case WEB_CMD_FORWARD: webkit_web_view_go_forward(p->view); break;
    case WEB_CMD_RELOAD: webkit_web_view_reload(p->view); break;
    case WEB_CMD_RESIZE: resize_page(p, h->a, h->b); break;
    case WEB_CMD_SCRIPT: {
        const size_t n = strlen(payload);
        /* The payload is the script, a NUL and an optional source URL: "f()", NUL, "u" with size 5
           gives n = 3 and source "u". An empty or missing source URL is passed as NULL. */
        const char *source = n < h->size ? payload + n + 1 : NULL;
        webkit_web_view_evaluate_javascript(p->view, payload, (gssize)n, NULL, source && *source ? source : NULL, NULL,
                                            NULL, NULL);
        break;
    }
    case WEB_CMD_FIND: find(p, h->a, h->b, h->c, payload); break;
    case WEB_CMD_STOPFIND: webkit_find_controller_search_finish(webkit_web_view_get_find_controller(p->view)); break;
    case WEB_CMD_EDIT:
        if (is_edit_command(payload)) webkit_web_view_execute_editing_command(p->view, payload);
        break;
    case WEB_CMD_MOUSE: mouse(p, h->a, h->b, h->c, h->d); break;
    case WEB_CMD_WHEEL: wheel(p, h->a, h->b, h->c, h->d); break;
    case WEB_CMD_KEY: key(p, h->a, h->b, h->c, payload); break;
    case WEB_CMD_FOCUS: focus(p, h->a); break;
    case WEB_CMD_CLOSE: g_hash_table_remove(s_pages, GUINT_TO_POINTER(h->view)); break;
    case WEB_CMD_BRIDGE: bridge_part(p, h->a, payload, h->size); break;
    case WEB_CMD_FRAME_ACK:
        p->awaiting_ack = 0;
        /* Damage that arrived while the frame awaited its ack is flushed now. */
        if (!cairo_region_is_empty(p->dirty)) schedule_flush(p);
        break;
    default: break;
    }
}

/* Each recv reads one record into a static buffer one byte larger than the largest record, leaving
   room for the terminator written below. A hang-up, error or end of stream quits GTK's main loop,
   which ends the helper; records that are too short or whose size field disagrees with the bytes
   received are skipped. */
static gboolean on_socket(gint fd, GIOCondition cond, gpointer data) {
    (void)data;
    static char buf[sizeof(web_record_header) + KIVO_WEB_PAYLOAD_MAX + 1];
    if (cond & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    /* An interrupted or empty read is retried on the next wakeup. */
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if ((size_t)n < sizeof(web_record_header)) return G_SOURCE_CONTINUE;
    web_record_header h;
    memcpy(&h, buf, sizeof h);
    if (h.size != (size_t)n - sizeof h) return G_SOURCE_CONTINUE; /* malformed: dropped */
    char *payload = buf + sizeof h;
    payload[h.size] = 0;
    handle(&h, payload);
    return G_SOURCE_CONTINUE;
}

/* The module's exported entry. A failed GTK start is reported as READY with a = 0; otherwise the
   context, the two schemes and the tables are set up before READY with a = 1, so no command
   arrives before they exist. */
__attribute__((visibility("default"))) int kivo_webkit_run(int fd, const char *cachedir, const char *proxyurl) {
    s_fd = fd;
    if (!gtk_init_check(NULL, NULL)) {
        send_record(WEB_EV_READY, 0, 0, 0, 0, 0, NULL, 0, -1);
        return 1;
    }
    WebKitWebsiteDataManager *data = webkit_website_data_manager_new(
        "base-cache-directory", cachedir, "base-data-directory", cachedir, NULL);
    if (proxyurl && *proxyurl) {
        WebKitNetworkProxySettings *ps = webkit_network_proxy_settings_new(proxyurl, NULL);
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
        webkit_network_proxy_settings_free(ps);
    }
    s_context = webkit_web_context_new_with_website_data_manager(data);
    /* The context keeps its own reference to the data manager, so this one is dropped here. */
    g_object_unref(data);
    webkit_web_context_set_cache_model(s_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(s_context, "kivo", on_scheme_request, NULL, NULL);
    webkit_web_context_register_uri_scheme(s_context, "kivomessage", on_scheme_request, NULL, NULL);
    s_pages = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, page_free);
    s_dialogs = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, (GDestroyNotify)webkit_script_dialog_unref);
    g_unix_fd_add(fd, G_IO_IN | G_IO_HUP | G_IO_ERR, on_socket, NULL);
    send_record(WEB_EV_READY, 0, 1, 0, 0, 0, NULL, 0, -1);
    gtk_main();
    /* Reached once the main loop quits; destroying s_pages runs page_free for each remaining page. */
    g_hash_table_destroy(s_dialogs);
    g_hash_table_destroy(s_pages);
    g_object_unref(s_context);
    return 0;
}
