// The master file's record layer: record n (from 1) of the one open file at byte (n - 1) * 53,
// the header and entry views in record offsets from 0, trim_blanks and the directory match.
#include "master.h"

#include <string.h>

static const file_access* access_fns;
static int handle = -1;
static int short_write;  // the last failure stored fewer bytes than asked: the disk is full

static const char dir_marker[] = "<DIR>";

void master_use(const file_access* access) {
    access_fns = access;
}

const char* master_last_error() {
    return short_write ? "disk full" : access_fns->last_error();
}

int master_open(const char* name) {
    short_write = 0;
    handle = access_fns->open(name);
    return handle < 0 ? -1 : 0;
}

static long record_offset(int n) {
    return (long)(n - 1) * record_len;
}

int master_read(int n, unsigned char* record) {
    int got = 0;
    short_write = 0;
    if (access_fns->seek(handle, record_offset(n)) < 0) return -1;
    while (got < record_len) {
        int count = access_fns->read(handle, record + got, record_len - got);
        if (count < 0) return -1;
        if (count == 0) break;
        got += count;
    }
    memset(record + got, 0, record_len - got);
    return 0;
}

int master_write(int n, const unsigned char* record) {
    return master_write_part(n, record, record_len);
}

int master_write_part(int n, const unsigned char* record, int count) {
    short_write = 0;
    if (access_fns->seek(handle, record_offset(n)) < 0) return -1;
    int written = access_fns->write(handle, record, count);
    if (written < 0) return -1;
    short_write = written != count;
    return short_write ? -1 : 0;
}

int master_exists(const char* name) {
    return access_fns->exists(name);
}

long master_length() {
    return access_fns->length(handle);
}

int master_truncate(long length) {
    short_write = 0;
    return access_fns->truncate(handle, length) < 0 ? -1 : 0;
}

int master_remove(const char* name) {
    short_write = 0;
    return access_fns->remove(name) < 0 ? -1 : 0;
}

int master_close() {
    short_write = 0;
    int result = access_fns->close(handle);
    handle = -1;
    return result < 0 ? -1 : 0;
}

static int get_word(const unsigned char* at) {
    return (short)(at[0] | at[1] << 8);
}

static void put_word(unsigned char* at, int value) {
    at[0] = (unsigned char)(value & 0xff);
    at[1] = (unsigned char)((value >> 8) & 0xff);
}

void decode_header(const unsigned char* record, master_header* header) {
    header->entry_count = get_word(record);
    header->header_word2 = get_word(record + 2);
    memcpy(header->header_rest, record + 4, header_rest_len);
}

void encode_header(const master_header* header, unsigned char* record) {
    put_word(record, header->entry_count);
    put_word(record + 2, header->header_word2);
    memcpy(record + 4, header->header_rest, header_rest_len);
}

void decode_entry(const unsigned char* record, master_entry* entry) {
    memcpy(entry->entry_prefix, record, 7);
    memcpy(entry->entry_name, record + 7, 8);
    memcpy(entry->entry_ext, record + 15, 3);
    memcpy(entry->entry_kind, record + 18, 5);
    memcpy(entry->entry_text, record + 23, 29);
}

void encode_entry(const master_entry* entry, unsigned char* record) {
    memcpy(record, entry->entry_prefix, 7);
    memcpy(record + 7, entry->entry_name, 8);
    memcpy(record + 15, entry->entry_ext, 3);
    memcpy(record + 18, entry->entry_kind, 5);
    memcpy(record + 23, entry->entry_text, 29);
}

void set_text(char* field, int width, const char* value) {
    int i = 0;
    for (; i < width && value[i] != '\0'; i++) field[i] = value[i];
    for (; i < width; i++) field[i] = ' ';
}

int trim_blanks(char* text, int length) {
    int first = 0;
    while (first < length && text[first] == ' ') first++;
    memmove(text, text + first, length - first);
    length -= first;
    while (length > 0 && text[length - 1] == ' ') length--;
    return length;
}

int is_dir_entry(const master_entry* entry, const char* dir) {
    char name[sizeof entry->entry_name];
    memcpy(name, entry->entry_name, sizeof name);
    int length = trim_blanks(name, sizeof name);
    if (length != (int)strlen(dir) || memcmp(name, dir, length) != 0) return 0;
    return memcmp(entry->entry_kind, dir_marker, sizeof entry->entry_kind) == 0;
}
