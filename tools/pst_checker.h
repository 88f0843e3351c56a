// A strict structural check of a PST file. Unlike the recovery reader, which
// trusts nothing and takes what validates, it trusts the header and walks the
// file the way a mail client does, counting every deviation from the format:
// header CRCs and counters, the signature and CRC of every B-tree page and
// block, key order and separator keys of both B-trees, reference counts, data
// and subnode trees, and the allocation maps (every block and page allocated
// exactly once, nothing else allocated), and the tables against the nodes
// they list: each folder's hierarchy, contents and associated contents table
// hold one row per subfolder, message and associated message node of the
// folder, the folder's counts agree with them, each message's attachment
// table holds one row per attachment subnode, and rows show the names,
// subjects, classes, flags and counts of the nodes they list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pelorin::tools {

struct PstCheckOptions {
  // Where the report goes: the layout, every problem, notes and what was
  // checked. Null writes nothing.
  FILE* report = stdout;
  bool quiet = false;   // leaves the problems out of the report (they are still counted)
  // false leaves the tables and the nodes' parents out, for node database
  // files without messaging objects
  bool tables = true;
};

// Checks the file open as `fd`, `fileSize` bytes long. Answers the number of
// problems found, or -1 when the file cannot be read as a PST at all.
long checkPst(int fd, uint64_t fileSize, const PstCheckOptions& options);

// The same for the regular file at `path`; -1 as well when it cannot be opened.
long checkPst(const std::string& path, const PstCheckOptions& options);

}  // namespace pelorin::tools
