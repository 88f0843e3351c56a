#include "engine/session/read_ahead.h"

#include <algorithm>
#include <utility>

#include "engine/ltp/object_kind.h"

namespace veltra::session {

class ReadAheadPool::Job {
 public:
  enum class State { Queued, Running, Done, Dropped };
  Job(ndb::NdbReader& source, const ndb::NodeRecord& node)
      : reader(source), nid(node.nid), bidData(node.bidData), bidSub(node.bidSub) {}

  ndb::NdbReader& reader;
  const uint32_t nid;
  const uint64_t bidData;
  const uint64_t bidSub;
  State state = State::Queued;
  std::unique_ptr<ndb::BlockReadCache> reads;
};

ReadAheadPool::ReadAheadPool(unsigned workers) {
  for (unsigned t = 0; t < workers; ++t) threads_.emplace_back([this] { work(); });
}

ReadAheadPool::~ReadAheadPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<ReadAheadPool::Job> ReadAheadPool::job(ndb::NdbReader& reader, const ndb::NodeRecord& node) {
  return std::make_shared<Job>(reader, node);
}

void ReadAheadPool::submit(std::span<const std::shared_ptr<Job>> jobs) {
  if (jobs.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), jobs.begin(), jobs.end());
  }
  if (jobs.size() == 1) {
    queued_.notify_one();
  } else {
    queued_.notify_all();
  }
}

void ReadAheadPool::giveBack(std::unique_ptr<ndb::BlockReadCache> reads) {
  if (reads == nullptr) return;
  const std::lock_guard lock(mutex_);
  spent_.push_back(std::move(reads));
}

std::unique_ptr<ndb::BlockReadCache> ReadAheadPool::take(Job& job) {
  std::unique_lock lock(mutex_);
  if (job.state == Job::State::Queued) {
    job.state = Job::State::Dropped;
    return nullptr;
  }
  finished_.wait(lock, [&] { return job.state == Job::State::Done; });
  job.state = Job::State::Dropped;
  return std::move(job.reads);
}

void ReadAheadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    if (job->state != Job::State::Queued) continue;
    job->state = Job::State::Running;
    std::vector<std::unique_ptr<ndb::BlockReadCache>> spent = std::move(spent_);
    spent_.clear();
    lock.unlock();
    spent.clear();
    auto reads = std::make_unique<ndb::BlockReadCache>(kBytesPerMessage);
    try {
      ndb::readAheadNode(job->reader, job->nid, job->bidData, job->bidSub, *reads);
    } catch (...) {
      // The caller reads the message itself.
      reads.reset();
    }
    lock.lock();
    job->reads = std::move(reads);
    job->state = Job::State::Done;
    finished_.notify_all();
  }
}

FolderReadAhead::FolderReadAhead(ReadAheadPool* pool, ndb::NdbReader& reader, std::span<const uint32_t> children)
    : pool_(pool), reader_(reader), children_(children) {}

std::unique_ptr<ndb::BlockReadCache> FolderReadAhead::reach(size_t index) {
  if (pool_ == nullptr) return nullptr;
  std::unique_ptr<ndb::BlockReadCache> reads;
  for (; !jobs_.empty() && first_ <= index; jobs_.pop_front(), ++first_) {
    if (!jobs_.front()) continue;
    std::unique_ptr<ndb::BlockReadCache> taken = pool_->take(*jobs_.front());
    if (first_ == index) reads = std::move(taken);
  }
  if (jobs_.empty()) first_ = index + 1;
  // The window is filled again once half of it is used, so that workers
  // are woken for several jobs at once.
  const size_t window = pool_->window();
  if (jobs_.size() > window / 2) return reads;
  const size_t end = std::min(children_.size(), index + 1 + window);
  std::vector<std::shared_ptr<ReadAheadPool::Job>> added;
  for (size_t i = first_ + jobs_.size(); i < end; ++i) {
    const uint32_t nid = children_[i];
    const ndb::NodeRecord* node = nullptr;
    if (ltp::mapiObjectTypeOfNid(nid) == ltp::ObjectType::Message) node = reader_.nodeIndex().find(nid);
    jobs_.push_back(node != nullptr && node->recoveredMark() == 0 ? ReadAheadPool::job(reader_, *node) : nullptr);
    if (jobs_.back()) added.push_back(jobs_.back());
  }
  pool_->submit(added);
  return reads;
}

void FolderReadAhead::giveBack(std::unique_ptr<ndb::BlockReadCache> reads) {
  if (pool_ != nullptr) pool_->giveBack(std::move(reads));
}

void FolderReadAhead::drop() {
  if (pool_ != nullptr) {
    for (const auto& job : jobs_) {
      if (job) pool_->take(*job);
    }
  }
  jobs_.clear();
}

}  // namespace veltra::session
