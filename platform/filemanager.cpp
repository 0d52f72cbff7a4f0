/*
 * Shows an item in the desktop's file manager by asking a file manager on the session bus to run
 * ShowItems, with libdbus loaded through dlopen on first use. If that fails, the item's folder
 * goes to url_open instead. dbus() resolves the needed symbols once into a static table, and its
 * ok flag gates every later call. show_over_dbus opens a private connection, sends one message
 * carrying a file URI built by file_uri, and waits up to 2000 ms for a reply. It then releases
 * everything it created, on every path.
 */
#include "platform/filemanager.h"

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/urlopen.h"

namespace kivo::platform {

namespace {

// The few libdbus calls used, by the library's own C interface. Its records
// are opaque here; the error record is given room to spare.
struct DBusErrorRoom {
    alignas(16) unsigned char bytes[128];
};
using conn_t = void;
using msg_t = void;
// These mirror libdbus's own values for the session bus and for the invalid, string and array type
// codes.
constexpr int kSessionBus = 0;
constexpr int kTypeInvalid = 0;
constexpr int kTypeString = 's';
constexpr int kTypeArray = 'a';

struct DBus {
    void (*error_init)(DBusErrorRoom *) = nullptr;
    void (*error_free)(DBusErrorRoom *) = nullptr;
    conn_t *(*bus_get_private)(int, DBusErrorRoom *) = nullptr;
    unsigned (*name_has_owner)(conn_t *, const char *, DBusErrorRoom *) = nullptr;
    void (*set_exit_on_disconnect)(conn_t *, unsigned) = nullptr;
    msg_t *(*new_method_call)(const char *, const char *, const char *, const char *) = nullptr;
    unsigned (*append_args)(msg_t *, int, ...) = nullptr;
    msg_t *(*send_and_block)(conn_t *, msg_t *, int, DBusErrorRoom *) = nullptr;
    void (*message_unref)(msg_t *) = nullptr;
    void (*connection_close)(conn_t *) = nullptr;
    void (*connection_unref)(conn_t *) = nullptr;
    bool ok = false;
};

const DBus &dbus() {
    // The lambda runs once. If the library or any symbol is missing, ok stays false; the && chain
    // stops at the first missing symbol and leaves the later pointers null. The library is never
    // closed, so the pointers stay valid.
    static const DBus d = [] {
        DBus r;
        void *lib = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return r;
        auto get = [lib](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        r.ok = get(r.error_init, "dbus_error_init") && get(r.error_free, "dbus_error_free") &&
               get(r.bus_get_private, "dbus_bus_get_private") && get(r.name_has_owner, "dbus_bus_name_has_owner") &&
               get(r.set_exit_on_disconnect, "dbus_connection_set_exit_on_disconnect") &&
               get(r.new_method_call, "dbus_message_new_method_call") &&
               get(r.append_args, "dbus_message_append_args") &&
               get(r.send_and_block, "dbus_connection_send_with_reply_and_block") &&
               get(r.message_unref, "dbus_message_unref") && get(r.connection_close, "dbus_connection_close") &&
               get(r.connection_unref, "dbus_connection_unref");
        return r;
    }();
    return d;
}

std::string file_uri(const char *path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p) {
        if (std::isalnum(*p) || std::strchr("/-._~", *p)) {
            uri += static_cast<char>(*p);
        } else {
            uri += '%';
            uri += hex[*p >> 4];
            uri += hex[*p & 15];
        }
    }
    return uri;
}

// True when a file manager on the session bus answered ShowItems. Only an
// existing session bus is used: none is started for this.
bool show_over_dbus(const char *item) {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    const DBus &d = dbus();
    if (!d.ok) return false;
    DBusErrorRoom err;
    d.error_init(&err);
    conn_t *conn = d.bus_get_private(kSessionBus, &err);
    bool shown = false;
    if (conn) {
        // This stops libdbus from exiting the process if the bus goes away.
        d.set_exit_on_disconnect(conn, 0);
        const char *service = "org.freedesktop.FileManager1";
        if (d.name_has_owner(conn, service, &err)) {
            if (msg_t *msg = d.new_method_call(service, "/org/freedesktop/FileManager1", service, "ShowItems")) {
                const std::string uri = file_uri(item);
                const char *uris[] = {uri.c_str()};
                const char **array = uris;
                const char *startup = "";
                // The arguments form the signature "ass": a one-element string array, passed as a
                // pointer to the array pointer, then an empty startup id. kTypeInvalid ends the
                // list.
                if (d.append_args(msg, kTypeArray, kTypeString, &array, 1, kTypeString, &startup, kTypeInvalid)) {
                    // The reply's contents are not read; any reply counts as shown. A timeout or
                    // error gives null.
                    if (msg_t *reply = d.send_and_block(conn, msg, 2000, &err)) {
                        shown = true;
                        d.message_unref(reply);
                    }
                }
                d.message_unref(msg);
            }
        }
        // A private connection must be closed before its last reference is dropped.
        d.connection_close(conn);
        d.connection_unref(conn);
    }
    d.error_free(&err);
    return shown;
}

} // namespace

int filemanager_show(const char *folder, const char *item) {
    // The D-Bus path uses only the item; the folder is used only by the fallback, whose result is
    // returned as it stands.
    if (!folder || !*folder || !item || !*item) return EINVAL;
    if (show_over_dbus(item)) return 0;
    return url_open(folder);
}

} // namespace kivo::platform
