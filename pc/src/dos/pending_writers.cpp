// The pending-file writers (pc/pending_writers.h): the threads only make an unnamed file in a
// directory the caller looked up and write it (reading a copy's source, which the caller
// opened or looked up); every lookup, name, check that the name lies inside its drive and the
// directory's memory stay with the caller's thread, in PendingFile.
// The threads take the files a batch at a time, so that a thread is woken once per batch and
// not once per file; a file no thread has taken when its turn comes the caller writes itself,
// so that a few files never wait for a thread (nor start one).
#include "pc/pending_writers.h"

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <optional>

#include "drives/drive.h"
#include "pc/dos.h"

namespace pc::dosfs {

namespace {

// Waking a thread costs the waking one more than a small file's making does (an interrupt to
// another processor, dear on a virtual machine), and the waking one is the caller, which names
// every file: a thread is woken for this many files, not for a few.
constexpr std::size_t kBatch = 32;

}  // namespace

// The source of a copy: its open file, taken from the handle table, and what the copy keeps
// of it.
struct PendingWriters::Copied {
    std::unique_ptr<drives::OpenFile> source;
    drives::AnyThreadOpener open;       // without `source`: what opens it
    std::optional<std::uint64_t> size;  // as opened, where that opener told it
    std::optional<drives::FileStamp> stamp;
};

PendingWriters::~PendingWriters() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : pool_) t.join();
    // Files never named close with their jobs, and so are gone.
}

std::shared_ptr<drives::PendingDirectory> PendingWriters::directory_for(const Resolved& beside) {
    if (beside.readonly_drive || beside.device || beside.dos.parts.empty()) return nullptr;
    std::shared_ptr<drives::PendingDirectory> dir;
    if (drives::drive_of(beside).pending_directory(beside, dir) != dos::E_OK ||
        !dir->unnamed_on_any_thread())
        return nullptr;
    return dir;
}

bool PendingWriters::writes_beside(const Resolved& beside) {
    return directory_for(beside) != nullptr;
}

bool PendingWriters::start(const Resolved& beside, std::vector<char>&& data) {
    auto dir = directory_for(beside);
    if (!dir) return false;
    auto job = std::make_shared<Job>();
    job->dir = std::move(dir);
    job->data = std::move(data);
    bytes_ += job->data.size();
    enqueue(std::move(job));
    return true;
}

bool PendingWriters::start_copy(const Resolved& beside, int source) {
    drives::OpenFile* file = drives::file_of(source);
    if (!file || file->host_fd() < 0) return false;
    auto dir = directory_for(beside);
    if (!dir) return false;
    auto job = std::make_shared<Job>();
    job->dir = std::move(dir);
    job->copied = std::make_shared<Copied>();
    if (drives::FileStamp stamp; drives::stamp_to_keep(*file, stamp)) job->copied->stamp = stamp;
    job->copied->source = drives::take(source);
    enqueue(std::move(job));
    return true;
}

bool PendingWriters::start_copy(const Resolved& beside, const Resolved& in,
                                const std::string& name) {
    if (!in.drive) return false;
    drives::AnyThreadOpener open = drives::drive_of(in).opener(in, name);
    if (!open) return false;
    auto dir = directory_for(beside);
    if (!dir) return false;
    auto job = std::make_shared<Job>();
    job->dir = std::move(dir);
    job->copied = std::make_shared<Copied>();
    job->copied->open = std::move(open);
    enqueue(std::move(job));
    return true;
}

void PendingWriters::enqueue(std::shared_ptr<Job> job) {
    jobs_.push_back(job);
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    if (queue_.size() < kBatch) return;
    if (idle_ > 0) {
        lock.unlock();
        work_.notify_one();
    } else if (pool_.size() < threads_) {
        lock.unlock();
        // The stop signals stay with the caller's thread.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before);
        pool_.emplace_back([this] { work(); });
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

void PendingWriters::write(Job& job) {
    using Step = Outcome::Step;
    if (job.copied) {
        Copied& copied = *job.copied;
        if (!copied.source) {
            std::uint64_t size = 0;
            if (int e = copied.open(copied.source, size)) {
                job.failed = {Step::Read, e};
                return;
            }
            copied.size = size;
            if (drives::FileStamp stamp; drives::stamp_to_keep(*copied.source, stamp))
                copied.stamp = stamp;
        }
        drives::MadeStep failed = drives::MadeStep::Create;
        const auto* stamp = copied.stamp ? &*copied.stamp : nullptr;
        if (int e = job.dir->unnamed_copy(*copied.source, copied.size, stamp, job.file, failed))
            job.failed = {failed == drives::MadeStep::Create ? Step::Create
                          : failed == drives::MadeStep::Read ? Step::Read
                                                             : Step::Write,
                          e};
        copied.source.reset();  // read: its descriptor goes now, not with the job
        return;
    }
    bool made = false;
    if (int e = job.dir->unnamed_holding(job.data, job.file, made))
        job.failed = {made ? Step::Write : Step::Create, e};
}

void PendingWriters::work() {
    std::vector<std::shared_ptr<Job>> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [this] { return stop_ || queue_.size() >= kBatch; });
        --idle_;
        if (stop_) return;
        for (std::size_t i = 0; i < kBatch; ++i) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        lock.unlock();
        for (auto& job : batch) write(*job);
        lock.lock();
        for (auto& job : batch) job->done = true;
        batch.clear();
        if (caller_waits_) done_.notify_one();
    }
}

PendingWriters::Outcome PendingWriters::finish_oldest(const Resolved& target, bool replace,
                                                      TempNames names) {
    std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    bytes_ -= job->data.size();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!job->done && !queue_.empty() && queue_.front() == job) {
            // Not taken yet: written here rather than waited for.
            queue_.pop_front();
            lock.unlock();
            write(*job);
        } else {
            caller_waits_ = true;
            done_.wait(lock, [&] { return job->done; });
            caller_waits_ = false;
        }
    }
    PendingFile file(names);
    if (job->failed.error == dos::E_INVALID_FUNCTION && job->failed.step == Outcome::Step::Create &&
        !job->copied) {
        // No unnamed files on this disk after all: the file is written here under a temporary
        // name, as PendingFile writes it anywhere.
        if (int e = file.open(target)) return {Outcome::Step::Create, e};
        const auto size = static_cast<int>(job->data.size());
        const int put =
            size ? dos::write(file.handle(), job->data.data(), static_cast<unsigned>(size)) : 0;
        if (put != size) return {Outcome::Step::Write, put < 0 ? dos::doserrno : dos::E_DISK_FULL};
    } else if (job->failed.error) {
        return job->failed;
    } else if (int e = file.adopt(target, std::move(job->file))) {
        return {Outcome::Step::Create, e};
    }
    return {Outcome::Step::Name, file.commit(replace)};
}

}  // namespace pc::dosfs
