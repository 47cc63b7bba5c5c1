#include "app/link_file_writer.h"

#include <utility>

namespace corvane {

LinkFileWriter::LinkFileWriter(const std::string& shareFolder)
    : tree_(shareFolder), thread_([this] { Run(); }) {}

LinkFileWriter::~LinkFileWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LinkFileWriter::Add(std::vector<ShareEntry> entries) {
    if (entries.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (ShareEntry& entry : entries) queue_.push_back(std::move(entry));
    }
    wake_.notify_one();
}

OrganizeResult LinkFileWriter::Finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return tree_.Finish();
}

void LinkFileWriter::Run() {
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
