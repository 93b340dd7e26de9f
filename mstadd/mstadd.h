// MSTADD's sequence: make the master file of one data directory list the SAMPLE subdirectory.
// The path is a DOS path as the command tail gives it (host paths under the unit tests).
#pragma once

#include "master.h"

// The console as MSTADD uses it: texts on standard output and one line read from the keyboard.
struct console_access {
    void (*say)(const char* text);
    void (*read_line)();  // up to Enter, discarded
};

// Exit status: 0 for each normal end (built, already listed, appended, full notice).
enum : int {
    mstadd_done = 0,
    mstadd_file_failed = 1,  // open, read, write or close failed; the message says where
    mstadd_damaged = 2,      // a header with a negative entry_count; the file is left as it was
    mstadd_bad_path = 3,     // the path leaves no room for "\master"
};

void mstadd_use(const file_access* files, const console_access* console);
int mstadd_run(const char* path);
