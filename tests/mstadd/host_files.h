// Host files and a recording console for the master file's record layer and MSTADD in unit
// tests: POSIX calls on host paths (a '\' in a name becomes '/'), faults injected on chosen
// calls, and everything said or read on the console kept for the checks.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "master.h"
#include "mstadd.h"
#include "scenario.h"

namespace host {

struct Faults {
    bool fail_open = false;
    int fail_read = 0;         // the n-th read call (from 1) fails; 0: none
    int fail_write = 0;        // the n-th write call (from 1) fails ...
    bool short_write = false;  // ... by storing half the record instead, like a full disk
    bool fail_close = false;   // the first close fails (after closing, as a lost flush would)
};

inline Faults faults;
inline int reads, writes, lines_read;
inline std::string opened;  // the name as MSTADD gave it
inline std::string said;
inline const char* reason = "";

inline void reset() {
    faults = {};
    reads = writes = lines_read = 0;
    opened.clear();
    said.clear();
}

inline std::string host_name(const char* name) {
    std::string host = name;
    for (char& c : host)
        if (c == '\\') c = '/';
    return host;
}

inline int open_file(const char* name) {
    opened = name;
    if (faults.fail_open) {
        reason = "path not found";
        return -1;
    }
    int fd = ::open(host_name(name).c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) reason = std::strerror(errno);
    return fd;
}

inline int read_file(int fd, void* buf, unsigned len) {
    if (++reads == faults.fail_read) {
        reason = "read fault";
        return -1;
    }
    return static_cast<int>(::read(fd, buf, len));
}

inline int write_file(int fd, const void* buf, unsigned len) {
    if (++writes == faults.fail_write) {
        if (faults.short_write) return static_cast<int>(::write(fd, buf, len / 2));
        reason = "write fault";
        return -1;
    }
    return static_cast<int>(::write(fd, buf, len));
}

inline long seek_file(int fd, long offset) {
    return ::lseek(fd, offset, SEEK_SET);
}

inline int close_file(int fd) {
    ::close(fd);
    if (faults.fail_close) {
        faults.fail_close = false;
        reason = "close fault";
        return -1;
    }
    return 0;
}

inline const char* last_error() {
    return reason;
}

inline int exists_file(const char* name) {
    return ::access(host_name(name).c_str(), F_OK) == 0;
}

inline long length_file(int fd) {
    return ::lseek(fd, 0, SEEK_END);
}

inline int truncate_file(int fd, long length) {
    return ::ftruncate(fd, length);
}

inline int remove_file(const char* name) {
    return ::unlink(host_name(name).c_str());
}

inline const file_access files = {open_file,  read_file,   write_file,  seek_file,     close_file,
                                  last_error, exists_file, length_file, truncate_file, remove_file};

inline void say(const char* text) {
    said += text;
}
inline void read_line() {
    ++lines_read;
}
inline const console_access console = {say, read_line};

inline std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_contents(const std::filesystem::path& file, const std::string& data) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
}

// A fresh, empty directory for one test, under the build tree's scratch directory.
inline std::filesystem::path fresh_dir(const std::string& name) {
    return scenario::scratch("mstadd_unit/" + name);
}

// The running test's own directory name: suite and test, '/' of parameterised names folded.
inline std::string test_dir_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

}  // namespace host
