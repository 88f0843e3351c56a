#include "frontend/report_frm.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <string>
#include <string_view>

#include "frontend/consts.h"
#include "frontend/dialogs.h"

namespace pelorin::frontend {

namespace {

constexpr int kMinColumnWidth = 90;
constexpr int kNumberColumnWidth = 60;
constexpr int kSubjectColumnWidth = 180;

constexpr QSize kFormSize(473, 464);
// The list's width in the form's first size: the column widths are shared out of it.
constexpr int kFirstListWidth = 457;

// The report's columns that hold numbers, by caption.
constexpr std::string_view kNumericCaptions[] = {"No.", "Size", "Attachments"};
// The output file of each row: the same path in every row, which the filter leaves out.
constexpr std::string_view kVolumeCaption = "Volume";

QUtf8StringView Utf8View(std::string_view text) { return QUtf8StringView(text.data(), qsizetype(text.size())); }

bool IsAscii(unsigned char byte) { return byte < 0x80; }

unsigned char AsciiLower(unsigned char byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

// Texts in any letter case. ASCII letters are compared here, byte by byte,
// which keeps a sort of a large report fast; from the first non-ASCII
// character on, Qt compares the rest. A non-ASCII character sorts after
// every ASCII one, so that SortKey's head follows the same order.
int CompareTexts(std::string_view left, std::string_view right) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    const auto leftByte = static_cast<unsigned char>(left[i]), rightByte = static_cast<unsigned char>(right[i]);
    if (!IsAscii(leftByte) && !IsAscii(rightByte))
      return QAnyStringView::compare(Utf8View(left.substr(i)), Utf8View(right.substr(i)), Qt::CaseInsensitive);
    const int leftFolded = IsAscii(leftByte) ? AsciiLower(leftByte) : 0x100;
    const int rightFolded = IsAscii(rightByte) ? AsciiLower(rightByte) : 0x100;
    if (leftFolded != rightFolded) return leftFolded < rightFolded ? -1 : 1;
  }
  return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
}

// A cell's place in the sort order as far as its first bytes tell it: for
// numbers the value, most significant byte first (a cell that is no number,
// an empty one, counts as 0); for texts the first bytes in lower case, all
// bits set from the first non-ASCII byte on. Rows with equal heads are
// compared by their cells.
using SortHead = std::array<unsigned char, 16>;

SortHead MakeSortHead(std::string_view cell, bool numeric) {
  SortHead head{};
  if (numeric) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (error != std::errc() || end != cell.data() + cell.size()) value = 0;
    for (size_t i = 0; i < sizeof(value); ++i) head[i] = static_cast<unsigned char>(value >> (8 * (sizeof(value) - 1 - i)));
    return head;
  }
  for (size_t i = 0; i < std::min(head.size(), cell.size()); ++i) {
    const auto byte = static_cast<unsigned char>(cell[i]);
    if (!IsAscii(byte)) {
      std::fill(head.begin() + qsizetype(i), head.end(), 0xFF);
      break;
    }
    head[i] = AsciiLower(byte);
  }
  return head;
}

}  // namespace

std::vector<int> ReportColumnWidths(int listWidth, int columnCount) {
  if (columnCount <= 0) return {};
  std::vector<int> widths(size_t(columnCount), std::max(listWidth / columnCount, kMinColumnWidth));
  if (columnCount >= 2) {
    widths[0] = kNumberColumnWidth;
    widths[1] = kSubjectColumnWidth;
  }
  return widths;
}

// ---- model

ReportModel::ReportModel(const ReportData& report, QObject* parent) : QAbstractTableModel(parent), report_(report) {
  SetFilter(QString());
}

int ReportModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shownRows_.size()); }

int ReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : report_.ColumnCount(); }

QVariant ReportModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= shownRows_.size()) return {};
  // The tooltip holds the whole cell, which a narrow column cuts short.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    return report_.DataCellText(int(shownRows_[size_t(index.row())]), index.column());
  if (role == Qt::TextAlignmentRole && IsNumericColumn(index.column()))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return report_.Caption(section);
}

bool ReportModel::IsNumericColumn(int column) const {
  const std::string caption = report_.CellBytes(size_t(column));
  return std::find(std::begin(kNumericCaptions), std::end(kNumericCaptions), caption) != std::end(kNumericCaptions);
}

void ReportModel::sort(int column, Qt::SortOrder order) {
  beginResetModel();
  sortColumn_ = column;
  sortOrder_ = order;
  SortShownRows();
  endResetModel();
}

void ReportModel::SortShownRows() {
  if (sortColumn_ < 0 || sortColumn_ >= report_.ColumnCount()) {
    std::sort(shownRows_.begin(), shownRows_.end());
    return;
  }
  // The heads sit beside the row numbers, so that most comparisons read no
  // cell: the rows are sorted by their heads, and then each run of equal
  // text heads by its cells, each read once from the report's file.
  struct SortKey {
    SortHead head;
    uint32_t row;
  };
  const bool numeric = IsNumericColumn(sortColumn_);
  std::vector<SortKey> keys;
  keys.reserve(shownRows_.size());
  for (const uint32_t row : shownRows_) keys.push_back({MakeSortHead(report_.DataCellBytes(int(row), sortColumn_), numeric), row});
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  // Stable, so that rows with equal cells keep the report's order.
  std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& left, const SortKey& right) {
    return descending ? right.head < left.head : left.head < right.head;
  });
  struct Cell {
    std::string text;
    uint32_t row;
  };
  std::vector<Cell> tied;
  for (size_t first = 0; first < keys.size() && !numeric;) {
    size_t end = first + 1;
    while (end < keys.size() && keys[end].head == keys[first].head) ++end;
    if (end - first > 1) {
      tied.clear();
      for (size_t i = first; i < end; ++i) tied.push_back({report_.DataCellBytes(int(keys[i].row), sortColumn_), keys[i].row});
      std::stable_sort(tied.begin(), tied.end(), [&](const Cell& left, const Cell& right) {
        const int comparison = CompareTexts(left.text, right.text);
        return descending ? comparison > 0 : comparison < 0;
      });
      for (size_t i = first; i < end; ++i) keys[i].row = tied[i - first].row;
    }
    first = end;
  }
  for (size_t i = 0; i < keys.size(); ++i) shownRows_[i] = keys[i].row;
}

