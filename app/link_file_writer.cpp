#include "app/link_file_writer.h"

#include <algorithm>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "support/signal_free_thread.h"

namespace corvane {
namespace {

// Nice value of the writer thread (0: as the caller, 19: lowest).
constexpr int kWriterNice = 10;

}  // namespace

LinkFileWriter::LinkFileWriter(const std::string& shareFolder)
    : tree_(shareFolder), thread_(StartSignalFreeThread([this] { Run(); })) {}

LinkFileWriter::~LinkFileWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LinkFileWriter::TakeUpTo(const ShareEntryList& list, std::size_t upTo) {
    // In batches: each hand-over may wake the thread.
    constexpr std::size_t kBatch = 64;
    if (std::min(upTo, list.size()) >= taken_ + kBatch) Take(list, upTo);
}

void LinkFileWriter::Take(const ShareEntryList& list, std::size_t upTo) {
    upTo = std::min(upTo, list.size());
    if (upTo <= taken_) return;
    {
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.end(), list.begin() + static_cast<std::ptrdiff_t>(taken_),
                      list.begin() + static_cast<std::ptrdiff_t>(upTo));
    }
    taken_ = upTo;
    wake_.notify_one();
}

OrganizeResult LinkFileWriter::Finish(const ShareEntryList& list) {
    Take(list, list.size());
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return tree_.Finish();
}

void LinkFileWriter::Run() {
    // The link files can wait for the next idle moment, the link requests
    // cannot: the requests' turns (and the service's, on the same machine)
    // come first. A failure leaves the thread as it was.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice);
    for (;;) {
        std::deque<ShareEntry> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || finishing_ || stopping_; });
            if (stopping_) return;
            if (queue_.empty()) return;  // finishing, and every entry is written
            batch.swap(queue_);
        }
        for (const ShareEntry& entry : batch) {
            if (stopping_) return;
            tree_.Add(entry);
        }
    }
}

}  // namespace corvane
