/*
 * The dialogs' document types and the parts of the file panels that do not
 * need a user: which types a save panel offers, and an open panel's
 * filters.
 *
 * Used by: app/sysdialog.cpp, tests. Not exported.
 */
#ifndef KIVO_APP_SYSDIALOG_INTERNAL_H
#define KIVO_APP_SYSDIALOG_INTERNAL_H

#include <string>
#include <vector>

#include "kivo/types.h"

namespace kivo::app {

// A document type the application declares: its name, its four-character
// codes (as texts) and its file-name extensions (without the dot).
struct DocumentType {
    std::string name;
    std::vector<std::string> codes;
    std::vector<std::string> extensions;
};

KIVO_INTERNAL const DocumentType *sysdialog_documenttypes(size_t *count);

// The names a save panel offers for the codes, in order: the declared
// types that list each code, or the code itself when none does. None for
// no codes, a first code 0, or the single code 'TEXT'.
KIVO_INTERNAL std::vector<std::string> sysdialog_offeredtypes(const t_fourcc *typelist, long numtypes);

// Moves the first offered type whose first extension is the initial name's
// to the front (a swap), when more than one is offered.
KIVO_INTERNAL void sysdialog_preferextension(std::vector<std::string> &offered, const char *initialname);

// An open panel's patterns ("*.txt") from the suffixes registered for the
// codes; none when no code has a suffix (every item shows).
KIVO_INTERNAL std::vector<std::string> sysdialog_openfilters(const t_fourcc *typelist, long numtypes);

// A save panel's chosen full path with ".EXT" added when its file name has
// no extension of its own (a leading dot does not count); unchanged when
// the extension is empty.
KIVO_INTERNAL std::string sysdialog_withextension(const std::string &path, const std::string &ext);

// Closes and frees the panels. Shutdown.
KIVO_INTERNAL void sysdialog_shutdown();

} // namespace kivo::app

#endif
