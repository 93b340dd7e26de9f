// The unpacker's reading thread: the archive's entries read and inflated on a thread of their
// own (or, for a small archive, by the thread that takes them, as it asks), handed over in
// archive order to the thread that checks and writes them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_source.h"
#include "sfx_zip.h"

namespace pc::sfx {

// What the reading thread hands over, in archive order, for the entries the plan lists: an
// entry's header read, a piece of its data, its end, or why reading stopped there.
struct Piece {
    enum class Kind { Header, HeaderDamaged, Data, End, DataDamaged } kind;
    std::vector<char> data;  // Data
    std::string why;         // HeaderDamaged, DataDamaged: the reader's message
};

// Reads and inflates the archive's entries on a thread of its own while the caller writes the
// ones before, so that the file work is not held up by the reading. It reads what the unpack
// reads, in the same order and pieces, but only hands it over: every check and every write
// stays with the caller, who stops it at the first piece it refuses. What it holds is bounded,
// so an entry that inflates without end fills no memory. The data of entries in the methods of
// the DOS years that libarchive lacks (Shrink, Reduce, Implode, Deflate64) it reads itself from
// where the central record puts it and decodes with our decoders, checking their CRC. Without
// `on_thread` nothing is read ahead: next() reads the next piece itself (a whole entry of our
// decoders, which give exactly its declared size), for an archive so small that a thread would
// cost more than it saves.
class EntryReader {
  public:
    // `wants_data[i]`: the plan's entry i is a file to be written (else only its header is read);
    // `own[i]`: its central record when our decoders read it (else libarchive does).
    EntryReader(ArchivePtr archive, std::vector<bool> wants_data,
                std::vector<const sfxzip::Entry*> own, const ArchiveSource& source, bool on_thread);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // The next piece (waits for it).
    Piece next();

  private:
    static constexpr std::size_t kMaxPieces = 512;
    static constexpr std::size_t kMaxBytes = 4u << 20;

    // False when told to stop.
    bool put(Piece piece);
    static std::string why_of(archive* a);
    // Reads the next entry's header or the next piece of its data (all of it when our decoders
    // read it) and hands it over; false when reading is over (all read, damaged, or stopped).
    bool step();
    void run();
    // Hand over the entry's data as our decoders give it; false when told to stop or when the
    // data is damaged (said in the last piece).
    bool decode(const sfxzip::Entry& record);

    ArchivePtr archive_;
    std::vector<bool> wants_data_;
    std::vector<const sfxzip::Entry*> own_;
    const ArchiveSource& source_;
    std::vector<unsigned char> packed_ = std::vector<unsigned char>(kChunk);  // read to decode
    std::vector<char> buffer_ = std::vector<char>(kChunk);                    // read by libarchive
    std::size_t entry_ = 0;  // the entry being read
    bool in_data_ = false;   // its header handed over, its data not all
    bool over_ = false;      // nothing more to read
    bool on_thread_ = false;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Piece> pieces_;
    std::size_t bytes_ = 0;
    bool stop_ = false, taker_waits_ = false, reader_waits_ = false;
    std::thread thread_;
};

}  // namespace pc::sfx
