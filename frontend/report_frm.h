// TReportForm shows the report of recoverable items of a run: a dialog with
// the number of items (of those the filter shows), a list that can be sorted
// by any column and narrowed by a filter text, and a button that saves what
// the list shows as CSV. The list reads the report's cells only for the rows
// on the screen; it grows with the dialog.
#ifndef PELORIN_FRONTEND_REPORT_FRM_H
#define PELORIN_FRONTEND_REPORT_FRM_H

#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

#include "frontend/report_data.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace pelorin::frontend {

// The list's column widths: the list width shared out, at least 90 each;
// with two columns or more the number column 60 and the subject 180.
std::vector<int> ReportColumnWidths(int listWidth, int columnCount);

// The report as a table. The shown rows are a list of data row numbers,
// filtered and sorted in place of the cells, which stay as they came.
class ReportModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ReportModel(const ReportData& report, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // A column below 0 gives the report's own order.
  void sort(int column, Qt::SortOrder order) override;

  // Keeps the rows with a cell that holds text, in any letter case, in the
  // columns a user reads (the volume path is left out); all for an empty text.
  void SetFilter(const QString& text);
  // True while a filter text narrows the rows.
  bool Filtered() const { return filtered_; }
  // The data row numbers in the order shown.
  const std::vector<uint32_t>& ShownRows() const { return shownRows_; }

 private:
  bool IsNumericColumn(int column) const;
  bool RowHolds(uint32_t row, const QString& text) const;
  void SortShownRows();

  const ReportData& report_;
  std::vector<uint32_t> shownRows_;
  int sortColumn_ = -1;
  bool filtered_ = false;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

class TReportForm : public QDialog {
  Q_OBJECT
 public:
  // sourcePath: the recovered file, shown by its name.
  TReportForm(QWidget* owner, const ReportData& report, const QString& sourcePath);

  QLabel* labTitle;
  QLabel* labFilter;
  QLineEdit* txtFilter;
  QTableView* lvReport;
  QPushButton* btnSaveCsv;
  QPushButton* btnClose;
  ReportModel* Model;

  void btnSaveCsvClick();

 private:
  void SetColumnWidths();
  void ShowTitle();

  const ReportData& report_;
  QString sourcePath_;
};

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_REPORT_FRM_H
