// Whole recoveries of sources built to cost time or memory, each at growing
// sizes, to judge whether the cost grows with the size alone.
//
// Every case is generated in a child process of its own, then recovered by
// RunRecovery of libveltra.so in another child with the desktop program's
// first-start options (all five advanced methods) into a temporary folder.
// The table gives each run's wall and processor time (user and system), its
// peak memory (the child's maxrss), the items recovered and the output's
// size; below each case, the ratios of one size to the one before, so that a
// doubling of the size that more than doubles time or memory stands out. A
// recovery that outlives the time limit is killed and shown as "killed".
//
//   hostile_sources                      every case at its default sizes
//   hostile_sources --large              random bytes and zeros at 1 GiB too
//   hostile_sources --case folder-chain  one case (names as in the table)
//   hostile_sources --limit 900          seconds a recovery may take (600)
//   hostile_sources --keep DIR           a copy of every source generated in DIR
//   PELORIN_HOSTILE_ENGINE=/other/libveltra.so hostile_sources   another build of the engine
//
// Cases: random bytes and zeros (64, 128, 256 MiB); one valid node B-tree
// page repeated through the file (16, 32, 64 MiB); a folder chain (25,000,
// 50,000, 100,000 deep); parent relations in loops (folders in pairs that
// are each other's parents, every third its own parent: 10,000, 20,000,
// 40,000 folders); in both, every folder holds one message; a message with
// 25,000, 50,000 and 100,000 attachments; a recipient table whose row matrix
// names the same blocks over and over and claims 2^32 - 1 bytes of rows
// (some 2^31 rows of the narrowest kind), in files padded to 16, 32 and
// 64 MiB; messages
// whose body data trees (XBLOCK or XXBLOCK) name themselves (100, 200, 400
// messages). Files go to $TMPDIR (or /tmp) and are deleted as soon as they
// have been recovered.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/engine_entry.h"
#include "engine/ndb/layout.h"
#include "engine/ndb/structure_tests.h"
#include "frontend/common/call_block.h"
#include "tests/support/crafted_store.h"
#include "veltra/recovery.h"

namespace {

namespace fs = std::filesystem;
namespace crafted = pelorin::test::crafted;

constexpr uint32_t kFirstStartOptions = 0x1F75;  // output format automatic
constexpr int32_t kSizeLimitMb = 1000;
constexpr double kMiB = 1024.0 * 1024.0;

using pelorin::bench::ChildResult;
using pelorin::bench::inChild;

int32_t countItems(int32_t code, void* payload, void* context) {
  if (code == VELTRA_CB_RESULT_COUNT && payload != nullptr) {
    *static_cast<int64_t*>(context) = *static_cast<const uint32_t*>(payload);
  }
  return 0;
}

// Values: RunRecovery's result and the items recovered.
ChildResult recover(const fs::path& source, const fs::path& output, double limitSeconds) {
  return inChild(
      [&](int64_t* values) {
        const pelorin::bench::RunRecoveryEntry entry = pelorin::bench::loadRunRecovery("PELORIN_HOSTILE_ENGINE");
        if (entry == nullptr) return false;
        const int32_t sizeLimit = kSizeLimitMb;
        const std::string sourcePath = source.string(), outputPath = output.string();
        const VeltraCallBlock block = pelorin::frontend::common::MakeScrambledCallBlock(
            sourcePath.c_str(), &sizeLimit, kFirstStartOptions, outputPath.c_str(), &countItems, &values[1]);
        values[0] = entry(&block);
        return true;
      },
      limitSeconds);
}

// ---- Generators: each writes the source of one size at `path`.

constexpr uint64_t kMebibyte = 1024 * 1024;

bool randomBytes(const fs::path& path, uint64_t mebibytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(mebibytes);
  std::vector<uint64_t> chunk(kMebibyte / sizeof(uint64_t));
  for (uint64_t m = 0; m < mebibytes; ++m) {
    for (uint64_t& word : chunk) word = random();
    out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(kMebibyte));
  }
  return bool(out);
}

bool zeros(const fs::path& path, uint64_t mebibytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  std::error_code error;
  fs::resize_file(path, mebibytes * kMebibyte, error);
  return !error;
}

// The first valid node B-tree leaf page of a small written store, copied to
// every page of the file.
bool repeatedPage(const fs::path& path, uint64_t mebibytes) {
  if (!crafted::writeFolderChain(path.string(), 20)) return false;
  crafted::StoreImage image(path.string());
  const veltra::ndb::NdbLayout& layout = image.layout();
  std::vector<uint8_t> page;
  for (uint64_t at = 0; at + layout.pageSize <= image.bytes().size() && page.empty(); at += layout.pageSize) {
    const uint8_t* bytes = image.bytes().data() + at;
    if (!veltra::ndb::isValidPage(layout, bytes)) continue;
    const auto tail = veltra::ndb::PageTail::read(layout, bytes);
    if (tail.ptype == veltra::ndb::kPageTypeNbt && tail.cLevel == 0) page.assign(bytes, bytes + layout.pageSize);
  }
  if (page.empty()) return false;
  std::vector<uint8_t> chunk;
  while (chunk.size() < kMebibyte) chunk.insert(chunk.end(), page.begin(), page.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t m = 0; m < mebibytes; ++m) out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(kMebibyte));
  return bool(out);
}

bool folderChain(const fs::path& path, uint64_t depth) {
  return crafted::writeFolderChain(path.string(), uint32_t(depth), true);
}

