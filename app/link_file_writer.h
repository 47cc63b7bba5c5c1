#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/share_tree.h"
#include "share/share_entry.h"

namespace corvane {

// A share tree's link files written on a thread of their own while the
// caller goes on asking for the next links. Entries come in the list's
// order, each once its link is known; the tree is the one OrganizeEntries
// would write from the whole list.
class LinkFileWriter {
public:
    explicit LinkFileWriter(const std::string& shareFolder);
    // Stops after the entry being written; the rest are dropped with the
    // staged tree they were meant for.
    ~LinkFileWriter();
    LinkFileWriter(const LinkFileWriter&) = delete;
    LinkFileWriter& operator=(const LinkFileWriter&) = delete;

    // Takes the entries of list before position upTo that it has not taken
    // yet, once enough have gathered to be worth waking the thread for.
    void TakeUpTo(const ShareEntryList& list, std::size_t upTo);
    // Takes the rest of list and waits until every entry is written.
    OrganizeResult Finish(const ShareEntryList& list);

private:
    void Run();
    void Take(const ShareEntryList& list, std::size_t upTo);

    LinkFileTree tree_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ShareEntry> queue_;
    std::size_t taken_ = 0;  // entries of the list handed over so far
    bool finishing_ = false;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

}  // namespace corvane