bool ReportModel::RowHolds(uint32_t row, const QString& text) const {
  for (int column = 0; column < report_.ColumnCount(); ++column) {
    if (report_.CellBytes(size_t(column)) == kVolumeCaption) continue;
    if (report_.DataCellText(int(row), column).contains(text, Qt::CaseInsensitive)) return true;
  }
  return false;
}

void ReportModel::SetFilter(const QString& text) {
  beginResetModel();
  shownRows_.clear();
  for (uint32_t row = 0; row < uint32_t(report_.RowCount()); ++row) {
    if (text.isEmpty() || RowHolds(row, text)) shownRows_.push_back(row);
  }
  shownRows_.shrink_to_fit();
  SortShownRows();
  endResetModel();
  filtered_ = !text.isEmpty();
}

// ---- form

TReportForm::TReportForm(QWidget* owner, const ReportData& report, const QString& sourcePath)
    : QDialog(owner), report_(report), sourcePath_(sourcePath) {
  setWindowTitle(QLatin1String(kReportCaption));
  // The first size; the form grows and shrinks with its list.
  resize(kFormSize);
  if (owner) move(owner->window()->geometry().center() - rect().center());

  labTitle = new QLabel(this);

  labFilter = new QLabel(QLatin1String(kReportFilter), this);
  txtFilter = new QLineEdit(this);
  txtFilter->setClearButtonEnabled(true);
  labFilter->setBuddy(txtFilter);

  Model = new ReportModel(report, this);
  lvReport = new QTableView(this);
  lvReport->setModel(Model);
  lvReport->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvReport->setShowGrid(false);
  lvReport->setWordWrap(false);
  lvReport->verticalHeader()->hide();
  // Fixed row heights: the list never measures the rows it does not show.
  lvReport->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lvReport->verticalHeader()->setDefaultSectionSize(lvReport->fontMetrics().height() + 4);
  lvReport->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lvReport->horizontalHeader()->setHighlightSections(false);
  lvReport->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  lvReport->setSortingEnabled(true);
  SetColumnWidths();

  // Neither button is the default: Enter in the filter box must not close the window.
  btnSaveCsv = new QPushButton(QLatin1String(kSaveCsv), this);
  btnSaveCsv->setMinimumWidth(100);
  btnSaveCsv->setAutoDefault(false);
  btnSaveCsv->setToolTip(QLatin1String(kSaveCsvHint));
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setMinimumWidth(80);
  btnClose->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  layout->addWidget(labTitle);
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(labFilter);
  filterRow->addWidget(txtFilter, 1);
  layout->addLayout(filterRow);
  layout->addWidget(lvReport, 1);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(btnSaveCsv);
  buttonRow->addStretch(1);
  buttonRow->addWidget(btnClose);
  layout->addLayout(buttonRow);
  ShowTitle();

  connect(txtFilter, &QLineEdit::textChanged, Model, &ReportModel::SetFilter);
  connect(txtFilter, &QLineEdit::textChanged, this, &TReportForm::ShowTitle);
  connect(btnSaveCsv, &QPushButton::clicked, this, &TReportForm::btnSaveCsvClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
}

void TReportForm::ShowTitle() {
  const QString name = QFileInfo(sourcePath_).fileName();
  if (Model->Filtered())
    labTitle->setText(
        QString::fromLatin1(kReportFilteredTitle).arg(Model->rowCount()).arg(report_.RowCount()).arg(name));
  else
    labTitle->setText(QString::fromLatin1(kReportTitle).arg(report_.RowCount()).arg(name));
}

void TReportForm::SetColumnWidths() {
  const std::vector<int> widths = ReportColumnWidths(kFirstListWidth, report_.ColumnCount());
  for (size_t column = 0; column < widths.size(); ++column) lvReport->setColumnWidth(int(column), widths[column]);
}

void TReportForm::btnSaveCsvClick() {
  TFileDialog dialog;
  dialog.kind = TFileDialog::Kind::Save;
  dialog.filter = QLatin1String(kCsvFilter);
  dialog.defaultExt = QStringLiteral("csv");
  const QFileInfo source(sourcePath_);
  dialog.initialDir = source.absolutePath();
  dialog.fileName = source.completeBaseName() + QStringLiteral(".csv");
  if (!Dialogs().ExecuteFileDialog(this, dialog) || dialog.files.isEmpty()) return;
  const QString fileName = dialog.files.first();
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) || !WriteReportCsv(report_, Model->ShownRows(), file) || !file.commit()) {
    ShowMessage(this, QLatin1String(kCaptionError), QString::fromLatin1(kCannotWriteFile).arg(fileName, file.errorString()),
                TMsgIcon::Error);
    return;
  }
  ShowMessage(this, QLatin1String(kCaptionInformation),
              QString::fromLatin1(kCsvSaved).arg(Model->rowCount()).arg(fileName), TMsgIcon::Information);
}

}  // namespace pelorin::frontend
