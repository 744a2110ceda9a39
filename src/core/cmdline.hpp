// Splitting a command line into words, as the MS-DOS start-up does.
#pragma once

#include <stddef.h>

namespace tagsnip {

// Splits [line, line + n) into words: runs of spaces and tabs separate
// words; a double quote opens a stretch, ended by the next double quote or
// the end of the line, in which spaces and tabs are ordinary; a double
// quote also ends a word that runs into it, and what follows a closing
// quote starts a new word; a backslash directly before a double quote
// makes that quote ordinary (the backslash is dropped); any other backslash
// is ordinary; an empty pair of quotes gives no word.
//
// The words are stored NUL-terminated in store (which needs room for
// 2 * n + 1 bytes) and pointed to from words. At most max_words are kept;
// returns how many there are.
int split_command_line(const char* line, size_t n, char* store, char** words,
                       int max_words);

// What a lone operand asks for instead of a run: "--help" the usage,
// "--version" the banner; "/?" the usage too where slash_help (MS-DOS and
// Windows, whose convention it is).
enum class Asked { run, help, version };
Asked asked(const char* word, bool slash_help);

}  // namespace tagsnip
