// TMsgForm tells the user that a single run succeeded: the result text and a
// hint on how to look at the output, in a dialog of fixed width, as high as
// the text needs (at least the first height). When the run
// sent a report of recoverable items, "Show Recoverable Items" opens it.
#ifndef PELORIN_FRONTEND_MSG_FRM_H
#define PELORIN_FRONTEND_MSG_FRM_H

#include <QDialog>

class QLabel;
class QPushButton;

namespace pelorin::frontend {

class ReportData;

class TMsgForm : public QDialog {
  Q_OBJECT
 public:
  // report: the run's report (not owned, outlives the form), null for none;
  // sourcePath: the recovered file.
  TMsgForm(QWidget* owner, const QString& resultText, const ReportData* report = nullptr,
           const QString& sourcePath = QString());

  QLabel* imgIcon;
  QLabel* labMsg;
  QPushButton* btnShowItems;
  QPushButton* btnClose;

  void btnShowItemsClick();

 private:
  void btnCloseClick();

  const ReportData* report_;
  QString sourcePath_;
};

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_MSG_FRM_H
