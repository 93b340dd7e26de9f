// Fuzz target: the master-file reader and MSTADD's sequence over a master file of any bytes,
// held in memory. Whatever it holds, MSTADD ends with one of its statuses and never writes past
// the records a full file has.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "master.h"
#include "mstadd.h"

namespace {

std::string g_file;
bool g_present = false;  // an empty input is no file at all
long g_pos = 0;

int mem_open(const char*) {
    g_present = true;
    g_pos = 0;
    return 5;
}
int mem_read(int, void* buf, unsigned len) {
    if (g_pos >= static_cast<long>(g_file.size())) return 0;
    const unsigned n = std::min<unsigned>(len, static_cast<unsigned>(g_file.size() - g_pos));
    std::memcpy(buf, g_file.data() + g_pos, n);
    g_pos += n;
    return static_cast<int>(n);
}
int mem_write(int, const void* buf, unsigned len) {
    if (g_pos + static_cast<long>(len) > 130L * record_len) __builtin_trap();
    if (g_file.size() < static_cast<size_t>(g_pos) + len) g_file.resize(g_pos + len, '\0');
    std::memcpy(g_file.data() + g_pos, buf, len);
    g_pos += len;
    return static_cast<int>(len);
}
long mem_seek(int, long offset) {
    g_pos = offset;
    return offset;
}
int mem_close(int) {
    return 0;
}
const char* mem_error() {
    return "failed";
}
int mem_exists(const char*) {
    return g_present ? 1 : 0;
}
long mem_length(int) {
    return static_cast<long>(g_file.size());
}
int mem_truncate(int, long length) {
    if (length < static_cast<long>(g_file.size())) g_file.resize(static_cast<size_t>(length));
    return 0;
}
int mem_remove(const char*) {
    g_present = false;
    g_file.clear();
    return 0;
}
void say(const char*) {}
void read_line() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_file.assign(reinterpret_cast<const char*>(data), size);
    g_present = size > 0;
    file_access files{};
    files.open = mem_open;
    files.read = mem_read;
    files.write = mem_write;
    files.seek = mem_seek;
    files.close = mem_close;
    files.last_error = mem_error;
    files.exists = mem_exists;
    files.length = mem_length;
    files.truncate = mem_truncate;
    files.remove = mem_remove;
    const console_access console{say, read_line};

    // The record layer and its views, record by record.
    master_use(&files);
    if (master_open("MASTER") == 0) {
        unsigned char record[record_len];
        master_header header;
        if (master_read(1, record) == 0) decode_header(record, &header);
        for (int n = 2; n <= 1 + static_cast<int>(size / record_len) && n < 200; ++n) {
            if (master_read(n, record) != 0) break;
            master_entry entry;
            decode_entry(record, &entry);
            (void)is_dir_entry(&entry, "SAMPLE");
            char text[sizeof entry.entry_text];
            std::memcpy(text, entry.entry_text, sizeof text);
            (void)trim_blanks(text, static_cast<int>(sizeof text));
        }
        master_close();
    }

    g_file.assign(reinterpret_cast<const char*>(data), size);
    g_present = size > 0;
    mstadd_use(&files, &console);
    const int status = mstadd_run("C:\\HX-DATA");
    if (status < mstadd_done || status > mstadd_bad_path) __builtin_trap();
    return 0;
}
