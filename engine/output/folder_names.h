// The names of the folders the recovery passes create in the output store:
// lost-and-found folders ("Recovered_Folder1", ...) for items whose folder
// did not survive, and group folders ("Recovered_Group1", ...) of the
// advanced recovery methods. Each recovery numbers each kind from 1
// (FolderNumbers), and a number is used only by a folder that keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::pst {
class PstFolder;
}

namespace veltra::output {

// The numbered names of one kind of folder for one recovery. A folder is
// made under next(); the number counts once the folder keeps that name
// (taken), and is free again when the folder that took it last goes
// (released), so that the names a recovery leaves run 1, 2, 3 ... The
// folders of a volume already closed keep their numbers.
class FolderNumbers {
 public:
  // `formatId`: the string-table format of the names ("%lu": the number).
  explicit FolderNumbers(int formatId) : formatId_(formatId) {}

  // The name the next folder of the kind takes.
  std::string next() const;
  // The folder of `nid`, made under next(), now bears `name`: when that is
  // still next(), the number is used; else the folder took a name of its own.
  void taken(uint32_t nid, const std::string& name);
  // The folder of `nid` was deleted: when it took the number used last, that
  // number is the next again.
  void released(uint32_t nid);
  // The open volume was closed: its folders keep their numbers.
  void volumeClosed() { holders_.clear(); }

 private:
  int formatId_;
  unsigned long next_ = 1;
  // The NIDs of the open volume's folders that took numbers, in the order
  // they did.
  std::vector<uint32_t> holders_;
};

// True when `name` is the lost-folder prefix followed by a decimal number of
// one or more digits that fits an unsigned long (leading zeros allowed).
bool isLostFolderText(const std::string& name);
// isLostFolderText on the folder's display name; false for a null folder.
bool isLostFolderName(const pst::PstFolder* folder);

}  // namespace veltra::output
