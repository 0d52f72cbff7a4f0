/*
 * The script bridge between web pages and patchers, Kivo's side: the
 * transport values that bridge messages carry, their text on the helper's
 * wire, and the conversions between them and atoms and dictionaries.
 *
 * A bridge message is a name and an argument list of values. On the wire
 * (helper to Kivo and back) it is one text:
 *
 *     ["kivo_outlet_call",[ "go", 1, 2.5, true, [1,[2,3]], {"a":1}, null ]]
 *
 * JSON, typed by its syntax: true/false are booleans; a number written
 * without a fraction or exponent that fits in 32 bits is an integer, every
 * other number a double (NaN, Infinity and -Infinity included); strings,
 * objects (dictionaries, keys in order) and arrays (lists) as JSON has
 * them; null is a position without a value. The page's script writes it
 * (web/webkit/kivo_bridge.js) and reads what Kivo writes back, which is the
 * same text made a call of the page's receiver.
 *
 * Limits, for pages that send anything at all: a message longer than
 * kMessageMax is dropped whole (one error); containers nested deeper than
 * kDepthMax become null, and so do containers met again inside themselves
 * (a dictionary that holds itself); the page stops at the same depth and
 * at cycles before it writes.
 *
 * Ownership: values own their children. Atoms made from values (dictionaries
 * and atom arrays for nested data) belong to the caller, who frees them
 * with free_atom_objects or hands them to a dictionary that owns them.
 *
 * Used by: web/ (the page client, the web box) and its tests.
 */
#ifndef KIVO_WEB_BRIDGE_BRIDGE_H
#define KIVO_WEB_BRIDGE_BRIDGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/kivo.h"

namespace kivo::web::bridge {

constexpr size_t kMessageMax = 16u << 20;
constexpr int kDepthMax = 64;

struct DictEntry;

// One transport value. Lists and dictionaries hold their children.
class KIVO_INTERNAL Value {
public:
    enum class Type : uint8_t { Null, Boolean, Int, Double, String, Dict, List };

    Value() = default;
    static Value boolean(bool b);
    static Value integer(int32_t i);
    static Value real(double d);
    static Value string(std::string s);
    static Value dict();
    static Value list(size_t size = 0);

    Type type() const { return t; }
    bool isNull() const { return t == Type::Null; }
    bool getBool() const { return b; }
    int32_t getInt() const { return i; }
    double getDouble() const { return d; }
    const std::string &getString() const { return s; }

    // Lists: positions, null when never written.
    std::vector<Value> &items() { return l; }
    const std::vector<Value> &items() const { return l; }
    // Dictionaries: entries in the order their keys first came.
    std::vector<DictEntry> &entries() { return e; }
    const std::vector<DictEntry> &entries() const { return e; }
    // Sets the key's value in place, or appends the key.
    void set(const std::string &key, Value v);
    // Appends a key known not to be there yet.
    void append(std::string key, Value v);
    const Value *find(const std::string &key) const;

private:
    Type t = Type::Null;
    bool b = false;
    int32_t i = 0;
    double d = 0;
    std::string s;
    std::vector<Value> l;
    std::vector<DictEntry> e;
};

struct DictEntry {
    std::string key;
    Value value;
};

using List = std::vector<Value>;

/* ---- the wire text */

// Reads one message. False, with name and args untouched, when the text is
// not `["name",[...]]` in the syntax above (or longer than kMessageMax).
KIVO_INTERNAL bool decode_message(std::string_view text, std::string &name, List &args);
// Reads one value (the whole text); false when it is not one.
KIVO_INTERNAL bool decode_value(std::string_view text, Value &out);
// The text of a message or value. For a script (`script` true) a key
// "__proto__" is written so that it stays an own key of the page's object,
// and U+2028/U+2029 are escaped; bytes that are not UTF-8 become U+FFFD.
KIVO_INTERNAL std::string encode_message(const std::string &name, const List &args, bool script = false);
KIVO_INTERNAL std::string encode_value(const Value &v, bool script = false);
// The script that hands a message to the page's receiver.
KIVO_INTERNAL std::string message_script(const std::string &name, const List &args);

/* ---- atoms and dictionaries to values (browser side) */

// Writes the atoms at positions offset.. of the list, first growing the
// list to count + offset positions when it is shorter. An atom without a
// counterpart leaves its position as it was.
KIVO_INTERNAL void SetListFromAtoms(long count, const t_atom *values, List &list, int offset);
// Adds one entry per key of the dictionary (its key order).
KIVO_INTERNAL void SetDictionaryFromKivoDictionary(t_dictionary *dictionary, Value &engine);

/* ---- values to atoms */

KIVO_INTERNAL void SetAtomFromCefListValue(const List &list, size_t index, t_atom *out);
KIVO_INTERNAL void SetAtomFromCefDictionaryValue(const Value &engine, const std::string &key, t_atom *out);
// count = the list's size; values = a new block (sysmem_freeptr), null when
// count is 0.
KIVO_INTERNAL void SetAtomsFromList(const List &list, long *count, t_atom **values);
KIVO_INTERNAL void AllocAndSetAtomsFromCefListValue(const List &list, long *count, t_atom **values);
// As SetAtomsFromList, from position offset on.
KIVO_INTERNAL void SetAtomsFromListOffset(const List &list, long offset, long *count, t_atom **values);
// Empties the dictionary, then appends one entry per key of the value.
KIVO_INTERNAL void SetKivoDictionaryFromDictionary(const Value &engine, t_dictionary *dictionary);
// Frees the dictionaries and atom arrays that the conversion made for
// object atoms (the atoms themselves are not freed).
KIVO_INTERNAL void free_atom_objects(long count, t_atom *values);

/* ---- texts the bridge answers with */

// One chosen or dropped item.
struct ChosenItem {
    bool folder;
    std::string path;
};
// "[ " the entries separated by ", " " ]"; each entry
// { "kind" : "folder","path" : "<path as a JSON string>"}.
KIVO_INTERNAL std::string chosen_items_text(const std::vector<ChosenItem> &items);
// A JSON string's body (no quotes) for the text.
KIVO_INTERNAL std::string json_escape(std::string_view text);

// The dropped-files text (process-wide; main thread).
KIVO_INTERNAL std::string &dropped_files();

// Tests: sees every request a page client reads, before it is handled
// (null: none). Main thread.
using RequestObserver = void (*)(const std::string &name, const List &args);
KIVO_INTERNAL void set_request_observer(RequestObserver observer);

} // namespace kivo::web::bridge

#endif
