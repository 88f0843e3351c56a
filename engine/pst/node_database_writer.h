// NodeDatabaseWriter creates a PST file and keeps its node database: blocks,
// data and subnode trees, the node and block B-trees, the allocation maps and
// the header. A node's blocks are written when it is put, and putting it again
// frees the blocks of its previous version; the B-trees, maps and header are
// written by close(), after which the file is a valid store at its path. A
// writer destroyed without close() leaves nothing at the path, and what stood
// there stays. Until close() the block records wait in an unnamed spill file
// in the store's folder, and memory keeps 20 bytes a node.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/pst/node_content.h"

namespace veltra::pst {

// Raised when the file cannot be written or a write would pass the size limit
// of the format; what() says why (for I/O errors, the system's reason).
class PstWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NodeDatabaseWriter {
 public:
  // Creates a new store file at `path`, replacing a regular file that exists
  // there. Answers null and fills `error` with the reason when it cannot.
  static std::unique_ptr<NodeDatabaseWriter> create(const std::string& path, LayoutKind format,
                                                    NodeEncoding crypt, std::string* error);
  // As above with a largest file size of the caller's choice; 0 takes the
  // format's own (outputIo().largestFile: kAnsiMaxFileSize for ANSI, none
  // for Unicode). putNode throws
  // PstWriteError rather than let the closed file grow past it.
  static std::unique_ptr<NodeDatabaseWriter> create(const std::string& path, LayoutKind format,
                                                    NodeEncoding crypt, uint64_t maxFileSize,
                                                    std::string* error);

  // The ANSI layout addresses its file with 32-bit offsets, and its header's
  // initial free-page map covers the first 0x7C004400 bytes; older readers
  // take offsets as signed. An ANSI store stays below 2,000,000,000 bytes.
  static constexpr uint64_t kAnsiMaxFileSize = 2'000'000'000;
  virtual ~NodeDatabaseWriter() = default;

  virtual LayoutKind format() const = 0;

  // Writes the node's data and subnode trees and records it in the node
  // B-tree under `parentNid`. Throws PstWriteError; a node that fails (an I/O
  // error, or the size limit) leaves the store as it was before the call.
  virtual void putNode(uint32_t nid, uint32_t parentNid, const NodeContent& content) = 0;
  // Removes the node and frees its blocks; a NID not in the store is ignored.
  virtual void deleteNode(uint32_t nid) = 0;
  virtual bool hasNode(uint32_t nid) const = 0;

  // Next unused NID of the given type (five bits), from the header's counters.
  virtual uint32_t allocateNid(uint8_t nidType) = 0;

  // Bytes the file holds now, including what close() will still add at most
  // for the indexes written so far.
  virtual uint64_t fileSize() const = 0;
  // Bytes the file being written holds on the disk now, as the system
  // tells for the open file (not for its path: the file takes its path only
  // when closed); 0 once it is closed.
  virtual uint64_t sizeOnDisk() const = 0;

  // Writes the B-trees, allocation maps and header. Throws PstWriteError; the
  // file is valid once it returns.
  virtual void close() = 0;

  // Why the file could not be written (the path and the system's reason),
  // empty while it could. Once set the file is broken: bytes of nodes put
  // earlier may be missing, so it can no longer be completed.
  virtual const std::string& writeFailure() const = 0;
};

}  // namespace veltra::pst
