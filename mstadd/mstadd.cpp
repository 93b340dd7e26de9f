// MSTADD's one straight sequence over one open master file: build it when new or empty, leave it
// when SAMPLE is listed, append SAMPLE otherwise, show the full notice at 128 entries.
// The entry record is always written before the header that counts it, and a run whose writes
// fail puts the file back as it was (removes it when the run made it), so no master is left
// shorter than its header or with a header counting records that are not there.
#include "mstadd.h"

#include <stdio.h>
#include <string.h>

static const console_access* console;

static const char sample_dir[] = "SAMPLE";
static const char dir_marker[] = "<DIR>";
static const char full_message[] = " The master file in the Helixar Data directory is FULL";
static const char full_prompt[] = " Press <rtn> to continue ";

static char file_name[160];
static unsigned char record[record_len];
static int entry_count;
static int header_word2;
static unsigned char header_rest[header_rest_len];
static int found;
static char message[sizeof file_name + 80];

// What a failed run puts back.
static int existed;                           // the file was there when the run began
static long old_length;                       // and this long
static unsigned char old_header[record_len];  // record 1 as read
static unsigned char old_entry[record_len];   // the record the new entry goes over, as read
static int entry_record;                      // its number
static int writing;                           // a write was tried

void mstadd_use(const file_access* files, const console_access* console_fns) {
    master_use(files);
    console = console_fns;
}

// The path followed by "\master"; a path that already ends in a separator (the root, E:\)
// gets no second one. Returns -1 when it does not fit.
static int form_file_name(const char* path) {
    size_t length = strlen(path);
    if (length + sizeof "\\master" > sizeof file_name) return -1;
    strcpy(file_name, path);
    if (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/'))
        strcat(file_name, "master");
    else
        strcat(file_name, "\\master");
    return 0;
}

// Writes back the bytes of record n that were in the file before the run; 0 when that failed.
static int put_back_record(int n, const unsigned char* old) {
    long offset = (long)(n - 1) * record_len;
    long count = old_length - offset;
    if (count <= 0) return 1;
    if (count > record_len) count = record_len;
    return master_write_part(n, old, (int)count) == 0;
}

// After a failed write: the file as it was before the run, or no file when there was none.
static void put_back() {
    int ok;
    writing = 0;
    if (!existed) {
        ok = master_remove(file_name) == 0;
    } else if (master_open(file_name) < 0) {
        ok = 0;
    } else {
        ok = put_back_record(1, old_header) && put_back_record(entry_record, old_entry) &&
             master_truncate(old_length) == 0;
        if (master_close() < 0) ok = 0;
    }
    if (!ok) {
        snprintf(message, sizeof message, " The master file %s could not be put back as it was\n",
                 file_name);
        console->say(message);
    }
}

// Says what failed on which file, closes the file when it is open, puts it back when it was
// written to, and gives the exit status.
static int file_failed(const char* what, int is_open) {
    snprintf(message, sizeof message, " Cannot %s the master file %s: %s\n", what, file_name,
             master_last_error());
    console->say(message);
    if (is_open) master_close();
    if (writing) put_back();
    return mstadd_file_failed;
}

// The header as read, with `count` entries and `word2`, into the record buffer.
static void build_header(int count, int word2) {
    master_header header;
    header.entry_count = count;
    header.header_word2 = word2;
    memcpy(header.header_rest, header_rest, header_rest_len);
    encode_header(&header, record);
}

// The SAMPLE directory entry into the record buffer; offset 52 keeps the buffer's byte.
static void build_sample_entry() {
    master_entry entry;
    set_text(entry.entry_prefix, sizeof entry.entry_prefix, "");
    set_text(entry.entry_name, sizeof entry.entry_name, sample_dir);
    set_text(entry.entry_ext, sizeof entry.entry_ext, "");
    set_text(entry.entry_kind, sizeof entry.entry_kind, dir_marker);
    set_text(entry.entry_text, sizeof entry.entry_text, "");
    encode_entry(&entry, record);
}

// Writes the SAMPLE entry as entry `count`, then the header counting it.
static int write_entry_then_header(int count, int word2) {
    entry_record = count + 1;
    if (master_read(entry_record, old_entry) < 0) return file_failed("read", 1);
    writing = 1;
    build_header(count, word2);  // puts the header's offset 52 under the entry
    build_sample_entry();
    if (master_write(count + 1, record) < 0) return file_failed("write", 1);
    build_header(count, word2);
    if (master_write(1, record) < 0) return file_failed("write", 1);
    if (master_close() < 0) return file_failed("close", 0);
    return mstadd_done;
}

static int show_full_notice() {
    if (master_close() < 0) return file_failed("close", 0);
    console->say(full_message);
    console->say("\n\n");
    console->say(full_prompt);
    console->read_line();
    return mstadd_done;
}

int mstadd_run(const char* path) {
    if (form_file_name(path) < 0) {
        snprintf(message, sizeof message, " The data directory path is too long: %.100s\n", path);
        console->say(message);
        return mstadd_bad_path;
    }
    writing = 0;
    existed = master_exists(file_name);
    if (master_open(file_name) < 0) return file_failed("open", 0);
    old_length = master_length();
    if (old_length < 0) return file_failed("read", 1);

    if (master_read(1, record) < 0) return file_failed("read", 1);
    memcpy(old_header, record, record_len);
    master_header header;
    decode_header(record, &header);
    entry_count = header.entry_count;
    header_word2 = header.header_word2;
    memcpy(header_rest, header.header_rest, header_rest_len);

    if (entry_count < 0) {
        master_close();
        snprintf(message, sizeof message,
                 " The master file %s is damaged (entry count %d); it was left unchanged\n",
                 file_name, entry_count);
        console->say(message);
        return mstadd_damaged;
    }
    if (entry_count == 0) return write_entry_then_header(1, 1);
    if (entry_count >= max_entries) return show_full_notice();

    found = 0;
    int last = entry_count + 1;
    for (int r = 2; r <= last; r++) {
        if (master_read(r, record) < 0) return file_failed("read", 1);
        master_entry entry;
        decode_entry(record, &entry);
        if (is_dir_entry(&entry, sample_dir)) found = 1;
    }
    if (found) {
        if (master_close() < 0) return file_failed("close", 0);
        return mstadd_done;
    }
    return write_entry_then_header(entry_count + 1, header_word2);
}
