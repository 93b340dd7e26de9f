// The master file's record layer: one open file of 53-byte records (record n from 1 at byte
// (n - 1) * 53), the header and entry views, trim_blanks and the directory match.
// File names are whatever the file access functions take: DOS paths on the machine, host paths
// under the unit tests.
#pragma once

enum : int {
    record_len = 53,
    max_entries = 128,  // a header counting this many or more marks the file full
    header_rest_len = 49,
};

// File access, so that the same layer runs on the machine and on host files in tests. Every
// function returns -1 on failure; read and write return the number of bytes moved.
struct file_access {
    int (*open)(const char* name);  // read and write, created empty when missing, never truncated
    int (*read)(int handle, void* buf, unsigned len);
    int (*write)(int handle, const void* buf, unsigned len);
    long (*seek)(int handle, long offset);  // from the start of the file
    int (*close)(int handle);
    const char* (*last_error)();      // a short reason for the last failure, for messages
    int (*exists)(const char* name);  // 1 when a file (or directory) of that name is there
    long (*length)(int handle);
    int (*truncate)(int handle, long length);  // cuts the file (never grows it)
    int (*remove)(const char* name);
};

void master_use(const file_access* access);
const char* master_last_error();

// One file at a time. Each returns 0, or -1 when the file access failed.
int master_open(const char* name);
int master_read(int n, unsigned char* record);         // missing bytes past the end read as zero
int master_write(int n, const unsigned char* record);  // extends the file when needed
int master_close();

// For putting a file back after a failed run: whether `name` is there, the open file's length,
// the first `count` bytes of record n written alone, the file cut to `length`, and its removal.
int master_exists(const char* name);
long master_length();
int master_write_part(int n, const unsigned char* record, int count);
int master_truncate(long length);
int master_remove(const char* name);

// Header (record 1).
struct master_header {
    int entry_count;  // 16-bit two's complement on disk
    int header_word2;
    unsigned char header_rest[header_rest_len];  // offsets 4 to 52, never interpreted
};
void decode_header(const unsigned char* record, master_header* header);
void encode_header(const master_header* header, unsigned char* record);

// Entry (records 2 onwards): blank-padded text fields without terminators. Offset 52 belongs
// to no field: encoding leaves it as the buffer holds it.
struct master_entry {
    char entry_prefix[7];
    char entry_name[8];
    char entry_ext[3];
    char entry_kind[5];
    char entry_text[29];
};
void decode_entry(const unsigned char* record, master_entry* entry);
void encode_entry(const master_entry* entry, unsigned char* record);

// Stores `value` left-justified in a field of `width`, padded with blanks, cut at the width.
void set_text(char* field, int width, const char* value);

// Drops leading, then trailing blanks (code 32 only) of text[0..length) in place; returns the
// new length.
int trim_blanks(char* text, int length);

// Whether `entry` is the entry of subdirectory `dir`: the trimmed name equals `dir` exactly and
// the kind is "<DIR>" byte for byte.
int is_dir_entry(const master_entry* entry, const char* dir);
