// Read-ahead of the messages of a folder's child list: while the caller's
// thread writes one child, worker threads read the blocks of the messages
// after it (ndb::readAheadNode), so that the caller's own reads of them are
// answered from memory. The caller decides and writes everything as it
// would without them, in the same order; only where its reads come from
// changes. With one thread there are no workers and nothing is read ahead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/ndb/ndb_reader.h"
#include "engine/ndb/read_ahead.h"

namespace veltra::session {

class ReadAheadPool {
 public:
  // Block data one message's read-ahead keeps at most; what is past it the
  // caller reads itself.
  static constexpr size_t kBytesPerMessage = size_t(4) << 20;

  explicit ReadAheadPool(unsigned workers);
  ~ReadAheadPool();
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;

  // Messages read ahead of the one being written, at most.
  size_t window() const { return 2 * threads_.size(); }

  class Job;
  // A job to read a node ahead, from its fields as they are now.
  static std::shared_ptr<Job> job(ndb::NdbReader& reader, const ndb::NodeRecord& node);
  // Queues jobs, waking the workers once.
  void submit(std::span<const std::shared_ptr<Job>> jobs);
  // A job not started is dropped, one running is waited for; the reads of
  // a job that ran, or null.
  std::unique_ptr<ndb::BlockReadCache> take(Job& job);
  // Reads the caller is done with; a worker frees them, off the writing
  // thread.
  void giveBack(std::unique_ptr<ndb::BlockReadCache> reads);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::unique_ptr<ndb::BlockReadCache>> spent_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The read-ahead of one folder's children, as the caller walks them in order.
class FolderReadAhead {
 public:
  // No read-ahead when pool is null.
  FolderReadAhead(ReadAheadPool* pool, ndb::NdbReader& reader, std::span<const uint32_t> children);
  ~FolderReadAhead() { drop(); }
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // Before child `index` is written: queues the messages of the window after
  // it, and answers the reads made ahead for the child (null when none).
  std::unique_ptr<ndb::BlockReadCache> reach(size_t index);
  // The reads reach answered, once the child is written.
  void giveBack(std::unique_ptr<ndb::BlockReadCache> reads);
  // Drops every job; before the caller walks another folder.
  void drop();

 private:
  ReadAheadPool* pool_;
  ndb::NdbReader& reader_;
  std::span<const uint32_t> children_;
  // The jobs of children [first_, first_ + jobs_.size()), null where the
  // child is no message.
  std::deque<std::shared_ptr<ReadAheadPool::Job>> jobs_;
  size_t first_ = 0;
};

}  // namespace veltra::session