bool parentLoops(const fs::path& path, uint64_t folders) {
  std::vector<uint32_t> nids;
  if (!crafted::writeFolderChain(path.string(), uint32_t(folders), true, &nids)) return false;
  std::map<uint32_t, uint32_t> parents;
  for (size_t i = 0; i + 1 < nids.size(); i += 2) {
    parents[nids[i]] = nids[i + 1];
    parents[nids[i + 1]] = nids[i];
  }
  for (size_t i = 0; i < nids.size(); i += 3) parents[nids[i]] = nids[i];
  crafted::StoreImage image(path.string());
  image.setParents(parents);
  return image.save(path.string());
}

bool manyAttachments(const fs::path& path, uint64_t count) {
  return crafted::writeManyAttachments(path.string(), uint32_t(count));
}

bool repeatingRows(const fs::path& path, uint64_t mebibytes) {
  if (!crafted::writeManyRecipients(path.string(), 400)) return false;
  crafted::StoreImage image(path.string());
  if (!crafted::makeDataTreeRepeatBlocks(image)) return false;
  image.bytes().resize(std::max<uint64_t>(image.bytes().size(), mebibytes * kMebibyte), 0);
  return image.save(path.string());
}

bool selfReferringTrees(const fs::path& path, uint64_t messages) {
  if (!crafted::writeLargeBodies(path.string(), uint32_t(messages), 12000)) return false;
  crafted::StoreImage image(path.string());
  return crafted::makeDataTreesSelfReferring(image) >= messages && image.save(path.string());
}

struct Case {
  const char* name;
  const char* unit;
  std::vector<uint64_t> sizes;
  bool (*generate)(const fs::path&, uint64_t);
};

std::vector<Case> cases(bool large) {
  std::vector<uint64_t> bulk{64, 128, 256};
  if (large) bulk.push_back(1024);
  return {
      {"random", "MiB", bulk, randomBytes},
      {"zeros", "MiB", bulk, zeros},
      {"repeated-page", "MiB", {16, 32, 64}, repeatedPage},
      {"folder-chain", "deep", {25000, 50000, 100000}, folderChain},
      {"parent-loops", "folders", {10000, 20000, 40000}, parentLoops},
      {"attachments", "attachments", {25000, 50000, 100000}, manyAttachments},
      {"repeating-rows", "MiB", {16, 32, 64}, repeatingRows},
      {"self-referring-trees", "messages", {100, 200, 400}, selfReferringTrees},
  };
}

fs::path workDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelorin-hostile-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) std::abort();
  return name;
}

uint64_t folderBytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool large = false;
  std::string only;
  double limitSeconds = 600;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--large") {
      large = true;
    } else if (argument == "--case" && i + 1 < argc) {
      only = argv[++i];
    } else if (argument == "--limit" && i + 1 < argc) {
      limitSeconds = std::atof(argv[++i]);
    } else if (argument == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: hostile_sources [--large] [--case NAME] [--limit SECONDS] [--keep DIR]\n");
      return 2;
    }
  }
  const fs::path work = workDirectory();
  std::printf("%-21s %12s %10s %9s %9s %10s %8s %10s  %s\n", "case", "size", "file MiB", "wall s", "cpu s",
              "peak MiB", "items", "out MiB", "outcome");
  for (const Case& source : cases(large)) {
    if (!only.empty() && only != source.name) continue;
    std::vector<std::pair<uint64_t, ChildResult>> runs;
    for (uint64_t size : source.sizes) {
      const fs::path path = work / (std::string(source.name) + ".pst");
      const fs::path output = work / "out";
      fs::create_directories(output);
      const ChildResult made = inChild([&](int64_t*) { return source.generate(path, size); });
      if (!made.succeeded) {
        std::printf("%-21s %8llu %-3s  generation failed\n", source.name, (unsigned long long)size, source.unit);
        continue;
      }
      const double fileMiB = double(fs::file_size(path)) / kMiB;
      const ChildResult run = recover(path, output / "recovered.pst", limitSeconds);
      const char* outcome = run.killed ? "killed" : run.succeeded ? "ended" : "crashed";
      std::printf("%-21s %8llu %-3.3s %10.1f %9.2f %9.2f %10.1f %8lld %10.1f  %s\n", source.name,
                  (unsigned long long)size, source.unit, fileMiB, run.seconds, run.cpuSeconds, run.peakMiB,
                  (long long)run.values[1], double(folderBytes(output)) / kMiB, outcome);
      std::fflush(stdout);
      runs.emplace_back(size, run);
      if (!keep.empty()) fs::copy_file(path, fs::path(keep) / (std::string(source.name) + "-" + std::to_string(size) + ".pst"),
                                       fs::copy_options::overwrite_existing);
      fs::remove(path);
      fs::remove_all(output);
    }
    for (size_t k = 1; k < runs.size(); ++k) {
      const auto& [size, run] = runs[k];
      const auto& [previousSize, previous] = runs[k - 1];
      std::printf("%-21s   x%.2f size: wall x%.2f, cpu x%.2f, peak memory x%.2f\n", "",
                  double(size) / double(previousSize), run.seconds / previous.seconds,
                  run.cpuSeconds / std::max(previous.cpuSeconds, 1e-3), run.peakMiB / previous.peakMiB);
    }
  }
  fs::remove_all(work);
  return 0;
}
