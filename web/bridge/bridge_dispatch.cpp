/*
 * The script bridge in the page client: requests a page posts (named
 * dictionaries, values for the web box and its owner, the version, dropped
 * files and the file dialog) and what Kivo sends a page (bound-inlet
 * callbacks, calls of its global functions).
 *
 * Messages reach the client in parts (web/webkit/webproto.h); one that
 * grows past kMessageMax, or that the helper found too long, is dropped
 * with one error. A request that does not have the positions and types
 * its name asks for is dropped without an answer, as is a text that is no
 * message at all.
 *
 * Ownership: the atoms handed to the delegate and the owner, and the
 * dictionaries and atom arrays made for nested values in them, are freed
 * when the call returns; receivers copy what they keep.
 *
 * Main thread only. The client's lock is held through a request, the
 * modal dialog included (it is recursive: callbacks that the dialog's
 * event loop runs may take it again).
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/alerts.h"
#include "kivo/dictobj.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "ui/jdialog.h"
#include "web/bridge/bridge.h"
#include "web/webclient.h"

namespace kivo::web {

using bridge::List;
using bridge::Value;

namespace {

bridge::RequestObserver g_observer = nullptr;

void post_too_large() { error("jweb: a page message larger than 16 MiB was dropped"); }

bool is_int(const List &args, size_t k) { return args.size() > k && args[k].type() == Value::Type::Int; }
bool is_string(const List &args, size_t k) { return args.size() > k && args[k].type() == Value::Type::String; }

// The answer to a numbered request: its number, the one-time flag and one value.
List answer(int32_t number, Value v) {
    List out;
    out.reserve(3);
    out.push_back(Value::integer(number));
    out.push_back(Value::boolean(true));
    out.push_back(std::move(v));
    return out;
}

// Converts positions offset.. to atoms and hands them to fn; frees them after.
template <typename Fn> void with_atoms(const List &args, long offset, Fn fn) {
    long count = 0;
    t_atom *atoms = nullptr;
    bridge::SetAtomsFromListOffset(args, offset, &count, &atoms);
    if (!atoms) return;
    fn(count, atoms);
    bridge::free_atom_objects(count, atoms);
    sysmem_freeptr(atoms);
}

std::string chosen_items() {
    std::vector<bridge::ChosenItem> items;
    t_linklist *list = nullptr;
    if (jdialog_choosefilesandfolders(&list, 0) == 0 && list) {
        const long n = linklist_getsize(list);
        for (long k = 0; k < n; ++k) {
            const auto *rec = static_cast<const t_sysdialog_filerecord *>(linklist_getindex(list, k));
            if (!rec || rec->path == 0) continue;
            char full[KIVO_PATH_MAX] = "";
            char conformed[KIVO_PATH_MAX] = "";
            if (path_topathname(rec->path, rec->name, full) != 0) continue;
            if (path_nameconform(full, conformed, PATH_STYLE_KIVO, PATH_TYPE_DB) != 0)
                strncpy_zero(conformed, full, sizeof conformed);
            items.push_back({rec->type == KIVO_FOURCC('f', 'o', 'l', 'd'), conformed});
        }
    }
    if (list) object_free(list);
    return bridge::chosen_items_text(items);
}

} // namespace

void bridge::set_request_observer(RequestObserver observer) { g_observer = observer; }

void KivoCefClient::bridgeRecord(WebEvent &e) {
    if (e.header.type == WEB_EV_BRIDGE_DROPPED) {
        post_too_large();
        return;
    }
    const bool more = e.header.a != 0;
    if (!bridgeInDropped) {
        if (bridgeIn.size() + e.payload.size() > bridge::kMessageMax) {
            bridgeInDropped = true;
            std::string().swap(bridgeIn);
        } else {
            bridgeIn += e.payload;
        }
    }
    if (more) return;
    if (bridgeInDropped) {
        bridgeInDropped = false;
        post_too_large();
        return;
    }
    std::string text;
    text.swap(bridgeIn);
    std::string name;
    List args;
    if (!bridge::decode_message(text, name, args)) return;
    std::string().swap(text);
    if (g_observer) g_observer(name, args);
    AddRef(); // the delegate's and owner's methods may release the box
    OnProcessMessageReceived(name, args);
    Release();
}

bool KivoCefClient::OnProcessMessageReceived(const std::string &name, List &args) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (name == "kivo_getDict_call") {
        if (!is_int(args, 0) || !is_string(args, 1)) return true;
        Value dict = Value::dict();
        if (t_dictionary *d = dictobj_findregistered_retain(gensym(args[1].getString().c_str()))) {
            bridge::SetDictionaryFromKivoDictionary(d, dict);
            dictobj_release(d);
        }
        sendBridge("kivo_v8_callback", answer(args[0].getInt(), std::move(dict)));
        return true;
    }
    if (name == "kivo_setDict_call") {
        // A page posting by hand may send anything: the name and the
        // dictionary must be what they claim.
        if (!is_string(args, 0) || args.size() < 2 || args[1].type() != Value::Type::Dict) return true;
        if (t_dictionary *d = dictobj_findregistered_retain(gensym(args[0].getString().c_str()))) {
            bridge::SetKivoDictionaryFromDictionary(args[1], d);
            dictobj_release(d);
        }
        return true;
    }
    if (name == "kivo_outlet_call") {
        if (args.empty()) return true;
        with_atoms(args, 0, [&](long count, t_atom *atoms) {
            if (delegate) object_method(delegate, gensym("v8_outlet"), reinterpret_cast<void *>(count), atoms);
        });
        return true;
    }
    if (name == "kivo_bindInlet_call") {
        if (!is_int(args, 0) || !is_string(args, 1)) return true;
        if (delegate)
            object_method(delegate, gensym("bindinlet"), reinterpret_cast<void *>(static_cast<long>(args[0].getInt())),
                          gensym(args[1].getString().c_str()));
        return true;
    }
    if (name == "kivo_getKivoVersion_call") {
        if (!is_int(args, 0)) return true;
        char version[512];
        std::memset(version, 0, sizeof version);
        sysabout_getversion(version);
        version[sizeof version - 1] = 0;
        sendBridge("kivo_v8_callback", answer(args[0].getInt(), Value::string(version)));
        return true;
    }
    if (name == "kivo_getDraggedFiles_call" || name == "kivo_getDroppedFiles_call") {
        if (args.size() != 1 || !is_int(args, 0)) return false;
        std::string &dropped = bridge::dropped_files();
        sendBridge("kivo_v8_callback", answer(args[0].getInt(), Value::string(dropped)));
        if (name == "kivo_getDroppedFiles_call") dropped.clear();
        return true;
    }
    if (name == "kivo_openFileDialog_call" || name == "kivo_openFolderDialog_call") {
        if (!is_int(args, 0)) return true;
        const int32_t number = args[0].getInt();
        AddRef(); // the dialog's event loop may free the box
        const std::string text = chosen_items();
        sendBridge("kivo_v8_callback", answer(number, Value::string(text)));
        Release();
        return true;
    }
    if (name == "kivo_v8_message_return_value") {
        if (!is_int(args, 0) || args.size() < 2) return false;
        const long number = args[0].getInt();
        with_atoms(args, 1, [&](long count, t_atom *atoms) {
            if (!delegate) return;
            if (t_object *owner = object_attr_getobj(delegate, gensym("owner")))
                object_method(owner, gensym("retval"), reinterpret_cast<void *>(number),
                              reinterpret_cast<void *>(count), atoms);
        });
        return false;
    }
    if (name == "kivo_send_call") {
        if (args.empty()) return false;
        with_atoms(args, 0, [&](long count, t_atom *atoms) {
            if (!delegate) return;
            if (t_object *owner = object_attr_getobj(delegate, gensym("owner")))
                object_method(owner, gensym("send"), reinterpret_cast<void *>(count), atoms);
        });
        return false;
    }
    return false;
}

void KivoCefClient::SendInletMessage(int number, t_symbol *selector, long count, t_atom *values) {
    (void)selector; // the page bound the number, not the name
    if (!browser) return;
    List args;
    args.reserve(static_cast<size_t>(count > 0 ? count : 0) + 2);
    args.push_back(Value::integer(number));
    args.push_back(Value::boolean(false));
    bridge::SetListFromAtoms(count, values, args, 2);
    sendBridge("kivo_v8_callback", args);
}

void KivoCefClient::SendMessage(int number, t_symbol *name, long count, t_atom *values) {
    if (!browser) return;
    List args;
    args.reserve(static_cast<size_t>(count > 0 ? count : 0) + 2);
    args.push_back(Value::integer(number));
    args.push_back(Value::string(name && name->name ? name->name : ""));
    bridge::SetListFromAtoms(count, values, args, 2);
    sendBridge("kivo_v8_message", args);
}

void KivoCefClient::sendBridge(const std::string &name, const List &args) {
    if (!browser) return;
    const std::string script = bridge::message_script(name, args);
    if (script.size() > bridge::kMessageMax) {
        post_too_large();
        return;
    }
    size_t at = 0;
    do {
        const size_t part = std::min<size_t>(KIVO_WEB_BRIDGE_PART, script.size() - at);
        const bool more = at + part < script.size();
        if (!helper::send(WEB_CMD_BRIDGE, id, more ? 1 : 0, 0, 0, 0, script.data() + at, part)) return;
        at += part;
    } while (at < script.size());
}

} // namespace kivo::web
