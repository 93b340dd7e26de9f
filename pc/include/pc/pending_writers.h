// Many small files written at once, each as a PendingFile writes it (pending_file.h): on a disk
// whose unnamed files touch nothing of the process (a host folder), a few threads make and write
// them (from bytes given, or as copies of open files) while the caller goes on, and the caller
// names them one by one in the order it started them. A file appears only when complete, and
// only when every one started before it has been named; one not named yet is an unnamed file
// that goes with its descriptor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/dosfs.h"
#include "pc/pending_file.h"

namespace pc::dosfs {

class PendingWriters {
  public:
    // `threads` write at most; they are started with the first file.
    explicit PendingWriters(unsigned threads) : threads_(threads) {}
    ~PendingWriters();
    PendingWriters(const PendingWriters&) = delete;
    PendingWriters& operator=(const PendingWriters&) = delete;

    // Whether files may be started in the directory of `beside` (a lookup of a name there).
    static bool writes_beside(const Resolved& beside);

    // Starts writing `data` as an unnamed file in the directory of `beside` (a lookup of a
    // name there). False, `data` untouched, where the disk does not let other threads make its
    // files: the caller writes it itself with a PendingFile.
    bool start(const Resolved& beside, std::vector<char>&& data);

    // Starts copying the file open behind the DOS handle `source`, from its position to its
    // end, into an unnamed file in the directory of `beside`, which gets what a copy keeps of
    // its source (keep_stamp). Takes the handle (it is closed once read). False, the handle
    // untouched, where either disk does not let other threads do that.
    bool start_copy(const Resolved& beside, int source);
    // The same for the plain file `name` (its name on the disk) in the directory the lookup
    // `in` ended in, opened by the writer; false, nothing opened, where its drive does not let
    // another thread open it. A file that the writer cannot open is a failure at Read.
    bool start_copy(const Resolved& beside, const Resolved& in, const std::string& name);

    // What became of the oldest file started, and at which step.
    struct Outcome {
        enum class Step { Create, Read, Write, Name } step = Step::Name;
        int error = 0;  // 0: it has its name
    };
    // Waits for the oldest file started to be written and gives it the name of `target`
    // (looked up now), replacing what is there only with `replace` (PendingFile::commit, with
    // the temporary names `names`).
    Outcome finish_oldest(const Resolved& target, bool replace,
                          TempNames names = TempNames::Unpack);

    std::size_t started() const { return jobs_.size(); }  // not yet finished
    std::size_t bytes() const { return bytes_; }          // of those

  private:
    struct Copied;
    struct Job {
        std::shared_ptr<drives::PendingDirectory> dir;
        std::vector<char> data;
        std::shared_ptr<Copied> copied;  // instead of `data`: the open file to copy
        // Set by whoever writes it:
        std::unique_ptr<drives::OpenFile> file;
        Outcome failed;  // error 0: written
        bool done = false;
    };

    static void write(Job& job);
    static std::shared_ptr<drives::PendingDirectory> directory_for(const Resolved& beside);
    void enqueue(std::shared_ptr<Job> job);
    void work();

    unsigned threads_;
    std::deque<std::shared_ptr<Job>> jobs_;  // started, oldest first
    std::size_t bytes_ = 0;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    // Under mutex_: the jobs no thread has taken, in order; threads waiting for a batch of
    // them; whether the caller waits for one being written.
    std::deque<std::shared_ptr<Job>> queue_;
    unsigned idle_ = 0;
    bool caller_waits_ = false;
    bool stop_ = false;
    std::vector<std::thread> pool_;
};

}  // namespace pc::dosfs
