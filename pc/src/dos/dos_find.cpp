// DOS directory search (findfirst/findnext) over the resolver's directory listings. A search
// takes a snapshot of the matching entries, sorted by name, so its order is the same on every
// host file system.
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos_internal.h"
#include "pc/dos.h"
#include "pc/dosfs.h"

namespace dos {

namespace {

struct Search {
    std::vector<pc::dosfs::Entry> matches;
    std::size_t next = 0;
};

// The searches under way, by the block they run in. DOS programs leave searches unfinished and
// hand in blocks never initialised, so a search belongs to its block's address: a new search in
// the same block replaces the old one, and an unfinished search costs no more than its block.
std::map<const ffblk*, std::unique_ptr<Search>>& searches() {
    static std::map<const ffblk*, std::unique_ptr<Search>> running;
    return running;
}

Search* start(ffblk* block, std::unique_ptr<Search> search) {
    Search* s = search.get();
    searches()[block] = std::move(search);
    block->ff_state = s;
    return s;
}

void finish(ffblk* block) {
    searches().erase(block);
    block->ff_state = nullptr;
}

// DOS packs times as hhhhhmmmmmmsssss (seconds / 2) and dates as yyyyyyymmmmddddd from 1980.
void pack_time(std::time_t t, uint16_t& time, uint16_t& date) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

void fill(ffblk* block, const pc::dosfs::Entry& e) {
    std::memset(block->ff_reserved, 0, sizeof block->ff_reserved);
    if (e.dos_attrib) {
        // As the disk stores them.
        block->ff_attrib = static_cast<char>(*e.dos_attrib);
        block->ff_ftime = e.dos_time;
        block->ff_fdate = e.dos_date;
    } else {
        block->ff_attrib =
            static_cast<char>(e.is_dir ? FA_DIREC : FA_ARCH | (e.writable ? 0 : FA_RDONLY));
        pack_time(e.mtime, block->ff_ftime, block->ff_fdate);
    }
    block->ff_fsize = e.is_dir ? 0 : static_cast<long>(std::min<std::uint64_t>(e.size, 0x7fffffff));
    std::memset(block->ff_name, 0, sizeof block->ff_name);
    std::memcpy(block->ff_name, e.dos_name.data(), std::min<std::size_t>(e.dos_name.size(), 12));
}

int next_match(ffblk* block) {
    const auto at = searches().find(block);
    Search* search = at == searches().end() ? nullptr : at->second.get();
    if (!search || block->ff_state != search) {
        doserrno = E_NO_MORE_FILES;
        return -1;
    }
    if (search->next == search->matches.size()) {
        finish(block);
        doserrno = E_NO_MORE_FILES;
        return -1;
    }
    fill(block, search->matches[search->next++]);
    return 0;
}

}  // namespace

// The block's previous state is not looked at (only its address): DOS programs hand in blocks
// never initialised.
int findfirst(const char* pattern, ffblk* block, int attrib) {
    finish(block);
    pc::dosfs::Resolved r;
    if (int e = pc::dosfs::resolve(pattern ? pattern : "", r, true)) {
        doserrno = e == E_INVALID_NAME ? E_FILE_NOT_FOUND : e;
        return -1;
    }
    if (r.dos.parts.empty()) {
        doserrno = E_NO_MORE_FILES;
        return -1;
    }
    const std::string& wanted = r.dos.parts.back();
    if (attrib == FA_LABEL) {
        // A search for the volume label alone (the attribute exactly FA_LABEL, as DOS has it) is
        // answered without looking at a single file: the disk's label from its root, in the form
        // a name takes (eight characters, a dot, the rest); a directory disk has none.
        std::string label = pc::dosfs::volume_label(r.dos.drive);
        if (label.empty() || r.dos.parts.size() != 1) {
            doserrno = E_NO_MORE_FILES;
            return -1;
        }
        if (label.size() > 8) label = label.substr(0, 8) + "." + label.substr(8);
        pc::dosfs::Entry e;
        e.dos_name = label;
        e.dos_attrib = FA_LABEL;
        start(block, std::make_unique<Search>(Search{{e}, 0}));
        return next_match(block);
    }
    auto search = std::make_unique<Search>();
    for (auto& e : pc::dosfs::list_entries(r, wanted, attrib))
        if (!e.is_dir || (attrib & FA_DIREC)) search->matches.push_back(std::move(e));
    if (search->matches.empty()) {
        doserrno = E_FILE_NOT_FOUND;
        return -1;
    }
    start(block, std::move(search));
    return next_match(block);
}

int findnext(ffblk* block) {
    return next_match(block);
}

void findclose(ffblk* block) {
    finish(block);
}

namespace detail {

void forget_searches() {
    searches().clear();
}

}  // namespace detail

}  // namespace dos
