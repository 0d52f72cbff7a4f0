// A private home folder for a test run: $HOME, the XDG folders and $TMPDIR
// point into a fresh temporary folder, removed at exit, so that no test
// reads or writes the user's own preferences, data or temporary folder.
// Nothing changes when KIVO_TEST_KEEP_HOME is set.
#ifndef KIVO_TESTS_SUPPORT_PRIVATE_HOME_H
#define KIVO_TESTS_SUPPORT_PRIVATE_HOME_H

namespace kivo::test {

// False (with the reason on stderr) when the folders cannot be made.
bool make_private_home();
// Removes the folder now (a run that ends with _exit skips atexit).
void remove_private_home();

} // namespace kivo::test

#endif
