/*
 * What a message box sends, worked out from its text and the atoms of the
 * input that triggered it (none for a click or a bang).
 *
 * The text is read in segments:
 * - "$N" (1..9) becomes the input's Nth atom, 0 when there is none; "$N"
 *   inside a word ("$1-foo") is replaced by the atom's text;
 * - a comma ends one message and starts the next to the same place;
 * - a semicolon ends the messages to the current place; the next message's
 *   first word names the receiver of it and of the messages after it up to
 *   the next semicolon.
 * The separators may come as separator atoms or as the words "," and ";".
 *
 * Header only, without state: the message external and its unit tests
 * compile it alike.
 */
#ifndef KIVO_EXTERNALS_MESSAGE_EVAL_H
#define KIVO_EXTERNALS_MESSAGE_EVAL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/kivo.h"

namespace kivo::msgbox {

struct Message {
    t_symbol *receiver = nullptr; // null: out of the outlet
    std::vector<t_atom> atoms;    // selector first when it is a word
};

inline bool separator_of(const t_atom *a, bool *semi) {
    const short t = atom_gettype(a);
    if (t == AT_SEMI || (t == AT_SYM && atom_getsym(a) == gensym(";"))) {
        *semi = true;
        return true;
    }
    if (t == AT_COMMA || (t == AT_SYM && atom_getsym(a) == gensym(","))) {
        *semi = false;
        return true;
    }
    return false;
}

inline std::string atom_text(const t_atom *a) {
    char buf[64];
    switch (atom_gettype(a)) {
    case AT_LONG:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(atom_getlong(a)));
        return buf;
    case AT_FLOAT:
        std::snprintf(buf, sizeof buf, "%g", atom_getfloat(a));
        return buf;
    case AT_SYM:
        return atom_getsym(a)->name;
    default:
        return "";
    }
}

// "$N" as an atom: the input's Nth atom, else 0.
inline t_atom dollar_value(long n, long ac, const t_atom *av) {
    t_atom r;
    if (n >= 1 && n <= ac && av) return av[n - 1];
    atom_setlong(&r, 0);
    return r;
}

// One atom of the text with "$N" replaced. A word that is exactly "$N"
// takes the input atom's type; one that merely holds "$N" stays a word.
inline t_atom substitute_one(const t_atom *a, long ac, const t_atom *av) {
    const short t = atom_gettype(a);
    // The accessors answer only for plain atoms: the values are read as stored.
    if (t == AT_DOLLAR) return dollar_value(static_cast<long>(a->value.w_long), ac, av);
    std::string word;
    if (t == AT_DOLLSYM) word = std::string("$") + (a->value.w_sym ? a->value.w_sym->name : "");
    else if (t == AT_SYM) word = atom_getsym(a)->name;
    else return *a;
    if (word.find('$') == std::string::npos) return *a;
    if (word.size() == 2 && word[0] == '$' && word[1] >= '1' && word[1] <= '9')
        return dollar_value(word[1] - '0', ac, av);
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '$' && i + 1 < word.size() && word[i + 1] >= '1' && word[i + 1] <= '9') {
            const t_atom v = dollar_value(word[i + 1] - '0', ac, av);
            out += atom_text(&v);
            ++i;
        } else {
            out += word[i];
        }
    }
    t_atom r;
    atom_setsym(&r, gensym(out.c_str()));
    return r;
}

// The messages the text sends for the input, in order; empty messages are
// left out.
inline std::vector<Message> evaluate(long n, const t_atom *text, long ac, const t_atom *av) {
    std::vector<Message> out;
    t_symbol *receiver = nullptr;
    bool naming = false; // after a semicolon: the next word names the receiver
    Message cur;
    auto flush = [&] {
        if (!cur.atoms.empty()) {
            cur.receiver = receiver;
            out.push_back(cur);
        }
        cur.atoms.clear();
    };
    for (long i = 0; i < n && text; ++i) {
        bool semi = false;
        if (separator_of(text + i, &semi)) {
            flush();
            if (semi) naming = true;
            continue;
        }
        t_atom a = substitute_one(text + i, ac, av);
        if (naming) {
            naming = false;
            // A receiver's name must be a word; a number there sends nowhere.
            receiver = atom_gettype(&a) == AT_SYM ? atom_getsym(&a) : gensym("");
            continue;
        }
        cur.atoms.push_back(a);
    }
    flush();
    return out;
}

} // namespace kivo::msgbox

#endif
