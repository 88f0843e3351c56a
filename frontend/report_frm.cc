#include "frontend/report_frm.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <algorithm>
#include <charconv>
#include <numeric>
#include <string_view>

#include "frontend/consts.h"
#include "frontend/dialogs.h"

namespace pelorin::frontend {

namespace {

constexpr int kMinColumnWidth = 90;
constexpr int kNumberColumnWidth = 60;
constexpr int kSubjectColumnWidth = 180;

// The report's columns that hold numbers, by caption.
constexpr std::string_view kNumericCaptions[] = {"No.", "Size", "Attachments"};

QUtf8StringView Utf8View(std::string_view text) { return QUtf8StringView(text.data(), qsizetype(text.size())); }

// Cells that are no number (an empty one) sort before all numbers.
int CompareNumbers(std::string_view left, std::string_view right) {
  const auto parse = [](std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return std::pair(error == std::errc() && end == text.data() + text.size(), value);
  };
  const auto leftKey = parse(left), rightKey = parse(right);
  return leftKey < rightKey ? -1 : rightKey < leftKey ? 1 : 0;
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
  if (role == Qt::DisplayRole) return report_.DataCellText(int(shownRows_[size_t(index.row())]), index.column());
  if (role == Qt::TextAlignmentRole && IsNumericColumn(index.column()))
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return report_.Caption(section);
}

bool ReportModel::IsNumericColumn(int column) const {
  const std::string_view caption = report_.CellBytes(size_t(column));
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
  const bool numeric = IsNumericColumn(sortColumn_);
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  const int column = sortColumn_;
  // Stable, so that rows with equal cells keep the report's order.
  std::stable_sort(shownRows_.begin(), shownRows_.end(), [&](uint32_t left, uint32_t right) {
    const std::string_view leftCell = report_.DataCellBytes(int(left), column);
    const std::string_view rightCell = report_.DataCellBytes(int(right), column);
    const int comparison = numeric ? CompareNumbers(leftCell, rightCell)
                                   : QAnyStringView::compare(Utf8View(leftCell), Utf8View(rightCell), Qt::CaseInsensitive);
    return descending ? comparison > 0 : comparison < 0;
  });
}

bool ReportModel::RowHolds(uint32_t row, const QString& text) const {
  for (int column = 0; column < report_.ColumnCount(); ++column) {
    if (report_.DataCellText(int(row), column).contains(text, Qt::CaseInsensitive)) return true;
  }
  return false;
}

void ReportModel::SetFilter(const QString& text) {
  beginResetModel();
  filter_ = text;
  shownRows_.clear();
  for (uint32_t row = 0; row < uint32_t(report_.RowCount()); ++row) {
    if (filter_.isEmpty() || RowHolds(row, filter_)) shownRows_.push_back(row);
  }
  shownRows_.shrink_to_fit();
  SortShownRows();
  endResetModel();
}

// ---- form

TReportForm::TReportForm(QWidget* owner, const ReportData& report, const QString& sourcePath)
    : QDialog(owner), report_(report), sourcePath_(sourcePath) {
  setWindowTitle(QLatin1String(kReportCaption));
  setFixedSize(473, 464);
  if (owner) move(owner->window()->geometry().center() - rect().center());

  labTitle = new QLabel(this);
  labTitle->setGeometry(8, 8, 457, 18);
  labTitle->setText(
      QString::fromLatin1(kReportTitle).arg(report.RowCount()).arg(QFileInfo(sourcePath).fileName()));

  labFilter = new QLabel(QLatin1String(kReportFilter), this);
  labFilter->setGeometry(8, 32, 44, 23);
  txtFilter = new QLineEdit(this);
  txtFilter->setGeometry(56, 32, 409, 23);
  txtFilter->setClearButtonEnabled(true);
  labFilter->setBuddy(txtFilter);

  Model = new ReportModel(report, this);
  lvReport = new QTableView(this);
  lvReport->setGeometry(8, 62, 457, 358);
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
  btnSaveCsv->setGeometry(8, 430, 100, 26);
  btnSaveCsv->setAutoDefault(false);
  btnSaveCsv->setToolTip(QLatin1String(kSaveCsvHint));
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setGeometry(385, 430, 80, 26);
  btnClose->setAutoDefault(false);

  connect(txtFilter, &QLineEdit::textChanged, Model, &ReportModel::SetFilter);
  connect(btnSaveCsv, &QPushButton::clicked, this, &TReportForm::btnSaveCsvClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
}

void TReportForm::SetColumnWidths() {
  const std::vector<int> widths = ReportColumnWidths(lvReport->width(), report_.ColumnCount());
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
  const QByteArray csv = ReportCsv(report_, Model->ShownRows());
  if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit())
    ShowMessage(this, QLatin1String(kCaptionError), QString::fromLatin1(kCannotWriteFile).arg(fileName, file.errorString()),
                TMsgIcon::Error);
}

}  // namespace pelorin::frontend
