#include "cli/report_rows.h"

namespace pelorin::cli {

const std::string& Cell(const ReportRow& row, ReportColumn column) {
  static const std::string kEmpty;
  const size_t index = size_t(column);
  return index < row.size() ? row[index] : kEmpty;
}

void ReportRows::OnColumns(int32_t columns) {
  columns_ = columns > 0 ? size_t(columns) : 0;
  reported_ = reported_ || columns_ > 0;
  captionsSeen_ = false;
  row_.clear();
  row_.reserve(columns_);
}

void ReportRows::OnCell(const char* text) {
  if (columns_ == 0) return;
  row_.emplace_back(text ? text : "");
  if (row_.size() < columns_) return;
  if (captionsSeen_) {
    ++items_;
    ++itemsByVolume_[Cell(row_, ReportColumn::Volume)];
    if (sink_) sink_->OnItem(row_);
  } else {
    captionsSeen_ = true;
    if (sink_) sink_->OnCaptions(row_);
  }
  row_.clear();
}

uint64_t ReportRows::itemsIn(const std::vector<std::string>& volumes) const {
  uint64_t items = 0;
  for (const std::string& volume : volumes) {
    if (const auto found = itemsByVolume_.find(volume); found != itemsByVolume_.end()) items += found->second;
  }
  return items;
}

}  // namespace pelorin::cli
