/*
 * The expression language: the record that "expr", "if" and expr_new share,
 * its compiler and its evaluator. C++ only; not exported.
 *
 * An expression is compiled once into a flat token list in prefix order
 * (operator, left operand, right operand; function, its arguments; table,
 * its index), ended by an end token. Evaluation walks that list recursively
 * and allocates nothing.
 */
#ifndef KIVO_OBJECTS_EXPR_INTERNAL_H
#define KIVO_OBJECTS_EXPR_INTERNAL_H

#include "kivo/kivo.h"

namespace kivo::expr {

// Token types; also the types of values (kInt, kFloat, kSymbol) and of
// the inlet slots (kInletI ... kInletSig, 0 for an inlet not used).
enum : t_atom_long {
    kEnd = 0,
    kInt = 1,
    kFloat = 2,
    kOp = 3,
    kName = 4,       // during compiling only: points into the text
    kTable = 5,      // the table's name symbol; its index follows
    kFunc = 6,       // the function-table entry; its arguments follow
    kSymbol = 7,     // a quoted name
    kQuotedSym = 8,  // "$sN": the inlet index
    kParen = 9,      // during compiling only: index of the closing token
    kBracket = 16,   // during compiling only: index of the closing token
    kInletI = 17,    // $iN: the inlet index (N - 1)
    kInletF = 18,    // $fN
    kInletS = 19,    // $sN followed by a bracket group: a table named by the inlet
    kInletSig = 20,  // $~N: compiles, never evaluates
};

// Operator codes: the priority in the upper 16 bits (higher binds tighter).
enum : t_atom_long {
    kOpSemi = 0x10001,
    kOpComma = 0x20002,
    kOpLogOr = 0x30003,
    kOpLogAnd = 0x40004,
    kOpBitOr = 0x50005,
    kOpXor = 0x60006,
    kOpBitAnd = 0x70007,
    kOpNe = 0x80008,
    kOpEq = 0x80009,
    kOpGe = 0x9000A,
    kOpGt = 0x9000B,
    kOpLe = 0x9000C,
    kOpLt = 0x9000D,
    kOpShr = 0xA000E,
    kOpShl = 0xA000F,
    kOpSub = 0xB0010,
    kOpAdd = 0xB0011,
    kOpMod = 0xC0012,
    kOpDiv = 0xC0013,
    kOpMul = 0xC0014,
    kOpNeg = 0xD0015,
    kOpBitNot = 0xD0016,
    kOpNot = 0xD0017,
    kOpRBracket = 0xE0018,
    kOpLBracket = 0xE0019,
    kOpRParen = 0xE001A,
    kOpLParen = 0xE001B,
};

union Word {
    t_atom_long i;
    double f;
    t_symbol *s;
    const void *p;
};

// A token, a value or an inlet slot: 16 bytes.
struct Value {
    Word v;
    t_atom_long type;
};
static_assert(sizeof(Value) == 16, "a token is a value and a type word");

using Token = Value;

constexpr int kSlots = 9;

} // namespace kivo::expr

// The expr record: the box object, the record of expr_new, and the holder
// the compiler and evaluator work on.
struct t_expr {
    t_object ob;
    t_outlet *outlet;                       // null for records of expr_new
    kivo::expr::Token *tokens;              // owned; null until compiled
    kivo::expr::Value slots[kivo::expr::kSlots];
    kivo::expr::Value result;
};

namespace kivo::expr {

// Compiles text into x->tokens, recording in x->slots which inlets it uses
// and how. 0 on success; 1 on failure, with the reason on the console and
// no token list kept. The cursor lives in the call: compiles may run side
// by side on different records.
KIVO_INTERNAL long ex_new(t_expr *x, const char *text);

// Evaluates the subexpression at pos into *result. The position after it,
// or null on failure (the reason posted against x).
KIVO_INTERNAL const Token *ex_eval(t_expr *x, const Token *pos, Value *result);

// Posts a token list (up to its end token) as one console line.
KIVO_INTERNAL void ex_print(const Token *tokens);

// Reads element `index` of the named table into *result. 0, or 1 on
// failure (posted against x).
KIVO_INTERNAL long kivo_ex_tab(t_expr *x, t_symbol *name, const Value *index, Value *result);

} // namespace kivo::expr

#endif
